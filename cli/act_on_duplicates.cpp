#include "cli/act_on_duplicates.h"

#include "cli/machine_records.h"

#include <cstdio>
#include <map>
#include <optional>

#include "cli/action_log.h"
#include "cli/exit_status.h"
#include "cli/machine_records.h"
#include "cli/saved_report.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::cli {

namespace {

using platform::IsSeparator;

using platform::StandardStream;

void Print(StandardStream stream, std::string_view text) { platform::WriteStandardText(stream, text); }

void PrintError(std::string_view message) { Print(StandardStream::Error, "dupfind: " + std::string(message) + "\n"); }

char Folded(char c) {
    if (platform::UsesDrivePaths && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

bool LiesBelow(const std::string& path, const std::string& directory) {
    if (path.size() < directory.size()) return false;
    for (std::size_t i = 0; i < directory.size(); ++i) {
        if (Folded(path[i]) != Folded(directory[i])) return false;
    }
    return true;
}

std::string DirectoryPartOf(const std::string& path) { return std::string(platform::DirectoryPartOf(path)); }

// The resolved path a directory has or would have once made (ending in the
// separator); none when neither it nor the directory above it exists.
std::optional<std::string> ResolvedTarget(std::string target) {
    while (target.size() > 1 && IsSeparator(target.back())) target.pop_back();
    if (std::optional<std::string> resolved = platform::ResolvedDirectory(target)) return resolved;
    std::string above = DirectoryPartOf(target);
    const std::string name = target.substr(above.size());
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (above.empty()) above = std::string(".") + platform::PathSeparator;
    std::optional<std::string> resolved = platform::ResolvedDirectory(above);
    if (!resolved) return std::nullopt;
    return *resolved + name + platform::PathSeparator;
}

// The searched directory that `target` (resolved, ending in the separator)
// or a directory above it is, by identity: a bind mount of a searched tree
// is that tree. None when it is none of them.
std::optional<std::string> TreeViewedAt(const std::string& target, const std::vector<std::string>& trees) {
    std::vector<std::pair<platform::FileIdentity, const std::string*>> identities;
    for (const std::string& tree : trees) {
        if (std::optional<platform::FileIdentity> identity = platform::IdentityOf(tree)) {
            identities.emplace_back(*identity, &tree);
        }
    }
    for (std::string directory = target; !directory.empty();) {
        if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(directory)) {
            for (const auto& [treeIdentity, tree] : identities) {
                if (treeIdentity == *identity) return *tree;
            }
        }
        if (directory.size() < 2) break;
        directory = DirectoryPartOf(directory.substr(0, directory.size() - 1));
    }
    return std::nullopt;
}

// Why no file of the groups can be moved to the --move-to directory (it is
// on a read-only file system, or on a mount none of them lies on, where a
// rename cannot take them); empty when one can.
std::string MoveTargetProblem(const CommandLine& line, const std::vector<ActionGroup>& groups) {
    std::string existing = line.MoveTarget;
    while (existing.size() > 1 && IsSeparator(existing.back())) existing.pop_back();
    if (!platform::StateOfEntry(existing)) existing = DirectoryPartOf(existing);
    if (existing.empty()) existing = ".";
    const std::optional<platform::MountPlace> target = platform::MountPlaceOf(existing);
    if (!target) return {};  // the moves tell what is wrong
    if (target->ReadOnly) {
        return "--move-to: '" + line.MoveTarget + "' is on a read-only file system; nothing can be moved there.";
    }
    std::map<std::string, bool> onTarget;  // by directory
    for (const ActionGroup& group : groups) {
        for (const std::string& path : group.Paths) {
            std::string directory = DirectoryPartOf(path);
            if (directory.empty()) directory = ".";
            auto [at, added] = onTarget.emplace(directory, false);
            if (added) {
                const std::optional<platform::MountPlace> place = platform::MountPlaceOf(directory);
                at->second = !place || place->Mount == target->Mount;
            }
            if (at->second) return {};
        }
    }
    if (groups.empty()) return {};
    return "--move-to: '" + line.MoveTarget +
           "' is on another file system than every file found; nothing can be moved there.";
}

class LoggingObserver final : public ActionObserver {
public:
    void FileHandled(const FileActionEvent& event) override {
        switch (event.Outcome) {
            case FileOutcome::Done:
                Print(StandardStream::Output, ActionCommand(event) + "\n");
                if (event.KeptFileChangedWhileLinked) PrintError(KeptFileChangedMessage(event));
                break;
            case FileOutcome::AlreadyLinked: break;
            case FileOutcome::Refused:
            case FileOutcome::Failed: PrintError(NotActedOnMessage(event)); break;
        }
    }
    void TemporaryNameRemoved(std::string_view path) override {
        FileActionEvent removal;
        removal.Action = DuplicateAction::Remove;
        removal.Copy = std::string(path);
        Print(StandardStream::Output, ActionCommand(removal) + "\n");
    }
};

}  // namespace

std::string ActionOptionsProblem(const CommandLine& line, const std::vector<std::string>& startDirectories,
                                 const std::vector<ActionGroup>& savedGroups) {
    for (const std::string& directory : line.ProtectedDirectories) {
        if (!platform::ResolvedDirectory(directory)) {
            return "--protect: '" + directory + "' is not a directory; give an existing directory.";
        }
    }
    if (!line.ActOn || *line.ActOn != DuplicateAction::MoveTo) return {};
    const std::optional<std::string> target = ResolvedTarget(line.MoveTarget);
    if (!target) {
        return "--move-to: '" + line.MoveTarget + "' cannot be made: the directory above it does not exist.";
    }
    if (const std::optional<platform::EntryState> state = platform::StateOfEntry(line.MoveTarget);
        state && state->Type != platform::EntryType::Directory) {
        return "--move-to: '" + line.MoveTarget + "' is not a directory.";
    }
    std::vector<std::string> trees;
    for (const std::string& directory : startDirectories) {
        if (std::optional<std::string> resolved = platform::ResolvedDirectory(directory)) trees.push_back(*resolved);
    }
    for (const ActionGroup& group : savedGroups) {
        for (const std::string& path : group.Paths) {
            const std::string directory = DirectoryPartOf(path);
            if (std::optional<std::string> resolved =
                    platform::ResolvedDirectory(directory.empty() ? std::string(".") : directory)) {
                trees.push_back(*resolved);
            }
        }
    }
    for (const std::string& tree : trees) {
        if (LiesBelow(*target, tree)) {
            return "--move-to: '" + line.MoveTarget + "' lies in the searched tree " + tree +
                   "; give a directory outside it.";
        }
    }
    if (const std::optional<std::string> tree = TreeViewedAt(*target, trees)) {
        return "--move-to: '" + line.MoveTarget + "' lies in the searched tree " + *tree +
               " (through a mount of it); give a directory outside it.";
    }
    return {};
}

int ActOnDuplicates(const CommandLine& line, const std::vector<ActionGroup>& groups,
                    const std::vector<std::string>& startDirectories,
                    const std::vector<ActionGroup>& directoryGroups) {
    // Nothing is made for a move when no file can go there.
    if (*line.ActOn == DuplicateAction::MoveTo) {
        std::vector<ActionGroup> every = groups;
        every.insert(every.end(), directoryGroups.begin(), directoryGroups.end());
        if (const std::string problem = MoveTargetProblem(line, every); !problem.empty()) {
            PrintError(problem);
            return ExitUsageError;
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
        const bool whole = request.Action == DuplicateAction::Remove || request.Action == DuplicateAction::MoveTo;
        Print(StandardStream::Error, (whole ? "Directories: " : "Files of directories: ") +
                                         ActionSummary(request.Action, request.DryRun, directories.Figures,
                                                       whole ? "directory" : "file", whole ? "directories" : "files"));
    }
    const ActionReport report = ActOnGroups(request, groups, observer);
    switch (report.Outcome) {
        case ActionOutcome::OutOfMemory: PrintError("memory ran out; the files not yet acted on are as they were."); break;
        case ActionOutcome::Aborted: PrintError("the actions stopped; the files not yet acted on are as they were."); break;
        case ActionOutcome::Completed:
        case ActionOutcome::SomeNotActedOn: break;
    }
    if (directoryGroups.empty() || !groups.empty()) {
        Print(StandardStream::Error, ActionSummary(request.Action, request.DryRun, report.Figures));
    }
    return report.Outcome == ActionOutcome::Completed && directoriesCompleted ? ExitCompleted : ExitNoResults;
}

int ActOnSavedReport(const CommandLine& line) {
    const SavedReport saved = ReadSavedReport(line.SavedReport);
    if (!saved.Problem.empty()) {
        PrintError("--from: " + line.SavedReport + " cannot be acted on: " + saved.Problem + ".");
        return saved.NotAReport ? ExitUsageError : ExitNoResults;
    }
    std::vector<ActionGroup> groups = saved.Groups;
    std::vector<ActionGroup> directories = saved.Directories;
    if (!directories.empty() && platform::UsesDrivePaths) {
        PrintError("--from: " + line.SavedReport + " holds whole directories, which this system does not act on.");
        return ExitUsageError;
    }
    if (!line.Machine.empty()) {
        MachineGroups mine = GroupsOnMachine(groups, line.Machine);
        MachineGroups mineWhole = GroupsOnMachine(directories, line.Machine);
        mine.AnyPathOnMachine = mine.AnyPathOnMachine || mineWhole.AnyPathOnMachine;
        mine.CopiesLeft += mineWhole.CopiesLeft;
        directories = std::move(mineWhole.Groups);
        if (!mine.AnyPathOnMachine) {
            PrintError("--machine: no path of " + line.SavedReport + " is on " + line.Machine +
                       "; give a name the report's paths begin with (NAME:PATH).");
            return ExitUsageError;
        }
        if (mine.CopiesLeft > 0) {
            PrintError(std::to_string(mine.CopiesLeft) + (mine.CopiesLeft == 1 ? " copy on " : " copies on ") +
                       line.Machine + (mine.CopiesLeft == 1 ? " was" : " were") +
                       " left: the file kept of its group is on another machine.");
        }
        groups = std::move(mine.Groups);
    }
    std::vector<ActionGroup> every = groups;
    every.insert(every.end(), directories.begin(), directories.end());
    if (const std::string problem = ActionOptionsProblem(line, {}, every); !problem.empty()) {
        PrintError(problem);
        return ExitUsageError;
    }
    return ActOnDuplicates(line, groups, {}, directories);
}

}  // namespace dupfinder::cli
