// The parts of a file the content rule hashes, and how their hashes make
// its key: the first part (the whole of a small file), the last block of a
// larger one, then the bytes between. One file reads them, stage by stage
// (content_groups.cpp); another, a file at a time (hash_listed_files.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/cache/hash_memory.h"
#include "engine/parallel/worker_buffer.h"
#include "engine/progress/read_meter.h"
#include "platform/file_system.h"

namespace dupfinder::content_parts {

// What the first stage reads of every file: a read of this size costs
// about what one of a page costs, and most files are no larger.
inline constexpr std::uint64_t FirstPartSize = 64 * 1024;
// What the second stage reads at the end of a larger file.
inline constexpr std::uint64_t LastBlockSize = 4096;
static_assert(FirstPartSize <= WorkerBufferSize);

// The bytes of the first part.
inline std::uint64_t FirstPartOf(std::uint64_t size) { return std::min(size, FirstPartSize); }
// True when a file of `size` has a last block of its own.
inline bool HasLastBlock(std::uint64_t size) { return size > FirstPartSize + LastBlockSize; }
// The bytes between the first part and the last block (or the end).
inline std::uint64_t MiddleOf(std::uint64_t size) {
    if (size <= FirstPartSize) return 0;
    const std::uint64_t end = HasLastBlock(size) ? size - LastBlockSize : size;
    return end - FirstPartSize;
}

// The key after a part, folded into what it held.
inline XXH128_hash_t Folded(const XXH128_hash_t& key, const XXH128_hash_t& part) {
    const XXH128_hash_t both[2] = {key, part};
    return XXH3_128bits(both, sizeof both);
}

// Reads exactly `length` bytes at `offset` into `buffer`, hashing them and
// counting them on `meter`, when given, as they come.
inline bool HashRange(platform::ReadOnlyFile& file, std::uint64_t offset, std::uint64_t length, WorkerBuffer& buffer,
                      XXH128_hash_t& hash, ReadMeter* meter = nullptr) {
    if (offset != 0 && !file.SeekTo(offset)) return false;
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    while (length > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, WorkerBufferSize));
        if (file.Read(buffer.Bytes, wanted) != wanted) return false;
        XXH3_128bits_update(&state, buffer.Bytes, wanted);
        if (meter != nullptr) meter->AddBytes(wanted);
        length -= wanted;
    }
    hash = XXH3_128bits_digest(&state);
    return true;
}

inline Hash128 HashOf(const XXH128_hash_t& hash) { return Hash128{hash.low64, hash.high64}; }
inline XXH128_hash_t XxhOf(const Hash128& hash) { return XXH128_hash_t{hash.Low, hash.High}; }

}  // namespace dupfinder::content_parts
