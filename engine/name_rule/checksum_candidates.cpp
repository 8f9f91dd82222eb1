// The candidates of the name rule, and the CRC-32 of each.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/hash_memory.h"
#include "engine/cache/memory_lookups.h"
#include "engine/checksums/file_crc32.h"
#include "engine/parallel/task_group.h"
#include "engine/progress/read_meter.h"
#include "engine/parallel/worker_pool.h"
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
    if (memory != nullptr) {
        if (cached->AwaitMemory) cached->AwaitMemory();
        LookUpInChunks(cached->Pool, candidates.size(), [&](std::size_t k) {
            const std::optional<HashEntry> known =
                TrustedEntry(memory, records[candidates[k]].Path(), WalkAttributesOf(tables.Files, candidates[k]));
            if (known && known->Hashes.NameCrc32) results[k] = Result{known->Attributes.Size, *known->Hashes.NameCrc32, true, true};
        });
    }
    std::vector<std::uint32_t> toRead;
    toRead.reserve(candidates.size());
    for (std::uint32_t k = 0; k < candidates.size(); ++k) {
        if (!results[k].Answered) toRead.push_back(k);
    }
    ReadMeter meter(observer, SearchStage::Checksumming);
    std::uint64_t bytesToRead = 0;
    for (const std::uint32_t k : toRead) bytesToRead += records[candidates[k]].Size;
    meter.Begin(toRead.size(), bytesToRead);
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
    // The files read, in the read plan's order, each opened by its name in
    // its directory where that is held.
    const auto recordOf = [&](std::size_t i) -> const FileRecord& { return records[candidates[toRead[i]]]; };
    const auto pathOf = [&](std::size_t i) { return recordOf(i).Path(); };
    const FileDirectories directories =
        HoldDirectoriesOf(toRead.size(), pathOf, [](std::size_t) { return true; }, pool);
    const IndexPlan plan = PlanReads(
        PlacesOf(
            toRead.size(), pathOf, [&](std::size_t i) { return directories.For(i); },
            [&](std::size_t i) { return recordOf(i).IndexHint; }, disk, pool),
        [&](std::size_t i) { return recordOf(i).Size; }, disk);
    const Readers reading = readers != nullptr ? *readers : Readers{pool, nullptr, nullptr};
    const WorkerAdmission admission = reading.Admission();
    ForEachIndexInOrder<WorkerBuffer>(
        reading.Pool, toRead.size(),
        [&](std::size_t i, WorkerBuffer& buffer) {
            if (reading.Pool != nullptr && !WorkingOnlyWhileWanted) platform::UseOwnDescriptorTable();
            const ReadWaits::Probe probe;
            const std::size_t k = toRead[i];
            const FileRecord& record = recordOf(i);
            const std::int64_t readAt = memory != nullptr ? platform::WallClockNanoseconds() : 0;
            // The memory keeps a checksum with the attributes it was read
            // under: only then is the file's status asked for.
            const ChecksumResult result = FileChecksumInUse(
                ListedFile{record.Path(), record.Size, directories.For(i), memory != nullptr, &meter}, buffer.Bytes);
            results[k] = Result{result.Length, result.Checksum, result.ReadWholeFile, false};
            if (memory != nullptr && result.ReadWholeFile && result.Attributes && result.Attributes->Size == result.Length) {
                EntryHashes computed;
                computed.NameCrc32 = result.Checksum;
                memory->Remember(std::string(record.Path()), HashEntry{*result.Attributes, readAt, computed});
            }
            if (reading.Waits != nullptr) reading.Waits->Took(probe, result.Length);
        },
        [&](std::size_t i) {
            deliverTo(toRead[i] + 1);
            meter.FilesDone(1);
        },
        &plan, [&](std::size_t i, WorkerBuffer&) { AskAheadFor(directories.For(i), pathOf(i)); },
        [&] { meter.Tell(); }, &admission);
    deliverTo(candidates.size());
    meter.End();
    advanceTo(n);
}

}  // namespace dupfinder
