// Acting on copy directories as wholes. Nothing is done to a copy whose
// tree is not, right then, the kept tree's entry for entry and byte for
// byte; a removal first takes the copy out of its name in one step and
// compares what it took, so that whatever is killed or fails, every file's
// bytes are still at its path or in the kept directory.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "engine/actions/action_steps.h"
#include "engine/actions/actions.h"
#include "platform/directory_trees.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder {

namespace {

using platform::IsSeparator;
using platform::LiesBelow;
using platform::WithFinalSeparator;
using platform::WithoutFinalSeparator;

// Carries out an action on whole duplicate directories, the first path of a group being the one
// kept. ActOnDirectoryGroups splits by action: links and clones are spread into groups of single
// files for ActOnGroups, while Remove and MoveTo go through one DirectoryActions object that takes
// the later paths of each group in turn. For each copy it reaches both parent directories, holds
// the copy and compares the trees before anything changes. Protected copies are only counted;
// every other result goes through Tell, which updates the figures and then informs the observer.
std::atomic<std::uint64_t> temporaryCounter{0};

std::string TemporaryName() {
    // In process 4711 the first name is ".dupfind-4711-d0.tmp" and the second ends in "-d1.tmp".
    // The atomic step gives no two calls in the process the same number.
    return std::string(TemporaryNamePrefix) + std::to_string(platform::ProcessNumber()) + "-d" +
           std::to_string(temporaryCounter.fetch_add(1)) + std::string(TemporaryNameSuffix);
}

// Only asked about comparisons that were not Equal. Different and Unreadable leave the switch
// together and become TreeDiffers; the event's Problem then says where.
Refusal RefusalOf(platform::TreeComparison comparison) {
    switch (comparison) {
        case platform::TreeComparison::CopyGone: return Refusal::Vanished;
        case platform::TreeComparison::CopyNotADirectory: return Refusal::NotADirectory;
        case platform::TreeComparison::KeptChanged: return Refusal::KeptFileChanged;
        case platform::TreeComparison::CopyReplaced: return Refusal::NotTheDirectoryFound;
        case platform::TreeComparison::Equal:
        case platform::TreeComparison::Different:
        case platform::TreeComparison::Unreadable: break;
    }
    return Refusal::TreeDiffers;
}

// Where MoveTo puts a copy: below the target, at its path relative to the
// start directory it lies in.
std::string MoveTargetOf(const ActionRequest& request, const std::string& copy) {
    std::string relative = WithoutFinalSeparator(copy);
    std::size_t longest = 0;
    for (const std::string& start : request.StartDirectories) {
        // The longest start directory wins when they are nested. With "/data/" and
        // "/data/photos/", the copy "/data/photos/2020" gives 13, which leaves "2020" and, for the
        // target "/out", "/out/2020".
        if (start.size() > longest && LiesBelow(relative, start)) longest = start.size();
    }
    // Without a matching start directory nothing is cut here, and the loop below drops leading
    // separators instead: "/a/b" becomes "a/b", so it can be appended to the target.
    relative = relative.substr(longest);
    while (!relative.empty() && IsSeparator(relative.front())) relative.erase(0, 1);
    return WithFinalSeparator(request.MoveTarget) + relative;
}

// The files of a kept tree by their paths below it.
void FilesBelow(const std::string& directory, const std::string& below, std::vector<std::string>& found) {
    // `below` is empty at the top and otherwise ends in a separator, so joining is plain
    // concatenation. A tree with "x" and "sub/y" yields "x", then "sub/y": a directory's own files
    // come before those of its subdirectories.
    platform::DirectoryScan scan(directory + below, "*");
    std::vector<std::string> subdirectories;
    while (scan.Next()) {
        const std::string name(scan.Name());
        // Following these two entries would make the recursion run in circles or climb out of the
        // tree.
        if (name == "." || name == "..") continue;
        // An entry that is neither a file nor a directory is left out, so no file group is made
        // for it.
        if (scan.Kind() == platform::EntryKind::File) found.push_back(below + name);
        if (scan.Kind() == platform::EntryKind::Directory) subdirectories.push_back(below + name + platform::PathSeparator);
    }
    for (const std::string& subdirectory : subdirectories) FilesBelow(directory, subdirectory, found);
}

// The state of one run over all groups: the anchors and protected directories are set up once in
// the constructor, and the resolver and figures are shared by every copy. Groups are meant to be
// handed in one after the other, since the figures are updated without a lock.
class DirectoryActions {
public:
    DirectoryActions(const ActionRequest& request, ActionObserver& observer)
        : request_(request),
          observer_(observer),
          anchors_(actions::HoldAnchors(request)),
          protected_(actions::ProtectedDirectoriesOf(request)) {}

