// The bash completion of dupfind, made from the table of options at build
// time (cli/make_bash_completion.cpp): the options, the names a value takes,
// files or directories where a value or a DIR is one.
#pragma once

#include <string>

namespace dupfinder::cli {

std::string BashCompletion();

}  // namespace dupfinder::cli
