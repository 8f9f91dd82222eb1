// Whole directory trees on POSIX: every entry below a tree's top is reached
// through its directory's descriptor, with O_NOFOLLOW, so that a link put in
// the place of a directory is never followed.
#include "platform/directory_trees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/acting_directory_posix.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

namespace {

using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// Compares a copy directory with a kept one, and renames, moves or removes the copy, working from
// open descriptors and single names. CompareWith walks both trees together and collects the device
// and inode of each entry it meets in the copy; only if the trees prove equal is that set stored.
// RemoveTree then takes only entries found in the set, so a successful comparison has to come
// first. Steps that change something return an empty result for success, or a failure made from
// errno. The top is held as a parent descriptor and a name, so a Rename between comparing and
// removing leaves the set valid.
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since its status was
// read, and O_NOCTTY keeps a terminal put there from becoming the controlling one.
constexpr int FileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Sorts errno into the kinds a caller can act on. ENOTEMPTY counts as Exists because a directory
// that is still not empty when removed has gained an entry. EINVAL is what renameat2 gives when
// the file system doesn't support its flag, hence NotSupported.
StepFailure FailureOf(int error, std::string_view step) {
    StepFailure failure;
    failure.Type = error == ENOENT   ? StepFailure::Kind::Missing
                   : error == EEXIST || error == ENOTEMPTY ? StepFailure::Kind::Exists
                   : error == EXDEV  ? StepFailure::Kind::OtherFileSystem
                   : error == EINVAL || error == ENOSYS ? StepFailure::Kind::NotSupported
                                                        : StepFailure::Kind::Other;
    failure.Words = std::string(step) + ": " + std::strerror(error);
    return failure;
}

// The names of a directory's entries, sorted; false when it cannot be read.
bool NamesIn(int directory, std::vector<std::string>& names) {
    // The stream closes its descriptor when it ends, so it gets a duplicate and the caller's stays
    // open. Both share one read position, which is why the stream is rewound before reading: an
    // earlier listing may have left it at the end.
    const int copy = ::dup(directory);
    if (copy < 0) return false;
    ScopedDirectory stream(::fdopendir(copy));
    if (!stream.IsValid()) {
        ::close(copy);
        return false;
    }
    ::rewinddir(stream.Get());
    // Lets the check after the loop tell a read error from the end of the listing, since readdir
    // returns null for both.
    errno = 0;
    while (const dirent* entry = ::readdir(stream.Get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    if (errno != 0) return false;
    // CompareDirectories steps through two of these lists side by side, which works only if both
    // have the same order.
    std::sort(names.begin(), names.end());
    return true;
}

// Finds mounts that the device number can't show: a bind mount from the same file system has the
// same st_dev as its surroundings. Where the system doesn't report the attribute the answer is
// false, which then means only that no mount is known.
bool IsMountRootAt(int directory, const char* name) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx status {};
    if (::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#endif
    (void)directory;
    (void)name;
    return false;
}

std::optional<std::string> LinkTextAt(int directory, const char* name) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(directory, name, text.data(), text.size());
        if (length < 0) return std::nullopt;
        // readlinkat cuts a long text without saying so, so a result that fills the buffer may be
        // incomplete. A text of 256 bytes fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

constexpr std::size_t CompareBlock = 1 << 16;

// Two open regular files of `size` bytes, byte for byte.
TreeComparison SameBytes(int first, int second, std::uint64_t size, std::vector<unsigned char>& buffer) {
    // One buffer serves both files, the first file's block in the lower half and the second's in
    // the upper. The caller passes the same vector for each file, so it is allocated once per
    // walk.
    buffer.resize(2 * CompareBlock);
    std::uint64_t left = size;
    while (left > 0) {
        // A file of 100000 bytes is compared as one block of 65536 and one of 34464.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, CompareBlock));
        for (const auto& [descriptor, into] : {std::pair{first, buffer.data()}, std::pair{second, buffer.data() + CompareBlock}}) {
            std::size_t got = 0;
            // read may return less than asked, so each half is filled completely before the two
            // are compared. An end of file here means the file has shrunk since its size was
            // taken, and that counts as Different.
            while (got < wanted) {
                const ssize_t n = ::read(descriptor, into + got, wanted - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n == 0 ? TreeComparison::Different : TreeComparison::Unreadable;
                got += static_cast<std::size_t>(n);
            }
        }
        if (std::memcmp(buffer.data(), buffer.data() + CompareBlock, wanted) != 0) return TreeComparison::Different;
        left -= wanted;
    }
    // Nothing after the size seen.
    unsigned char extra = 0;
    // Both files must be at their end now; a byte more means one has grown since its size was
    // taken.
    if (::read(first, &extra, 1) != 0 || ::read(second, &extra, 1) != 0) return TreeComparison::Different;
    return TreeComparison::Equal;
}

// The entries of a copy by device and inode: what a comparison saw, and so
// all that a removal may take.
using EntryIdentities = std::set<std::pair<dev_t, ino_t>>;

// What one comparison carries through all its levels: the device the copy must stay on, the read
// buffer, and the copy's entries met so far.
struct TreeWalk {
    dev_t CopyDevice = 0;
    std::vector<unsigned char> Buffer;
    EntryIdentities Seen;
};

// The second text is appended as a C string, so it must end in a null character, as the literals
// passed here do.
TreeCheck Differs(const std::string& where, std::string_view what) {
    return {TreeComparison::Different, where + what.data()};
}

// Compares the two lists of names first, then each pair of entries, and goes into subdirectories
// by calling itself. It stops at the first difference, and `below` carries the path from the top,
// ending in "/", for the message. Both directories of each level stay open while deeper ones are
// compared.
TreeCheck CompareDirectories(int kept, int copy, const std::string& below, TreeWalk& walk) {
    std::vector<std::string> keptNames;
    std::vector<std::string> copyNames;
    if (!NamesIn(kept, keptNames) || !NamesIn(copy, copyNames)) return {TreeComparison::Unreadable, below + ": not listed"};
    // Steps through both sorted lists together. With a, b, d kept and a, c, d in the copy, the a's
    // pair up, then b sorts before c, so b is reported as missing in the copy. Getting through the
    // loop proves the lists equal, so the next loop needs to go through only one of them.
    for (std::size_t k = 0, c = 0; k < keptNames.size() || c < copyNames.size();) {
        if (c == copyNames.size() || (k < keptNames.size() && keptNames[k] < copyNames[c])) {
            return Differs(below + keptNames[k], ": missing in the copy");
        }
        if (k == keptNames.size() || copyNames[c] < keptNames[k]) {
            return Differs(below + copyNames[c], ": added to the copy");
        }
        ++k;
        ++c;
    }
    for (const std::string& name : copyNames) {
        const std::string where = below + name;
        struct stat keptStatus {};
        struct stat copyStatus {};
        if (::fstatat(kept, name.c_str(), &keptStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(copy, name.c_str(), &copyStatus, AT_SYMLINK_NOFOLLOW) != 0) {
            return Differs(where, ": gone");
        }
        // From here on both entries are of one kind, so testing the copy's mode is enough to
        // choose the branch.
        if ((keptStatus.st_mode & S_IFMT) != (copyStatus.st_mode & S_IFMT)) return Differs(where, ": of another kind");
        // Noted before the entry is checked; this does no harm, because CompareWith drops the
        // whole set unless the trees turn out equal.
        walk.Seen.emplace(copyStatus.st_dev, copyStatus.st_ino);
        if (S_ISDIR(copyStatus.st_mode)) {
            // Another file system shows by its device number, a mount from the same one only by
            // the mount attribute. Without this a removal could go on into a tree that is merely
            // mounted inside the copy.
            if (copyStatus.st_dev != walk.CopyDevice || IsMountRootAt(copy, name.c_str())) {
                return Differs(where, ": a mount");
            }
            ScopedDescriptor keptChild(::openat(kept, name.c_str(), DirectoryFlags));
            ScopedDescriptor copyChild(::openat(copy, name.c_str(), DirectoryFlags));
            if (!keptChild.IsValid() || !copyChild.IsValid()) return {TreeComparison::Unreadable, where + ": not opened"};
            TreeCheck inner = CompareDirectories(keptChild.Get(), copyChild.Get(), where + "/", walk);
            if (inner.Outcome != TreeComparison::Equal) return inner;
        } else if (S_ISLNK(copyStatus.st_mode)) {
            if (LinkTextAt(kept, name.c_str()) != LinkTextAt(copy, name.c_str())) return Differs(where, ": another link text");
        } else if (S_ISREG(copyStatus.st_mode)) {
            // A second link would keep the bytes elsewhere, or let them change there.
            if (copyStatus.st_nlink != 1) return Differs(where, ": has another hard link");
            // Spares reading files that can't be equal, and lets SameBytes use one size for both.
            if (keptStatus.st_size != copyStatus.st_size) return Differs(where, ": of another size");
            ScopedDescriptor keptFile(::openat(kept, name.c_str(), FileFlags));
            ScopedDescriptor copyFile(::openat(copy, name.c_str(), FileFlags));
            if (!keptFile.IsValid() || !copyFile.IsValid()) return {TreeComparison::Unreadable, where + ": not opened"};
            struct stat opened {};
            // The name may have been given to another file between the status call and the open.
            // The bytes compared must belong to the very inode noted in the set, since that is the
            // one a removal would take.
            if (::fstat(copyFile.Get(), &opened) != 0 || opened.st_ino != copyStatus.st_ino ||
                opened.st_dev != copyStatus.st_dev) {
                return Differs(where, ": replaced");
            }
            const TreeComparison bytes =
                SameBytes(keptFile.Get(), copyFile.Get(), static_cast<std::uint64_t>(copyStatus.st_size), walk.Buffer);
            if (bytes == TreeComparison::Unreadable) return {bytes, where + ": not read"};
            if (bytes != TreeComparison::Equal) return Differs(where, ": other bytes");
        } else {
            // FIFOs, sockets and devices have no contents to compare, so a tree holding one is
            // never equal.
            return Differs(where, ": a special file");
        }
    }
    return {TreeComparison::Equal, {}};
}

// Also the answer for a top directory that isn't in the set, so RemoveTree without a successful
// comparison before it ends here.
StepFailure AddedSinceCompared(const std::string& entry) {
    return StepFailure{StepFailure::Kind::Exists, entry + ": added since the copy was compared"};
}

// Empties the directory, then removes it, since rmdir takes only empty ones. Entries are
// recognised by device and inode rather than by name, so another file put under a known name is
// refused. A failure stops the work at once, and what was removed before it stays removed.
StepResult RemoveBelow(int directory, const std::string& name, const EntryIdentities& compared) {
    ScopedDescriptor held(::openat(directory, name.c_str(), DirectoryFlags));
    if (!held.IsValid()) return FailureOf(errno, "open " + name);
    std::vector<std::string> names;
    // The names are all read before the first removal, so deleting entries can't disturb the
    // listing.
    if (!NamesIn(held.Get(), names)) return FailureOf(errno, "list " + name);
    for (const std::string& entry : names) {
        struct stat status {};
        if (::fstatat(held.Get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return FailureOf(errno, "examine " + entry);
        }
        // Nothing the comparison did not see is removed with the copy.
        if (compared.count({status.st_dev, status.st_ino}) == 0) return AddedSinceCompared(entry);
        if (S_ISDIR(status.st_mode)) {
            // A result that holds a value is a failure, and is passed up unchanged through all
            // levels.
            if (StepResult failed = RemoveBelow(held.Get(), entry, compared)) return failed;
        } else if (::unlinkat(held.Get(), entry.c_str(), 0) != 0) {
            return FailureOf(errno, "remove " + entry);
        }
    }
    // An entry added after the listing makes this fail with ENOTEMPTY, reported as Exists, and the
    // new entry is kept.
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) return FailureOf(errno, "remove " + name);
    return std::nullopt;
}

}  // namespace

struct HeldDirectory::State {
    ScopedDescriptor Parent;
    std::string Name;
    EntryIdentities Compared;  // the copy and its entries, as the last comparison saw them
};

HeldDirectory::HeldDirectory(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeldDirectory::~HeldDirectory() = default;

std::unique_ptr<HeldDirectory> HeldDirectory::Open(const ActingDirectory& parent, const std::string& name,
                                                   std::string& problem) {
    auto state = std::make_unique<State>();
    state->Name = name;
    while (!state->Name.empty() && state->Name.back() == '/') state->Name.pop_back();
    // With trailing slashes gone, "photos//" has become "photos". What is left must be a single
    // name: "a/b" or ".." would lead out of the held parent.
    if (state->Name.empty() || state->Name == "." || state->Name == ".." ||
        state->Name.find('/') != std::string::npos) {
        problem = "names no directory entry";
        return nullptr;
    }
    // Takes a duplicate of its own, so this object doesn't depend on how long the caller's
    // ActingDirectory lives.
    if (parent.IsHeld()) state->Parent.Reset(::fcntl(parent.Held().directory.Get(), F_DUPFD_CLOEXEC, 0));
    if (!state->Parent.IsValid()) {
        problem = std::string("its directory cannot be held: ") + std::strerror(errno);
        return nullptr;
    }
    // The constructor is private, so std::make_unique can't call it.
    return std::unique_ptr<HeldDirectory>(new HeldDirectory(std::move(state)));
}

const std::string& HeldDirectory::Name() const { return state_->Name; }

TreeCheck HeldDirectory::CompareWith(const ActingDirectory& keptParent, const std::string& keptName,
                                     std::optional<FileIdentity> copyExpected, std::optional<FileIdentity> keptExpected) {
    // Cleared first, so that every early return below leaves nothing that RemoveTree would accept.
    state_->Compared.clear();
    struct stat status {};
    if (::fstatat(state_->Parent.Get(), state_->Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return {TreeComparison::CopyGone, {}};
    }
    if (!S_ISDIR(status.st_mode)) return {TreeComparison::CopyNotADirectory, {}};
    if (IsMountRootAt(state_->Parent.Get(), state_->Name.c_str())) return {TreeComparison::Different, "it is a mount"};
    ScopedDescriptor copy(::openat(state_->Parent.Get(), state_->Name.c_str(), DirectoryFlags));
    // The status just read said directory, so ENOTDIR or ELOOP means that a file or a link has
    // taken the name since.
    if (!copy.IsValid()) return {errno == ENOTDIR || errno == ELOOP ? TreeComparison::CopyNotADirectory : TreeComparison::Unreadable, {}};
    std::string name = keptName;
    while (!name.empty() && name.back() == '/') name.pop_back();
    ScopedDescriptor keptTree(keptParent.IsHeld() && !name.empty()
                                  ? ::openat(keptParent.Held().directory.Get(), name.c_str(), DirectoryFlags)
                                  : -1);
    if (!keptTree.IsValid()) return {TreeComparison::KeptChanged, {}};
    struct stat keptStatus {};
    struct stat copyStatus {};
    // The identities come from the open descriptors, not the names, so they belong to the very
    // directories compared below.
    if (::fstat(keptTree.Get(), &keptStatus) != 0 || ::fstat(copy.Get(), &copyStatus) != 0) {
        return {TreeComparison::Unreadable, {}};
    }
    const auto is = [](const struct stat& found, const FileIdentity& expected) {
        return static_cast<std::uint64_t>(found.st_dev) == expected.Device &&
               static_cast<std::uint64_t>(found.st_ino) == expected.Index;
    };
    if (copyExpected && !is(copyStatus, *copyExpected)) return {TreeComparison::CopyReplaced, {}};
    if (keptExpected && !is(keptStatus, *keptExpected)) return {TreeComparison::KeptChanged, {}};
    // One directory under two names is no copy of itself.
    if (keptStatus.st_dev == copyStatus.st_dev && keptStatus.st_ino == copyStatus.st_ino) {
        return {TreeComparison::Different, "it is the kept directory"};
    }
    TreeWalk walk;
    walk.CopyDevice = copyStatus.st_dev;
    // The top itself belongs in the set: RemoveTree looks it up before it touches anything.
    walk.Seen.emplace(copyStatus.st_dev, copyStatus.st_ino);
    TreeCheck check = CompareDirectories(keptTree.Get(), copy.Get(), "", walk);
    if (check.Outcome == TreeComparison::Equal) state_->Compared = std::move(walk.Seen);
    return check;
}

// False for every identity when no comparison has succeeded, because the set is then empty.
bool HeldDirectory::Holds(const std::vector<FileIdentity>& identities) const {
    return std::any_of(identities.begin(), identities.end(), [&](const FileIdentity& identity) {
        return state_->Compared.count({static_cast<dev_t>(identity.Device), static_cast<ino_t>(identity.Index)}) != 0;
    });
}

// Both names are relative to the held parent. RENAME_NOREPLACE makes the check for an existing
// target and the rename one step, so nothing can appear in between; a name already taken gives
// Kind::Exists. The entry keeps its inode, so an earlier comparison still counts.
StepResult HeldDirectory::Rename(const std::string& newName) {
    if (::renameat2(state_->Parent.Get(), state_->Name.c_str(), state_->Parent.Get(), newName.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return FailureOf(errno, "rename " + state_->Name);
    }
    // Changed only after success, as the later steps find the entry by this name.
    state_->Name = newName;
    return std::nullopt;
}

// A relative target starts from the current directory, not from the held parent. Trailing slashes
// are dropped, so "old/copy/" becomes "old/copy", while "/" stays as it is. Another file system
// gives EXDEV, reported as OtherFileSystem; nothing is copied instead.
StepResult HeldDirectory::MoveTo(const std::string& target) {
    std::string path = target;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (::renameat2(state_->Parent.Get(), state_->Name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        return FailureOf(errno, "move " + state_->Name);
    }
    return std::nullopt;
}

StepResult HeldDirectory::RemoveTree() {
    struct stat status {};
    if (::fstatat(state_->Parent.Get(), state_->Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return FailureOf(errno, "examine " + state_->Name);
    }
    // Checks that the name still leads to the directory that was compared, before anything below
    // it is removed.
    if (state_->Compared.count({status.st_dev, status.st_ino}) == 0) return AddedSinceCompared(state_->Name);
    return RemoveBelow(state_->Parent.Get(), state_->Name, state_->Compared);
}

}  // namespace dupfinder::platform
