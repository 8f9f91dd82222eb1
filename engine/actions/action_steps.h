// The stages of acting on one group, internal to engine/actions: choosing
// the kept file, the checks right before acting, and each action's steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_buffer.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"

namespace dupfinder::actions {

// A member of a group as it was when the group was taken up.
struct GroupMember {
    std::string Path;
    // Its directory, held from the taking up to the last step, and its name in it.
    platform::ActingDirectory Directory;
    std::string Name;
    std::optional<platform::EntryState> State;  // none: it was gone, or its directory not reached
    // Why it can neither be kept nor acted on although it may be there: a
    // link on its path, another file than the search saw, or changed since.
    Refusal Barred = Refusal::None;
    std::string Problem;  // its directory could not be reached for another reason
    std::size_t StartIndex = 0;  // of its start directory in the request; the count when none
    std::size_t Position = 0;    // in the group
    bool Protected = false;
};

// The directories every member's path is reached from, held for a whole run:
// each start directory as named, and for a saved report's paths the root and
// the current directory.
struct Anchors {
    std::vector<platform::DirectoryReached> Starts;  // parallel to the request's start directories
    platform::DirectoryReached Root;
    platform::DirectoryReached Current;
};
Anchors HoldAnchors(const ActionRequest& request);

// The directories a path's text lies below, resolved once per directory;
// safe to use from several threads.
class DirectoryResolver {
public:
    // The resolved directory of the path's directory part; none when it cannot be resolved.
    std::optional<std::string> DirectoryOf(const std::string& path);
    // True when the resolved directory, or one above it, is a directory of
    // one of these identities: how a directory is known through any bind
    // mount of it, as the walk knows its directories.
    bool LiesWithin(const std::string& resolvedDirectory, const std::vector<platform::FileIdentity>& directories);

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> resolved_;
    std::map<std::string, bool> within_;
};

// The directory part of a path, up to and with its last separator; "" for a bare name.
std::string DirectoryPartOf(const std::string& path);
std::string NamePartOf(const std::string& path);

// The protected directories, resolved and by identity.
struct ProtectedDirectories {
    std::vector<std::string> Resolved;
    std::vector<platform::FileIdentity> Identities;
    bool Empty() const { return Resolved.empty() && Identities.empty(); }
};

// The request's protected directories; one that cannot be resolved protects nothing.
ProtectedDirectories ProtectedDirectoriesOf(const ActionRequest& request);

// True when the path lies in a protected directory, known by its resolved
// text or, through any bind mount of it, by its identity; a path ending in
// the separator names a directory, which lies in itself. True too when the
// path's place cannot be told.
bool LiesInAProtectedDirectory(const std::string& path, const ProtectedDirectories& protectedDirectories,
                               DirectoryResolver& resolver);

// True when a protected directory lies in `directory` (ending in the
// separator) by its resolved text, or when the directory's place cannot be
// told. A protected directory inside it reached through another path only is
// known by its identity among the directory's entries (HeldDirectory::Holds).
bool HoldsAProtectedDirectory(const std::string& directory, const ProtectedDirectories& protectedDirectories,
                              DirectoryResolver& resolver);

// The members of a group, their states read now, protection and start directories found.
std::vector<GroupMember> TakeUpGroup(const FoundGroup& group, const ActionRequest& request, const Anchors& anchors,
                                     const ProtectedDirectories& protectedDirectories, DirectoryResolver& resolver);

// The index of the member kept: the best by the rule among the protected
// members that can be kept, else among all that can; none when no member can
// (a member can be kept when it is still a regular file of the group's size).
std::optional<std::size_t> ChooseKept(const std::vector<GroupMember>& members, KeepRule rule, std::uint64_t size);

// The check right before acting on `copy` with `kept`; a file of at most
// CompareHalf bytes leaves its bytes at the start of the buffer: their states read
// again and compared with those taken up, then (unless the action is a
// clone, whose comparison is the file system's) their bytes. Refusal::None
// when the act may go on; `alreadyLinked` when they are one file.
struct CheckResult {
    Refusal Reason = Refusal::None;
    bool AlreadyLinked = false;
    std::string Problem;  // the bytes could not be read: a failure, not a refusal
    platform::EntryState CopyNow;
    platform::EntryState KeptNow;
};

// Buffers of comparisons: two halves of this many bytes each (a worker's buffer).
inline constexpr std::size_t CompareHalf = 64 * 1024;
static_assert(2 * CompareHalf <= WorkerBufferSize);

CheckResult CheckBeforeActing(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                              std::uint64_t size, unsigned char* buffer);

// The copy's own part of those checks, whatever it is compared with: not
// barred, still in its directory held, and the regular file of `size` taken
// up. On passing, its state now is the result's CopyNow.
CheckResult CheckCopyAsTakenUp(const GroupMember& copy, std::uint64_t size);

// What one file's handling adds to a run's figures.
void CountHandled(const FileActionEvent& event, std::uint64_t size, ActionFigures& figures);

// A run's outcome once every group was taken: completed only when no file
// was refused and no step failed.
inline ActionOutcome OutcomeOfFigures(const ActionFigures& figures) {
    return figures.Failed == 0 && figures.RefusedTotal() == 0 ? ActionOutcome::Completed
                                                               : ActionOutcome::SomeNotActedOn;
}

// The action's steps on one copy, its check passed. Fills Outcome, Reason,
// Problem and BytesReclaimed of the event.
void PerformAction(const ActionRequest& request, const GroupMember& copy, const GroupMember& kept,
                   const CheckResult& check, std::uint64_t size, unsigned char* buffer, ActionObserver& observer,
                   FileActionEvent& event);

// Remove or MoveTo of a copy whose kept file is on another machine, its
// check passed: a removal renames the copy away and compares it once more
// (`sameAgain` of its temporary name in the copy's directory) before it goes.
using DistantComparison = std::function<platform::Comparison(const std::string& temporary, std::string& problem)>;
void PerformDistantAction(const ActionRequest& request, const GroupMember& copy, const CheckResult& check,
                          std::uint64_t size, const DistantComparison& sameAgain, ActionObserver& observer,
                          FileActionEvent& event);

// Where MoveTo puts a copy: the target, then the copy's path relative to its
// start directory (for a saved report, its path without a leading separator
// or drive), with "." and ".." left out.
std::string MoveDestinationOf(const ActionRequest& request, const GroupMember& copy);

// A name this process has not used, in the documented form, for an entry
// beside a copy in its directory.
std::string TemporaryName();

// Removes (in a dry run only finds) the temporary names beside the groups'
// files that processes no longer running left, each equal to a file of a
// group there; the paths removed, in the order of their directories.
std::vector<std::string> RemoveLeftoverTemporaryNames(const std::vector<FoundGroup>& groups, bool dryRun,
                                                      WorkerPool* pool);

}  // namespace dupfinder::actions