    void Group(const FoundGroup& group) {
        if (group.Paths.size() < 2) return;
        // Seen can be used by index only when it is parallel to Paths. Otherwise, or where one
        // entry is empty, the comparison gets no identity to confirm for that directory.
        const bool withSeen = group.Seen.size() == group.Paths.size();
        const auto seenOf = [&](std::size_t k) -> std::optional<platform::FileIdentity> {
            if (!withSeen || !group.Seen[k]) return std::nullopt;
            return group.Seen[k]->Identity;
        };
        for (std::size_t k = 1; k < group.Paths.size(); ++k) {
            Copy(group, group.Paths.front(), group.Paths[k], seenOf(0), seenOf(k));
        }
    }

    ActionFigures Figures() const { return figures_; }

private:
    // In a protected directory, or holding one by its resolved path (one
    // inside reached through another path only is found by its identity
    // once the tree is compared).
    bool IsProtected(const std::string& copy) {
        // The final separator makes the copy count as lying in itself, so a copy that is a
        // protected directory is caught as well as one inside it.
        const std::string directory = WithFinalSeparator(copy);
        return actions::LiesInAProtectedDirectory(directory, protected_, resolver_) ||
               actions::HoldsAProtectedDirectory(directory, protected_, resolver_);
    }

    // The directory above `path`, reached without a link from the start
    // directory it lies below (or, for a report's paths, from the root or the
    // current directory), and the path's last part.
    platform::DirectoryReached ParentOf(const std::string& path, std::string& name) const {
        // For "/data/photos/2020/" the name is "2020" and the directory "/data/photos/". With the
        // start directory "/data/" the anchor is that directory and `below` becomes "photos/".
        const std::string whole = WithoutFinalSeparator(path);
        std::size_t cut = whole.size();
        while (cut > 0 && !IsSeparator(whole[cut - 1])) --cut;
        name = whole.substr(cut);
        const std::string directory = whole.substr(0, cut);
        // The count of start directories stands for "none found", which the test after the loop
        // relies on.
        std::size_t start = request_.StartDirectories.size();
        std::size_t longest = 0;
        for (std::size_t k = 0; k < request_.StartDirectories.size(); ++k) {
            const std::string below = WithFinalSeparator(request_.StartDirectories[k]);
            if (below.size() > longest && LiesBelow(directory, below)) {
                start = k;
                longest = below.size();
            }
        }
        // The current directory is the fallback for relative paths; a start directory comes first,
        // then the root for an absolute path where no drive paths are used.
        const platform::DirectoryReached* anchor = &anchors_.Current;
        std::string below = directory;
        bool beneath = false;
        if (start < request_.StartDirectories.size()) {
            anchor = &anchors_.Starts[start];
            below = directory.substr(longest);
            beneath = true;
        } else if (!platform::UsesDrivePaths && !directory.empty() && directory.front() == platform::PathSeparator) {
            anchor = &anchors_.Root;
            below = directory.substr(1);
        }
        // An anchor that could not be held is passed on as the path's own failure, so Unreached
        // words both cases alike.
        if (anchor->Failure) return {{}, anchor->Failure};
        return platform::ReachDirectory(anchor->Directory, below, beneath);
    }

    // Fills in why a directory on the way could not be held.
    static void Unreached(const platform::StepFailure& failure, FileActionEvent& event) {
        // A link or a missing directory means the tree is no longer as it was found, which is a
        // refusal; anything else is a failed step and carries the system's words.
        switch (failure.Type) {
            case platform::StepFailure::Kind::ThroughLink:
                event.Outcome = FileOutcome::Refused;
                event.Reason = Refusal::LinkOnItsPath;
                break;
            case platform::StepFailure::Kind::Missing:
                event.Outcome = FileOutcome::Refused;
                event.Reason = Refusal::Vanished;
                break;
            default:
                event.Outcome = FileOutcome::Failed;
                event.Problem = "its directory could not be opened: " + failure.Words;
                break;
        }
    }

