// Where the test programs find dupfinder.exe: the build passes its path.
#pragma once

#include <string>

namespace dupfinder::testing {

// The program's path as Windows names it. Under Wine the build's Linux path
// is reached through drive Z:, which maps the Linux root.
inline std::string ProgramPath() {
    std::string path = DUPFINDER_PROGRAM_PATH;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace dupfinder::testing
