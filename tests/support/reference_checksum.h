// The checksum rule in its plainest form: 256-byte reads, one table lookup
// per byte. Tests and benchmarks hold the fast path against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dupfinder::testing {

std::uint32_t ReferenceCrc(std::string_view bytes);
std::uint32_t ReferenceFileChecksum(const std::string& path);

}  // namespace dupfinder::testing
