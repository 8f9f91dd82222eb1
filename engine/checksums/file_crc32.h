// The CRC-32 of a whole file, as the name rule compares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

#include "platform/file_system.h"

namespace dupfinder {

class ReadMeter;

struct ChecksumResult {
    std::uint32_t Checksum = 0;
    std::uint64_t Length = 0;      // the size taken right after opening
    bool ReadWholeFile = false;    // opened, and every one of Length bytes read
    // The file's attributes as it was opened, when they are known.
    std::optional<platform::FileAttributes> Attributes;
};

// FileChecksum reads this many bytes at a time.
inline constexpr std::size_t ChecksumReadBlockSize = 128 * 1024;

// The checksum of the file at `path`, read through the caller's buffer of
// ChecksumReadBlockSize bytes, so that several threads can checksum at once.
ChecksumResult FileChecksum(const std::string& path, unsigned char* buffer);

// A file as the walk listed it, and its directory when that is held open.
struct ListedFile {
    std::string_view Path;
    std::uint64_t Size = 0;
    const platform::OpenDirectory* Directory = nullptr;
    bool WithAttributes = false;  // its status asked for too, for a memory of its checksum
    ReadMeter* Meter = nullptr;   // when given, counts the bytes as they are read
};

// The checksum of a listed file, opened by its name in its directory where
// that is held, and read to its end without asking for its status (unless
// WithAttributes asks for its attributes): Length
// is the bytes it held, one more than listed at most (which tells it grew);
// the checksum covers the listed length.
ChecksumResult ListedFileChecksum(const ListedFile& file, unsigned char* buffer);

// How the name rule checksums a file: ListedFileChecksum, unless a
// benchmark puts another way in its place to compare them.
using FileChecksumFunction = ChecksumResult (*)(const ListedFile& file, unsigned char* buffer);
extern FileChecksumFunction FileChecksumInUse;

}  // namespace dupfinder
