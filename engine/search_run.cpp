// One search from the user's inputs to the summary.
#include <new>
#include <stdexcept>

#include "engine/engine.h"
#include "platform/file_system.h"

namespace dupfinder {

SearchParameters CurrentParameters;

std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string NormaliseStartPath(std::string_view path, std::string_view currentDirectory) {
    std::string result(path);
    if (path.size() == 1) {
        result += ":\\";
    } else if (!(path.size() >= 2 && path[1] == ':')) {
        if (currentDirectory.size() >= 2 && currentDirectory[1] == ':') {
            result = std::string(currentDirectory.substr(0, 2)) + "\\" + result;
        }
    }
    if (result.empty() || result.back() != '\\') result += '\\';
    return result;
}

std::uint32_t ProgressStepFor(std::uint32_t count) { return count / 100 > 1 ? count / 100 : 1; }

double ElapsedMinutesBetween(double startTime, double endTime) {
    if (endTime < startTime) endTime += 86400.0;  // the run passed midnight
    return (endTime - startTime) / 60.0;
}

namespace {

// The start path as the platform's walk needs it. Windows gets the drive
// rules; POSIX paths only get their final separator.
std::string PrepareStartPath(std::string_view trimmed, SearchHost& host) {
    if constexpr (platform::UsesDrivePaths) {
        const bool needsCurrentDirectory = trimmed.size() != 1 && !(trimmed.size() >= 2 && trimmed[1] == ':');
        const std::string currentDirectory = needsCurrentDirectory ? host.CurrentDirectory() : std::string();
        return NormaliseStartPath(trimmed, currentDirectory);
    } else {
        std::string result(trimmed);
        if (result.empty() || result.back() != platform::PathSeparator) result += platform::PathSeparator;
        return result;
    }
}

void RunSteps(SearchHost& host) {
    SearchParameters& parameters = CurrentParameters;

    parameters.StartPath = TrimSpaces(host.ReadFieldText(control::PathField));
    parameters.Filter = TrimSpaces(host.ReadFieldText(control::FilterField));
    if (parameters.Filter.empty()) parameters.Filter = text::DefaultFilter;
    parameters.ResultFile = host.ReadFieldText(control::ResultFileField);
    if (parameters.ResultFile.empty()) {
        host.ShowMessage(text::MissingResultFile, text::WarningTitle, PlainMessageStyle);
        host.FocusField(control::ResultFileField);
        return;
    }
    parameters.IncludeSubdirectories = host.ReadCheckState(control::SubdirectoriesCheck);
    parameters.StartPath = PrepareStartPath(parameters.StartPath, host);
    if (!host.DirectoryExists(parameters.StartPath)) {
        host.ShowMessage(text::MissingDirectory, text::WarningTitle, WarningMessageStyle);
        return;
    }

    const double startTime = host.TimeOfDay();
    host.SetStatusText(text::Searching);
    CollectedFiles.Count = 0;
    CollectFiles(parameters.StartPath, parameters.Filter, CollectedFiles);
    const std::uint32_t n = CollectedFiles.Count;
    if (n < 2) {
        host.ShowMessage(text::NothingFound, text::InformationTitle, PlainMessageStyle);
        return;
    }
    host.SetProgressRange(n - 1);

    MatchDuplicates(host, n);

    host.SetStatusText(text::WritingResults);
    const ResultTotals totals = WriteResults(parameters.ResultFile, n);
    const double endTime = host.TimeOfDay();
    const double elapsedMinutes = ElapsedMinutesBetween(startTime, endTime);

    std::string summary = SummaryText(n, totals.DuplicateCount, elapsedMinutes, totals.DuplicateBytes);
    if (!totals.Written) {
        // The user must not take a missing or partial file for the results.
        summary += '\r';
        summary += text::ResultsNotWritten;
        summary += parameters.ResultFile;
        summary += '.';
    }
    host.ShowMessage(summary, "", PlainMessageStyle);
}

void ReportOutOfMemory(SearchHost& host) {
    try {
        host.ShowMessage(text::OutOfMemory, text::WarningTitle, WarningMessageStyle);
    } catch (...) {
        // Not even the message could be shown; the run still ends quietly.
    }
}

}  // namespace

void SearchRun(SearchHost& host) {
    try {
        RunSteps(host);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(host);
    } catch (const std::length_error&) {
        ReportOutOfMemory(host);
    } catch (...) {
        // Nothing else is thrown by the engine; a host's own exception ends
        // the run here rather than crossing into the dialog's procedure.
    }
}

}  // namespace dupfinder
