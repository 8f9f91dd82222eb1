// The figures of the groups a search reports.
#include <algorithm>
#include <vector>

#include "engine/stages.h"

namespace dupfinder {

namespace {

// The files a group's members are: links to one file count once, and a
// member whose identity is unknown counts on its own.
std::size_t DistinctFilesOf(const DuplicateGroup& group) {
    if (group.Identities.size() != group.Members.size()) return group.Members.size();
    std::vector<platform::FileIdentity> known;
    std::size_t unknown = 0;
    for (const platform::FileIdentity& identity : group.Identities) {
        if (identity == platform::FileIdentity{}) {
            ++unknown;
        } else {
            known.push_back(identity);
        }
    }
    const auto less = [](const platform::FileIdentity& left, const platform::FileIdentity& right) {
        return left.Device != right.Device ? left.Device < right.Device : left.Index < right.Index;
    };
    std::sort(known.begin(), known.end(), less);
    return unknown + static_cast<std::size_t>(std::unique(known.begin(), known.end()) - known.begin());
}

}  // namespace

void CountGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchFigures& figures) {
    figures.GroupCount = static_cast<std::uint32_t>(groups.size());
    figures.DuplicateCount = 0;
    figures.DuplicateBytes = 0;
    figures.ReclaimableBytes = 0;
    for (const DuplicateGroup& group : groups) {
        for (const std::uint32_t member : group.Members) {
            figures.DuplicateCount += 1;
            figures.DuplicateBytes += files.Records[member].Size;
        }
        figures.ReclaimableBytes += (DistinctFilesOf(group) - 1) * group.Size;
    }
}

}  // namespace dupfinder
