// Names as a shell takes them back, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace dupfinder::cli {

// A word for a POSIX shell that stands for exactly these bytes: bare when
// every byte is plain, in single quotes when the text is printable UTF-8,
// else in $'...' with \xHH for line breaks, control bytes and bytes that are
// not UTF-8 (bash, ksh, zsh and the POSIX shells of 2024 take it).
std::string ShellWord(std::string_view bytes);

// A word for a batch file of the Windows command interpreter: in double
// quotes, which no Windows name holds, and each % doubled, since a batch
// file expands %NAME% even inside quotes.
std::string CommandWord(std::string_view bytes);

}  // namespace dupfinder::cli
