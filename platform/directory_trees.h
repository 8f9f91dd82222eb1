// The steps that act on whole directory trees (--dirs with an action): a
// copy directory held through its parent's descriptor, compared entry by
// entry and byte for byte with the kept tree, renamed within its parent in
// one step, and removed entry by entry. Nothing below a tree's top is
// reached by a path: every entry is opened relative to its directory's
// descriptor, and no link is followed. POSIX only; on Win32 every step says
// it cannot be done.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_actions.h"
#include "platform/file_system.h"

namespace dupfinder::platform {

// What comparing two trees found.
enum class TreeComparison {
    Equal,
    Different,         // an entry added, missing or changed; Where says which
    CopyGone,          // nothing of that name is in the copy's parent
    CopyNotADirectory, // something else (a link, a file) has the copy's name
    KeptChanged,       // the kept tree cannot be opened as a directory, or is another one
    CopyReplaced,      // the copy's name holds another directory than the one expected
    Unreadable,        // an entry of either could not be read; Where says which
};

struct TreeCheck {
    TreeComparison Outcome = TreeComparison::Different;
    std::string Where;  // the entry below the top, and what about it
};

// A directory entry as its parent directory, held open, and its name there.
class HeldDirectory {
public:
    // The entry `name` of `parent`, a directory held as the single-file
    // steps hold theirs (reached without a link); none with `problem` when
    // it cannot be held.
    static std::unique_ptr<HeldDirectory> Open(const ActingDirectory& parent, const std::string& name,
                                               std::string& problem);
    ~HeldDirectory();
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;

    const std::string& Name() const;
    // Compares the tree under the entry's current name with the kept tree,
    // the entry `keptName` of the held `keptParent` (not followed): the same
    // names, each a directory, a symbolic link of the same text or a regular
    // file of the same bytes, the copy's files with one link each and no
    // mount in it. What it compared is what RemoveTree may remove. With
    // identities expected (the walk's), a top of another identity is not
    // compared: CopyReplaced, or KeptChanged.
    TreeCheck CompareWith(const ActingDirectory& keptParent, const std::string& keptName,
                          std::optional<FileIdentity> copyExpected = std::nullopt,
                          std::optional<FileIdentity> keptExpected = std::nullopt);
    // True when one of these is the identity of the copy or of an entry in
    // it, as the last comparison that found the trees equal saw them.
    bool Holds(const std::vector<FileIdentity>& identities) const;
    // Renames the entry within its parent, never over another; the entry is
    // known by the new name from then on.
    StepResult Rename(const std::string& newName);
    // Moves the entry to `target` (a path on the same file system), never
    // over another.
    StepResult MoveTo(const std::string& target);
    // Removes the tree under the entry's current name, deepest entries first,
    // but only entries the last comparison saw: one added since stops it
    // (Kind::Exists), as does the first step that fails.
    StepResult RemoveTree();

    struct State;

private:
    explicit HeldDirectory(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dupfinder::platform
