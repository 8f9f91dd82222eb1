// The command line's words for acting on duplicates: a log line per file
// acted on (the shell command that does the same), a message per file left
// as it was, and the summary.
#pragma once

#include <string>

#include "engine/actions/actions.h"

namespace dupfinder::cli {

// The command that does what was done to the file (or, in a dry run, what
// would be): a POSIX shell line on Linux, a command-interpreter line on
// Windows. Without a line end.
std::string ActionCommand(const FileActionEvent& event);

// Why a file was not acted on, for standard error: its path, what was not
// done and the reason. Without "dupfind: " and a line end.
std::string NotActedOnMessage(const FileActionEvent& event);

// For a file linked while its kept file was written to: the link stands.
// Without "dupfind: " and a line end.
std::string KeptFileChangedMessage(const FileActionEvent& event);

// The summary's lines, each ending in a line feed.
std::string ActionSummary(DuplicateAction action, bool dryRun, const ActionFigures& figures,
                          std::string_view one = "file", std::string_view many = "files");

// The reason's words, as the summary and the messages use them.
std::string RefusalWords(Refusal reason);

}  // namespace dupfinder::cli
