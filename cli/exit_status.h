// The exit statuses of dupfind.
#pragma once

namespace dupfinder::cli {

inline constexpr int ExitCompleted = 0;
// The search found nothing to write or could not write it, or a file was
// not acted on.
inline constexpr int ExitNoResults = 1;
inline constexpr int ExitUsageError = 2;

}  // namespace dupfinder::cli
