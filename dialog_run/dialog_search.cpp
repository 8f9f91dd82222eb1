// One search of the dialog, from the user's inputs to the summary.
#include <cmath>
#include <new>
#include <stdexcept>

#include "dialog_run/dialog_run.h"
#include "engine/start_path.h"
#include "platform/file_system.h"

namespace dupfinder {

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

namespace {

void ReportOutOfMemory(SearchHost& host) {
    try {
        host.ShowMessage(text::OutOfMemory, text::WarningTitle, WarningMessageStyle);
    } catch (...) {
        // Not even the message could be shown; the run still ends quietly.
    }
}

std::string_view StageText(SearchStage stage) {
    switch (stage) {
        case SearchStage::Collecting: return text::Searching;
        case SearchStage::Eliminating: return text::Eliminating;
        case SearchStage::Checksumming: return text::Checksumming;
        case SearchStage::FinalSorting: return text::FinalSorting;
        case SearchStage::Writing: return text::WritingResults;
        // The content rule's and verification: the dialog runs neither.
        case SearchStage::GroupingBySize:
        case SearchStage::FirstBlocks:
        case SearchStage::LastBlocks:
        case SearchStage::WholeContents:
        case SearchStage::Verifying: break;
    }
    return {};
}

// The search's events as the dialog shows them: each stage's status text,
// the bar's range once there is something to compare, and its position at
// every step of the checksum pass.
class DialogObserver final : public SearchObserver {
public:
    explicit DialogObserver(SearchHost& host) : host_(host) {}
    void StageEntered(SearchStage stage) override { host_.SetStatusText(StageText(stage)); }
    void CollectionFinished(std::uint32_t count) override {
        if (count >= 2) host_.SetProgressRange(count - 1);
    }
    void ChecksumsAdvanced(const ChecksumProgress& progress) override { host_.SetProgressPosition(progress.Entry); }

private:
    SearchHost& host_;
};

void RunSteps(SearchHost& host, SearchParameters& parameters) {
    parameters.StartPath = TrimSpaces(host.ReadFieldText(control::PathField));
    parameters.Filter = TrimSpaces(host.ReadFieldText(control::FilterField));
    if (parameters.Filter.empty()) parameters.Filter = EveryNameFilter;
    parameters.ResultFile = host.ReadFieldText(control::ResultFileField);
    if (parameters.ResultFile.empty()) {
        host.ShowMessage(text::MissingResultFile, text::WarningTitle, PlainMessageStyle);
        host.FocusField(control::ResultFileField);
        return;
    }
    parameters.IncludeSubdirectories = host.ReadCheckState(control::SubdirectoriesCheck);
    {
        const std::string_view trimmed = parameters.StartPath;
        const std::string currentDirectory = platform::UsesDrivePaths && StartPathNeedsCurrentDirectory(trimmed)
                                                 ? host.CurrentDirectory()
                                                 : std::string();
        parameters.StartPath = StartDirectoryOf(trimmed, currentDirectory);
    }
    if (!host.DirectoryExists(parameters.StartPath)) {
        host.ShowMessage(text::MissingDirectory, text::WarningTitle, WarningMessageStyle);
        return;
    }

    SearchRequest request;
    request.StartDirectories = {parameters.StartPath};
    request.Filters = {parameters.Filter};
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

void RunDialogSearch(SearchHost& host, SearchParameters& parameters) {
    try {
        RunSteps(host, parameters);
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
