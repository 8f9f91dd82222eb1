// Cache entries as the table holds them: a row a directory, its value the
// entries of the files in it, each of fixed-width little-endian fields
// whatever the machine, so that a million of them are read and written in
// the time of a listing.
//
// An entry:
//   1 byte   which hashes follow: 1 the CRC-32, 2 the first block, 4 the last
//            block, 8 the rest
//   48 bytes device, inode, size, modification and status-change times and
//            the moment of the read (nanoseconds), 8 bytes each
//   then     the CRC-32 (4 bytes) and the 128-bit hashes (16 bytes each,
//            low half first) that are there, in that order
//
// A directory's value: for each file, in ascending byte order of the names,
// the name's length (2 bytes), the name, then its entry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/hash_memory.h"

namespace dupfinder::cache {

void AppendEntryBytes(std::string& out, const HashEntry& file);

// None when the bytes are not an entry.
std::optional<HashEntry> EntryOfBytes(const void* bytes, std::size_t length);

// What is kept when `read` comes for a path that has `kept`: one version of
// the file, trusted, gains the parts; anything else gives way to `read`.
// The length of an entry whose first byte is `parts`; none when no entry
// starts so.
std::optional<std::size_t> EntryLengthOf(unsigned char parts);

// One file of a directory's value, as views into it.
struct NamedEntry {
    std::string_view Name;
    std::string_view Entry;
};

// The files of a directory's value; false, and `files` empty, when the
// bytes are not one (written by something else).
bool ReadDirectoryEntries(std::string_view value, std::vector<NamedEntry>& files);

// Appends a file to a directory's value; names must come in ascending order.
void AppendNamedEntry(std::string& value, std::string_view name, std::string_view entry);
void AppendNamedEntry(std::string& value, std::string_view name, const HashEntry& file);

// The longest name a directory's value holds.
inline constexpr std::size_t LongestName = 0xFFFF;

HashEntry MergedEntry(const HashEntry& kept, const HashEntry& read);

// Of two entries of one path, from any runs: the one read later, with the
// other's parts where both are of one version.
HashEntry LaterEntry(const HashEntry& one, const HashEntry& other);

// A directory's value with the files of both; of a file in both, the
// LaterEntry. `later` alone when `kept` is not a directory's value, and
// `kept` when `later` is not.
std::string FoldedDirectory(std::string_view kept, std::string_view later);

}  // namespace dupfinder::cache
