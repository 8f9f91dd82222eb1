// The parts of a path's text, as every room splits it: either separator the
// system takes ('/' everywhere, and '\' on Win32).
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dupfinder::platform {

inline bool IsSeparator(char c) { return c == '/' || c == PathSeparator; }

// Everything up to and with the last separator; empty for a bare name.
inline std::string_view DirectoryPartOf(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

}  // namespace dupfinder::platform
