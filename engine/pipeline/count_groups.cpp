// The figures of the groups a search reports.
#include <algorithm>
#include <vector>

#include "engine/parallel/task_group.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

// The files a group's members are: links to one file count once, and a
// member whose identity is unknown counts on its own.
std::size_t DistinctFilesOf(const DuplicateGroup& group) {
    if (!group.HasIdentities()) return group.Members.size();
    std::vector<platform::FileIdentity> known;
    std::size_t unknown = 0;
    for (const platform::FileIdentity& identity : group.Identities) {
        if (identity.Known()) {
            known.push_back(identity);
        } else {
            ++unknown;
        }
    }
    std::sort(known.begin(), known.end());
    return unknown + static_cast<std::size_t>(std::unique(known.begin(), known.end()) - known.begin());
}

}  // namespace

void CountGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchFigures& figures,
                 WorkerPool* pool) {
    // Sums of parts, added up in order: whole numbers, the same however
    // the parts are shared out.
    struct Sums {
        std::uint64_t Duplicates = 0;
        std::uint64_t Bytes = 0;
        std::uint64_t Reclaimable = 0;
    };
    std::vector<Sums> parts(PartsOf(groups.size(), GroupsPerPart));
    ForEachPartInOrder(pool, groups.size(), GroupsPerPart, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Sums& sums = parts[part];
        for (std::size_t g = begin; g < end; ++g) {
            const DuplicateGroup& group = groups[g];
            for (const std::uint32_t member : group.Members) {
                sums.Duplicates += 1;
                sums.Bytes += files.Records[member].Size;
            }
            sums.Reclaimable += (DistinctFilesOf(group) - 1) * group.Size;
        }
    });
    figures.GroupCount = static_cast<std::uint32_t>(groups.size());
    figures.DuplicateCount = 0;
    figures.DuplicateBytes = 0;
    figures.ReclaimableBytes = 0;
    for (const Sums& sums : parts) {
        figures.DuplicateCount += static_cast<std::uint32_t>(sums.Duplicates);
        figures.DuplicateBytes += sums.Bytes;
        figures.ReclaimableBytes += sums.Reclaimable;
    }
}

}  // namespace dupfinder
