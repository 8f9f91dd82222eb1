// The steps of acting on duplicates on POSIX systems (Linux).
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/acting_directory_posix.h"
#include "platform/file_actions.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

namespace {

using posix::ScopedDescriptor;

// Turns single steps on directory entries into Linux system calls and translates errno into the
// failure kinds callers choose by. A directory is first held as a descriptor; later steps name
// entries relative to it, so a path swapped meanwhile does not redirect them. Steps that read
// contents or share blocks go through OpenConfirmed, which checks identity and size on the opened
// file itself, and report Changed when it no longer fits. Two atomics shared with the signal
// handler postpone interruptions while a sequence runs.
StepFailure FailureOf(int error) {
    StepFailure failure;
    failure.Words = std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENOTDIR: failure.Type = StepFailure::Kind::Missing; break;
        case EEXIST:
        // Renaming onto a directory that still has entries may give ENOTEMPTY instead of EEXIST;
        // both mean the name is taken.
        case ENOTEMPTY: failure.Type = StepFailure::Kind::Exists; break;
        // renameat2 answers EINVAL when the file system lacks the requested flag, so it counts as
        // a missing ability here, not as a bad argument.
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP: failure.Type = StepFailure::Kind::NotSupported; break;
        case EXDEV: failure.Type = StepFailure::Kind::OtherFileSystem; break;
        case EMLINK: failure.Type = StepFailure::Kind::TooManyLinks; break;
        default: break;
    }
    return failure;
}

// Reads errno, so the system call has to stand directly in the argument, with no other call in
// between that could overwrite it.
StepResult ResultOf(int returned) {
    if (returned == 0) return std::nullopt;
    return FailureOf(errno);
}

