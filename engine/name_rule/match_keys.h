// The key texts of the name rule: the size and the upper-cased name that
// make a record a candidate, and the final key that adds its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tables.h"

namespace dupfinder {

// Key comparison: unsigned bytes over the shorter length, a prefix first.
inline bool KeyLess(std::string_view left, std::string_view right) { return left < right; }

std::string ZeroPadded(std::uint64_t value, std::size_t width);
std::string SizeNameKey(const FileRecord& record, char separator);
std::string FinalKey(std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum);

}  // namespace dupfinder
