// Contents made to have a chosen CRC-32: a prefix, then four bytes solved
// for the checksum. Lets tests give different files one checksum, and build
// such files sparsely, without reading or writing their zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dupfinder::testing {

// Four bytes that, after `prefix`, make the whole CRC-32 `checksum`.
std::string TailGivingChecksum(std::string_view prefix, std::uint32_t checksum);

// The same after `zeroCount` zero bytes, in time logarithmic in the count.
std::string TailAfterZerosGivingChecksum(std::uint64_t zeroCount, std::uint32_t checksum);

}  // namespace dupfinder::testing
