// A read buffer of each worker's own, page-aligned: the ordered maps make
// one a worker, on the calling thread, before any work starts.
#pragma once

#include <cstddef>

namespace dupfinder {

inline constexpr std::size_t WorkerBufferSize = 128 * 1024;
struct alignas(4096) WorkerBuffer {
    unsigned char Bytes[WorkerBufferSize];
};

}  // namespace dupfinder