FileIdentity IdentityOfStatus(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

EntryState StateOfStatus(const struct stat& status) {
    EntryState state;
    if (S_ISREG(status.st_mode)) {
        state.Type = EntryType::RegularFile;
    } else if (S_ISDIR(status.st_mode)) {
        state.Type = EntryType::Directory;
    } else if (S_ISLNK(status.st_mode)) {
        state.Type = EntryType::SymbolicLink;
    }
    state.Identity = IdentityOfStatus(status);
    state.Size = static_cast<std::uint64_t>(status.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Widening to 64 bits
    // comes before the multiplication so that it cannot overflow a narrower time type.
    state.ModifiedTime = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.StatusChangedTime = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    state.LinkCount = static_cast<std::uint64_t>(status.st_nlink);
    state.Owner = static_cast<std::uint32_t>(status.st_uid);
    state.Group = static_cast<std::uint32_t>(status.st_gid);
    // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and
    // sticky: 0100644 becomes 0644.
    state.Mode = static_cast<std::uint32_t>(status.st_mode & 07777);
    return state;
}

}  // namespace

ActingDirectory::ActingDirectory() : state_(std::make_unique<State>()) {}
ActingDirectory::~ActingDirectory() = default;
ActingDirectory::ActingDirectory(ActingDirectory&&) noexcept = default;
ActingDirectory& ActingDirectory::operator=(ActingDirectory&&) noexcept = default;
// The pointer is null once the object has been moved from, so it is tested before the descriptor.
bool ActingDirectory::IsHeld() const { return state_ && state_->directory.IsValid(); }

namespace {

// With -1 a call on a relative name fails with EBADF. AT_FDCWD would instead make it act in the
// current directory, on an entry nobody meant.
int DescriptorOf(const ActingDirectory& directory) {
    return directory.IsHeld() ? directory.Held().directory.Get() : -1;
}

// O_PATH gives a mere reference to the directory, enough for the *at calls and fstat, and needs no
// read permission on it. O_DIRECTORY refuses everything else.
constexpr int HeldDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Takes over the descriptor: the caller must have released it and must not close it.
DirectoryReached Holding(int descriptor) {
    DirectoryReached reached;
    reached.Directory.Held().directory.Reset(descriptor);
    return reached;
}

// The directory in the result stays default-made, so IsHeld() is false whenever Failure is set.
DirectoryReached NotReached(StepFailure failure) {
    DirectoryReached reached;
    reached.Failure = std::move(failure);
    return reached;
}

StepFailure ThroughLinkFailure() { return {StepFailure::Kind::ThroughLink, "a directory on its path is a symbolic link"}; }

// Why `name` in `directory` could not be opened as a directory without
// following it: a link is told apart from anything else.
StepFailure WhyNotOpened(int directory, const std::string& name, int error) {
    struct stat status {};
    // O_NOFOLLOW alone would report a link as ELOOP, but together with O_DIRECTORY a link can give
    // ENOTDIR, just as a plain file does. Only a look at the entry itself tells the two apart.
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ThroughLinkFailure();
    }
    return FailureOf(error);
}

// Empty parts and "." are dropped, so "a//b/./c/" gives a, b, c, and "", "." and "/" give nothing.
// ".." is kept, because whether it may be used is the caller's decision.
std::vector<std::string> ComponentsOf(const std::string& below) {
    std::vector<std::string> components;
    std::size_t position = 0;
    while (position < below.size()) {
        std::size_t end = below.find('/', position);
        if (end == std::string::npos) end = below.size();
        std::string component = below.substr(position, end - position);
        if (!component.empty() && component != ".") components.push_back(std::move(component));
        position = end + 1;
    }
    return components;
}

// One component at a time, none of them followed, for a system without
// openat2 (or a path too long for one call); `make` makes the missing ones.
DirectoryReached ReachByComponents(const ActingDirectory& anchor, const std::string& below, bool beneath, bool make) {
    // Starts from a duplicate, so the anchor keeps its own descriptor and an empty `below` still
    // yields one that can be owned separately.
    ScopedDescriptor current(::fcntl(DescriptorOf(anchor), F_DUPFD_CLOEXEC, 0));
    if (!current.IsValid()) return NotReached(FailureOf(errno));
    for (const std::string& component : ComponentsOf(below)) {
        // Any ".." is refused, even in "a/../b", which would stay below the anchor. EXDEV is also
        // what the kernel answers when RESOLVE_BENEATH is violated, so both ways report the same
        // kind.
        if (beneath && component == "..") return NotReached(FailureOf(EXDEV));
        // EEXIST is no failure: the directory may have been there or just been made by another
        // process. If the name belongs to something else, the openat that follows finds out. The
        // umask reduces 0777.
        if (make && ::mkdirat(current.Get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
            return NotReached(FailureOf(errno));
        }
        // Each component is opened from the descriptor of the one before. O_NOFOLLOW guards only
        // the last part of a path, so handing over one component at a time makes it cover them
        // all.
        ScopedDescriptor next(::openat(current.Get(), component.c_str(), HeldDirectoryFlags | O_NOFOLLOW));
        if (!next.IsValid()) return NotReached(WhyNotOpened(current.Get(), component, errno));
        current = std::move(next);
    }
    return Holding(current.Release());
}

// Opens a regular file without following a link and confirms it is the file
// of that identity and size; an empty owner otherwise (`changed` tells a
// different file from one that could not be opened).
ScopedDescriptor OpenConfirmed(EntryIn entry, const FileIdentity& identity, std::uint64_t size, int flags,
                               bool& changed, std::string& problem) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has taken the file's place, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    ScopedDescriptor file(::openat(DescriptorOf(entry.Directory), entry.Name.c_str(),
                                   flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsValid()) {
        // A link or anything else in the file's place, or nothing there.
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO || errno == EISDIR) {
            changed = true;
        } else {
            problem = std::strerror(errno);
        }
        return {};
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        problem = std::strerror(errno);
        return {};
    }
    // The checks use the open descriptor, not the name, so the file confirmed is the very one read
    // afterwards, whatever happens to the name.
    if (!S_ISREG(status.st_mode) || !(IdentityOfStatus(status) == identity) ||
        static_cast<std::uint64_t>(status.st_size) != size) {
        changed = true;
        return {};
    }
    return file;
}

