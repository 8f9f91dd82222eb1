// A machine's part of acting across machines (dupfind-fleet --from), as
// records a program reads, NUL-ended and TAB-separated with the path last:
//   --sha256-files reads  SIZE TAB DEVICE TAB INODE TAB MTIME TAB PATH NUL
//                  prints SHA256 TAB PATH NUL for each (64 hex digits, or
//                  "changed" or "unreadable"), then end TAB READ NUL
//   --kept-elsewhere (with --remove or --move-to DIR) reads
//                  SHA256 TAB SIZE TAB DEVICE TAB INODE TAB MTIME TAB PATH NUL
//                  (the kept file's digest, as its machine read it; the copy
//                  here as the report saw it) and prints for each, in order,
//                  OUTCOME TAB WORDS NUL (done: the command that did it;
//                  refused or failed: why), then
//                  end TAB DONE TAB REFUSED TAB FAILED TAB BYTES NUL
// MTIME is the modification time in nanoseconds since 1970. A file is read
// only while it is still the file of that device, inode, size and time.
#pragma once

#include "cli/command_line.h"

namespace dupfinder::cli {

// Both return the exit status: 0 once every record was answered.
int PrintSha256s();
int ActOnCopiesKeptElsewhere(const CommandLine& line);

}  // namespace dupfinder::cli
