// Each action's steps on one copy whose check has passed. Every step that
// can leave a path without its file is undone when a later one fails.
#include <algorithm>
#include <atomic>

#include "engine/actions/action_steps.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::actions {

namespace {

using platform::IsSeparator;

// A StepResult is empty when the step succeeded and holds the failure otherwise, so in this code
// `if (result)` is the failing branch.
std::string Told(std::string_view step, const platform::StepFailure& failure) {
    return std::string(step) + ": " + failure.Words;
}

void Fail(FileActionEvent& event, std::string problem) {
    event.Outcome = FileOutcome::Failed;
    event.Problem = std::move(problem);
}

void Refuse(FileActionEvent& event, Refusal reason) {
    event.Outcome = FileOutcome::Refused;
    event.Reason = reason;
}

// Takes the link count seen by the check, before the action made or removed any name. A copy with
// two names gives 0, as the other name still holds its blocks.
std::uint64_t ReclaimedBy(const platform::EntryState& copyNow, std::uint64_t size) {
    // Only the last link of a file gives its space back.
    return copyNow.LinkCount <= 1 ? size : 0;
}

// The text of an entry beside the copy, as the observer is told it.
std::string PathBeside(const GroupMember& copy, const std::string& name) { return DirectoryPartOf(copy.Path) + name; }

bool UnchangedSince(const std::optional<platform::EntryState>& now, const platform::EntryState& then) {
    return now && now->Identity == then.Identity && now->Size == then.Size && now->ModifiedTime == then.ModifiedTime;
}

// The copy set aside under `temporary`, compared once more with the kept
// file: a small file with the bytes the check found equal in both files,
// still in the buffer; a larger one with the kept file again.
platform::Comparison CompareWithKeptAgain(const GroupMember& copy, const GroupMember& kept, const CheckResult& check,
                                          const std::string& temporary, std::uint64_t size, unsigned char* buffer,
                                          std::string& problem) {
    return size <= CompareHalf
               ? platform::CompareFileWithBytes(
                     {copy.Directory, temporary}, check.CopyNow.Identity,
                     std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)),
                     buffer + CompareHalf, CompareHalf, problem)
               : platform::CompareFileBytes({copy.Directory, temporary}, check.CopyNow.Identity,
                                            {kept.Directory, kept.Name}, kept.State->Identity, size, buffer,
                                            CompareHalf, problem);
}

// What became of a copy moved to `temporary` and compared there once more
// (`compareAgain`): removed when still equal, else put back. `putBack`
// undoes the move. `linkedTo`: the kept file a link at the copy's path now names.
template <typename CompareAgain, typename PutBack>
void RemoveWhenStillEqual(const GroupMember& copy, const GroupMember* linkedTo, const CheckResult& check,
                          const std::string& temporary, std::uint64_t size, ActionObserver& observer,
                          FileActionEvent& event, CompareAgain compareAgain, PutBack putBack) {
    const platform::EntryState& copyNow = check.CopyNow;
    observer.SetAside(event.Copy, PathBeside(copy, temporary));
    std::string problem;
    platform::Comparison comparison = compareAgain(problem);
    // Once a link stands at the copy's path, a write through that path is a
    // write to the kept file: when only the kept file changed, the copy's old
    // file is what the check saw, and the link stays. (A small copy was
    // compared with those very bytes; a larger one with the kept file, which
    // then differs from it by the kept file's change alone.)
    bool keptChanged = false;
    if (linkedTo && comparison != platform::Comparison::Unreadable) {
        const GroupMember& kept = *linkedTo;
        keptChanged = !UnchangedSince(platform::StateOfEntryIn(kept.Directory, kept.Name), check.KeptNow);
        if (keptChanged && size > CompareHalf && comparison != platform::Comparison::Equal &&
            UnchangedSince(platform::StateOfEntryIn(copy.Directory, temporary), copyNow)) {
            comparison = platform::Comparison::Equal;
        }
    }
    if (comparison == platform::Comparison::Equal) {
        const platform::StepResult removed = platform::RemoveEntry({copy.Directory, temporary});
        if (!removed) {
            event.Outcome = FileOutcome::Done;
            event.BytesReclaimed = ReclaimedBy(copyNow, size);
            event.KeptFileChangedWhileLinked = keptChanged;
            return;
        }
        problem = Told("the old file could not be removed", *removed);
    }
    if (const platform::StepResult back = putBack(); back) {
        Fail(event, Told("it could not be put back from " + PathBeside(copy, temporary), *back));
        return;
    }
    if (comparison == platform::Comparison::Unreadable) {
        Fail(event, "it could not be read once more: " + problem);
    } else if (comparison == platform::Comparison::Equal) {
        Fail(event, problem);
    } else {
        Refuse(event, Refusal::ChangedWhileActing);
    }
}

