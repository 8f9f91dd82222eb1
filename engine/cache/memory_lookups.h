// The stages' lookups in a HashMemory, a chunk of items to a task: a lookup
// costs less than the pool's hand-over of one index, and a few thousand of
// them about as much as the caller's wait for one chunk.
#pragma once

#include <cstddef>

#include "engine/parallel/task_group.h"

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

}  // namespace dupfinder
