// The hash memory's life in one search, in the order the search lives it.
#include "engine/cache/cache_during_search.h"

#include "engine/cache/hash_memory.h"
#include "engine/cache/memory_lookups.h"
#include "engine/parallel/worker_pool.h"

namespace dupfinder {

// Holds `startDirectories` by reference, so the vector must outlive this object: the task on the
// pool may read it after the constructor has returned.
CacheDuringSearch::CacheDuringSearch(HashMemory* memory, WorkerPool* pool,
                                     const std::vector<std::string>& startDirectories)
    : startDirectories_(startDirectories) {
    hashes_.Memory = memory;
    hashes_.Pool = pool;
    if (memory == nullptr) return;
    const auto start = [this] { hashes_.Memory->SearchStarting(startDirectories_); };
    if (pool == nullptr) {
        start();
        return;
    }
    gettingReady_.emplace(*pool);
    gettingReady_->Run(start);
    // Set only when a task was started; without a pool the memory is ready by now and this stays
    // empty, so callers test it first.
    hashes_.AwaitMemory = [this] { gettingReady_->Wait(); };
}

CacheDuringSearch::~CacheDuringSearch() {
    // This body runs before the members are destroyed, so the writer is told to end before its
    // task group is waited for.
    if (writerAsked_) hashes_.Memory->StopWriting();
}

void CacheDuringSearch::WalkEnded(FileTable& files) {
    if (hashes_.Memory == nullptr) return;
    if (hashes_.AwaitMemory) hashes_.AwaitMemory();
    CheckWhatTheWalkKept(*hashes_.Memory, files, hashes_.Pool);
}

void CacheDuringSearch::StartWriting() {
    if (hashes_.Memory == nullptr || hashes_.Pool == nullptr) return;
    writing_.emplace(*hashes_.Pool);
    // Stopped on any way out from here on, even should the task not start.
    writerAsked_ = true;
    writing_->Run([this] { hashes_.Memory->KeepWriting(); });
}

void CacheDuringSearch::StopWriting() {
    if (writing_) hashes_.Memory->StopWriting();
}

void CacheDuringSearch::SearchCompleted(const FileTable& files, std::uint32_t n) {
    HashMemory* const memory = hashes_.Memory;
    if (memory == nullptr) return;
    if (hashes_.AwaitMemory) hashes_.AwaitMemory();
    const std::vector<FileRecord>& records = files.Records;
    // A file not reported here would count as gone, so all n paths go in before the memory
    // completes the search.
    LookUpInChunks(hashes_.Pool, n, [&](std::size_t i) { memory->Found(records[i].Path()); });
    // Ends only when KeepWriting returns, so StopWriting must have been called before.
    if (writing_) writing_->Wait();
    memory->SearchCompleted(hashes_.Pool);
}

}  // namespace dupfinder
