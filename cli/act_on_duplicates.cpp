/*
 * Carries out the chosen action on groups of duplicates and reports on it: commands go to standard
 * output, problems and summaries to standard error. ActOnSavedReport reads groups from a report,
 * narrows them to one machine if asked, checks them and hands them to ActOnDuplicates. There one
 * request and one observer serve two passes, directory groups first and file groups second. The
 * observer turns events into text as they come, while the reports of the passes give the summaries
 * and the exit status.
 */
#include "cli/act_on_duplicates.h"

#include "cli/action_log.h"
#include "cli/exit_status.h"
#include "cli/machine_records.h"
#include "cli/request_checks.h"
#include "cli/saved_report.h"
#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

using platform::StandardStream;

void Print(StandardStream stream, std::string_view text) { platform::WriteStandardText(stream, text); }

void PrintError(std::string_view message) { Print(StandardStream::Error, "dupfind: " + std::string(message) + "\n"); }

class LoggingObserver final : public ActionObserver {
public:
    void FileHandled(const FileActionEvent& event) override {
        switch (event.Outcome) {
            case FileOutcome::Done:
                Print(StandardStream::Output, ActionCommand(event) + "\n");
                // The link was made all the same, so its command is logged as usual and this
                // message only adds to it.
                if (event.KeptFileChangedWhileLinked) PrintError(KeptFileChangedMessage(event));
                break;
            // Nothing had to be done, so no command is printed; such files show only as a count in
            // the summary.
            case FileOutcome::AlreadyLinked: break;
            case FileOutcome::Refused:
            case FileOutcome::Failed: PrintError(NotActedOnMessage(event)); break;
        }
    }
    void TemporaryNameRemoved(std::string_view path) override {
        // ActionCommand needs little more than the path for a removal, so this one is logged in
        // the same form as that of a copy.
        FileActionEvent removal;
        removal.Action = DuplicateAction::Remove;
        removal.Copy = std::string(path);
        Print(StandardStream::Output, ActionCommand(removal) + "\n");
    }
};

}  // namespace

// ActOn must hold a value, since it is dereferenced unchecked. An empty startDirectories stands
// for groups that come from a saved report.
int ActOnDuplicates(const CommandLine& line, const std::vector<FoundGroup>& groups,
                    const std::vector<std::string>& startDirectories,
                    const std::vector<FoundGroup>& directoryGroups) {
    // Nothing is made for a move when no file can go there.
    if (*line.ActOn == DuplicateAction::MoveTo) {
        std::vector<FoundGroup> every = groups;
        every.insert(every.end(), directoryGroups.begin(), directoryGroups.end());
        if (const RequestProblem problem = MoveTargetProblem(line, every)) {
            PrintError(problem.Message);
            return problem.ExitStatus;
        }
    }
    ActionRequest request;
    request.Action = *line.ActOn;
    request.Keep = line.Keep;
    request.StartDirectories = startDirectories;
    request.ProtectedDirectories = line.ProtectedDirectories;
    request.MoveTarget = line.MoveTarget;
    request.DryRun = line.DryRun;
    request.LinkAnyOwner = line.LinkAnyOwner;
    // A search by contents puts each file in one group at most (every path
    // of it has its bytes); a report or the name rule may not.
    request.GroupsMayShareAFile = startDirectories.empty() || line.Search.Match != MatchRule::Content;
    request.Threads = line.Search.Threads;
    LoggingObserver observer;
    // Whole directories first: the file groups hold none of their files.
    bool directoriesCompleted = true;
    if (!directoryGroups.empty()) {
        const ActionReport directories = ActOnDirectoryGroups(request, directoryGroups, observer);
        directoriesCompleted = directories.Outcome == ActionOutcome::Completed;
        // Remove and MoveTo are counted in directories, the linking and cloning actions in the
        // files inside them; label and nouns must change together.
        const bool whole = request.Action == DuplicateAction::Remove || request.Action == DuplicateAction::MoveTo;
        Print(StandardStream::Error, (whole ? "Directories: " : "Files of directories: ") +
                                         ActionSummary(request.Action, request.DryRun, directories.Figures,
                                                       whole ? "directory" : "file", whole ? "directories" : "files"));
    }
    const ActionReport report = ActOnGroups(request, groups, observer);
    switch (report.Outcome) {
        // A stopped run does not return here, so the figures reached before the stop can still be
        // printed and the exit status is set below.
        case ActionOutcome::OutOfMemory: PrintError("memory ran out; the files not yet acted on are as they were."); break;
        case ActionOutcome::Aborted: PrintError("the actions stopped; the files not yet acted on are as they were."); break;
        case ActionOutcome::Completed:
        case ActionOutcome::SomeNotActedOn: break;
    }
    // The file summary is left out only when there were directory groups and no file groups. A run
    // without groups of either kind still prints one.
    if (directoryGroups.empty() || !groups.empty()) {
        Print(StandardStream::Error, ActionSummary(request.Action, request.DryRun, report.Figures));
    }
    // Both passes must have completed. SomeNotActedOn prints no message of its own above, but it
    // too gives ExitNoResults.
    return report.Outcome == ActionOutcome::Completed && directoriesCompleted ? ExitCompleted : ExitNoResults;
}

int ActOnSavedReport(const CommandLine& line) {
    const SavedReport saved = ReadSavedReport(line.SavedReport);
    if (!saved.Problem.empty()) {
        PrintError("--from: " + line.SavedReport + " cannot be acted on: " + saved.Problem + ".");
        return saved.NotAReport ? ExitUsageError : ExitNoResults;
    }
    std::vector<FoundGroup> groups = saved.Groups;
    std::vector<FoundGroup> directories = saved.Directories;
    // Checked on all directory groups of the report, before the choice of a machine can drop some
    // of them.
    if (const RequestProblem problem = SavedDirectoriesProblem(line, directories)) {
        PrintError(problem.Message);
        return problem.ExitStatus;
    }
    if (!line.Machine.empty()) {
        MachineGroups mine = GroupsOnMachine(groups, line.Machine);
        MachineGroups mineWhole = GroupsOnMachine(directories, line.Machine);
        // One path on the machine, in a file group or a directory group, is enough for it to count
        // as present in the report.
        mine.AnyPathOnMachine = mine.AnyPathOnMachine || mineWhole.AnyPathOnMachine;
        mine.CopiesLeft += mineWhole.CopiesLeft;
        directories = std::move(mineWhole.Groups);
        if (const RequestProblem problem = MachineProblem(line, mine.AnyPathOnMachine)) {
            PrintError(problem.Message);
            return problem.ExitStatus;
        }
        // This only informs: the run goes on with the groups that remain. With 2 copies left in
        // file groups and 1 in directory groups, the message speaks of 3 copies.
        if (mine.CopiesLeft > 0) {
            PrintError(std::to_string(mine.CopiesLeft) + (mine.CopiesLeft == 1 ? " copy on " : " copies on ") +
                       line.Machine + (mine.CopiesLeft == 1 ? " was" : " were") +
                       " left: the file kept of its group is on another machine.");
        }
        groups = std::move(mine.Groups);
    }
    std::vector<FoundGroup> every = groups;
    every.insert(every.end(), directories.begin(), directories.end());
    // Runs after the machine filter, so only groups that will be acted on are judged.
    if (const RequestProblem problem = ActionOptionsProblem(line, {}, every)) {
        PrintError(problem.Message);
        return problem.ExitStatus;
    }
    // The empty list of start directories makes ActOnDuplicates set GroupsMayShareAFile.
    return ActOnDuplicates(line, groups, {}, directories);
}

}  // namespace dupfinder::cli
