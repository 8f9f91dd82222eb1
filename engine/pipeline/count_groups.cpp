// The figures of the groups a search reports.
#include "engine/stages.h"

namespace dupfinder {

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
        figures.ReclaimableBytes += (group.Members.size() - 1) * group.Size;
    }
}

}  // namespace dupfinder
