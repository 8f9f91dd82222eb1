// A start directory as the walk takes it, from the text a user typed.
#pragma once

#include <string>
#include <string_view>

namespace dupfinder {

// Leading and trailing spaces (code 32 only) removed.
std::string_view TrimSpaces(std::string_view text);

// The Windows start-path rules, applied to the trimmed text: a drive letter
// alone is that drive's root, a path without a drive starts at the root of
// the current directory's drive, and the result ends in a backslash.
std::string NormaliseStartPath(std::string_view path, std::string_view currentDirectory);

// True when the Windows rules need the current directory for this text.
bool StartPathNeedsCurrentDirectory(std::string_view trimmed);

// A start directory as the walk takes it, from the trimmed text: the Windows
// start-path rules on Win32 (the current directory is used only when they
// need it), a final separator elsewhere.
std::string StartDirectoryOf(std::string_view trimmed, std::string_view currentDirectory);

}  // namespace dupfinder
