// The checks right before a copy is acted on, each in the directories held
// since the group was taken up.
#include "engine/actions/action_steps.h"

namespace dupfinder::actions {

namespace {

// Re-reads the state of a copy and, for the full check, of its kept file, and turns the first
// mismatch into a Refusal or a Problem. CheckBeforeActing starts with CheckCopyAsTakenUp and goes
// on only when that set neither, so the costly byte comparison comes last. Both rely on
// SameAsTakenUp, which wants the group's size both now and at the taking up, so a file that
// already had another size then fails too. CountHandled stands apart and adds a finished event to
// a run's figures.
bool SameAsTakenUp(const platform::EntryState& now, const platform::EntryState& then, std::uint64_t size) {
    return now.Type == platform::EntryType::RegularFile && now.Identity == then.Identity && now.Size == size &&
           then.Size == size && now.ModifiedTime == then.ModifiedTime;
}

}  // namespace

CheckResult CheckCopyAsTakenUp(const GroupMember& copy, std::uint64_t size) {
    CheckResult result;
    // Barred and Problem are looked at before the state, because a member whose directory was not
    // reached has no State and would otherwise be told as Vanished.
    if (copy.Barred != Refusal::None) {
        result.Reason = copy.Barred;
        return result;
    }
    if (!copy.Problem.empty()) {
        result.Problem = copy.Problem;
        return result;
    }
    const std::optional<platform::EntryState> copyNow =
        copy.Directory.IsHeld() ? platform::StateOfEntryIn(copy.Directory, copy.Name) : std::nullopt;
    if (!copy.State || !copyNow) {
        result.Reason = Refusal::Vanished;
        return result;
    }
    // Tested apart from SameAsTakenUp, which would also fail here, so that a changed type is told
    // as NotRegularFile and not as ChangedSinceSearch.
    if (copy.State->Type != platform::EntryType::RegularFile || copyNow->Type != platform::EntryType::RegularFile) {
        result.Reason = Refusal::NotRegularFile;
        return result;
    }
    if (!SameAsTakenUp(*copyNow, *copy.State, size)) {
        result.Reason = Refusal::ChangedSinceSearch;
        return result;
    }
    result.CopyNow = *copyNow;
    return result;
}

void CountHandled(const FileActionEvent& event, std::uint64_t size, ActionFigures& figures) {
    switch (event.Outcome) {
        case FileOutcome::Done:
            ++figures.Done;
            figures.BytesActedOn += size;
            break;
        case FileOutcome::AlreadyLinked: ++figures.AlreadyLinked; break;
        // The reason is the index, so RefusalCount must stay above the last enumerator:
        // NotTheDirectoryFound is 12, the count 13.
        case FileOutcome::Refused: ++figures.Refused[static_cast<std::size_t>(event.Reason)]; break;
        case FileOutcome::Failed: ++figures.Failed; break;
    }
    figures.BytesReclaimed += event.BytesReclaimed;
}

CheckResult CheckBeforeActing(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                              std::uint64_t size, unsigned char* buffer) {
    CheckResult result = CheckCopyAsTakenUp(copy, size);
    if (result.Reason != Refusal::None || !result.Problem.empty()) return result;
    const platform::EntryState* const copyNow = &result.CopyNow;
    const std::optional<platform::EntryState> keptNow = platform::StateOfEntryIn(kept.Directory, kept.Name);
    if (!keptNow || !kept.State || !SameAsTakenUp(*keptNow, *kept.State, size)) {
        result.Reason = Refusal::KeptFileChanged;
        return result;
    }
    result.KeptNow = *keptNow;
    // One identity means one file, so owner, mode and bytes need no comparison.
    if (copyNow->Identity == keptNow->Identity) {
        result.AlreadyLinked = true;
        return result;
    }
    // A hard link makes the copy's path the kept file's inode, with its
    // owner, group and mode: joining other ones is asked for, or refused.
    if (request.Action == DuplicateAction::HardLink && !request.LinkAnyOwner &&
        (copyNow->Owner != keptNow->Owner || copyNow->Group != keptNow->Group || copyNow->Mode != keptNow->Mode)) {
        result.Reason = Refusal::OtherOwnerOrMode;
        return result;
    }
    // A clone's bytes are compared by the file system, under its own lock.
    if (request.Action == DuplicateAction::Clone) return result;
    switch (platform::CompareFileBytes({copy.Directory, copy.Name}, copyNow->Identity, {kept.Directory, kept.Name},
                                       keptNow->Identity, size, buffer, CompareHalf, result.Problem)) {
        case platform::Comparison::Equal: break;
        case platform::Comparison::Different: result.Reason = Refusal::ContentsDiffer; break;
        case platform::Comparison::Changed: result.Reason = Refusal::ChangedSinceSearch; break;
        case platform::Comparison::Unreadable:
            // Callers take an empty Problem with Refusal::None as a pass, so an unreadable file
            // must leave some words here.
            if (result.Problem.empty()) result.Problem = "it could not be read";
            break;
    }
    return result;
}

}  // namespace dupfinder::actions
