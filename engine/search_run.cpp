// One search from the user's inputs to the summary.
#include <cmath>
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

double ElapsedMinutesBetween(double startTime, double endTime) {
    constexpr double SecondsPerDay = 86400.0;
    double seconds = endTime - startTime;
    // Only a run that passed midnight ends more than half a day "before" it
    // began; a smaller step back is the clock being set, and counts as none.
    if (seconds < -SecondsPerDay / 2) {
        seconds += SecondsPerDay;
    } else if (seconds < 0) {
        seconds = 0;
    }
    // The readings are whole milliseconds: so is their difference.
    return std::round(seconds * 1000.0) / 1000.0 / 60.0;
}

std::string StartDirectoryOf(std::string_view trimmed, std::string_view currentDirectory) {
    if constexpr (platform::UsesDrivePaths) {
        return NormaliseStartPath(trimmed, currentDirectory);
    } else {
        std::string result(trimmed);
        if (result.empty() || result.back() != platform::PathSeparator) result += platform::PathSeparator;
        return result;
    }
}

namespace {

void ReportOutOfMemory(SearchHost& host) {
    try {
        host.ShowMessage(text::OutOfMemory, text::WarningTitle, WarningMessageStyle);
    } catch (...) {
        // Not even the message could be shown; the run still ends quietly.
    }
}

// The pipeline's events as the dialog shows them: each stage's status text,
// the bar's range once there is something to compare, and its position at
// every step of the checksum pass.
class DialogObserver final : public SearchObserver {
public:
    explicit DialogObserver(SearchHost& host) : host_(host) {}
    void StageEntered(SearchStage stage) override {
        host_.SetStatusText(text::StageTexts[static_cast<std::size_t>(stage)]);
    }
    void CollectionFinished(std::uint32_t count) override {
        if (count >= 2) host_.SetProgressRange(count - 1);
    }
    void ChecksumsAdvanced(const ChecksumProgress& progress) override { host_.SetProgressPosition(progress.Entry); }

private:
    SearchHost& host_;
};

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
    {
        const std::string_view trimmed = parameters.StartPath;
        const bool needsCurrentDirectory = trimmed.size() != 1 && !(trimmed.size() >= 2 && trimmed[1] == ':');
        const std::string currentDirectory =
            platform::UsesDrivePaths && needsCurrentDirectory ? host.CurrentDirectory() : std::string();
        parameters.StartPath = StartDirectoryOf(trimmed, currentDirectory);
    }
    if (!host.DirectoryExists(parameters.StartPath)) {
        host.ShowMessage(text::MissingDirectory, text::WarningTitle, WarningMessageStyle);
        return;
    }

    SearchRequest request;
    request.StartDirectories = {parameters.StartPath};
    request.Filter = parameters.Filter;
    request.IncludeSubdirectories = parameters.IncludeSubdirectories != 0;
    request.Destination = ResultsDestinationKind::File;
    request.ResultFile = parameters.ResultFile;

    const double startTime = host.TimeOfDay();
    DialogObserver observer(host);
    const SearchReport report = RunSearch(request, ProcessTables(), observer);
    switch (report.Outcome) {
        case SearchOutcome::MissingDirectory:
            host.ShowMessage(text::MissingDirectory, text::WarningTitle, WarningMessageStyle);
            return;
        case SearchOutcome::NothingFound:
            host.ShowMessage(text::NothingFound, text::InformationTitle, PlainMessageStyle);
            return;
        case SearchOutcome::OutOfMemory: ReportOutOfMemory(host); return;
        case SearchOutcome::Aborted: return;
        case SearchOutcome::Completed:
        case SearchOutcome::ResultsNotWritten: break;
    }
    const double endTime = host.TimeOfDay();
    const double elapsedMinutes = ElapsedMinutesBetween(startTime, endTime);
    const SearchFigures& figures = report.Figures;
    std::string summary =
        SummaryText(figures.FilesCollected, figures.DuplicateCount, elapsedMinutes, figures.DuplicateBytes);
    if (report.Outcome == SearchOutcome::ResultsNotWritten) {
        // The user must not take a missing or partial file for the results.
        summary += '\r';
        summary += text::ResultsNotWritten;
        summary += parameters.ResultFile;
        summary += '.';
    }
    host.ShowMessage(summary, "", PlainMessageStyle);
}

}  // namespace

void MatchDuplicates(SearchHost& host, std::uint32_t n) {
    DialogObserver observer(host);
    MatchByName(ProcessTables(), n, observer);
}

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
