// Each action's steps on one copy whose check has passed. Every step that
// can leave a path without its file is undone when a later one fails.
#include <atomic>

#include "engine/actions/action_steps.h"
#include "platform/file_system.h"

namespace dupfinder::actions {

namespace {

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator; }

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

// What became of a copy moved to `temporary` and compared there once more:
// removed when still equal, else put back. `putBack` undoes the move.
template <typename PutBack>
void RemoveWhenStillEqual(const GroupMember& kept, const platform::EntryState& copyNow, const std::string& temporary,
                          std::uint64_t size, unsigned char* buffer, ActionObserver& observer, FileActionEvent& event,
                          PutBack putBack) {
    // Told before the comparison and the removal, while the old copy is still there under its
    // temporary name.
    observer.SetAside(event.Copy, temporary);
    // A write that came between the check and the move is found by this second comparison, made
    // now that the copy's own path no longer leads to the file. In the small case the lower half
    // of the buffer holds the expected bytes and the upper half takes what is read, so a size of
    // exactly CompareHalf still fits.
    std::string problem;
    // A small file is compared with the bytes the check found equal in both
    // files, still in the buffer; a larger one with the kept file again.
    const platform::Comparison comparison =
        size <= CompareHalf
            ? platform::CompareFileWithBytes(
                  temporary, copyNow.Identity,
                  std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size)),
                  buffer + CompareHalf, CompareHalf, problem)
            : platform::CompareFileBytes(temporary, copyNow.Identity, kept.Path, kept.State->Identity, size, buffer,
                                         CompareHalf, problem);
    if (comparison == platform::Comparison::Equal) {
        const platform::StepResult removed = platform::RemoveEntry(temporary);
        if (!removed) {
            event.Outcome = FileOutcome::Done;
            event.BytesReclaimed = ReclaimedBy(copyNow, size);
            return;
        }
        problem = Told("the old file could not be removed", *removed);
    }
    // Tried before anything is told, whether the comparison or the removal went wrong. If it
    // fails, the old file still lies at `temporary`, and the message has to name that place for
    // the user to find it.
    if (const platform::StepResult back = putBack(); back) {
        Fail(event, Told("it could not be put back from " + temporary, *back));
        return;
    }
    if (comparison == platform::Comparison::Unreadable) {
        Fail(event, "it could not be read once more: " + problem);
    } else if (comparison == platform::Comparison::Equal) {
        // Equal comes this far only when the removal failed, and `problem` then holds that
        // failure.
        Fail(event, problem);
    } else {
        // Different and Changed mean the same here: the check found the bytes equal, so the file
        // changed after it.
        Refuse(event, Refusal::ChangedWhileActing);
    }
}

// The link is made under a temporary name first and then exchanged with the copy, so that the
// copy's path holds either the old file or the link at every moment. The old file is removed only
// after it has been compared once more.
void LinkInPlace(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                 const platform::EntryState& copyNow, std::uint64_t size, unsigned char* buffer,
                 ActionObserver& observer, FileActionEvent& event) {
    const bool hardLink = request.Action == DuplicateAction::HardLink;
    std::string temporary;
    platform::StepResult made;
    // A name left by another run of the same number is passed over.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = TemporaryNameBeside(copy.Path);
        made = hardLink ? platform::MakeHardLink(kept.Path, temporary)
                        : platform::MakeSymbolicLink(event.Target, temporary);
        // Only a name already taken is worth another try, and TemporaryNameBeside gives a new one
        // each time. After eight taken names `made` still holds the failure, which is told below.
        if (!made || made->Type != platform::StepFailure::Kind::Exists) break;
    }
    if (made) {
        Fail(event, Told(hardLink ? "the link could not be made" : "the symbolic link could not be made", *made));
        return;
    }
    const platform::StepResult exchanged = platform::ExchangeEntries(temporary, copy.Path);
    if (exchanged && exchanged->Type == platform::StepFailure::Kind::NotSupported) {
        // No exchange here: the new entry replaces the copy in one rename,
        // the copy having been compared right before.
        if (const platform::StepResult replaced = platform::RenameReplacing(temporary, copy.Path); replaced) {
            // The copy is still in its place, so only the unused link has to go.
            platform::RemoveEntry(temporary);
            Fail(event, Told("the copy could not be replaced", *replaced));
            return;
        }
        // The rename has already dropped the old copy, so there is nothing left to compare or to
        // put back.
        event.Outcome = FileOutcome::Done;
        event.BytesReclaimed = ReclaimedBy(copyNow, size);
        return;
    }
    if (exchanged) {
        platform::RemoveEntry(temporary);
        Fail(event, Told("the copy could not be replaced", *exchanged));
        return;
    }
    // The temporary name now holds the old copy, and the copy's path the link.
    RemoveWhenStillEqual(kept, copyNow, temporary, size, buffer, observer, event, [&]() -> platform::StepResult {
        // The order matters: while this exchange has not succeeded, the temporary name holds the
        // user's old file, and removing it would lose that file.
        if (const platform::StepResult back = platform::ExchangeEntries(temporary, copy.Path); back) return back;
        // The temporary name holds the new link again: it goes.
        platform::RemoveEntry(temporary);
        return std::nullopt;
    });
}

