// Acting on copies whose kept file is on another machine: each copy's
// SHA-256, read right before acting, stands in for the byte comparison with
// a kept file that cannot be reached.
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/actions/action_steps.h"

namespace dupfinder {

namespace {

using actions::GroupMember;

// The copy's check: still the file taken up (and the report saw), a regular
// file of the group's size, whose digest is the kept file's.
actions::CheckResult CheckDistantCopy(const GroupMember& copy, const DistantKeptGroup& group, unsigned char* buffer,
                                      std::size_t length) {
    // A refusal or problem found here ends the check before a single byte is read. Only a copy
    // that passes costs a full read of its contents.
    actions::CheckResult result = actions::CheckCopyAsTakenUp(copy, group.Size);
    if (result.Reason != Refusal::None || !result.Problem.empty()) return result;
    const platform::EntryState* const now = &result.CopyNow;
    // The identity, size and time from the state just taken go along with the name, tying the
    // digest to the file that was checked and not merely to its path.
    const FileSha256 read =
        Sha256OfFile({copy.Directory, copy.Name}, {now->Identity, group.Size, now->ModifiedTime}, buffer, length);
    switch (read.State) {
        case Sha256State::Read:
            if (!(read.Digest == group.KeptDigest)) result.Reason = Refusal::ContentsDiffer;
            break;
        case Sha256State::Changed: result.Reason = Refusal::ChangedSinceSearch; break;
        // The fallback words matter: ActOnGroup knows a failure only by a non-empty Problem, so an
        // unreadable copy with no words would otherwise pass as checked and be acted on.
        case Sha256State::Unreadable: result.Problem = read.Problem.empty() ? "it could not be read" : read.Problem; break;
    }
    return result;
}

void ActOnGroup(const ActionRequest& request, const actions::Anchors& anchors, actions::DirectoryResolver& resolver,
                const DistantKeptGroup& group, std::vector<unsigned char>& buffer, ActionObserver& observer,
                ActionReport& report) {
    const FoundGroup copies{group.Size, group.Copies, group.Seen};
    // Every copy is taken up before the first is acted on, so the state held for a later one may
    // be old by its turn; CheckDistantCopy therefore looks again at each.
    const std::vector<GroupMember> members = actions::TakeUpGroup(copies, request, anchors, {}, resolver);
    ActionFigures& figures = report.Figures;
    // A refused or failed copy ends only its own turn; the loop goes on to the next with a fresh
    // event.
    for (const GroupMember& copy : members) {
        observer.ActingOn(copy.Path);
        FileActionEvent event;
        event.Action = request.Action;
        event.Copy = copy.Path;
        event.Kept = group.Kept;
        event.DryRun = request.DryRun;
        if (request.Action == DuplicateAction::MoveTo) event.Target = actions::MoveDestinationOf(request, copy);
        {
            // One file's steps are never cut in two by an interruption.
            const platform::InterruptionsDeferred deferred;
            const actions::CheckResult check = CheckDistantCopy(copy, group, buffer.data(), buffer.size());
            // A refusal is tested before a problem, so a check carrying both is told as Refused.
            if (check.Reason != Refusal::None) {
                event.Outcome = FileOutcome::Refused;
                event.Reason = check.Reason;
            } else if (!check.Problem.empty()) {
                event.Outcome = FileOutcome::Failed;
                event.Problem = "it could not be read for its SHA-256: " + check.Problem;
            } else {
                // The lambda hashes the file a second time, now under the temporary name in the
                // copy's own directory, and translates the result into the Comparison a byte
                // comparison would give. It borrows the buffer the first check has finished with.
                actions::PerformDistantAction(
                    request, copy, check, group.Size,
                    [&](const std::string& temporary, std::string& problem) {
                        const FileSha256 again =
                            Sha256OfFile({copy.Directory, temporary},
                                         {check.CopyNow.Identity, group.Size, check.CopyNow.ModifiedTime},
                                         buffer.data(), buffer.size());
                        problem = again.Problem;
                        switch (again.State) {
                            case Sha256State::Read:
                                return again.Digest == group.KeptDigest ? platform::Comparison::Equal
                                                                        : platform::Comparison::Different;
                            case Sha256State::Changed: return platform::Comparison::Changed;
                            // Leaves the switch for the shared Unreadable answer below; the words
                            // are already in problem.
                            case Sha256State::Unreadable: break;
                        }
                        return platform::Comparison::Unreadable;
                    },
                    observer, event);
            }
        }
        actions::CountHandled(event, group.Size, figures);
        // Called once the deferral's scope has closed, so the observer's work is not part of the
        // uninterrupted steps.
        observer.FileHandled(event);
    }
}

}  // namespace

// Lets no exception out: each becomes an Outcome, and the Figures counted before it stay in the
// report, since earlier copies may already have been acted on.
ActionReport ActOnCopiesOfDistantFiles(const ActionRequest& request, const std::vector<DistantKeptGroup>& groups,
                                       ActionObserver& observer) {
    ActionReport report;
    try {
        if (request.Action != DuplicateAction::Remove && request.Action != DuplicateAction::MoveTo) {
            return report;  // nothing else is done without the kept file at hand
        }
        const actions::Anchors anchors = actions::HoldAnchors(request);
        actions::DirectoryResolver resolver;
        // One buffer serves all groups, as copies are handled strictly one after another.
        std::vector<unsigned char> buffer(4 * Sha256ScratchBytes);
        for (const DistantKeptGroup& group : groups) ActOnGroup(request, anchors, resolver, group, buffer, observer, report);
        // Reached only when all groups were gone through; an exception sets the outcome in its
        // handler instead.
        report.Outcome = actions::OutcomeOfFigures(report.Figures);
    } catch (const std::bad_alloc&) {
        report.Outcome = ActionOutcome::OutOfMemory;
    } catch (const std::length_error&) {
        report.Outcome = ActionOutcome::OutOfMemory;
    } catch (...) {
        report.Outcome = ActionOutcome::Aborted;
    }
    return report;
}

}  // namespace dupfinder
