// The command line's acting on duplicates: the run over the groups, its log,
// messages and summary.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/actions/actions.h"

namespace dupfinder::cli {

// Acts on the groups as the line asks, printing a line per file acted on
// (standard output), a message per file left as it was and the summary
// (standard error); returns the exit status.
int ActOnDuplicates(const CommandLine& line, const std::vector<FoundGroup>& groups,
                    const std::vector<std::string>& startDirectories,
                    const std::vector<FoundGroup>& directoryGroups = {});

// --from: acts on the groups of a saved report; returns the exit status.
int ActOnSavedReport(const CommandLine& line);

}  // namespace dupfinder::cli