    void Tell(FileActionEvent& event) {
        switch (event.Outcome) {
            case FileOutcome::Done:
                ++figures_.Done;
                // On entry BytesReclaimed holds the group's size, whatever the action. A move of
                // 500 bytes adds 500 to BytesActedOn and nothing to the figures' BytesReclaimed,
                // and the event's own value is set to 0 before the observer sees it.
                figures_.BytesActedOn += event.BytesReclaimed;
                figures_.BytesReclaimed += event.Action == DuplicateAction::Remove ? event.BytesReclaimed : 0;
                if (event.Action != DuplicateAction::Remove) event.BytesReclaimed = 0;
                break;
            case FileOutcome::Refused: ++figures_.Refused[static_cast<std::size_t>(event.Reason)]; break;
            case FileOutcome::Failed: ++figures_.Failed; break;
            case FileOutcome::AlreadyLinked: ++figures_.AlreadyLinked; break;
        }
        observer_.FileHandled(event);
    }

    void Copy(const FoundGroup& group, const std::string& kept, const std::string& copy,
              std::optional<platform::FileIdentity> keptSeen, std::optional<platform::FileIdentity> copySeen) {
        FileActionEvent event;
        event.Action = request_.Action;
        event.Copy = copy;
        event.Kept = kept;
        event.DryRun = request_.DryRun;
        event.WholeDirectory = true;
        // Comes before ActingOn, so the observer hears nothing of a copy protected by its path.
        if (IsProtected(copy)) {
            ++figures_.Protected;
            return;
        }
        observer_.ActingOn(copy);
        std::string copyName;
        std::string keptName;
        const platform::DirectoryReached copyParent = ParentOf(copy, copyName);
        const platform::DirectoryReached keptParent = ParentOf(kept, keptName);
        // The copy's side is looked at first, so its failure is the one told when neither
        // directory could be reached.
        for (const platform::DirectoryReached* reached : {&copyParent, &keptParent}) {
            if (reached->Failure) {
                Unreached(*reached->Failure, event);
                // Unreached words a refusal as if the copy were at fault. When the link or gap is
                // on the kept file's path, the reason has to name the kept side instead.
                if (reached == &keptParent && event.Outcome == FileOutcome::Refused) event.Reason = Refusal::KeptFileChanged;
                return Tell(event);
            }
        }
        std::string problem;
        std::unique_ptr<platform::HeldDirectory> held = platform::HeldDirectory::Open(copyParent.Directory, copyName, problem);
        if (!held) {
            event.Outcome = FileOutcome::Failed;
            event.Problem = problem;
            return Tell(event);
        }
        // Set before the comparison, so that refusals and dry runs also tell where the copy was to
        // go.
        if (request_.Action == DuplicateAction::MoveTo) event.Target = WithoutFinalSeparator(MoveTargetOf(request_, copy));
        // The seen identities go along so that a directory now standing in for the one found can
        // be told from a tree that merely differs.
        const platform::TreeCheck before = held->CompareWith(keptParent.Directory, keptName, copySeen, keptSeen);
        if (before.Outcome != platform::TreeComparison::Equal) {
            event.Outcome = FileOutcome::Refused;
            event.Reason = RefusalOf(before.Outcome);
            event.Problem = before.Where;
            return Tell(event);
        }
        // Must follow CompareWith, which is what finds the identities among the entries. It stands
        // before the dry run's return, so a dry run counts the same copies as protected.
        if (held->Holds(protected_.Identities)) {
            ++figures_.Protected;
            return;
        }
        // The whole size is set here for Tell, which clears it again when a move is done.
        event.BytesReclaimed = group.Size;
        // Everything above only reads, everything below changes the disk; a dry run therefore
        // passes the same checks and is told as Done.
        if (request_.DryRun) return Tell(event);

        // One step sequence a copy: an interruption waits for its end.
        platform::InterruptionsDeferred deferred;
        if (request_.Action == DuplicateAction::MoveTo) {
            // Only the directories above the target are made, as the last part comes from the move
            // itself: for "/out/a/b" this is "/out/a/". A target without a separator has nothing
            // above it to make.
            std::string above = event.Target;
            while (!above.empty() && !IsSeparator(above.back())) above.pop_back();
            if (!above.empty()) {
                if (platform::StepResult failed = platform::MakeDirectories(above)) {
                    event.Outcome = FileOutcome::Failed;
                    event.Problem = failed->Words;
                    return Tell(event);
                }
            }
            if (platform::StepResult failed = held->MoveTo(event.Target)) {
                event.Outcome = FileOutcome::Failed;
                event.Problem = failed->Words;
            }
            return Tell(event);
        }
        // Remove: out of its name first, compared again, only then removed.
        const std::string name = held->Name();
        // `name` had to be read before this, since Name() gives the temporary name afterwards.
        // Once the rename succeeds the copy is missing from its path, and both error branches
        // below need the old name to put it back.
        if (platform::StepResult failed = held->Rename(TemporaryName())) {
            event.Outcome = FileOutcome::Failed;
            event.Problem = failed->Words;
            return Tell(event);
        }
        observer_.SetAside(copy, held->Name());
        // Catches what was changed between the first comparison and the rename, while the copy
        // could still be reached by its usual path.
        const platform::TreeCheck after = held->CompareWith(keptParent.Directory, keptName, copySeen, keptSeen);
        if (after.Outcome != platform::TreeComparison::Equal) {
            // A StepResult holds a failure, so a set `back` means the copy was not put back. That
            // is told as Failed with the temporary name, so the user can find the directory; a
            // copy back in its place is only Refused.
            const platform::StepResult back = held->Rename(name);
            event.Outcome = back ? FileOutcome::Failed : FileOutcome::Refused;
            event.Reason = Refusal::ChangedWhileActing;
            event.Problem = back ? "changed while acted on, and not put back: it is " + held->Name() + ": " + back->Words
                                 : after.Where;
            return Tell(event);
        }
        if (platform::StepResult failed = held->RemoveTree()) {
            // What is left goes back to its name, as far as it can.
            const platform::StepResult back = held->Rename(name);
            // Failed even when the rename back works, because part of the tree may already be
            // removed.
            event.Outcome = FileOutcome::Failed;
            event.Problem = failed->Words + (back ? "; what is left is " + held->Name() : "; what is left was put back");
        }
        Tell(event);
    }

