// The texts the command line prints for the search's outcomes and stages,
// in its own words.
#pragma once

#include <string_view>

namespace dupfinder::cli::text {

// The endings of "dupfind: DIR..." for a DIR that cannot be searched.
inline constexpr std::string_view NoSuchDirectory = ": no such directory.";
inline constexpr std::string_view NotADirectory = " is not a directory.";
inline constexpr std::string_view NoFilesFound = "no files were found, so there are no duplicates.";
inline constexpr std::string_view OneFileFound = "only one file was found, so there are no duplicates.";
inline constexpr std::string_view OutOfMemory = "not enough memory to hold the list of files; the search was stopped.";
inline constexpr std::string_view ResultsNotWritten = "The results could not be written to ";
// After the system's reason when the results' directory refused the new
// file: "; the directory DIR must be writable, ...".
inline constexpr std::string_view TheDirectory = "; the directory ";
inline constexpr std::string_view MustBeWritable =
    " must be writable: the results are written to a new file there, which then takes the old one's place";
inline constexpr std::string_view TheCurrentDirectory = "; the current directory";

// The status line of each stage.
inline constexpr std::string_view Searching = "Searching the directories...";
inline constexpr std::string_view FilesFound = "Searching the directories:";  // followed by the count
inline constexpr std::string_view Eliminating = "Comparing sizes and names...";
inline constexpr std::string_view Checksumming = "Calculating checksums...";
inline constexpr std::string_view FinalSorting = "Sorting the duplicates...";
inline constexpr std::string_view GroupingBySize = "Grouping by size...";
inline constexpr std::string_view FirstBlocks = "Comparing first blocks...";
inline constexpr std::string_view LastBlocks = "Comparing last blocks...";
inline constexpr std::string_view WholeContents = "Comparing whole contents...";
inline constexpr std::string_view Verifying = "Verifying byte for byte...";
inline constexpr std::string_view WritingResults = "Writing the results...";

}  // namespace dupfinder::cli::text
