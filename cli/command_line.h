// The arguments of dupfind, read GNU style (getopt_long) into what the
// search is asked and the front end's own switches.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pipeline.h"

namespace dupfinder::cli {

enum class Request { Search, Help, Version };

struct CommandLine {
    Request Action = Request::Search;
    // As given, in order; empty: the current directory.
    std::vector<std::string> Directories;
    std::string Filter;  // as given; the search turns an empty one into "*.*"
    bool IncludeSubdirectories = true;
    std::vector<std::string> Excludes;
    std::uint64_t MinimumSize = 0;
    std::uint64_t MaximumSize = std::numeric_limits<std::uint64_t>::max();
    std::string ResultFile;                // when !ResultsToStandardOutput
    bool ResultsToStandardOutput = true;   // no --output, or --output -
    ResultsFormat Format = ResultsFormat::Text;
    MatchRule Match = MatchRule::Name;
    bool Verify = false;
    bool HardLinksAreDuplicates = false;
    unsigned Threads = 0;  // 0: the engine's choice, one per core
    bool Quiet = false;
};

struct ParsedCommandLine {
    CommandLine Line;
    std::string Error;  // a usage error: one line, without "dupfind: "
};

// The name that stands for standard output after --output.
inline constexpr std::string_view StandardOutputName = "-";

// The most threads -j takes.
inline constexpr unsigned MostThreads = 1024;

// Reads the arguments after the program name. --help and --version win over
// everything else given, usage errors included, as long as they are reached.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// A size with an optional K, M, G or T (powers of 1024); false when the text
// is not one or does not fit in 64 bits.
bool ParseSize(std::string_view text, std::uint64_t& size);

}  // namespace dupfinder::cli
