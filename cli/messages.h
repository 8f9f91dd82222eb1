// The texts the command line prints for the search's outcomes and stages.
#pragma once

#include <string_view>

namespace dupfinder::cli::text {

inline constexpr std::string_view WarningTitle = "Warning !";
inline constexpr std::string_view InformationTitle = "Information";
inline constexpr std::string_view MissingDirectory = "Directory does not exist !";
inline constexpr std::string_view NothingFound = "No files / dublicates found!";
inline constexpr std::string_view OutOfMemory =
    "Not enough memory to hold the list of files. The search was stopped.";
inline constexpr std::string_view ResultsNotWritten = "The results could not be written to ";
inline constexpr std::string_view Searching = "Searching...";
inline constexpr std::string_view Eliminating = "eliminating non-dublicates...";
inline constexpr std::string_view Checksumming = "calculating checksums...";
inline constexpr std::string_view FinalSorting = "final sorting...";
inline constexpr std::string_view WritingResults = "writing results...";

}  // namespace dupfinder::cli::text
