// One reading pass, as every stage that hashes files reads: what the hash
// memory answers is not read; the rest is read by the search's readers in
// the read plan's order, each file opened by its name in its directory held
// open, and what was computed of a file is remembered with the attributes
// it was read under. The name rule's checksums, each of the content rule's
// stages and the hashes of listed files are such passes; they differ only
// in what they read of a file and what they make of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/cache/hash_memory.h"
#include "engine/parallel/worker_buffer.h"
#include "engine/read_plan/read_depth.h"
#include "engine/read_plan/read_plan.h"
#include "platform/file_system.h"

namespace dupfinder {

class ReadMeter;
class WorkerPool;

// What the hashing stages take of a HashMemory, and what they tell of their
// reads. Each stage adds to the counts.
struct CachedHashes {
    HashMemory* Memory = nullptr;  // none: every file is read
    // Where the memory is asked: a question costs a file's status, as the
    // walk's do, so it goes to the pool the walk and the reads use.
    WorkerPool* Pool = nullptr;
    // Returns once the memory can be asked (it may be getting ready while
    // the walk runs); called before the first question. None: it can be.
    std::function<void()> AwaitMemory;
    std::uint32_t FilesRead = 0;      // opened to be read, in part or whole
    std::uint32_t FilesAnswered = 0;  // every hash a stage needed came from the memory
};

// What the reading stages of either rule read with, one for a whole search.
struct ReadingContext {
    // The workers (no pool: the calling thread), which also hold the
    // directories and make the plans, and the further readers.
    dupfinder::Readers Readers;
    DiskKind Disk = DiskKind::Solid;  // the order of the read plan
    CachedHashes* Cached = nullptr;   // none: every file is read
    WorkerPool* Pool() const { return Readers.Pool; }
    HashMemory* Memory() const { return Cached != nullptr ? Cached->Memory : nullptr; }
};

// The files of one pass, by their place in it (0 .. Count-1).
struct PassFiles {
    std::size_t Count = 0;
    std::function<std::string_view(std::size_t)> PathOf;
    // Its directory held open, or none (opened by its whole path).
    std::function<const platform::OpenDirectory*(std::size_t)> DirectoryOf;
    // The listing's index hint: the order of a first plan.
    std::function<std::uint32_t(std::size_t)> IndexHintOf;
    // What the pass reads of the file: the plan weighs it, the meter counts it.
    std::function<std::uint64_t(std::size_t)> BytesOf;
};

// Calls `ask(k)` for k in [0, count) on the memory's pool, a chunk at a
// time, once the memory can be asked; each k writes only results of its own.
void AskMemory(const ReadingContext& context, std::size_t count, const std::function<void(std::size_t)>& ask);

// Leaves out of `files` (kept in order) those the memory answers, as
// `answered(file)`, asked by AskMemory, says. Without a memory, none.
template <typename File>
void LeaveOutAnswered(const ReadingContext& context, std::vector<File>& files,
                      const std::function<bool(const File&)>& answered) {
    if (context.Memory() == nullptr) return;
    std::vector<std::uint8_t> told(files.size(), 0);
    AskMemory(context, files.size(), [&](std::size_t k) { told[k] = answered(files[k]) ? 1 : 0; });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (told[k] == 0) files[kept++] = files[k];
    }
    files.resize(kept);
}

// The plan of a pass whose files no earlier pass ordered: where they lie
// (PlacesOf), then PlanReads.
IndexPlan PlanOfFiles(const ReadingContext& context, const PassFiles& files);

// One file to read, on a reader, with a buffer of the reader's own.
struct FileToRead {
    std::size_t Place = 0;
    std::string_view Path;
    const platform::OpenDirectory* Directory = nullptr;
    WorkerBuffer& Buffer;
};

// What a read gives the memory: the hashes computed, with the attributes
// the file was read under; none of those, nothing is remembered.
struct ComputedHashes {
    std::optional<platform::FileAttributes> ReadUnder;
    EntryHashes Hashes;
};

using ReadOneFile = std::function<ComputedHashes(const FileToRead&)>;

// Reads every file of `files` with `read` on the context's readers, in the
// order of the plan `planned()` makes once the meter (none: nothing told)
// has been begun with the files and bytes; `delivered(k)` then the meter's
// count of the file come on this thread in place order.
void ReadInPlan(const ReadingContext& context, const PassFiles& files, const std::function<IndexPlan()>& planned,
                ReadMeter* meter, const ReadOneFile& read, const std::function<void(std::size_t)>& delivered = {});

// A pass whose files share nothing with another pass: their directories
// held for it alone (files.DirectoryOf is not asked), planned, and read.
void ReadFilesOnce(const ReadingContext& context, const PassFiles& files, ReadMeter* meter, const ReadOneFile& read,
                   const std::function<void(std::size_t)>& delivered = {});

}  // namespace dupfinder
