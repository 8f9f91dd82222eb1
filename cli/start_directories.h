// The start directories of a search from the DIR arguments: each as the walk
// takes it, and each searched once.
#pragma once

#include <string>
#include <vector>

#include "engine/search.h"

namespace dupfinder::cli {

struct StartDirectories {
    std::vector<std::string> Searched;  // in the order given
};

// Builds each directory with StartDirectoryOf from its trimmed text, in the
// order given. The walk searches every directory once, at the first place
// it reaches it (by identity): a DIR given again, or reached by the walk of
// an earlier one, is left out there only. Excludes apply below the
// directories only, so one that matches a directory's own name leaves it in.
StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        const SearchRequest& search);

}  // namespace dupfinder::cli
