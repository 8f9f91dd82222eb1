// Every check that settles what dupfind is asked: the options that do not
// go together or that this build lacks, what they leave open, and what the
// file system says against the request before any work. Each problem is
// one line for "dupfind: " and the exit status it ends with.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/option_table.h"
#include "engine/actions/actions.h"

namespace dupfinder::cli {

struct RequestProblem {
    std::string Message;  // without "dupfind: "; empty: none
    int ExitStatus = ExitUsageError;
    explicit operator bool() const { return !Message.empty(); }
};

// What the reading saw, for the checks of the options together.
struct GivenOptions {
    std::vector<OptionId> InOrder;  // each option as given, a repeated one each time
    std::string MinimumSizeText;    // as given; empty: not given
    std::string MaximumSizeText;
    bool Has(OptionId id) const;
};

// The options together: a usage problem, or none once what they leave open
// is settled (the bounds of the copies, the layout -0 asks for, the content
// rule's smallest size).
RequestProblem SettleRequest(CommandLine& line, const GivenOptions& given);

// --review needs terminals on standard input and output.
RequestProblem ReviewTerminalsProblem(bool terminalsPresent);

// The first DIR (or --reference DIR) that is not an existing directory,
// named as given, with why (status 1). A DIR inside another counts too: it
// was meant to be searched.
RequestProblem StartDirectoriesProblem(const std::vector<std::string>& directories,
                                       const std::vector<std::string>& references,
                                       const std::string& currentDirectory);

// Why the results could not be written to `path`, found before searching
// for nothing (status 1).
RequestProblem ResultFileProblem(const std::string& path);

// --cache without a place for it: `file` is the default place, empty when
// there is none.
RequestProblem CachePlaceProblem(const std::string& file);

// A problem of --move-to or --protect, found before any work.
// `startDirectories` are the searched ones; for a saved report they are
// empty and the report's groups stand for the searched tree.
RequestProblem ActionOptionsProblem(const CommandLine& line, const std::vector<std::string>& startDirectories,
                                    const std::vector<FoundGroup>& savedGroups);

// Why no file of the groups can be moved to the --move-to directory (it is
// on a read-only file system, or on a mount none of them lies on, where a
// rename cannot take them).
RequestProblem MoveTargetProblem(const CommandLine& line, const std::vector<FoundGroup>& groups);

// --from with a report that holds whole directories, on a system that does
// not act on them.
RequestProblem SavedDirectoriesProblem(const CommandLine& line, const std::vector<FoundGroup>& directories);

// --machine NAME with a report none of whose paths is on NAME.
RequestProblem MachineProblem(const CommandLine& line, bool anyPathOnMachine);

// The directory a results file is made in, for the messages: the directory
// part of its path, empty for the current one.
std::string ResultsDirectoryOf(const std::string& path);

}  // namespace dupfinder::cli
