// The engine's path texts as std::filesystem takes them, and back, in the
// encoding of the names: the bytes on POSIX, the code page with the ANSI
// Win32 calls, UTF-8 (through the wide build's one conversion) with the wide
// ones. Defined by each implementation of file_system.h.
#pragma once

#include <filesystem>
#include <string>

namespace dupfinder::platform {

std::filesystem::path FileSystemPathOf(const std::string& text);
std::string TextOfFileSystemPath(const std::filesystem::path& path);

}  // namespace dupfinder::platform
