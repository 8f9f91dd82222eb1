// Acting on groups of duplicates: remove, hard link, symbolic link, clone
// or move every copy but the one kept. Spoken to in types: a request and the
// groups in, an event per file acted on, a report out. The front end words
// every line; no exception leaves it.
//
// What holds for every file acted on: right before acting, the copy and the
// kept file are still the regular files of the identity, size and
// modification time seen when their group was taken up, and their bytes are
// equal, compared then (for a clone the file system's own comparison is this
// check). A link or symbolic link is made under a temporary name beside the
// copy and exchanged with it in one step; the old file is compared once more
// and removed only when still equal, else put back. A removal renames the
// copy to a temporary name, compares it once more and only then removes it.
// A group always keeps a file, and a protected file is never acted on.
//
// Every step is made relative to the directories of the copy and the kept
// file, each reached from its start directory (for a saved report: from the
// root or the current directory) without following a symbolic link, held
// open from the group's taking up to its last step, and its file confirmed
// to be the one the search saw where the group says which that was. A
// directory swapped for a link meanwhile thus changes nothing outside the
// tree. A hard link joins only files of one owner, group and mode, unless
// the request allows any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checksums/file_sha256.h"
#include "engine/keep/keep_rules.h"
#include "engine/search.h"

namespace dupfinder {

enum class DuplicateAction {
    Remove,
    HardLink,
    SymbolicLink,
    Clone,   // the copy shares the kept file's blocks and keeps its own inode
    MoveTo,  // the copy moves below a directory, at its path relative to its start directory
};

struct ActionRequest {
    DuplicateAction Action = DuplicateAction::Remove;
    KeepRule Keep = KeepRule::First;
    // The start directories in the order given, each ending in the
    // separator: the order of KeepRule::First and what MoveTo's paths are
    // relative to. Empty for a saved report: the group's order, and each
    // path as it is (a leading separator or drive left out).
    std::vector<std::string> StartDirectories;
    // No file below these is acted on; one of them is preferred as the kept file.
    std::vector<std::string> ProtectedDirectories;
    std::string MoveTarget;  // for MoveTo: the directory, made when the first copy moves
    // Every check is made and every event told, but nothing is changed.
    bool DryRun = false;
    // HardLink joins files of other owners, groups or modes too.
    bool LinkAnyOwner = false;
    // False where no file can be in two groups (the content rule's groups,
    // one per content): the groups are then not first asked whether they
    // share one, which costs a status a path.
    bool GroupsMayShareAFile = true;
    // Groups acted on at once; 1: one after the other on the calling thread.
    // 0: one per core. The events and figures are the same for any count.
    unsigned Threads = 1;
};

enum class FileOutcome {
    Done,           // acted on (or, in a dry run, would be)
    AlreadyLinked,  // the copy is already a hard link of the kept file: untouched
    Refused,        // a check spoke against it: untouched
    Failed,         // a step failed: left as it was
};

// Why a file was not acted on.
enum class Refusal {
    None,
    Vanished,             // the copy is gone
    NotRegularFile,       // a directory, a link or anything else is in its place
    ChangedSinceSearch,   // another size, another modification time or another file
    ContentsDiffer,       // the bytes of copy and kept file differ now
    KeptFileChanged,      // the kept file is no longer the one seen, or is gone
    ChangedWhileActing,   // the copy changed during the act; it was put back
    NotADirectory,        // a copy directory's name holds a link, a file or nothing of the kind
    TreeDiffers,          // an entry of a copy directory was added, is missing or differs now
    LinkOnItsPath,        // a directory on its path is a symbolic link now
    NotTheFileFound,      // its path leads to another file than the search saw
    OtherOwnerOrMode,     // HardLink: owner, group or mode differ from the kept file's
    NotTheDirectoryFound, // a copy directory's path leads to another directory than the search saw
};
inline constexpr std::size_t RefusalCount = 13;

// One file acted on, or not.
struct FileActionEvent {
    DuplicateAction Action = DuplicateAction::Remove;
    std::string Copy;    // the path acted on
    std::string Kept;    // the file kept in its group
    std::string Target;  // a symbolic link's text, or where MoveTo puts the copy
    FileOutcome Outcome = FileOutcome::Done;
    Refusal Reason = Refusal::None;
    std::string Problem;  // for Failed: the step that failed and the system's words
    std::uint64_t BytesReclaimed = 0;
    bool DryRun = false;
    // A copy directory acted on as a whole (Copy and Kept name directories);
    // for a refusal, Problem says which entry and what about it.
    bool WholeDirectory = false;
    // HardLink, SymbolicLink: the kept file was written to while the link
    // was made. The link stands, since from the exchange on a write through
    // the copy's path is a write to the kept file: both paths show its new
    // bytes, and the copy's old file, unchanged, is gone.
    bool KeptFileChangedWhileLinked = false;
};

// What a front end hears while the actions run; every event is optional.
// FileHandled and GroupLeftAlone come on the calling thread, in group order.
class ActionObserver {
public:
    virtual ~ActionObserver() = default;
    // Right before the checks of one copy; on a worker thread when the
    // request has more than one.
    virtual void ActingOn(std::string_view /*copy*/) {}
    // The copy's old file is under `temporary` now (after the exchange of a
    // link, or renamed for removal), about to be compared once more; on the
    // same thread as ActingOn.
    virtual void SetAside(std::string_view /*copy*/, std::string_view /*temporary*/) {}
    virtual void FileHandled(const FileActionEvent&) {}
    // A group whose files are all protected, or with fewer than two files
    // left to take part.
    virtual void GroupLeftAlone(const FoundGroup&) {}
    // A temporary name left by a run killed outright (its process gone),
    // holding the bytes of a group's file beside it, was removed (in a dry
    // run: would be) before any group was acted on; on the calling thread.
    virtual void TemporaryNameRemoved(std::string_view /*path*/) {}
};

struct ActionFigures {
    std::uint64_t Done = 0;
    std::uint64_t AlreadyLinked = 0;
    std::uint64_t Refused[RefusalCount] = {};
    std::uint64_t Failed = 0;
    std::uint64_t Protected = 0;        // files left alone for being protected
    std::uint64_t TemporaryNamesRemoved = 0;  // left by runs killed outright
    std::uint64_t GroupsLeftAlone = 0;
    std::uint64_t BytesActedOn = 0;     // the sizes of the files acted on
    // The sizes of the files whose last link went away or whose blocks are now shared.
    std::uint64_t BytesReclaimed = 0;

