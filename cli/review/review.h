// dupfind --review: the groups on a full-screen view in the terminal, marked
// by hand, by folder or by a keep rule, then acted on with every check of the
// actions, or saved as a report for --from. Linux builds (ncurses); the
// Windows console build has none.
#pragma once

#include <string_view>

#include "cli/review/review_model.h"

namespace dupfinder::cli::review {

// True when standard input and standard output are terminals.
bool TerminalsPresent();

// Shows the review until it is left; returns the exit status: 0, or 1 when
// a file acted on was refused or failed. Ended by SIGINT, SIGTERM or SIGHUP
// it leaves the terminal as it was and ends by that signal.
int RunReview(Review review);

}  // namespace dupfinder::cli::review
