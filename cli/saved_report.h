// The groups of a report written earlier by --format json, for --from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions/actions.h"

namespace dupfinder::cli {

struct SavedReport {
    std::vector<FoundGroup> Groups;  // in the report's order
    // Its "directories" (--dirs): each group's kept directory first, the
    // copies acted on as wholes; Size the bytes of one member's files.
    std::vector<FoundGroup> Directories;
    std::vector<std::uint32_t> DirectoryFiles;  // parallel to Directories: the files of one member
    // What its summary says of the search ("files", "skipped"), where it does.
    std::optional<std::uint64_t> FilesChecked;
    std::optional<std::uint64_t> EntriesSkipped;
    // A fleet's report: the machines its NAME:PATH paths begin with.
    std::vector<std::string> Machines;
    std::string Problem;              // why it could not be read; empty when read
    bool NotAReport = false;          // read, but not a report's JSON
};

SavedReport ReadSavedReport(const std::string& path);

}  // namespace dupfinder::cli
