// The checksum in its plainest form, for dupfind-reference: 256-byte reads
// and one lookup in CrcTable per byte. It stands in for the engine's
// FileChecksum and gives the same values.
#include <algorithm>
#include <cstdint>

#include "engine/engine.h"
#include "platform/file_system.h"

namespace dupfinder {

ChecksumResult FileChecksum(const std::string& path, unsigned char*) { return FileChecksum(path); }

ChecksumResult FileChecksum(const std::string& path) {
    constexpr std::size_t BlockSize = 256;
    ChecksumResult result;
    platform::ReadOnlyFile file(path);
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
        for (std::size_t i = 0; i < used; ++i) crc = CrcTable[(crc ^ block[i]) & 0xFFu] ^ (crc >> 8);
    }
    result.Length = length;
    result.ReadWholeFile = done == length;
    result.Checksum = crc ^ 0xFFFFFFFFu;
    return result;
}

}  // namespace dupfinder
