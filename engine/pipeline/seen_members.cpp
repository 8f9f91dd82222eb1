// What the search saw of each member of the final groups, read once the
// groups are final.
#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

void SeeMembers(std::vector<DuplicateGroup>& groups, const FileTable& files, WorkerPool* pool) {
    ForEachPartInOrder(pool, groups.size(), GroupsPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) {
            DuplicateGroup& group = groups[g];
            const bool withIdentities = group.HasIdentities();
            group.Seen.assign(group.Members.size(), std::nullopt);
            for (std::size_t k = 0; k < group.Members.size(); ++k) {
                const std::optional<platform::FileAttributes> now =
                    platform::AttributesOf(std::string(files.Records[group.Members[k]].Path()));
                if (withIdentities) {
                    // The file whose bytes were read; its time only while its path still names it.
                    SeenFile& seen = group.Seen[k].emplace();
                    seen.Identity = group.Identities[k];
                    if (now && now->Identity == seen.Identity) seen.ModifiedNanoseconds = now->ModifiedNanoseconds;
                } else if (now) {
                    group.Seen[k] = SeenFile{now->Identity, now->ModifiedNanoseconds};
                }
            }
        }
    });
}

}  // namespace dupfinder
