// The name rule's stages in their order, and the groups of equal final keys.
#include <vector>

#include "engine/stages.h"
#include "platform/process_memory.h"

namespace dupfinder {

namespace {

// The padding can make the final keys of two names equal, and then only SizeNameLength tells them
// apart: with ten size digits and a longest key of 12 bytes, "x" is padded to "X_" and matches
// "x_", but their lengths are 11 and 12.
bool SameGroupIn(const MatchKeyTable& keys, std::size_t left, std::size_t right) {
    return keys.Entries[left].SizeNameLength == keys.Entries[right].SizeNameLength && keys[left] == keys[right];
}

}  // namespace

void MatchByName(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool,
                 CachedHashes* cached, DiskKind disk, bool onlyWithAReference, const Readers* readers) {
    observer.StageEntered(SearchStage::Eliminating);
    // Also clears Candidate, Checksum and Unreadable in each record, so run any later it would
    // wipe the checksums that BuildFinalKeys reads.
    BuildSizeNameKeys(tables, n, pool);
    SortKeys(tables, n, pool);

    observer.StageEntered(SearchStage::Checksumming);
    MarkCandidates(tables, n, onlyWithAReference);
    ChecksumCandidates(tables, n, observer, pool, cached, disk, readers);
    // The readers' plans and buffers, freed, go back before the final keys
    // need room; otherwise they stay with the readers' arenas.
    if (pool != nullptr) platform::ReturnFreedMemory();

    observer.StageEntered(SearchStage::FinalSorting);
    // Replaces the size and name keys but leaves SizeNameLength as it was, which SortFinalKeys and
    // FindGroups still compare.
    BuildFinalKeys(tables, n, pool);
    SortFinalKeys(tables, n, pool);
}

std::vector<DuplicateGroup> FindGroups(SearchTables tables, std::uint32_t n) {
    const std::vector<FileRecord>& records = tables.Files.Records;
    std::vector<DuplicateGroup> groups;
    DuplicateGroup group;
    std::uint32_t start = 0;
    // Compares neighbours only, so the entries must already be in the order SortFinalKeys leaves.
    while (start < n) {
        std::uint32_t end = start + 1;
        while (end < n && SameGroupIn(tables.Keys, start, end)) ++end;
        if (end - start >= 2) {
            group.Members.clear();
            for (std::uint32_t i = start; i < end; ++i) {
                // Dropped members can leave gaps in the indices, and a run of two with one
                // unreadable gives no group.
                if (records[i].Unreadable == 0) group.Members.push_back(i);
            }
            if (group.Members.size() >= 2) {
                group.Size = records[group.Members.front()].Size;
                // Tests the end of the whole run, so it holds even when the table's last record
                // was dropped as unreadable.
                group.EndsTable = end == n;
                groups.push_back(group);
            }
        }
        start = end;
    }
    return groups;
}

std::vector<DuplicateGroup> GroupByName(SearchTables tables, std::uint32_t n, const SearchRequest& request,
                                        SearchObserver& observer, const ReadingContext& reading) {
    MatchByName(tables, n, observer, reading.Pool(), reading.Cached, reading.Disk, request.ReferenceDirectories > 0,
                &reading.Readers);
    return FindGroups(tables, n);
}

}  // namespace dupfinder
