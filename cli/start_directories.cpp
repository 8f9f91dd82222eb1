#include "cli/start_directories.h"

#include "engine/search.h"
#include "engine/start_path.h"

namespace dupfinder::cli {

StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        const SearchRequest& /*search*/) {
    StartDirectories chosen;
    // Walked in the order given: a DIR inside another keeps its own walk,
    // which may be its only route to a file (the other's walk may reach it
    // through a mount as a place already walked, and pass it over).
    for (const std::string& text : given) chosen.Searched.push_back(StartDirectoryOf(TrimSpaces(text), currentDirectory));
    return chosen;
}

}  // namespace dupfinder::cli
