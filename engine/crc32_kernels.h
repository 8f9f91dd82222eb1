// CRC-32 kernels (reflected, polynomial 0xEDB88320) over memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dupfinder::crc32 {

// The portable method, for every machine.
std::uint32_t UpdatePortable(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace dupfinder::crc32
