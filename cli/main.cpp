// dupfind: the duplicate search from the command line.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/terminal_progress.h"
#include "engine/pipeline.h"
#include "engine/texts.h"
#include "platform/file_system.h"
#include "version.h"

namespace {

using namespace dupfinder;

constexpr int ExitCompleted = 0;
constexpr int ExitNoResults = 1;
constexpr int ExitUsageError = 2;

constexpr std::string_view HelpText = R"(usage: dupfind [--filter PATTERN] [--no-subdirs] [--quiet] --output FILE [DIR]
       dupfind --help | --version

Searches DIR (default: the current directory) and its sub-directories for
duplicate files: files with the same size, the same name (compared without
regard to case) and the same CRC-32 checksum of their contents. Files with
equal contents but different names are not duplicates. The paths in the
results start with DIR as given; on Windows a relative DIR starts at the
root of the current drive, as in the dialog.

Options:
  --output FILE     write the results to FILE, which is created or replaced;
                    "--output -" writes them to standard output
  --filter PATTERN  search only files whose names match PATTERN
                    (default "*.*": every file)
  --no-subdirs      search DIR only, not its sub-directories
  --quiet           print no status texts and no progress
  -h, --help        show this help and exit
  --version         show the version and exit
  --                end of the options (for a DIR that starts with "-")
An option's value may also be joined to it: --output=FILE, --filter=PATTERN.

Patterns (the Windows rules):
  *        any run of characters, none included
  ?        exactly one character
  *.*      every name, with or without a full stop; any pattern ending in
           ".*" also matches the name without that ending ("x.*" matches x)
  Letters A-Z match without regard to case; every other character matches
  only itself. Spaces around PATTERN and DIR are ignored; an empty PATTERN
  means "*.*".

The results: one line per duplicate, its size right-aligned in 10 columns,
two spaces and its path, each line ending in CR LF; the files of one group
stand together and an empty line follows each group (none after the last
when it ends the list). A search without duplicates leaves an empty file.

What is printed: the status texts of the search go to standard error, and
while the checksums are calculated a progress bar with the files and bytes
read (only when standard error is a terminal). The summary goes to standard
output; with "--output -" it goes to standard error, so that standard output
carries nothing but the results. A message that ends the search early goes
to standard error, also with --quiet.

Exit status:
  0  the search completed and the results were written, duplicates or not
  1  "Directory does not exist !", "No files / dublicates found!", the
     results could not be written, or memory ran out
  2  usage error: an unknown option, a missing --output or option value, an
     empty results-file name, more than one DIR
)";

constexpr std::string_view StandardOutputInWords = "standard output";

void PrintError(std::string_view message) {
    std::fprintf(stderr, "dupfind: %.*s\n", static_cast<int>(message.size()), message.data());
}

void PrintText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator; }

// The directory the results file would be made in, or empty for the
// current one.
std::string DirectoryPartOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end == 0 && platform::UsesDrivePaths && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return path.substr(0, end);
}

// Why the results could not be written to `path`, found before searching
// for nothing; empty when nothing speaks against it.
std::string ResultFileProblem(const std::string& path) {
    const std::string cannotWrite = std::string(text::ResultsNotWritten) + path;
    if (platform::IsExistingDirectory(path)) return cannotWrite + ": it is a directory.";
    const std::string directory = DirectoryPartOf(path);
    if (!directory.empty() && !platform::IsExistingDirectory(directory)) {
        return cannotWrite + ": the directory " + directory + " does not exist.";
    }
    return {};
}

// A message that ends the search early, as the dialog shows it.
void PrintEndingMessage(std::string_view title, std::string_view message) {
    PrintText(stderr, std::string(title) + ": " + cli::WithLineFeeds(message) + "\n");
}

