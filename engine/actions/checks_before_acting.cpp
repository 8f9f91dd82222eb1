// The checks right before a copy is acted on.
#include "engine/actions/action_steps.h"

namespace dupfinder::actions {

namespace {

// The content is not looked at here. Both states must have the group's size, so a copy whose size
// was already another when it was taken up is refused even if it has not changed since.
bool SameAsTakenUp(const platform::EntryState& now, const platform::EntryState& then, std::uint64_t size) {
    return now.Type == platform::EntryType::RegularFile && now.Identity == then.Identity && now.Size == size &&
           then.Size == size && now.ModifiedTime == then.ModifiedTime;
}

}  // namespace

CheckResult CheckBeforeActing(const GroupMember& copy, const GroupMember& kept, std::uint64_t size,
                              DuplicateAction action, unsigned char* buffer) {
    CheckResult result;
    const std::optional<platform::EntryState> copyNow = platform::StateOfEntry(copy.Path);
    if (!copy.State || !copyNow) {
        result.Reason = Refusal::Vanished;
        return result;
    }
    if (copy.State->Type != platform::EntryType::RegularFile || copyNow->Type != platform::EntryType::RegularFile) {
        result.Reason = Refusal::NotRegularFile;
        return result;
    }
    if (!SameAsTakenUp(*copyNow, *copy.State, size)) {
        result.Reason = Refusal::ChangedSinceSearch;
        return result;
    }
    // The kept file is looked at once the copy has passed, so a fault of the copy is told first. A
    // kept file that is gone is told as changed too.
    const std::optional<platform::EntryState> keptNow = platform::StateOfEntry(kept.Path);
    if (!keptNow || !kept.State || !SameAsTakenUp(*keptNow, *kept.State, size)) {
        result.Reason = Refusal::KeptFileChanged;
        return result;
    }
    result.CopyNow = *copyNow;
    // Two names of one file need no comparison. CopyNow is set before this, so the caller has it
    // on this path as well.
    if (copyNow->Identity == keptNow->Identity) {
        result.AlreadyLinked = true;
        return result;
    }
    // A clone's bytes are compared by the file system, under its own lock.
    if (action == DuplicateAction::Clone) return result;
    // For a file of at most CompareHalf bytes, RemoveWhenStillEqual later takes the copy's bytes
    // from this buffer, so it must not be written to between the check and the action.
    switch (platform::CompareFileBytes(copy.Path, copyNow->Identity, kept.Path, keptNow->Identity, size, buffer,
                                       CompareHalf, result.Problem)) {
        case platform::Comparison::Equal: break;
        case platform::Comparison::Different: result.Reason = Refusal::ContentsDiffer; break;
        case platform::Comparison::Changed: result.Reason = Refusal::ChangedSinceSearch; break;
        // Told by Problem and not by a Reason, so Problem must not stay empty.
        case platform::Comparison::Unreadable:
            if (result.Problem.empty()) result.Problem = "it could not be read";
            break;
    }
    return result;
}

}  // namespace dupfinder::actions
