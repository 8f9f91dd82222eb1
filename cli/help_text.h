// What --help and --help-all print, their option rows from the table of
// options (cli/option_table.h).
#pragma once

#include <string>

namespace dupfinder::cli {

// The common options and examples, one screen.
std::string BriefHelpText();
// Every option, the patterns, the layouts and the exit statuses.
std::string FullHelpText();

}  // namespace dupfinder::cli
