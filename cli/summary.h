// The command line's summary of a search, from the search's figures.
#pragma once

#include <cstdint>
#include <string>

#include "engine/search.h"

namespace dupfinder::cli {

// Digits in groups of three, separated by commas.
std::string GroupedThousands(std::uint64_t value);

// The summary's lines, each ending in a line feed. `resultsName` names
// where the results went, for a summary of results that were not written.
std::string SummaryLines(const SearchReport& report, MatchRule rule, const std::string& resultsName);

}  // namespace dupfinder::cli
