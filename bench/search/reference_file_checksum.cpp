// The checksum in its plainest form, for dupfind-reference: 256-byte reads
// and one table lookup per byte. Put in the place of the engine's
// FileChecksum before the search begins; it gives the same values.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/checksums/file_crc32.h"
#include "platform/file_system.h"
#include "tests/support/crc_byte_table.h"

namespace dupfinder {

namespace {

ChecksumResult PlainFileChecksum(const ListedFile& listed, unsigned char*) {
    constexpr std::size_t BlockSize = 256;
    ChecksumResult result;
    platform::ReadOnlyFile file{std::string(listed.Path)};
    if (!file.IsOpen()) return result;

    const std::uint64_t length = file.Size();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t done = 0;
    unsigned char block[BlockSize];
    for (std::uint64_t position = 0; position < length; position += BlockSize) {
        // Bytes a short read leaves out count as spaces.
        std::fill(block, block + BlockSize, static_cast<unsigned char>(' '));
        const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(length - position, BlockSize));
        done += std::min(file.Read(block, BlockSize), used);
        for (std::size_t i = 0; i < used; ++i) crc = testing::CrcByteTable[(crc ^ block[i]) & 0xFFu] ^ (crc >> 8);
    }
    result.Length = length;
    result.ReadWholeFile = done == length;
    result.Checksum = crc ^ 0xFFFFFFFFu;
    return result;
}

// Takes the engine's place as the program starts.
const bool PlainChecksumInUse = [] {
    FileChecksumInUse = PlainFileChecksum;
    return true;
}();

}  // namespace

}  // namespace dupfinder
