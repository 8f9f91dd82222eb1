// The command line's summary of a search, in its own words, from the
// search's figures; and the words for the figures it and the progress line
// show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/grouped_thousands.h"
#include "engine/search.h"

namespace dupfinder::cli {

// A count with its noun: "1 file", "2,048 files".
std::string CountText(std::uint64_t count, std::string_view singular, std::string_view plural);

// A size in the progress line: bytes below 1 KiB ("27 B"), else KiB, MiB,
// GiB, TiB, PiB or EiB (powers of 1024) with one decimal ("1.5 MiB").
std::string ByteCountText(std::uint64_t bytes);

// A size in a sentence: "1 byte", "1,023 bytes", else as ByteCountText.
std::string SizeText(std::uint64_t bytes);

// A time in seconds: two decimals below 10 s, one below 100 s, none above;
// "less than 0.01 seconds" for what rounds to nothing.
std::string SecondsText(double seconds);

// The summary's lines, each ending in a line feed: the files checked and the
// time taken, the duplicates and their groups with their size, and the space
// that keeping one file of each group would free. `resultsName` names where
// the results went, for a summary of results that were not written.
std::string SummaryLines(const SearchReport& report, const std::string& resultsName);

// The summary's last line when directories beginning with "." were passed
// over (with its line end); empty when none were.
std::string HiddenDirectoriesLine(const SearchFigures& figures);

}  // namespace dupfinder::cli
