// A count as both front ends write it: digits in groups of three,
// separated by commas ("1,234,567").
#pragma once

#include <cstdint>
#include <string>

namespace dupfinder {

std::string GroupedThousands(std::uint64_t value);

}  // namespace dupfinder
