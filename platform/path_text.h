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

// The directory a file of `path` is made in: its directory part, or where
// paths have drives, the drive of a bare "C:name" ("C:", that drive's current
// directory); empty for the current directory.
inline std::string_view DirectoryOrDrivePartOf(std::string_view path) {
    const std::string_view directory = DirectoryPartOf(path);
    if (directory.empty() && UsesDrivePaths && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return directory;
}

inline std::string WithFinalSeparator(std::string path) {
    if (path.empty() || !IsSeparator(path.back())) path += PathSeparator;
    return path;
}

// Without its final separators, the root kept.
inline std::string WithoutFinalSeparator(std::string path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    return path;
}

// True when `path` is `directory` (ending in a separator) or lies below it;
// where paths have drives, without regard to ASCII case, as their names.
inline bool LiesBelow(std::string_view path, std::string_view directory) {
    if (path.size() < directory.size()) return false;
    const auto folded = [](char c) {
        return UsesDrivePaths && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    for (std::size_t i = 0; i < directory.size(); ++i) {
        if (folded(path[i]) != folded(directory[i])) return false;
    }
    return true;
}

}  // namespace dupfinder::platform
