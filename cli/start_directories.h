// The start directories of a search from the DIR arguments: each as the walk
// takes it, and each searched once.
#pragma once

#include <string>
#include <vector>

namespace dupfinder::cli {

struct StartDirectories {
    std::vector<std::string> Searched;  // in the order given
};

// Builds each directory with StartDirectoryOf from its trimmed text. A
// directory given again, or one the walk of another reaches anyway, is left
// out; the first-given text of the one kept stays. Excludes apply below the
// directories only, so one that matches a directory's own name leaves it in.
StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        bool includeSubdirectories, const std::vector<std::string>& excludes);

}  // namespace dupfinder::cli