    std::uint64_t RefusedTotal() const {
        std::uint64_t total = 0;
        for (const std::uint64_t count : Refused) total += count;
        return total;
    }
};

enum class ActionOutcome {
    Completed,       // every file was acted on, already linked or protected
    SomeNotActedOn,  // a file was refused or a step failed (each was told)
    OutOfMemory,
    Aborted,         // an observer's own fault ended the run
};

struct ActionReport {
    ActionOutcome Outcome = ActionOutcome::Aborted;
    ActionFigures Figures;
};

// Acts on every group in order, each file in turn.
ActionReport ActOnGroups(const ActionRequest& request, const std::vector<FoundGroup>& groups,
                         ActionObserver& observer);

// Acts on the copy directories of each directory group (the first path is
// the kept directory) as wholes: Remove and MoveTo. A copy that is, holds or
// lies in a protected directory (known as for files, by its resolved path
// or its identity) is left alone; one whose path leads to another directory
// than the group's Seen says is refused. Right before, the copy's
// tree is compared entry by entry and byte for byte with the kept one's; a
// removal renames the copy away in one step, compares again and only then
// removes it, and puts it back when anything changed. HardLink,
// SymbolicLink and Clone act on each file of the copy, as a group with its
// counterpart in the kept directory.
ActionReport ActOnDirectoryGroups(const ActionRequest& request, const std::vector<FoundGroup>& groups,
                                  ActionObserver& observer);

// Copies whose kept file is on another machine, whose SHA-256 that machine
// read right before: no byte comparison can reach it. Each copy here is
// reached as a saved report's path is, barred when it is not the file the
// report saw, read whole for its own SHA-256 right before acting, and acted
// on (Remove or MoveTo) only when both digests are equal; a removal renames
// it away, reads it once more and only then removes it.
struct DistantKeptGroup {
    std::uint64_t Size = 0;
    std::string Kept;  // the kept file's name, for the events
    Sha256Digest KeptDigest;
    std::vector<std::string> Copies;                 // on this machine
    std::vector<std::optional<SeenFile>> Seen = {};  // parallel to Copies where known
};

ActionReport ActOnCopiesOfDistantFiles(const ActionRequest& request, const std::vector<DistantKeptGroup>& groups,
                                       ActionObserver& observer);

// The prefix of the temporary names made beside a copy; the full name is
// PREFIX + process number + "-" + a counter + TemporarySuffix.
inline constexpr std::string_view TemporaryNamePrefix = ".dupfind-";
inline constexpr std::string_view TemporaryNameSuffix = ".tmp";

}  // namespace dupfinder
