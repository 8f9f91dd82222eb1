/*
 * Computes a table-driven CRC over bytes in memory or over a file, one byte at a time through
 * ByteUpdate. Both functions start from all ones and invert at the end, so an empty input gives 0.
 */
#include "tests/support/reference_checksum.h"

#include <cstdio>
#include <cstring>

#include "tests/support/crc_byte_table.h"

namespace dupfinder::testing {

namespace {

std::uint32_t ByteUpdate(std::uint32_t crc, unsigned char byte) {
    return CrcByteTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

}  // namespace

std::uint32_t ReferenceCrc(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) crc = ByteUpdate(crc, static_cast<unsigned char>(c));
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t ReferenceFileChecksum(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives 0, the same value as an empty one.
    if (file == nullptr) return 0;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fseek(file, 0, SEEK_END);
    const long long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    std::uint32_t crc = 0xFFFFFFFFu;
    unsigned char block[256];
    for (long long position = 1; position <= length; position += 256) {
        // Bytes a short read does not deliver stay spaces and are summed as such.
        std::memset(block, ' ', sizeof block);
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        (void)got;
        // `position` counts from 1. For length 300, the first block has 1 <= 45 and uses 256
        // bytes; the second has 257 > 45 and uses 300 % 256 = 44. For length 256 the single block
        // has 1 <= 1, so the remainder 0 is never used.
        const std::size_t used = position <= length - 255 ? 256 : static_cast<std::size_t>(length % 256);
        for (std::size_t i = 0; i < used; ++i) crc = ByteUpdate(crc, block[i]);
    }
    std::fclose(file);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace dupfinder::testing