    // Kept as references, so the request and the observer must outlive this object.
    const ActionRequest& request_;
    ActionObserver& observer_;
    actions::Anchors anchors_;
    actions::ProtectedDirectories protected_;
    actions::DirectoryResolver resolver_;
    ActionFigures figures_;
};

}  // namespace

ActionReport ActOnDirectoryGroups(const ActionRequest& request, const std::vector<FoundGroup>& groups,
                                  ActionObserver& observer) {
    ActionReport report;
    try {
        // These actions work on single files, so the tree is not compared as a whole here; the
        // checks are left to ActOnGroups.
        if (request.Action != DuplicateAction::Remove && request.Action != DuplicateAction::MoveTo) {
            // Each file of a copy, with its counterpart in the kept directory.
            std::vector<FoundGroup> fileGroups;
            for (const FoundGroup& group : groups) {
                if (group.Paths.size() < 2) continue;
                std::vector<std::string> files;
                FilesBelow(WithFinalSeparator(group.Paths.front()), "", files);
                for (const std::string& file : files) {
                    FoundGroup& fileGroup = fileGroups.emplace_back();
                    // For the directories "/a" and "/b" and the file "sub/x" this gives the group
                    // "/a/sub/x", "/b/sub/x". The kept directory's file comes first, and its size
                    // is the one read below for the group.
                    for (const std::string& directory : group.Paths) fileGroup.Paths.push_back(WithFinalSeparator(directory) + file);
                    if (std::optional<platform::EntryState> state = platform::StateOfEntry(fileGroup.Paths.front())) {
                        fileGroup.Size = state->Size;
                    }
                }
            }
            ActionRequest first = request;
            first.Keep = KeepRule::First;  // the kept directory's file
            return ActOnGroups(first, fileGroups, observer);
        }
        DirectoryActions actions(request, observer);
        for (const FoundGroup& group : groups) actions.Group(group);
        report.Figures = actions.Figures();
        // Protected copies do not stand in the way of Completed; one refusal or failure does.
        report.Outcome = report.Figures.RefusedTotal() + report.Figures.Failed == 0 ? ActionOutcome::Completed
                                                                                     : ActionOutcome::SomeNotActedOn;
    } catch (const std::bad_alloc&) {
        report.Outcome = ActionOutcome::OutOfMemory;
    } catch (...) {
        // Also reached by an exception from the observer. It has to stay after the bad_alloc
        // handler, as a catch-all must come last.
        report.Outcome = ActionOutcome::Aborted;
    }
    return report;
}

}  // namespace dupfinder
