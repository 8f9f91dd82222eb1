// Starts the real dupfind as a user would and collects what it printed.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dupfinder::testing {

struct ProgramStart {
    std::vector<std::string> Arguments{};   // after the program name
    // POSIX only: the program is started through this command (found on the
    // PATH), as in runuser -u nobody --.
    std::vector<std::string> Launcher{};
    std::string WorkingDirectory{};         // empty: the test's own
    bool StandardErrorOnTerminal = false;   // POSIX only: a pseudo-terminal
    std::string StandardOutputFile{};       // empty: a pipe read by the test
    bool StandardOutputClosed = false;      // the pipe's reader is gone from the start
    std::string TemporaryFiles{};           // the system's temporary directory for the program
    // POSIX only: standard error is full from the start, so the program
    // stops at its first status text; once it holds a file open in
    // OpenFileIn it is sent this signal (core files are off for it).
    int SignalAtFirstStatus = 0;
    std::string OpenFileIn{};
    bool StandardErrorClosed = false;       // the reader of standard error is gone from the start
    // POSIX only: variables set for the program ("NAME=value", replacing the
    // test's own of that name).
    std::vector<std::string> Environment{};
    // POSIX only: standard input is read from this file (empty: it is empty).
    std::string StandardInputFile{};
    // POSIX only: the program is sent SIGKILL as soon as this file holds a
    // byte (when it ends first, it is not).
    std::string KillOnceWritten{};
};

struct ProgramRun {
    int ExitStatus = -1;  // -1 when it could not be started or was stopped
    std::string StandardOutput;
    std::string StandardError;
};

// Runs dupfind with empty standard input and waits for its end; a run that
// takes longer than two minutes is stopped.
ProgramRun RunDupfind(const ProgramStart& start);

// The line end of the program's standard output and error (text mode on Windows).
inline const std::string Eol = platform::UsesDrivePaths ? "\r\n" : "\n";

// A results file (CR LF lines) as standard output carries it: its own lines
// on Windows, LF lines on Linux.
inline std::string OnStandardOutput(const std::string& results) {
    if (platform::UsesDrivePaths) return results;
    std::string lines;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i] == '\r' && i + 1 < results.size() && results[i + 1] == '\n') continue;
        lines += results[i];
    }
    return lines;
}

// The lines as the program writes them, each ended by Eol.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + Eol;
    return text;
}

// The last line of a program's output, its line end and any empty lines
// after it left off.
std::string LastLine(const std::string& text);

// Arguments as one line, separated by spaces (for a test's trace).
std::string Joined(const std::vector<std::string>& arguments);

}  // namespace dupfinder::testing