int RunSearch(cli::CommandLine line) {
    cli::TerminalInputs& inputs = line.Inputs;
    if (!line.DirectoryGiven) {
        inputs.Directory = platform::CurrentDirectory();
        if (inputs.Directory.empty()) {
            // An empty start path would mean the root of the file system.
            PrintError("the current directory cannot be determined.");
            return ExitNoResults;
        }
    }

    SearchRequest request;
    const std::string_view trimmed = TrimSpaces(inputs.Directory);
    request.StartDirectories = {StartDirectoryOf(trimmed, platform::CurrentDirectory())};
    const std::string_view filter = TrimSpaces(inputs.Filter);
    request.Filter = filter.empty() ? std::string(text::DefaultFilter) : std::string(filter);
    request.IncludeSubdirectories = inputs.IncludeSubdirectories;
    request.StopWhenResultsCannotBeWritten = true;
    if (line.ResultsToStandardOutput) {
        request.Destination = ResultsDestinationKind::StandardOutput;
    } else if (inputs.ResultFile.empty()) {
        PrintEndingMessage(text::WarningTitle, text::MissingResultFile);
        return ExitUsageError;
    } else {
        if (const std::string problem = ResultFileProblem(inputs.ResultFile); !problem.empty()) {
            PrintError(problem);
            return ExitNoResults;
        }
        request.Destination = ResultsDestinationKind::File;
        request.ResultFile = inputs.ResultFile;
    }

    const cli::Verbosity verbosity = line.Quiet                           ? cli::Verbosity::Quiet
                                     : platform::StandardErrorIsTerminal() ? cli::Verbosity::ProgressBar
                                                                           : cli::Verbosity::StatusLines;
    BuildCrcTable();
    cli::TerminalProgress progress(verbosity);
    const SearchReport report = RunSearch(request, progress);
    progress.EndLine();

    const std::string resultsName = line.ResultsToStandardOutput ? std::string(StandardOutputInWords) : inputs.ResultFile;
    switch (report.Outcome) {
        case SearchOutcome::MissingDirectory:
            PrintEndingMessage(text::WarningTitle, text::MissingDirectory);
            return ExitNoResults;
        case SearchOutcome::NothingFound:
            PrintEndingMessage(text::InformationTitle, text::NothingFound);
            return ExitNoResults;
        case SearchOutcome::OutOfMemory:
            PrintEndingMessage(text::WarningTitle, text::OutOfMemory);
            return ExitNoResults;
        case SearchOutcome::Aborted: return ExitNoResults;
        case SearchOutcome::ResultsNotWritten:
            if (report.Figures.FilesCollected == 0) {
                // Found before the search began.
                PrintError(std::string(text::ResultsNotWritten) + resultsName + ": " + report.ResultsProblem + ".");
                return ExitNoResults;
            }
            break;
        case SearchOutcome::Completed: break;
    }

    const SearchFigures& figures = report.Figures;
    const double minutes = std::round(figures.ElapsedSeconds * 1000.0) / 1000.0 / 60.0;
    std::string summary = SummaryText(figures.FilesCollected, figures.DuplicateCount, minutes, figures.DuplicateBytes);
    const bool written = report.Outcome == SearchOutcome::Completed;
    if (!written) summary += '\r' + std::string(text::ResultsNotWritten) + resultsName + ".";
    std::FILE* summaryStream = line.ResultsToStandardOutput ? stderr : stdout;
    PrintText(summaryStream, cli::WithLineFeeds(summary) + "\n");
    const bool summaryReached = std::ferror(summaryStream) == 0;
    if (const std::string totals = cli::SkippedTotalsLine(progress.Skipped()); !totals.empty()) {
        PrintText(stderr, totals + "\n");
    }
    if (!summaryReached) {
        PrintError("the summary could not be written.");
        return ExitNoResults;
    }
    return written ? ExitCompleted : ExitNoResults;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(arguments);
    if (!parsed.Error.empty()) {
        PrintError(parsed.Error + " Try 'dupfind --help'.");
        return ExitUsageError;
    }
    switch (parsed.Line.Action) {
        case cli::Request::Help: PrintText(stdout, HelpText); return ExitCompleted;
        case cli::Request::Version: PrintText(stdout, "dupfind " DUPFINDER_VERSION_TEXT "\n"); return ExitCompleted;
        case cli::Request::Search: break;
    }
    return RunSearch(parsed.Line);
}
