// What the command line says of the hash cache: its notices as warnings, and
// the summary's line of what it answered.
#pragma once

#include <string>

#include "engine/cache/hash_cache.h"
#include "engine/search.h"

namespace dupfinder::cli {

// One line, without "dupfind: " and the line end.
std::string CacheNoticeText(const cache::Notice& notice);

// The summary's line of a search with the cache, ending in a line feed.
std::string CacheSummaryLine(const SearchFigures& figures);

}  // namespace dupfinder::cli
