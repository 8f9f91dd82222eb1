// Paths of one file taken out of the groups: a file reached at two places
// is no duplicate of itself.
#include <algorithm>
#include <optional>

#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

struct Member {
    std::uint32_t Record = 0;
    std::optional<platform::FileIdentity> Identity;  // none: unknown, the path stands alone
    bool MountRoot = false;                          // a file mounted over another
};

}  // namespace

std::vector<DuplicateGroup> KeepOnePathPerFile(std::vector<DuplicateGroup> groups, const FileTable& files,
                                               bool keepHardLinks) {
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (DuplicateGroup& group : groups) {
        // A group of files the walk knew to have one path each stays as it is.
        const auto mayHaveAnotherPath = [&files](std::uint32_t record) {
            return files.Records[record].MayHaveAnotherPath != 0;
        };
        if (std::none_of(group.Members.begin(), group.Members.end(), mayHaveAnotherPath)) {
            kept.push_back(std::move(group));
            continue;
        }
        std::vector<Member> members;
        members.reserve(group.Members.size());
        for (const std::uint32_t record : group.Members) {
            const std::string path(files.Records[record].Path());
            Member member{record, platform::IdentityOf(path), false};
            if (keepHardLinks && member.Identity && mayHaveAnotherPath(record)) {
                member.MountRoot = platform::IsMountRoot(path);
            }
            members.push_back(member);
        }
        // The members of one file side by side, each run in group order.
        std::vector<std::size_t> order(members.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&members](std::size_t a, std::size_t b) {
            const platform::FileIdentity none;
            return members[a].Identity.value_or(none) < members[b].Identity.value_or(none);
        });
        // Of the paths of one file the first stays; with hard links kept,
        // every name the file system counts stays, and a place the file is
        // mounted at only when it has no such name here.
        std::vector<bool> stays(members.size(), true);
        for (std::size_t start = 0; start < order.size();) {
            std::size_t end = start + 1;
            const std::optional<platform::FileIdentity>& identity = members[order[start]].Identity;
            while (end < order.size() && identity && members[order[end]].Identity == identity) ++end;
            if (identity && end - start >= 2) {
                bool named = false;
                for (std::size_t k = start; k < end; ++k) named = named || !members[order[k]].MountRoot;
                for (std::size_t k = start; k < end; ++k) {
                    const Member& member = members[order[k]];
                    const bool first = k == start;
                    stays[order[k]] = keepHardLinks ? (member.MountRoot ? !named && first : true) : first;
                }
            }
            start = end;
        }
        DuplicateGroup distinct = group.WithoutMembers();
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (stays[k]) distinct.AddMemberOf(group, k);
        }
        if (distinct.Members.size() >= 2) kept.push_back(std::move(distinct));
    }
    return kept;
}

}  // namespace dupfinder