// The copy is renamed first, then compared under the new name and removed there, so what is
// compared is what is removed. For that time its path has no file, which the undo below repairs.
void Remove(const GroupMember& copy, const GroupMember& kept, const platform::EntryState& copyNow, std::uint64_t size,
            unsigned char* buffer, ActionObserver& observer, FileActionEvent& event) {
    std::string temporary;
    platform::StepResult renamed;
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = TemporaryNameBeside(copy.Path);
        renamed = platform::RenameNoReplace(copy.Path, temporary);
        if (!renamed || renamed->Type != platform::StepFailure::Kind::Exists) break;
    }
    if (renamed) {
        Fail(event, Told("it could not be renamed for removal", *renamed));
        return;
    }
    // The undo replaces nothing: if a new file has appeared at the copy's path meanwhile, it
    // stays, and the old one is told to be at `temporary`.
    RemoveWhenStillEqual(kept, copyNow, temporary, size, buffer, observer, event,
                         [&] { return platform::RenameNoReplace(temporary, copy.Path); });
}

// The file's contents are not compared again, as a move deletes nothing. BytesReclaimed is left
// alone because a rename frees no space.
void Move(const std::string& copy, const std::string& destination, FileActionEvent& event) {
    if (const platform::StepResult made = platform::MakeDirectories(DirectoryPartOf(destination)); made) {
        Fail(event, Told("the directory for " + destination + " could not be made", *made));
        return;
    }
    // An existing file at the destination is never overwritten, even one that appeared after the
    // event's Target was chosen. The two likeliest failures get words of their own.
    if (const platform::StepResult moved = platform::RenameNoReplace(copy, destination); moved) {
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

// CheckBeforeActing leaves the bytes of a clone uncompared, so the outcome of this call is the
// only word on whether the contents are equal.
void Clone(const GroupMember& copy, const GroupMember& kept, const platform::EntryState& copyNow, std::uint64_t size,
           FileActionEvent& event) {
    const platform::SharingResult shared =
        platform::ShareFileBlocks(kept.Path, kept.State->Identity, copy.Path, copyNow.Identity, size);
    if (shared.Failure) {
        Fail(event, Told("its blocks could not be shared", *shared.Failure));
        return;
    }
    switch (shared.Outcome) {
        case platform::Sharing::Shared:
            event.Outcome = FileOutcome::Done;
            // Counted in full whatever the link count: all names of the copy lead to the same
            // blocks, and these are what is now shared.
            event.BytesReclaimed = size;
            break;
        case platform::Sharing::Different: Refuse(event, Refusal::ContentsDiffer); break;
        case platform::Sharing::Changed: Refuse(event, Refusal::ChangedSinceSearch); break;
    }
}

}  // namespace

// Beside the path, so that the renames and links stay within one directory. The process number
// keeps runs apart and the counter the threads of one run: process 412 gets 412-0, then 412-1.
std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    return DirectoryPartOf(path) + std::string(TemporaryNamePrefix) + std::to_string(platform::ProcessNumber()) + "-" +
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

// `copyNow` and `buffer` must come from the check of this same copy. The event's Target must be
// set beforehand for a symbolic link and for a move; the outcome is told in the event alone.
void PerformAction(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                   const platform::EntryState& copyNow, std::uint64_t size, unsigned char* buffer,
                   ActionObserver& observer, FileActionEvent& event) {
    // A dry run changes no file and counts the bytes by the same rules as the real steps below, so
    // that both give the same sums. Only a move is tried against the file system, for a taken
    // destination.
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
            LinkInPlace(request, copy, kept, copyNow, size, buffer, observer, event);
            break;
        case DuplicateAction::Remove: Remove(copy, kept, copyNow, size, buffer, observer, event); break;
        case DuplicateAction::MoveTo: Move(copy.Path, event.Target, event); break;
        case DuplicateAction::Clone: Clone(copy, kept, copyNow, size, event); break;
    }
}

}  // namespace dupfinder::actions
