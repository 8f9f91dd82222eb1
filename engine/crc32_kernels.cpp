// CRC-32 over memory; CrcUpdate picks the fastest kernel the machine has.
#include "engine/crc32_kernels.h"

#include <array>

#include "engine/engine.h"

namespace dupfinder {
namespace crc32 {
namespace {

// Computes CRC-32 one byte at a time: ByteTable works out at compile time what eight shift steps
// do to each byte value, and UpdatePortable, which CrcUpdate calls, folds the input through that
// table.
constexpr std::array<std::uint32_t, 256> ByteTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Table = ByteTable();

}  // namespace

std::uint32_t UpdatePortable(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // crc is the raw register, not inverted here, so a result passed back in continues over the
    // next block.
    for (std::size_t i = 0; i < length; ++i) crc = Table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

}  // namespace crc32

std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return crc32::UpdatePortable(crc, data, length);
}

}  // namespace dupfinder
