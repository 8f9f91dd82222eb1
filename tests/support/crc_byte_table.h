// The CRC-32 byte table (reflected, polynomial 0xEDB88320): the remainder of
// every byte, for the plainest byte-at-a-time reference.
#pragma once

#include <array>
#include <cstdint>

namespace dupfinder::testing {

inline constexpr std::array<std::uint32_t, 256> CrcByteTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t remainder = i;
        for (int bit = 0; bit < 8; ++bit) remainder = (remainder & 1u) ? (remainder >> 1) ^ 0xEDB88320u : remainder >> 1;
        table[i] = remainder;
    }
    return table;
}();

}  // namespace dupfinder::testing