void LinkInPlace(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                 const CheckResult& check, std::uint64_t size, unsigned char* buffer, ActionObserver& observer,
                 FileActionEvent& event) {
    const bool hardLink = request.Action == DuplicateAction::HardLink;
    std::string temporary;
    platform::StepResult made;
    // A name left by another run of the same number is passed over.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = TemporaryName();
        made = hardLink ? platform::MakeHardLink({kept.Directory, kept.Name}, {copy.Directory, temporary})
                        : platform::MakeSymbolicLink(event.Target, {copy.Directory, temporary});
        if (!made || made->Type != platform::StepFailure::Kind::Exists) break;
    }
    if (made) {
        Fail(event, Told(hardLink ? "the link could not be made" : "the symbolic link could not be made", *made));
        return;
    }
    const platform::StepResult exchanged = platform::ExchangeEntries(copy.Directory, temporary, copy.Name);
    if (exchanged && exchanged->Type == platform::StepFailure::Kind::NotSupported) {
        // No exchange here: the new entry replaces the copy in one rename,
        // the copy having been compared right before.
        if (const platform::StepResult replaced = platform::RenameReplacing(copy.Directory, temporary, copy.Name);
            replaced) {
            platform::RemoveEntry({copy.Directory, temporary});
            Fail(event, Told("the copy could not be replaced", *replaced));
            return;
        }
        event.Outcome = FileOutcome::Done;
        event.BytesReclaimed = ReclaimedBy(check.CopyNow, size);
        return;
    }
    if (exchanged) {
        platform::RemoveEntry({copy.Directory, temporary});
        Fail(event, Told("the copy could not be replaced", *exchanged));
        return;
    }
    // The temporary name now holds the old copy, and the copy's path the link.
    RemoveWhenStillEqual(copy, &kept, check, temporary, size, observer, event,
                         [&](std::string& problem) {
                             return CompareWithKeptAgain(copy, kept, check, temporary, size, buffer, problem);
                         },
                         [&]() -> platform::StepResult {
                             if (const platform::StepResult back =
                                     platform::ExchangeEntries(copy.Directory, temporary, copy.Name);
                                 back) {
                                 return back;
                             }
                             // The temporary name holds the new link again: it goes.
                             platform::RemoveEntry({copy.Directory, temporary});
                             return std::nullopt;
                         });
}

// Renamed away, compared once more (`compareAgain` of the temporary name),
// then removed.
template <typename CompareAgain>
void Remove(const GroupMember& copy, const CheckResult& check, std::uint64_t size, ActionObserver& observer,
            FileActionEvent& event, CompareAgain compareAgain) {
    std::string temporary;
    platform::StepResult renamed;
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = TemporaryName();
        renamed = platform::RenameNoReplace({copy.Directory, copy.Name}, {copy.Directory, temporary});
        if (!renamed || renamed->Type != platform::StepFailure::Kind::Exists) break;
    }
    if (renamed) {
        Fail(event, Told("it could not be renamed for removal", *renamed));
        return;
    }
    RemoveWhenStillEqual(
        copy, nullptr, check, temporary, size, observer, event,
        [&](std::string& problem) { return compareAgain(temporary, problem); },
        [&] { return platform::RenameNoReplace({copy.Directory, temporary}, {copy.Directory, copy.Name}); });
}

void Move(const ActionRequest& request, const GroupMember& copy, FileActionEvent& event) {
    const std::string& destination = event.Target;
    const std::string directory = DirectoryPartOf(destination);
    const std::string name = destination.substr(directory.size());
    // The target as named, then the directories below it without a link.
    std::string target = request.MoveTarget;
    if (!target.empty() && !IsSeparator(target.back())) target += platform::PathSeparator;
    platform::DirectoryReached reached;
    if (const platform::StepResult made = platform::MakeDirectories(target); made) {
        reached.Failure = made;
    } else {
        const platform::DirectoryReached anchor = platform::HoldAnchor(target);
        reached = anchor.Failure ? platform::DirectoryReached{{}, anchor.Failure}
                                 : platform::MakeDirectoriesBelow(anchor.Directory,
                                                                  directory.substr(std::min(target.size(), directory.size())));
    }
    if (reached.Failure) {
        Fail(event, Told("the directory for " + destination + " could not be made", *reached.Failure));
        return;
    }
    if (const platform::StepResult moved =
            platform::RenameNoReplace({copy.Directory, copy.Name}, {reached.Directory, name});
        moved) {
        if (moved->Type == platform::StepFailure::Kind::Exists) {
            Fail(event, destination + " exists already");
        } else if (moved->Type == platform::StepFailure::Kind::OtherFileSystem) {
            Fail(event, destination + " is on another file system");
        } else {
            Fail(event, Told("it could not be moved to " + destination, *moved));
        }
        return;
    }
    event.Outcome = FileOutcome::Done;
}

