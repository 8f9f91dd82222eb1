// Windows wildcard matching of file names, the same on every system.
#include <string_view>

#include "platform/file_system.h"

namespace dupfinder::platform {

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    const auto fold = [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // Greedy match with backtracking to the last '*': linear for one star,
    // never worse than pattern length x name length.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    bool matched = false;
    while (true) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
            continue;
        }
        if (n == name.size()) {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) {
                matched = true;
                break;
            }
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
            continue;
        }
        if (starPattern == std::string_view::npos || starName == name.size()) break;
        p = starPattern + 1;
        n = ++starName;
    }
    if (matched) return true;
    // "name.*" also matches "name" with no extension, as on Windows.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

}  // namespace dupfinder::platform
