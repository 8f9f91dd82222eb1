// Standard input, output and error, and the terminal behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace dupfinder::platform {

// Writes all bytes to standard output, unchanged (no CR added on Win32);
// false when any of them could not be written. With the wide calls a
// console is written in UTF-16 (WriteConsoleW), whatever its code page.
bool WriteStandardOutput(std::string_view bytes);

// Reads standard input to its end, every byte unchanged; false when a read
// failed.
bool ReadStandardInput(std::string& bytes);

enum class StandardStream { Output, Error };
// Writes text, lines ending in LF, to standard output or error as the
// system writes text: CR LF on Win32 (except to a console). With the wide
// calls a console is written in UTF-16 (WriteConsoleW) and anything else
// gets UTF-8. False when any of it could not be written.
bool WriteStandardText(StandardStream stream, std::string_view text);

// True when standard error is a terminal (a console on Win32).
bool StandardErrorIsTerminal();
// True when standard output is a pipe (a pager, another program).
bool StandardOutputIsPipe();
// The columns of the terminal standard error is, 0 when unknown.
unsigned TerminalColumns();
// From the first call on, whether the terminal's size may have changed since
// the last call: on POSIX told by SIGWINCH; on Win32, which sends no such
// signal, always true (asking the console is cheap).
bool TerminalSizeMayHaveChanged();
// Ends that watch, giving SIGWINCH back what it had before.
void StopWatchingTerminalSize();
// Ends standard output (its reader sees the end) and, on POSIX, waits until
// each process of this one's process group that reads it has closed it: in
// `dupfind DIR | less` what is written to the terminal afterwards is not
// drawn over the pager's screen. Win32 only ends it.
void EndStandardOutputAndAwaitItsReaders();

}  // namespace dupfinder::platform