void Clone(const GroupMember& copy, const GroupMember& kept, const platform::EntryState& copyNow, std::uint64_t size,
           FileActionEvent& event) {
    const platform::SharingResult shared = platform::ShareFileBlocks(
        {kept.Directory, kept.Name}, kept.State->Identity, {copy.Directory, copy.Name}, copyNow.Identity, size);
    if (shared.Failure) {
        Fail(event, Told("its blocks could not be shared", *shared.Failure));
        return;
    }
    switch (shared.Outcome) {
        case platform::Sharing::Shared:
            event.Outcome = FileOutcome::Done;
            event.BytesReclaimed = size;
            break;
        case platform::Sharing::Different: Refuse(event, Refusal::ContentsDiffer); break;
        case platform::Sharing::Changed: Refuse(event, Refusal::ChangedSinceSearch); break;
    }
}

}  // namespace

std::string TemporaryName() {
    static std::atomic<std::uint64_t> counter{0};
    return std::string(TemporaryNamePrefix) + std::to_string(platform::ProcessNumber()) + "-" +
           std::to_string(counter.fetch_add(1)) + std::string(TemporaryNameSuffix);
}

// Keeps the path below the start directory: with start "photos/" and target "/out",
// "photos/2020/a.jpg" goes to "/out/2020/a.jpg". A file below no start directory keeps its whole
// path, less the drive: "C:\x\a" becomes "x\a" below the target.
std::string MoveDestinationOf(const ActionRequest& request, const GroupMember& copy) {
    std::string_view relative = copy.Path;
    if (copy.StartIndex < request.StartDirectories.size()) {
        relative.remove_prefix(request.StartDirectories[copy.StartIndex].size());
    } else if (platform::UsesDrivePaths && relative.size() >= 2 && relative[1] == ':') {
        relative.remove_prefix(2);
    }
    std::string destination = request.MoveTarget;
    // An empty target gets no separator, which would turn a relative destination into one at the
    // root.
    if (!destination.empty() && !IsSeparator(destination.back())) destination += platform::PathSeparator;
    bool first = true;
    while (!relative.empty()) {
        std::size_t end = 0;
        while (end < relative.size() && !IsSeparator(relative[end])) ++end;
        const std::string_view piece = relative.substr(0, end);
        relative.remove_prefix(end < relative.size() ? end + 1 : end);
        // Dropped, not resolved, so that no piece can lead out of the target: "../a//b" gives
        // "a/b", and "x/../y" gives "x/y".
        if (piece.empty() || piece == "." || piece == "..") continue;
        if (!first) destination += platform::PathSeparator;
        destination += piece;
        first = false;
    }
    return destination;
}

void PerformDistantAction(const ActionRequest& request, const GroupMember& copy, const CheckResult& check,
                          std::uint64_t size, const DistantComparison& sameAgain, ActionObserver& observer,
                          FileActionEvent& event) {
    if (request.DryRun) {
        if (request.Action == DuplicateAction::MoveTo && platform::StateOfEntry(event.Target)) {
            Fail(event, event.Target + " exists already");
            return;
        }
        event.Outcome = FileOutcome::Done;
        if (request.Action == DuplicateAction::Remove) event.BytesReclaimed = ReclaimedBy(check.CopyNow, size);
        return;
    }
    if (request.Action == DuplicateAction::MoveTo) {
        Move(request, copy, event);
    } else {
        Remove(copy, check, size, observer, event, sameAgain);
    }
}

void PerformAction(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                   const CheckResult& check, std::uint64_t size, unsigned char* buffer, ActionObserver& observer,
                   FileActionEvent& event) {
    const platform::EntryState& copyNow = check.CopyNow;
    if (request.DryRun) {
        if (request.Action == DuplicateAction::MoveTo && platform::StateOfEntry(event.Target)) {
            Fail(event, event.Target + " exists already");
            return;
        }
        event.Outcome = FileOutcome::Done;
        if (request.Action == DuplicateAction::Clone) {
            event.BytesReclaimed = size;
        } else if (request.Action != DuplicateAction::MoveTo) {
            event.BytesReclaimed = ReclaimedBy(copyNow, size);
        }
        return;
    }
    switch (request.Action) {
        case DuplicateAction::HardLink:
        case DuplicateAction::SymbolicLink:
            LinkInPlace(request, copy, kept, check, size, buffer, observer, event);
            break;
        case DuplicateAction::Remove:
            Remove(copy, check, size, observer, event, [&](const std::string& temporary, std::string& problem) {
                return CompareWithKeptAgain(copy, kept, check, temporary, size, buffer, problem);
            });
            break;
        case DuplicateAction::MoveTo: Move(request, copy, event); break;
        case DuplicateAction::Clone: Clone(copy, kept, copyNow, size, event); break;
    }
}

}  // namespace dupfinder::actions
