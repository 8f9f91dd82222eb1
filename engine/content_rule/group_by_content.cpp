// The content rule as one call: its groups, then their results' order.
#include "engine/stages.h"
#include "platform/process_memory.h"

namespace dupfinder {

std::vector<DuplicateGroup> GroupByContent(const FileTable& files, std::uint32_t n, const SearchRequest& request,
                                           SearchObserver& observer, const ReadingContext& reading) {
    WorkerPool* const pool = reading.Pool();
    std::vector<DuplicateGroup> groups =
        FindContentGroups(files, n, request.HardLinksAreDuplicates, pool, observer, reading.Cached, reading.Disk,
                          request.ReferenceDirectories > 0, &reading.Readers);
    OrderContentMembers(groups, files, request.StartDirectories, pool);
    // What the pool's threads allocated for the reads and this one freed
    // would stay with their arenas, each thread's own.
    if (pool != nullptr) platform::ReturnFreedMemory();
    return groups;
}

}  // namespace dupfinder
