// The arguments of dupfind, read into the dialog's four inputs and the
// front end's own switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::cli {

// The four inputs the dialog would hold.
struct TerminalInputs {
    std::string Directory;  // empty: the current directory
    std::string Filter;     // as given; the search turns an empty one into "*.*"
    std::string ResultFile;
    bool IncludeSubdirectories = true;
};

enum class Request { Search, Help, Version };

struct CommandLine {
    Request Action = Request::Search;
    TerminalInputs Inputs;
    bool DirectoryGiven = false;
    bool Quiet = false;
    bool ResultsToStandardOutput = false;  // --output -
};

struct ParsedCommandLine {
    CommandLine Line;
    std::string Error;  // set for a usage error
};

// The name that stands for standard output after --output.
inline constexpr std::string_view StandardOutputName = "-";

// Reads the arguments after the program name. --help and --version end the
// reading where they stand.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace dupfinder::cli
