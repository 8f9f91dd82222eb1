// The stages' lookups in a HashMemory, a chunk of items to a task: a lookup
// costs less than the pool's hand-over of one index, and a few thousand of
// them about as much as the caller's wait for one chunk.
#pragma once

#include <cstddef>

#include "engine/cache/hash_memory.h"
#include "engine/parallel/task_group.h"
#include "engine/tables.h"

namespace dupfinder {

// Calls `lookUp(k)` for every k in [0, count), on the pool when there is one.
// Each k writes only results of its own.
template <typename LookUp>
void LookUpInChunks(WorkerPool* pool, std::size_t count, LookUp lookUp) {
    constexpr std::size_t ChunkSize = 2048;
    ForEachPartInOrder(pool, count, ChunkSize, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) lookUp(k);
    });
}

// After the walk, once the memory has its entries: the files whose
// attributes the walk kept (listed before the entries were loaded) are
// checked as the walk checks the others, so that the stages ask the memory
// alone and the attributes go.
inline void CheckWhatTheWalkKept(HashMemory& memory, FileTable& files, WorkerPool* pool) {
    if (files.KeepsWalkAttributes && memory.ChecksListings()) {
        LookUpInChunks(pool, files.Count, [&](std::size_t i) {
            if (const platform::FileAttributes* listed = WalkAttributesOf(files, i)) {
                memory.Listed(files.Records[i].Path(), *listed);
            }
        });
        files.WalkAttributes = {};
        files.WalkAttributeLists = {};
    }
    memory.WalkEnded();
}

}  // namespace dupfinder