// Reads up to `length` bytes; fewer only at the end or on an error (then -1).
ssize_t ReadFully(int file, unsigned char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(file, buffer + total, length - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(total);
}

// ---------------------------------------------------------------- interruptions
// Lock-free, so that the handler may touch them. The handler first records
// the signal, then looks at the count; a sequence first counts itself, then
// looks for a signal. Whatever the interleaving, either the handler sees the
// sequence and leaves the ending to the last one out, or the sequence sees
// the signal and never starts.
std::atomic<int> deferringCount{0};
// 0 means none, as no signal has that number. Nothing sets it back, so after the first signal no
// further sequence starts; of several signals the latest is kept.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int DeferredSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Restoring the default action and raising the signal again lets the parent process see an end by
// that signal, not an ordinary exit. Inside the handler the raised signal stays blocked until the
// handler returns.
void EndAsSignalled(int signalNumber) {
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Store before load, with the atomics' default sequentially consistent order. With a weaker order
// the handler and a starting sequence could each miss what the other wrote.
extern "C" void DeferOrEnd(int signalNumber) {
    pendingSignal.store(signalNumber);
    if (deferringCount.load() == 0) EndAsSignalled(signalNumber);
}

void InstallDeferringHandlers() {
    for (const int signalNumber : DeferredSignals) {
        struct sigaction previous {};
        // An ignored signal stays ignored, as SIGHUP is under nohup; installing a handler would
        // make the process end on it after all.
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        if (previous.sa_handler == DeferOrEnd) continue;
        struct sigaction action {};
        // No SA_RESTART is set, so a blocking call may return with EINTR when a signal is
        // deferred; ReadFully repeats its read for that reason.
        action.sa_handler = DeferOrEnd;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

std::optional<EntryState> StateOfEntry(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return StateOfStatus(status);
}

DirectoryReached HoldAnchor(const std::string& path) {
    // open() fails on an empty path, hence the ".". There is no O_NOFOLLOW here, so links in the
    // anchor's own path are followed.
    const int descriptor = ::open(path.empty() ? "." : path.c_str(), HeldDirectoryFlags);
    if (descriptor < 0) return NotReached(FailureOf(errno));
    return Holding(descriptor);
}

// Lets the kernel resolve the whole path in one openat2 call where it can, and otherwise walks it
// component by component.
DirectoryReached ReachDirectory(const ActingDirectory& anchor, const std::string& below, bool beneath) {
    if (!anchor.IsHeld()) return NotReached(FailureOf(EBADF));
    const std::vector<std::string> components = ComponentsOf(below);
    // openat2 refuses an empty path, while the walk over no components simply returns a duplicate
    // of the anchor.
    if (components.empty()) return ReachByComponents(anchor, below, beneath, false);
    // PATH_MAX counts the closing null byte, so a text of exactly that length is already too long
    // for one call.
    if (below.size() < PATH_MAX) {
        open_how how {};
        how.flags = HeldDirectoryFlags;
        // RESOLVE_NO_SYMLINKS covers every component, unlike O_NOFOLLOW, which looks only at the
        // last.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
        // A rename elsewhere on the system may make the kernel ask for another try.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const long descriptor = ::syscall(SYS_openat2, DescriptorOf(anchor), below.c_str(), &how, sizeof how);
            if (descriptor >= 0) return Holding(static_cast<int>(descriptor));
            const int error = errno;
            // After four such answers the loop runs out and the walk by components takes over, so
            // this error never reaches the caller.
            if (error == EAGAIN) continue;
            // A sandbox's system call filter may answer EPERM for a call it does not let through,
            // and E2BIG means the kernel does not know a field that is set in `how`. The walk
            // needs neither.
            if (error == ENOSYS || error == EPERM || error == E2BIG) break;  // no openat2 here
            if (error == ELOOP) return NotReached(ThroughLinkFailure());
            return NotReached(FailureOf(error));
        }
    }
    return ReachByComponents(anchor, below, beneath, false);
}

DirectoryReached MakeDirectoriesBelow(const ActingDirectory& anchor, const std::string& below) {
    if (!anchor.IsHeld()) return NotReached(FailureOf(EBADF));
    // openat2 with these flags makes nothing, so this always walks, and it never climbs above the
    // anchor.
    return ReachByComponents(anchor, below, true, true);
}

std::optional<FileIdentity> IdentityOfDirectory(const ActingDirectory& directory) {
    struct stat status {};
    // fstat works on an O_PATH descriptor; for a directory not held the descriptor is -1 and the
    // result is none.
    if (::fstat(DescriptorOf(directory), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}

std::optional<std::string> PathOfDirectory(const ActingDirectory& directory) {
    const std::optional<FileIdentity> identity = IdentityOfDirectory(directory);
    if (!identity) return std::nullopt;
    const std::string link = "/proc/self/fd/" + std::to_string(DescriptorOf(directory));
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
    // readlink cuts a long text without saying so, so a completely filled buffer counts as cut. A
    // text without a leading slash is no absolute path, as when the directory lies outside the
    // process's root.
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size() || text[0] != '/') return std::nullopt;
    std::string path(text.data(), static_cast<std::size_t>(length));
    // The text must lead to the directory held, or it says nothing of it.
    struct stat status {};
    // For a removed directory the kernel appends " (deleted)" to the text, and a rename may come
    // right after the reading. Comparing identities catches both.
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !(IdentityOfStatus(status) == *identity)) {
        return std::nullopt;
    }
    // The root is already "/", and a second slash would spoil it as a prefix.
    if (path.back() != '/') path += '/';
    return path;
}

std::optional<EntryState> StateOfEntryIn(const ActingDirectory& directory, const std::string& name) {
    struct stat status {};
    if (::fstatat(DescriptorOf(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return StateOfStatus(status);
}

Comparison CompareFileBytes(EntryIn first, const FileIdentity& firstIdentity, EntryIn second,
                            const FileIdentity& secondIdentity, std::uint64_t size, unsigned char* buffer,
                            std::size_t half, std::string& problem) {
    bool changed = false;
    const ScopedDescriptor one = OpenConfirmed(first, firstIdentity, size, O_RDONLY, changed, problem);
    if (!one.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    const ScopedDescriptor other = OpenConfirmed(second, secondIdentity, size, O_RDONLY, changed, problem);
    if (!other.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    ::posix_fadvise(one.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(other.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    unsigned char* const left = buffer;
    unsigned char* const right = buffer + half;
    std::uint64_t compared = 0;
    // `half` must be above 0, or the loop would not end. With size 10 and half 4 the reads give 4,
    // 4 and 2, and the short one ends it. With size 8 they give 4, 4 and 0, so an exact multiple
    // costs one more read, which also shows whether the files have grown.
    for (;;) {
        const ssize_t leftRead = ReadFully(one.Get(), left, half);
        const ssize_t rightRead = ReadFully(other.Get(), right, half);
        if (leftRead < 0 || rightRead < 0) {
            problem = std::strerror(errno);
            return Comparison::Unreadable;
        }
        // A file that grew or shrank since it was opened has changed.
        if (leftRead != rightRead) return Comparison::Changed;
        if (std::memcmp(left, right, static_cast<std::size_t>(leftRead)) != 0) return Comparison::Different;
        compared += static_cast<std::uint64_t>(leftRead);
        if (static_cast<std::size_t>(leftRead) < half) break;
    }
    // Two files that grew by the same bytes still match each other, but the total then exceeds
    // `size`.
    return compared == size ? Comparison::Equal : Comparison::Changed;
}

Comparison CompareFileWithBytes(EntryIn entry, const FileIdentity& identity, std::string_view bytes,
                                unsigned char* scratch, std::size_t length, std::string& problem) {
    bool changed = false;
    // The expected size is that of `bytes`, so a file of another length ends as Changed, not
    // Different.
    const ScopedDescriptor file = OpenConfirmed(entry, identity, bytes.size(), O_RDONLY, changed, problem);
    if (!file.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    std::size_t compared = 0;
    for (;;) {
        const std::size_t asked = length;
        const auto got = ReadFully(file.Get(), scratch, asked);
        if (got < 0) {
            problem = std::strerror(errno);
            return Comparison::Unreadable;
        }
        const auto count = static_cast<std::size_t>(got);
        // `compared` never exceeds bytes.size(), so the subtraction cannot wrap. The check must
        // precede memcmp: with 10 bytes and length 4 the third round has 2 left, and a grown file
        // delivering 4 would make memcmp read past the end.
        if (count > bytes.size() - compared) return Comparison::Changed;
        if (std::memcmp(scratch, bytes.data() + compared, count) != 0) return Comparison::Different;
        compared += count;
        if (count < asked) break;
    }
    return compared == bytes.size() ? Comparison::Equal : Comparison::Changed;
}

// Pieces are handed on before the outcome is known, so whatever the caller built from them counts
// only if the result is Equal.
Comparison ReadWholeFile(EntryIn entry, const FileIdentity& identity, std::uint64_t size,
                         std::optional<std::int64_t> modifiedTime, unsigned char* scratch, std::size_t length,
                         const std::function<void(const unsigned char*, std::size_t)>& piece, std::string& problem) {
    bool changed = false;
    const ScopedDescriptor file = OpenConfirmed(entry, identity, size, O_RDONLY, changed, problem);
    if (!file.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    // The same time before and after the reading: no write came between.
    const auto sameTime = [&]() {
        struct stat status {};
        if (::fstat(file.Get(), &status) != 0) return false;
        return static_cast<std::uint64_t>(status.st_size) == size &&
               (!modifiedTime || StateOfStatus(status).ModifiedTime == *modifiedTime);
    };
    if (!sameTime()) return Comparison::Changed;
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t read = 0;
    for (;;) {
        const ssize_t got = ReadFully(file.Get(), scratch, length);
        if (got < 0) {
            problem = std::strerror(errno);
            return Comparison::Unreadable;
        }
        const auto count = static_cast<std::size_t>(got);
        if (count > size - read) return Comparison::Changed;
        // `count` can be 0: an empty file, or one whose size is a multiple of `length`, ends with
        // an empty piece.
        piece(scratch, count);
        read += count;
        if (count < length) break;
    }
    // The time is looked at again only after the last read, so a write during the reading that
    // kept the size still shows in it.
    return read == size && sameTime() ? Comparison::Equal : Comparison::Changed;
}

StepResult MakeHardLink(EntryIn existing, EntryIn newName) {
    // Flag 0 leaves a symbolic link unfollowed: the link itself would get the new name, not the
    // file it leads to.
    return ResultOf(::linkat(DescriptorOf(existing.Directory), existing.Name.c_str(), DescriptorOf(newName.Directory),
                             newName.Name.c_str(), 0));
}

StepResult MakeSymbolicLink(const std::string& target, EntryIn newName) {
    // `target` is stored as text and need not exist; a relative one is later resolved from the
    // directory holding the link.
    return ResultOf(::symlinkat(target.c_str(), DescriptorOf(newName.Directory), newName.Name.c_str()));
}

StepResult ExchangeEntries(const ActingDirectory& directory, const std::string& first, const std::string& second) {
    const int held = DescriptorOf(directory);
    // Both names must exist, otherwise the failure is Missing.
    return ResultOf(::renameat2(held, first.c_str(), held, second.c_str(), RENAME_EXCHANGE));
}

StepResult RenameReplacing(const ActingDirectory& directory, const std::string& from, const std::string& to) {
    const int held = DescriptorOf(directory);
    // If both names are already hard links to one file, rename succeeds without doing anything,
    // and `from` is still there afterwards.
    return ResultOf(::renameat(held, from.c_str(), held, to.c_str()));
}

StepResult RenameNoReplace(EntryIn from, EntryIn to) {
    const int fromDirectory = DescriptorOf(from.Directory);
    const int toDirectory = DescriptorOf(to.Directory);
    if (::renameat2(fromDirectory, from.Name.c_str(), toDirectory, to.Name.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    // Only these two errors mean the flag is unavailable. Others, EEXIST among them, are real
    // answers and must not lead to the second way.
    if (errno != EINVAL && errno != ENOSYS) return FailureOf(errno);
    // A file system without RENAME_NOREPLACE: a new name, then the old one
    // gone, which never replaces anything either.
    if (::linkat(fromDirectory, from.Name.c_str(), toDirectory, to.Name.c_str(), 0) != 0) return FailureOf(errno);
    // Between the two calls the file has both names. If the old one cannot be removed, the new one
    // is taken back, so a failed rename leaves the entry where it was.
    if (::unlinkat(fromDirectory, from.Name.c_str(), 0) != 0) {
        // Kept before the cleanup, because the next unlinkat may overwrite errno.
        const StepFailure failure = FailureOf(errno);
        ::unlinkat(toDirectory, to.Name.c_str(), 0);
        return failure;
    }
    return std::nullopt;
}

StepResult RemoveEntry(EntryIn entry) {
    // Without AT_REMOVEDIR the kernel refuses a directory, even an empty one.
    return ResultOf(::unlinkat(DescriptorOf(entry.Directory), entry.Name.c_str(), 0));
}

StepResult MakeDirectories(const std::string& path) {
    std::string partial;
    std::size_t position = 0;
    while (position <= path.size()) {
        std::size_t next = path.find('/', position);
        if (next == std::string::npos) next = path.size();
        // Each round takes a longer prefix: "a/b/c" gives "a", "a/b", "a/b/c". A leading slash
        // gives an empty prefix, which is skipped, and so an empty path succeeds without making
        // anything.
        partial = path.substr(0, next);
        position = next + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return FailureOf(errno);
        struct stat status {};
        // mkdir says EEXIST for a file as well, so the type is checked here. stat follows links,
        // so a link to a directory is accepted as part of the path.
        if (::stat(partial.c_str(), &status) != 0) return FailureOf(errno);
        if (!S_ISDIR(status.st_mode)) return FailureOf(ENOTDIR);
    }
    return std::nullopt;
}

SharingResult ShareFileBlocks(EntryIn kept, const FileIdentity& keptIdentity, EntryIn copy,
                              const FileIdentity& copyIdentity, std::uint64_t size) {
    SharingResult result;
    bool changed = false;
    std::string problem;
    const ScopedDescriptor source = OpenConfirmed(kept, keptIdentity, size, O_RDONLY, changed, problem);
    if (!source.IsValid()) {
        // When the file has changed, Failure stays empty and Outcome keeps its initial value,
        // Changed.
        if (!changed) result.Failure = StepFailure{StepFailure::Kind::Other, problem};
        return result;
    }
    // The kernel takes a destination opened for reading from its owner or an
    // administrator, and one opened for writing from anyone who may write it;
    // neither truncates it nor changes its times.
    ScopedDescriptor destination = OpenConfirmed(copy, copyIdentity, size, O_RDONLY, changed, problem);
    if (!destination.IsValid()) {
        if (!changed) result.Failure = StepFailure{StepFailure::Kind::Other, problem};
        return result;
    }
    // One range a call: Btrfs takes at most 16 MiB of it at a time.
    constexpr std::uint64_t LargestRange = 16u << 20;
    // file_dedupe_range ends in an array without a length of its own, so room for its one
    // destination is added behind it.
    auto range = std::make_unique<unsigned char[]>(sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
    auto* request = reinterpret_cast<file_dedupe_range*>(range.get());
    bool reopenedForWriting = false;
    std::uint64_t offset = 0;
    while (offset < size) {
        // The kernel writes its results into the same block, so it is cleared before each request.
        std::memset(range.get(), 0, sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
        request->src_offset = offset;
        // 40 MiB are asked for as 16, 16 and 8 MiB if each request is carried out in full.
        request->src_length = std::min(LargestRange, size - offset);
        request->dest_count = 1;
        request->info[0].dest_fd = destination.Get();
        request->info[0].dest_offset = offset;
        if (::ioctl(source.Get(), FIDEDUPERANGE, request) != 0) {
            const int error = errno;
            if ((error == EPERM || error == EBADF) && !reopenedForWriting) {
                reopenedForWriting = true;
                destination = OpenConfirmed(copy, copyIdentity, size, O_WRONLY, changed, problem);
                if (!destination.IsValid()) {
                    if (!changed) result.Failure = StepFailure{StepFailure::Kind::Other, problem};
                    return result;
                }
                continue;
            }
            // ENOTTY means the file system does not know this request; as EOPNOTSUPP it becomes
            // NotSupported instead of Other.
            result.Failure = FailureOf(error == ENOTTY ? EOPNOTSUPP : error);
            return result;
        }
        // A successful ioctl says only that the request was handled; how the destination fared
        // stands in its own status.
        const file_dedupe_range_info& info = request->info[0];
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS) {
            // Ranges shared in earlier rounds stay shared, which alters no content, as their bytes
            // were equal.
            result.Outcome = Sharing::Different;
            return result;
        }
        if (info.status < 0) {
            // A negative status is an errno with its sign turned.
            result.Failure = FailureOf(-info.status);
            return result;
        }
        // Without progress the offset would stay the same and the loop would never end.
        if (info.bytes_deduped == 0) {
            result.Failure = FailureOf(EOPNOTSUPP);
            return result;
        }
        // Advances by what was really shared, which may be less than asked: if 4 of 16 MiB were
        // done, the next request starts at 4 MiB.
        offset += info.bytes_deduped;
    }
    // Reached at once for empty files, which have no blocks to share.
    result.Outcome = Sharing::Shared;
    return result;
}

bool SystemHasBlockSharing() { return true; }
bool SystemHasSymbolicLinks() { return true; }

std::optional<std::string> ResolvedDirectory(const std::string& path) {
    // Given null, realpath allocates the result itself, so it has to be freed here once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    struct stat status {};
    if (::stat(text.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    if (text.back() != '/') text += '/';
    return text;
}

std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(::getpid()); }

InterruptionsDeferred::InterruptionsDeferred() {
    // Once: the handlers only look at the count.
    static const bool installed = (InstallDeferringHandlers(), true);
    static_cast<void>(installed);
    // Counting comes before the look at pendingSignal. The other way round, a signal arriving in
    // between would find a count of 0 and end the process while this sequence starts.
    deferringCount.fetch_add(1);
    if (pendingSignal.load() == 0) return;
    // An interruption has come: no new sequence starts. The last one out
    // ends the process; the others wait for it.
    const int signalNumber = pendingSignal.load();
    // fetch_sub returns the count before the subtraction, so 1 means no other sequence is running.
    // If A runs while B arrives after the signal, B gets 2 and waits, and A's destructor gets 1
    // and ends the process. The thread must hold no other one, since only holders on other threads
    // can end this wait.
    if (deferringCount.fetch_sub(1) == 1) EndAsSignalled(signalNumber);
    // pause() returns after every handled signal, hence the loop.
    for (;;) ::pause();
}

InterruptionsDeferred::~InterruptionsDeferred() {
    // A signal that came while the count was above 0 was only recorded by the handler; here it
    // takes effect, once the last sequence is complete.
    if (deferringCount.fetch_sub(1) == 1) {
        const int signalNumber = pendingSignal.load();
        if (signalNumber != 0) EndAsSignalled(signalNumber);
    }
}

}  // namespace dupfinder::platform
