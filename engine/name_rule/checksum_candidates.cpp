// The candidates of the name rule, and the CRC-32 of each.
#include <optional>
#include <utility>
#include <vector>

#include "engine/cache/hash_memory.h"
#include "engine/checksums/file_crc32.h"
#include "engine/parallel/worker_buffer.h"
#include "engine/progress/read_meter.h"
#include "engine/read_plan/reading_pass.h"
#include "engine/stages.h"

namespace dupfinder {

void MarkCandidates(SearchTables tables, std::uint32_t n, bool onlyWithAReference) {
    std::vector<FileRecord>& records = tables.Files.Records;
    for (std::uint32_t start = 0; start < n;) {
        std::uint32_t end = start + 1;
        while (end < n && tables.Keys[start] == tables.Keys[end]) ++end;
        bool marked = end - start >= 2;
        if (marked && onlyWithAReference) {
            // A run no reference file is in is never reported: not read.
            marked = false;
            for (std::uint32_t i = start; i < end && !marked; ++i) marked = records[i].InReference != 0;
        }
        if (marked) {
            for (std::uint32_t i = start; i < end; ++i) records[i].Candidate = 1;
        }
        start = end;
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

void ChecksumCandidates(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool,
                        CachedHashes* cached, DiskKind disk, const Readers* readers) {
    HashMemory* const memory = cached != nullptr ? cached->Memory : nullptr;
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
        bool Answered = false;  // by the memory, without a read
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
    // What the memory knows first; the rest is read.
    const ReadingContext context{readers != nullptr ? *readers : Readers{pool, nullptr, nullptr}, disk, cached};
    std::vector<std::uint32_t> toRead(candidates.size());
    for (std::uint32_t k = 0; k < toRead.size(); ++k) toRead[k] = k;
    LeaveOutAnswered<std::uint32_t>(context, toRead, [&](const std::uint32_t& k) {
        const std::optional<HashEntry> known =
            TrustedEntry(memory, records[candidates[k]].Path(), WalkAttributesOf(tables.Files, candidates[k]));
        if (!known || !known->Hashes.NameCrc32) return false;
        results[k] = Result{known->Attributes.Size, *known->Hashes.NameCrc32, true, true};
        return true;
    });
    ReadMeter meter(observer, SearchStage::Checksumming);
    std::size_t delivered = 0;  // the candidates whose results were taken, in order
    const auto deliverTo = [&](std::size_t end) {
        for (; delivered < end; ++delivered) {
            const std::size_t k = delivered;
            const std::uint32_t j = candidates[k];
            advanceTo(j + 1);
            ChecksumResult checksum;
            checksum.Checksum = results[k].Checksum;
            checksum.Length = results[k].Length;
            checksum.ReadWholeFile = results[k].ReadWholeFile;
            TakeChecksum(records[j], checksum, observer);
            if (cached != nullptr) ++(results[k].Answered ? cached->FilesAnswered : cached->FilesRead);
            ++progress.FilesRead;
            progress.BytesRead += records[j].Size;
        }
    };
    const auto recordOf = [&](std::size_t i) -> const FileRecord& { return records[candidates[toRead[i]]]; };
    PassFiles files;
    files.Count = toRead.size();
    files.PathOf = [&](std::size_t i) { return recordOf(i).Path(); };
    files.IndexHintOf = [&](std::size_t i) { return recordOf(i).IndexHint; };
    files.BytesOf = [&](std::size_t i) { return recordOf(i).Size; };
    ReadFilesOnce(
        context, files, &meter,
        [&](const FileToRead& file) {
            const FileRecord& record = recordOf(file.Place);
            // The memory keeps a checksum with the attributes it was read
            // under: only then is the file's status asked for.
            ChecksumResult result = FileChecksumInUse(
                ListedFile{file.Path, record.Size, file.Directory, memory != nullptr, &meter}, file.Buffer.Bytes);
            results[toRead[file.Place]] = Result{result.Length, result.Checksum, result.ReadWholeFile, false};
            ComputedHashes computed;
            if (result.ReadWholeFile && result.Attributes && result.Attributes->Size == result.Length) {
                computed.ReadUnder = std::move(result.Attributes);
                computed.Hashes.NameCrc32 = result.Checksum;
            }
            return computed;
        },
        [&](std::size_t i) { deliverTo(toRead[i] + 1); });
    deliverTo(candidates.size());
    meter.End();
    advanceTo(n);
}

}  // namespace dupfinder
