// The Windows console build has no review on the terminal.
#include "cli/review/review.h"

namespace dupfinder::cli::review {

bool TerminalsPresent() { return false; }

int RunReview(Review) { return 2; }

}  // namespace dupfinder::cli::review
