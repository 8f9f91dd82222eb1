// A directory of the user's own, and the file system types whose status a
// kept hash may be trusted by, on POSIX systems.
#include "platform/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

namespace {

using posix::ScopedDescriptor;

#ifdef O_PATH
// With O_PATH the walk needs only search permission on the directories above, not read permission;
// the descriptor still serves fstat and the *at calls.
constexpr int HeldFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Here each directory on the way must also be readable by the user.
constexpr int HeldFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
constexpr mode_t PrivateDirectoryMode = 0700;
constexpr mode_t PrivateFileMode = 0600;
constexpr mode_t WrittenByOthers = S_IWGRP | S_IWOTH;

// A string_view need not end in a NUL, which the system calls need. The temporary lives to the end
// of the full expression, so c_str() on it holds for the call it is passed to.
std::string NameOf(std::string_view name) { return std::string(name); }

}  // namespace

// The held descriptor and the reason there is none. The methods that take a name work relative to
// `directory`, so they keep to the directory that was checked even when `path` later leads
// elsewhere.
struct PrivateDirectory::State {
    std::string path;
    ScopedDescriptor directory;
    PlaceProblem problem = PlaceProblem::None;
    std::string where;
    std::string detail;

    // The directory `path` leads to without links, made where missing when
    // `make`; sets the problem when there is one.
    ScopedDescriptor Walk(bool make) {
        const bool absolute = !path.empty() && path.front() == '/';
        // A relative path starts at the working directory, and `reached` then stays empty so that
        // reported places are relative too.
        ScopedDescriptor current(::open(absolute ? "/" : ".", HeldFlags));
        std::string reached = absolute ? "/" : "";
        if (!current.IsValid()) return Fail(reached.empty() ? "." : reached);
        std::size_t at = 0;
        while (at < path.size()) {
            // "/a//b" gives "", "a", "" and "b"; the empty ones are skipped below. The last name
            // has no slash after it, so npos is cut to the path's size.
            const std::size_t end = std::min(path.find('/', at), path.size());
            const std::string name = path.substr(at, end - at);
            at = end + 1;
            if (name.empty() || name == ".") continue;
            const std::string next = reached.empty() || reached.back() == '/' ? reached + name : reached + "/" + name;
            // O_NOFOLLOW covers only the last name of a path, so names are opened one at a time to
            // have it apply to each.
            ScopedDescriptor opened(::openat(current.Get(), name.c_str(), HeldFlags));
            if (!opened.IsValid() && errno == ENOENT && make) {
                struct stat parent {};
                if (::fstat(current.Get(), &parent) != 0) return Fail(reached);
                // For a missing "c" in "/a/b", "/a/b" itself must belong to the effective user;
                // otherwise nothing is made and "/a/b" is the place reported.
                if (parent.st_uid != ::geteuid()) return Refuse(PlaceProblem::InAnotherUsers, reached);
                // EEXIST means another process made the name in between. The open below uses the
                // same flags, so a link or a file put there is still refused.
                if (::mkdirat(current.Get(), name.c_str(), PrivateDirectoryMode) != 0 && errno != EEXIST) {
                    return Fail(next);
                }
                opened.Reset(::openat(current.Get(), name.c_str(), HeldFlags));
            }
            if (!opened.IsValid()) {
                const int error = errno;
                struct stat status {};
                // A link can give either error, depending on the open flags, so the entry itself
                // is asked whether it is a link or some other non-directory.
                if ((error == ELOOP || error == ENOTDIR) &&
                    ::fstatat(current.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                    return Refuse(S_ISLNK(status.st_mode) ? PlaceProblem::SymbolicLink : PlaceProblem::NotADirectory,
                                  next);
                }
                // fstatat may have changed errno, and Fail takes its text from there.
                errno = error;
                return Fail(next);
            }
            // The move closes the directory before it, so the walk holds no more than the last one
            // reached and the one being opened.
            current = std::move(opened);
            reached = next;
        }
        return current;
    }

    // Returns an empty descriptor so that Walk can record the problem and end in one statement;
    // the constructor uses only the record.
    ScopedDescriptor Refuse(PlaceProblem why, const std::string& place) {
        problem = why;
        where = place;
        return ScopedDescriptor();
    }

    // Must run before any other call that could change errno.
    ScopedDescriptor Fail(const std::string& place) {
        detail = std::strerror(errno);
        return Refuse(PlaceProblem::Failed, place);
    }
};

PrivateDirectory::PrivateDirectory(const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.path = path;
    // Kept in a local until the checks below pass, so that after any problem the state holds no
    // directory. They ask the descriptor, not the path, and so judge the very directory that will
    // be held.
    ScopedDescriptor directory = state.Walk(true);
    if (!directory.IsValid()) return;
    struct stat status {};
    if (::fstat(directory.Get(), &status) != 0) {
        state.Fail(path);
        return;
    }
    if (status.st_uid != ::geteuid()) {
        state.Refuse(PlaceProblem::OtherOwner, path);
        return;
    }
    // Mode 0775 leaves 0020 here and is refused; 0755 leaves 0 and passes.
    if ((status.st_mode & WrittenByOthers) != 0) {
        state.Refuse(PlaceProblem::WritableByOthers, path);
        return;
    }
    state.directory = std::move(directory);
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it.
PrivateDirectory::~PrivateDirectory() = default;
PrivateDirectory::PrivateDirectory(PrivateDirectory&&) noexcept = default;
PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&&) noexcept = default;

// A moved-from object has no state, so these must not be called on one.
PlaceProblem PrivateDirectory::Problem() const { return state_->problem; }
const std::string& PrivateDirectory::Where() const { return state_->where; }
const std::string& PrivateDirectory::Detail() const { return state_->detail; }

// Walks the path afresh and compares device and inode with the held directory. The open descriptor
// keeps that inode number from being reused, so a directory deleted and made again under the same
// path is told apart.
bool PrivateDirectory::StillThere() const {
    if (!state_->directory.IsValid()) return false;
    // A state of its own, so that a failed walk leaves the recorded problem as it was; with `make`
    // false nothing is created.
    State again;
    again.path = state_->path;
    const ScopedDescriptor now = again.Walk(false);
    struct stat held {};
    struct stat found {};
    return now.IsValid() && ::fstat(state_->directory.Get(), &held) == 0 && ::fstat(now.Get(), &found) == 0 &&
           held.st_dev == found.st_dev && held.st_ino == found.st_ino;
}

// The first check that fails decides the answer: a link is reported as such whoever owns it, and a
// file of another user as OtherOwner even when others may write it.
OwnFileState PrivateDirectory::StateOf(std::string_view name) const {
    struct stat status {};
    if (::fstatat(state_->directory.Get(), NameOf(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? OwnFileState::Missing : OwnFileState::Failed;
    }
    if (S_ISLNK(status.st_mode)) return OwnFileState::SymbolicLink;
    if (!S_ISREG(status.st_mode)) return OwnFileState::NotAFile;
    if (status.st_uid != ::geteuid()) return OwnFileState::OtherOwner;
    if ((status.st_mode & WrittenByOthers) != 0) return OwnFileState::WritableByOthers;
    return OwnFileState::Own;
}

// Identifies the entry itself, so a link gives its own inode and not its target's. Any failure
// gives nothing, not only a missing name.
std::optional<FileIdentity> PrivateDirectory::IdentityOf(std::string_view name) const {
    struct stat status {};
    if (::fstatat(state_->directory.Get(), NameOf(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// O_EXCL makes this fail when the name exists in any form, even as a dangling link. The descriptor
// closes on return, leaving an empty file.
bool PrivateDirectory::CreateFile(std::string_view name) const {
    const ScopedDescriptor file(::openat(state_->directory.Get(), NameOf(name).c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                         PrivateFileMode));
    return file.IsValid();
}

// Both names are in the held directory; an existing file called `to` is replaced in one step.
bool PrivateDirectory::Rename(std::string_view from, std::string_view to) const {
    const int directory = state_->directory.Get();
    return ::renameat(directory, NameOf(from).c_str(), directory, NameOf(to).c_str()) == 0;
}

// The flag 0 leaves directories alone: for one this returns false, as for a missing name.
bool PrivateDirectory::Remove(std::string_view name) const {
    return ::unlinkat(state_->directory.Get(), NameOf(name).c_str(), 0) == 0;
}

// May give fewer than `length` bytes when the file is shorter. An empty result stands for an empty
// file and for a failure alike.
std::string PrivateDirectory::FirstBytes(std::string_view name, std::size_t length) const {
    const ScopedDescriptor file(
        ::openat(state_->directory.Get(), NameOf(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    std::string bytes(length, '\0');
    struct stat status {};
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const ssize_t read = ::pread(file.Get(), bytes.data(), length, 0);
    // A failed read gives -1, which must not reach resize as a huge size.
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

// Follows links. False also when the path cannot be examined, so it does not prove that the path
// is the user's own.
bool BelongsToAnotherUser(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_uid != ::geteuid();
}

// ---------------------------------------------------------------- file system types

namespace {

struct KnownType {
    std::uint64_t Magic;
    const char* Name;
    bool Trusted;
};

// The types statfs names. Trusted: those that keep a status-change time of
// their own and inode numbers that stay with their file. The others are
// named so that the user is told what they are on: FAT and exFAT have no
// status-change time and number files by their place on the volume, and
// network and FUSE file systems keep whatever the far side gives.
constexpr std::array<KnownType, 24> KnownTypes = {{
    {0xEF53, "ext2/ext3/ext4", true},
    {0x58465342, "xfs", true},
    {0x9123683E, "btrfs", true},
    {0x01021994, "tmpfs", true},
    {0x858458F6, "ramfs", true},
    {0xF2F52010, "f2fs", true},
    {0x2FC12FC1, "zfs", true},
    {0xCA451A4E, "bcachefs", true},
    {0x3153464A, "jfs", true},
    {0x52654973, "reiserfs", true},
    {0x3434, "nilfs2", true},
    {0x4D44, "vfat", false},
    {0x2011BAB0, "exfat", false},
    {0x5346544E, "ntfs", false},
    {0x7366746E, "ntfs3", false},
    {0x65735546, "fuse", false},
    {0x6969, "nfs", false},
    {0xFF534D42, "cifs", false},
    {0xFE534D42, "smb2", false},
    {0x794C7630, "overlay", false},
    {0x9660, "iso9660", false},
    {0x15013346, "udf", false},
    {0x4244, "hfs", false},
    {0x482B, "hfsplus", false},
}};

FileSystemType TypeOfStatus(const struct statfs& status) {
    // f_type may be a signed 32-bit number. Widened directly, 0x9123683E would become
    // 0xFFFFFFFF9123683E and miss its entry; going through 32 bits first avoids that.
    const auto magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(status.f_type));
    for (const KnownType& known : KnownTypes) {
        if (known.Magic == magic) return FileSystemType{known.Name, known.Trusted};
    }
    char name[32];
    // An unlisted type is named by its number, such as "type 0x1234", and is never trusted. At
    // most 8 digits follow the 7 characters before them, so the buffer suffices.
    std::snprintf(name, sizeof name, "type 0x%llx", static_cast<unsigned long long>(magic));
    return FileSystemType{name, false};
}

}  // namespace

std::optional<FileSystemType> FileSystemTypeOf(const std::string& path) {
    struct statfs status {};
    if (::statfs(path.c_str(), &status) != 0) return std::nullopt;
    return TypeOfStatus(status);
}

// Gives the type only while `path` is still on `device`. Both questions go to one descriptor, so
// the type belongs to the same file whose device was compared. A link is not followed, unlike in
// FileSystemTypeOf.
std::optional<FileSystemType> FileSystemTypeOfDevice(const std::string& path, std::uint64_t device) {
    const ScopedDescriptor file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat identity {};
    struct statfs status {};
    if (!file.IsValid() || ::fstat(file.Get(), &identity) != 0 ||
        static_cast<std::uint64_t>(identity.st_dev) != device || ::fstatfs(file.Get(), &status) != 0) {
        return std::nullopt;
    }
    return TypeOfStatus(status);
}

}  // namespace dupfinder::platform
