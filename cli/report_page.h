// --from REPORT --format html: the page of a saved report, nothing acted on.
#pragma once

#include "cli/command_line.h"

namespace dupfinder::cli {

// Writes the page of the report's groups (and directory groups) to the
// results file, made whole and then renamed, or to standard output; the
// exit status.
int WriteReportPage(const CommandLine& line);

}  // namespace dupfinder::cli
