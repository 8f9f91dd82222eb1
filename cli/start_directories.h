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

// Builds each directory with StartDirectoryOf from its trimmed text. The
// walk searches every directory once, however it is reached; a DIR the walk
// of another reaches by its path (given again, or inside it) is put right
// after that one, so that the results are those of the outer DIR alone
// wherever its walk enters the inner one, and the inner one is still
// searched where the walk cannot enter (a directory on the way that cannot
// be listed). Excludes apply below the directories only, so one that
// matches a directory's own name leaves it in.
StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        const SearchRequest& search);

}  // namespace dupfinder::cli
