// Names beyond any single-byte code page, in pairs that a search must find
// as duplicates: the same name twice, or two names that differ only in the
// case of letters outside ASCII. In UTF-8.
#pragma once

#include <string>
#include <vector>

namespace dupfinder::testing {

struct NamePair {
    std::string What;  // what the pair tries, as a test's message names it
    std::string First;
    std::string Second;  // equal to First, or First in another case
};

const std::vector<NamePair>& UnicodeNamePairs();

}  // namespace dupfinder::testing
