// The candidates of the name rule, and the CRC-32 of each.
#include <memory>
#include <string>
#include <vector>

#include "engine/checksums/file_crc32.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"

namespace dupfinder {

void MarkCandidates(SearchTables tables, std::uint32_t n) {
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        if (tables.Keys[i] == tables.Keys[i + 1]) {
            tables.Files.Records[i].Candidate = 1;
            tables.Files.Records[i + 1].Candidate = 1;
        }
    }
}

namespace {

// What a checksum says of its record: a file that could not be read as it
// was listed is never anyone's duplicate.
void TakeChecksum(FileRecord& record, const ChecksumResult& checksum, SearchObserver& observer) {
    record.Checksum = checksum.Checksum;
    if (!checksum.ReadWholeFile) {
        record.Unreadable = 1;
        observer.EntrySkipped(record.Path(), SkipReason::FileUnreadable);
    } else if (checksum.Length != record.Size) {
        record.Unreadable = 1;
        observer.EntrySkipped(record.Path(), SkipReason::ChangedDuringSearch);
    }
}

}  // namespace

void ChecksumCandidates(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool) {
    std::vector<FileRecord>& records = tables.Files.Records;
    ChecksumProgress progress;
    progress.Entries = n;
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (!IsReadForChecksum(records[j])) continue;
        candidates.push_back(j);
        ++progress.FilesToRead;
        progress.BytesToRead += records[j].Size;
    }
    static_assert(WorkerBufferSize >= ChecksumReadBlockSize);
    // Packed into 16 bytes: one a candidate, for a million files.
    struct Result {
        std::uint64_t Length = 0;
        std::uint32_t Checksum = 0;
        bool ReadWholeFile = false;
    };
    std::vector<Result> results(candidates.size());
    const std::uint32_t progressStep = ProgressStepFor(n);
    std::uint32_t entry = 0;  // the next entry the bar has not passed
    const auto advanceTo = [&](std::uint32_t end) {
        for (; entry < end; ++entry) {
            if (entry % progressStep == 0) {
                progress.Entry = entry;
                observer.ChecksumsAdvanced(progress);
            }
        }
    };
    ForEachIndexInOrder<WorkerBuffer>(
        pool, candidates.size(),
        [&](std::size_t k, WorkerBuffer& buffer) {
            const ChecksumResult result = FileChecksumInUse(std::string(records[candidates[k]].Path()), buffer.Bytes);
            results[k] = Result{result.Length, result.Checksum, result.ReadWholeFile};
        },
        [&](std::size_t k) {
            const std::uint32_t j = candidates[k];
            advanceTo(j + 1);
            TakeChecksum(records[j], ChecksumResult{results[k].Checksum, results[k].Length, results[k].ReadWholeFile},
                         observer);
            ++progress.FilesRead;
            progress.BytesRead += records[j].Size;
        });
    advanceTo(n);
}

}  // namespace dupfinder
