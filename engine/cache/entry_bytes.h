// A cache entry as the table holds it: one value of fixed-width
// little-endian fields, whatever the machine, so that a million of them are
// read in the time of a listing.
//
//   1 byte   which hashes follow: 1 the CRC-32, 2 the first block, 4 the last
//            block, 8 the rest
//   48 bytes device, inode, size, modification and status-change times and
//            the moment of the read (nanoseconds), 8 bytes each
//   then     the CRC-32 (4 bytes) and the 128-bit hashes (16 bytes each,
//            low half first) that are there, in that order
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/cache/hash_memory.h"

namespace dupfinder::cache {

std::string EntryBytes(const RememberedFile& file);

// None when the bytes are not an entry.
std::optional<RememberedFile> EntryOfBytes(const void* bytes, std::size_t length);

// What is kept when `read` comes for a path that has `kept`: one version of
// the file, trusted, gains the parts; anything else gives way to `read`.
RememberedFile MergedEntry(const RememberedFile& kept, const RememberedFile& read);

}  // namespace dupfinder::cache
