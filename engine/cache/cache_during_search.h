// The hash memory through one search: it gets ready while the walk runs,
// writes on a worker of its own while the stages read, stops writing on any
// way out of the search, and after a search that completed learns which
// files the walk found, so that it drops those that are gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "engine/tables.h"

namespace dupfinder {

class HashMemory;
class WorkerPool;

class CacheDuringSearch {
public:
    // Starts getting `memory` ready (none: the search keeps no hashes), on
    // the pool when there is one.
    CacheDuringSearch(HashMemory* memory, WorkerPool* pool, const std::vector<std::string>& startDirectories);
    // Stops the writer, and waits for its task and the getting ready.
    ~CacheDuringSearch();
    CacheDuringSearch(const CacheDuringSearch&) = delete;
    CacheDuringSearch& operator=(const CacheDuringSearch&) = delete;

    // What the hashing stages take, and the counts of their reads.
    CachedHashes& Hashes() { return hashes_; }
    // Once the walk has ended: the files the memory did not check as the
    // walk listed them are checked now, and the walk's attributes go.
    void WalkEnded(FileTable& files);
    // Once the walk has ended: the writer starts on a worker of the pool
    // (without one, what the stages remember is written as they go).
    void StartWriting();
    // The stages hand it nothing more: the writer writes what is left
    // while the results are written.
    void StopWriting();
    // The search completed: records 0 .. n-1 are every file the walk found.
    void SearchCompleted(const FileTable& files, std::uint32_t n);

private:
    CachedHashes hashes_;
    const std::vector<std::string>& startDirectories_;
    std::optional<TaskGroup> gettingReady_;
    std::optional<TaskGroup> writing_;
    bool writerAsked_ = false;
};

}  // namespace dupfinder
