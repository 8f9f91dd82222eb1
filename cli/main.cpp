// dupfind: the duplicate search from the command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cache_notices.h"
#include "cli/act_on_duplicates.h"
#include "cli/acting_across_machines.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/help_text.h"
#include "cli/machine_records.h"
#include "cli/messages.h"
#include "cli/request_checks.h"
#include "cli/report_page.h"
#include "cli/review/review.h"
#include "cli/saved_report.h"
#include "cli/start_directories.h"
#include "cli/summary.h"
#include "cli/terminal_progress.h"
#include "engine/search.h"
#include "engine/start_path.h"
#include "platform/file_system.h"
#include "version.h"

namespace {

using namespace dupfinder;

using cli::ExitCompleted;
using cli::ExitNoResults;
using cli::ExitUsageError;

constexpr std::string_view StandardOutputInWords = "standard output";

using platform::StandardStream;

// Text goes out through the platform, which writes a Windows console in
// UTF-16 and anything else in UTF-8 (or the bytes as they are on POSIX).
bool PrintText(StandardStream stream, std::string_view text) { return platform::WriteStandardText(stream, text); }

// The message comes without the program's name or a line end; both are added here. It is copied
// into a string because a string_view cannot be joined to a literal with +.
void PrintError(std::string_view message) {
    PrintText(StandardStream::Error, "dupfind: " + std::string(message) + "\n");
}

// Says why the request cannot be done; returns its exit status.
int Refused(const cli::RequestProblem& problem) {
    PrintError(problem.Message);
    return problem.ExitStatus;
}

// Says once that the system gave fewer worker threads than were asked for.
void PrintThreadShortfall(const SearchFigures& figures) {
    // Silent when the system gave at least what was wanted, for example 8 of 8.
    if (figures.ThreadsStarted >= figures.ThreadsWanted) return;
    // With 0 or 1 started, the search counts as run by one thread. Wanted 8 and started 0 reads
    // "gave 0 of the 8 threads asked for; the search ran with 1 thread."
    const unsigned used = figures.ThreadsStarted >= 2 ? figures.ThreadsStarted : 1;
    PrintError("the system gave " + std::to_string(figures.ThreadsStarted) + " of the " +
               std::to_string(figures.ThreadsWanted) + " threads asked for; the search ran with " +
               std::to_string(used) + (used == 1 ? " thread." : " threads."));
}

void PrintCacheNotices(const std::vector<cache::Notice>& notices) {
    for (const cache::Notice& notice : notices) {
        PrintText(StandardStream::Error, "dupfind: warning: " + cli::CacheNoticeText(notice) + "\n");
    }
}

// Both ways into a review, a fresh search and a saved report, end here. Having no groups is not a
// failure: it is said and the status is ExitCompleted, without RunReview being entered.
int ReviewGroups(cli::review::Review review) {
    if (review.Groups.empty()) {
        PrintError("--review: there are no duplicates to review.");
        return ExitCompleted;
    }
    return cli::review::RunReview(std::move(review));
}

// --review --from: the groups of a saved report.
int ReviewSavedReport(const cli::CommandLine& line) {
    const cli::SavedReport saved = cli::ReadSavedReport(line.SavedReport);
    if (!saved.Problem.empty()) {
        PrintError("--from: " + line.SavedReport + " cannot be reviewed: " + saved.Problem + ".");
        // A file that is not a report at all is a mistake in the command; any other problem with
        // it is a run that gave no results.
        return saved.NotAReport ? ExitUsageError : ExitNoResults;
    }
    cli::review::Review review = cli::review::MakeReview(saved.Groups, {});
    // No search ran, so there is no FilesCollected figure as in SearchAndReport; the review's own
    // count of files stands in for it.
    review.FilesChecked = review.Files;
    return ReviewGroups(std::move(review));
}

// Runs in stages whose order matters: settle the start directories, refuse what cannot be done,
// open the cache, then search, report and act. Every refusal through Refused comes before
// RunSearch, so a bad request costs no walk. The machine modes leave halfway, before any progress
// or summary is printed.
int SearchAndReport(const cli::CommandLine& line) {
    const std::string currentDirectory = platform::CurrentDirectory();
    std::vector<std::string> directories = line.Directories;
    // The current directory is needed as a start path only when no DIR was given; with DIRs, an
    // undetermined one does not stop the run here.
    if (directories.empty()) {
        if (currentDirectory.empty()) {
            // An empty start path would mean the root of the file system.
            PrintError("the current directory cannot be determined.");
            return ExitNoResults;
        }
        directories.push_back(currentDirectory);
    }
    if (const cli::RequestProblem problem =
            cli::StartDirectoriesProblem(directories, line.ReferenceDirectories, currentDirectory)) {
        return Refused(problem);
    }
    // The reference trees are walked first, so that a directory reached
    // both through one and through a DIR is theirs, by whatever path.
    cli::StartDirectories start =
        cli::ChooseStartDirectories(line.ReferenceDirectories, currentDirectory, line.Search);
    // Counted before the DIRs are appended, since it is the border inside Searched: with two
    // reference trees and three DIRs chosen, it is 2, and the first two of the five paths are the
    // reference trees.
    const std::size_t referenceDirectories = start.Searched.size();
    // The loop's hidden reference binds to a member of the returned temporary, which keeps the
    // whole temporary alive until the loop ends, so its strings can be moved out.
    for (std::string& directory : cli::ChooseStartDirectories(directories, currentDirectory, line.Search).Searched) {
        start.Searched.push_back(std::move(directory));
    }
    // Their files are never acted on.
    cli::CommandLine acting = line;
    // The reference trees join the protected ones in a copy, because line is const. Both the check
    // below and ActOnDuplicates at the end must be given acting, not line, or copies in a
    // reference tree would lose this protection.
    acting.ProtectedDirectories.insert(acting.ProtectedDirectories.end(), line.ReferenceDirectories.begin(),
                                       line.ReferenceDirectories.end());

    if (line.ActOn) {
        if (const cli::RequestProblem problem = cli::ActionOptionsProblem(acting, start.Searched, {})) {
            return Refused(problem);
        }
    }

    SearchRequest request = line.Search;
    request.StartDirectories = start.Searched;
    request.ReferenceDirectories = referenceDirectories;
    for (std::string& filter : request.Filters) filter = std::string(TrimSpaces(filter));
    request.StopWhenResultsCannotBeWritten = true;
    // What programs read is there whenever the search ran; the text results
    // keep the dialog's rule.
    request.WriteResultsWhenNothingFound = request.Format != ResultsFormat::Text;
    if (line.ResultsToStandardOutput) {
        request.Destination = ResultsDestinationKind::StandardOutput;
        // A results file keeps its CR LF format; a Linux terminal or pipe gets Linux lines.
        if (!platform::UsesDrivePaths) request.LineEnd = "\n";
    } else {
        if (const cli::RequestProblem problem = cli::ResultFileProblem(line.ResultFile)) return Refused(problem);
        request.Destination = ResultsDestinationKind::File;
        request.ResultFile = line.ResultFile;
    }

    if (line.ActOn || line.Review) {
        // The groups are acted on or reviewed; standard output carries the actions' log.
        request.ReturnGroups = true;
        // Overrides the destination chosen above, so it has to come after it. With --output FILE
        // the destination stays File, and the results are both written there and returned as
        // groups.
        if (line.ResultsToStandardOutput) request.Destination = ResultsDestinationKind::Nowhere;
    }

    // The results piped into a pager (dupfind DIR | less) that shares the
    // terminal with standard error: nothing is drawn over its screen, and
    // what standard error says comes once the pager has ended.
    const bool intoAPager = line.ResultsToStandardOutput && !line.ActOn && platform::StandardOutputIsPipe() &&
                            platform::StandardErrorIsTerminal();
    // The first condition that holds wins: --quiet or a pager silences everything, a terminal gets
    // the bar, and standard error sent elsewhere, as with 2>log, gets status lines.
    const cli::Verbosity verbosity = line.Quiet || intoAPager              ? cli::Verbosity::Quiet
                                     : platform::StandardErrorIsTerminal() ? cli::Verbosity::ProgressBar
                                                                           : cli::Verbosity::StatusLines;
    // Opened before the search and closed after it, so that every hash found
    // is written before the summary.
    std::unique_ptr<cache::HashCache> hashCache;
    if (line.UseCache) {
        const std::string file = line.CacheFile.empty()
                                     ? cache::DefaultCacheFile(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"))
                                     : line.CacheFile;
        if (const cli::RequestProblem problem = cli::CachePlaceProblem(file)) return Refused(problem);
        // Only the default place passes a home on; for a file named by --cache-file it is empty.
        const std::string home =
            line.CacheFile.empty() ? cache::DefaultCacheHome(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")) : "";
        cache::OpenedCache opened = cache::OpenHashCache(file, home);
        PrintCacheNotices(opened.Notices);
        hashCache = std::move(opened.Cache);
        // A borrowed pointer: hashCache keeps ownership and must outlive the search. It may be
        // null if no cache came back from opening, which is why each later use tests it first.
        request.Hashes = hashCache.get();
    }

    // Any hashing mode other than HashFirstParts is taken as whole contents here, so main has to
    // deal with Sha256Files before it calls this function.
    if (line.Mode != cli::MachineMode::None) {
        const int status =
            line.Mode == cli::MachineMode::ListFiles
                ? cli::PrintListing(request)
                : cli::PrintHashes(request,
                                   line.Mode == cli::MachineMode::HashFirstParts ? HashedPart::FirstPart
                                                                                 : HashedPart::WholeContents,
                                   hashCache.get());
        if (hashCache) {
            // Flushed first, so that notices raised by the last writes are among those taken. They
            // are only warnings and leave the status as it is.
            hashCache->Flush();
            PrintCacheNotices(hashCache->TakeNotices());
        }
        return status;
    }

    cli::TerminalProgress progress(verbosity, intoAPager);
    SearchReport report = RunSearch(request, progress);
    progress.Finish();
    // The wait must come before ShowDeferred and everything printed below it. Standard output has
    // ended by then, but a pager implies results on standard output, so the summary goes to
    // standard error anyway.
    if (intoAPager) {
        platform::EndStandardOutputAndAwaitItsReaders();
        progress.ShowDeferred();
    }
    if (hashCache) {
        hashCache->Flush();
        PrintCacheNotices(hashCache->TakeNotices());
        // The request still holds the raw pointer, so the cache may be let go only after RunSearch
        // has returned.
        hashCache.reset();
    }
    PrintThreadShortfall(report.Figures);

    const std::string resultsName = line.ResultsToStandardOutput ? std::string(StandardOutputInWords) : line.ResultFile;
    // Outcomes without a result to sum up return from inside the switch. Completed, and results
    // that failed to be written after files had been collected, go on to the summary.
    switch (report.Outcome) {
        case SearchOutcome::MissingDirectory:
            // Gone since it was checked.
            PrintError(report.MissingDirectory + std::string(cli::text::NoSuchDirectory));
            return ExitNoResults;
        case SearchOutcome::NothingFound:
            PrintError(report.Figures.FilesCollected == 0 ? cli::text::NoFilesFound : cli::text::OneFileFound);
            // The one case where the directories passed over explain the result.
            PrintText(StandardStream::Error, cli::HiddenDirectoriesLine(report.Figures));
            return ExitNoResults;
        case SearchOutcome::OutOfMemory: PrintError(cli::text::OutOfMemory); return ExitNoResults;
        case SearchOutcome::Aborted: return ExitNoResults;
        case SearchOutcome::ResultsNotWritten:
            if (report.Figures.FilesCollected == 0) {
                // Found before the search began.
                std::string message = std::string(cli::text::ResultsNotWritten) + resultsName + ": " + report.ResultsProblem;
                // The pieces make one sentence: for a directory "reports" the reason is followed
                // by "; the directory reports must be writable: ...", and the closing full stop is
                // added once, after the block.
                if (report.ResultsDirectoryNotWritable) {
                    const std::string directory = cli::ResultsDirectoryOf(line.ResultFile);
                    message += directory.empty() ? std::string(cli::text::TheCurrentDirectory)
                                                 : std::string(cli::text::TheDirectory) + directory;
                    message += cli::text::MustBeWritable;
                }
                PrintError(message + ".");
                return ExitNoResults;
            }
            break;
        case SearchOutcome::Completed: break;
    }

    const bool written = report.Outcome == SearchOutcome::Completed;
    const StandardStream summaryStream =
        line.ResultsToStandardOutput || line.ActOn || line.Review ? StandardStream::Error : StandardStream::Output;
    std::string summary = cli::SummaryLines(report, resultsName) + cli::HiddenDirectoriesLine(report.Figures);
    if (line.UseCache) summary += cli::CacheSummaryLine(report.Figures);
    // Kept rather than tested at once, so that the totals of skipped entries are still printed
    // when the summary could not be.
    const bool summaryReached = PrintText(summaryStream, summary);
    if (const std::string totals = cli::SkippedTotalsLine(progress.Skipped()); !totals.empty()) {
        PrintText(StandardStream::Error, totals + "\n");
    }
    if (!summaryReached) {
        PrintError("the summary could not be written.");
        return ExitNoResults;
    }
    // Stops here before acting or reviewing: copies are touched only after a completed search
    // whose results and summary were both written.
    if (!written) return ExitNoResults;
    if (line.ActOn) {
        std::vector<FoundGroup> directoryGroups;
        // Directory groups are recast as FoundGroup, the same form in which the file groups are
        // handed over.
        for (const FoundDirectoryGroup& found : report.DirectoryGroups) directoryGroups.push_back({found.Size, found.Paths, found.Seen});
        return cli::ActOnDuplicates(acting, report.Groups, start.Searched, directoryGroups);
    }
    if (line.Review) {
        cli::review::Review review = cli::review::MakeReview(report.Groups, start.Searched);
        review.FilesChecked = report.Figures.FilesCollected;
        review.EntriesSkipped = report.Figures.EntriesSkipped;
        return ReviewGroups(std::move(review));
    }
    return ExitCompleted;
}

}  // namespace

// The order of the tests decides which mode runs, as each returns at once. Notes are printed even
// when an error follows, and help and version are answered before any terminal or report is looked
// at.
int main(int argc, char** argv) {
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(platform::ProgramArguments(argc, argv));
    for (const std::string& note : parsed.Notes) PrintError("note: " + note);
    if (!parsed.Error.empty()) {
        PrintError(parsed.Error);
        return ExitUsageError;
    }
    switch (parsed.Line.Action) {
        case cli::Command::Help: PrintText(StandardStream::Output, cli::BriefHelpText()); return ExitCompleted;
        case cli::Command::HelpAll: PrintText(StandardStream::Output, cli::FullHelpText()); return ExitCompleted;
        case cli::Command::Version:
            PrintText(StandardStream::Output, "dupfind " DUPFINDER_VERSION_TEXT "\n");
            return ExitCompleted;
        case cli::Command::Search: break;
    }
    // Terminals are checked for both kinds of review, before a report is read or a search started.
    // A review without --from continues below and is searched for in SearchAndReport.
    if (parsed.Line.Review) {
        if (const cli::RequestProblem problem = cli::ReviewTerminalsProblem(cli::review::TerminalsPresent())) {
            return Refused(problem);
        }
        if (!parsed.Line.SavedReport.empty()) return ReviewSavedReport(parsed.Line);
    }
    if (parsed.Line.Mode == cli::MachineMode::Sha256Files) return cli::PrintSha256s();
    if (parsed.Line.KeptElsewhere) return cli::ActOnCopiesKeptElsewhere(parsed.Line);
    // A saved report without an action can only become a page; the next line takes those with one.
    if (!parsed.Line.SavedReport.empty() && !parsed.Line.ActOn) return cli::WriteReportPage(parsed.Line);
    if (!parsed.Line.SavedReport.empty()) return cli::ActOnSavedReport(parsed.Line);
    return SearchAndReport(parsed.Line);
}
