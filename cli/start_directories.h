// The start directories of a search from the DIR arguments: each as the walk
// takes it, and each searched once.
#pragma once

#include <string>
#include <vector>

namespace dupfinder::cli {

struct StartDirectories {
    std::vector<std::string> Searched;  // in the order given
    std::string Error;                  // a usage error: one line, without "dupfind: "
};

// Builds each directory with StartDirectoryOf from its trimmed text. A
// directory given again, or one the walk of another reaches anyway, is left
// out; the first-given text of the one kept stays. An exclude that matches a
// start directory's own name is a usage error: the user meant to leave out
// what they asked to search.
StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        bool includeSubdirectories, const std::vector<std::string>& excludes);

}  // namespace dupfinder::cli
