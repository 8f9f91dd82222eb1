/*
 * Turns typed text into the prefix that the walk joins entry names onto, hence the closing
 * separator. StartDirectoryOf picks the platform's rule at compile time and expects text already
 * passed through TrimSpaces.
 */
#include "engine/start_path.h"

#include "platform/file_system.h"

namespace dupfinder {

std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Nothing but spaces, or no text, gives an empty view; otherwise the result points into the
    // caller's text.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool StartPathNeedsCurrentDirectory(std::string_view trimmed) {
    return trimmed.size() != 1 && !(trimmed.size() >= 2 && trimmed[1] == ':');
}

std::string NormaliseStartPath(std::string_view path, std::string_view currentDirectory) {
    std::string result(path);
    if (path.size() == 1) {
        result += ":\\";
    } else if (StartPathNeedsCurrentDirectory(path)) {
        // "docs" with "D:\work" becomes "D:\docs\"; a current directory without a drive adds
        // nothing.
        if (currentDirectory.size() >= 2 && currentDirectory[1] == ':') {
            result = std::string(currentDirectory.substr(0, 2)) + "\\" + result;
        }
    }
    // "C:" gains its backslash here, while "C:\" stays as it is.
    if (result.empty() || result.back() != '\\') result += '\\';
    return result;
}

std::string StartDirectoryOf(std::string_view trimmed, std::string_view currentDirectory) {
    if constexpr (platform::UsesDrivePaths) {
        return NormaliseStartPath(trimmed, currentDirectory);
    } else {
        std::string result(trimmed);
        if (result.empty() || result.back() != platform::PathSeparator) result += platform::PathSeparator;
        return result;
    }
}

}  // namespace dupfinder
