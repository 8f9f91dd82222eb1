// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <wctype.h>
#include <locale.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "platform/path_text.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform {

bool IsOnRotationalDisk(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return false;
    // The device's queue, or for a partition the queue of the disk it is on.
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const posix::ScopedDescriptor file(::open((device + queue).c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsValid()) continue;
        char flag = '0';
        return ::read(file.Get(), &flag, 1) == 1 && flag == '1';
    }
    return false;
}

std::optional<unsigned> DeviceQueueDepth(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return std::nullopt;
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    const auto numberIn = [](const std::string& path) -> std::optional<unsigned> {
        const posix::ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsValid()) return std::nullopt;
        char text[32] = {};
        const ssize_t got = ::read(file.Get(), text, sizeof text - 1);
        if (got <= 0) return std::nullopt;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (end == text || value == 0 || value > 1u << 20) return std::nullopt;
        return static_cast<unsigned>(value);
    };
    // The disk itself, or for a partition the disk it is on.
    for (const char* disk : {"", "/.."}) {
        const std::optional<unsigned> requests = numberIn(device + disk + "/queue/nr_requests");
        if (!requests) continue;
        // A multi-queue device takes as many requests as its hardware queues
        // have tags together; the scheduler's queue may be deeper than that.
        unsigned tags = 0;
        for (unsigned queue = 0; queue < 1024; ++queue) {
            const std::optional<unsigned> some = numberIn(device + disk + "/mq/" + std::to_string(queue) + "/nr_tags");
            if (!some) break;
            tags += *some;
        }
        return tags != 0 ? std::min(tags, *requests) : *requests;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> BlocksReadByThisThread() {
#ifdef RUSAGE_THREAD
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(usage.ru_inblock);
#else
    return std::nullopt;
#endif
}

char32_t UpperCaseLetter(char32_t codePoint) {
    if (codePoint < 0x80) return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - 0x20 : codePoint;
    // The Unicode case mapping, whatever locale the process runs in.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode == static_cast<locale_t>(nullptr)) return codePoint;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(codePoint), unicode));
}

namespace {

using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// ---------------------------------------------------------------- paths of any length

// Directories passed through on the way down a long path; O_PATH needs only
// search permission where the system has it.
#ifdef O_PATH
constexpr int PassedDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int PassedDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Shorter paths go to the system in one call, as given.
bool FitsOneCall(std::string_view path) { return path.size() < PATH_MAX; }

// A path as the system can take it: a name that fits one call, relative to
// a directory. A short path is itself the name, relative to the current
// directory, and costs nothing; a long one is opened piece by piece (each
// shorter than PATH_MAX, split at '/') up to its last piece.
struct ReachedPath {
    ScopedDescriptor directory;  // empty for a short path
    const char* name = nullptr;  // into the caller's path; null when a piece could not be opened (errno says why)

    int At() const { return directory.IsValid() ? directory.Get() : AT_FDCWD; }
};

ReachedPath Reach(const std::string& path) {
    ReachedPath reached;
    std::string_view rest = path;
    while (!FitsOneCall(rest)) {
        const std::size_t separator = rest.substr(0, PATH_MAX - 1).rfind('/');
        if (separator == std::string_view::npos) {
            errno = ENAMETOOLONG;  // one name longer than the system takes
            return reached;
        }
        const std::string piece(rest.substr(0, separator + 1));
        ScopedDescriptor next(::openat(reached.At(), piece.c_str(), PassedDirectoryFlags));
        if (!next.IsValid()) return reached;
        reached.directory = std::move(next);
        rest.remove_prefix(separator + 1);
    }
    reached.name = path.c_str() + (path.size() - rest.size());
    return reached;
}

// lstat for a path of any length.
bool LinkStatusOf(const std::string& path, struct stat& status) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr && ::fstatat(reached.At(), reached.name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int OpenAnyLength(const std::string& path, int flags, mode_t mode = 0) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr ? ::openat(reached.At(), reached.name, flags, mode) : -1;
}

bool RemoveAnyLength(const std::string& path) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr && ::unlinkat(reached.At(), reached.name, 0) == 0;
}

bool RenameAnyLength(const std::string& from, const std::string& to) {
    const ReachedPath source = Reach(from);
    if (source.name == nullptr) return false;
    const ReachedPath destination = Reach(to);
    return destination.name != nullptr &&
           ::renameat(source.At(), source.name, destination.At(), destination.name) == 0;
}

// The text of a symbolic link; none when it is not one or cannot be read.
std::optional<std::string> LinkTextOf(const std::string& path) {
    const ReachedPath reached = Reach(path);
    if (reached.name == nullptr) return std::nullopt;
    std::string text(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(reached.At(), reached.name, text.data(), text.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);  // the text may have been cut: try again with room
    }
}


FileIdentity IdentityOfStatus(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::int64_t NanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileAttributes AttributesOfStatus(const struct stat& status) {
    return {IdentityOfStatus(status), static_cast<std::uint64_t>(status.st_size), NanosecondsOf(status.st_mtim),
            NanosecondsOf(status.st_ctim)};
}

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    return EntryKind::Other;  // links are never followed; FIFOs, sockets, devices are not files
}

DIR* OpenDirectoryStream(const std::string& path) {
    if (FitsOneCall(path)) return ::opendir(path.c_str());
    ScopedDescriptor directory(OpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsValid()) return nullptr;
    DIR* stream = ::fdopendir(directory.Get());
    if (stream != nullptr) directory.Release();  // the stream owns it now
    return stream;
}

}  // namespace

// ---------------------------------------------------------------- directories

struct DirectoryScan::State {
    ScopedDirectory directory;
    std::string pattern;
    bool matchesEverything = false;
    bool failed = false;
    const dirent* entry = nullptr;
    std::optional<struct stat> status;  // fstatat of the current entry, when taken
    bool statusTaken = false;
    bool statusDenied = false;

    const struct stat* Status() {
        if (!statusTaken) {
            statusTaken = true;
            struct stat buffer {};
            if (::fstatat(dirfd(directory.Get()), entry->d_name, &buffer, AT_SYMLINK_NOFOLLOW) == 0) {
                status = buffer;
            } else {
                statusDenied = errno == EACCES;
            }
        }
        return status ? &*status : nullptr;
    }
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    state_->pattern = pattern;
    state_->matchesEverything = pattern == "*" || pattern == "*.*";
    // Opened last, once nothing that may throw is left to do.
    state_->directory.Reset(OpenDirectoryStream(directory));
    state_->failed = !state_->directory.IsValid();
}

DirectoryScan::~DirectoryScan() = default;

bool DirectoryScan::Next() {
    DIR* stream = state_->directory.Get();
    if (stream == nullptr) return false;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) state_->failed = true;  // a failure, not the end
            state_->directory.Close();
            return false;
        }
        if (state_->matchesEverything || WildcardMatch(state_->pattern, entry->d_name)) {
            state_->entry = entry;
            state_->status.reset();
            state_->statusTaken = false;
            state_->statusDenied = false;
            return true;
        }
    }
}

std::string_view DirectoryScan::Name() const { return state_->entry->d_name; }

EntryKind DirectoryScan::Kind() {
    switch (state_->entry->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    const struct stat* status = state_->Status();
    return status != nullptr ? KindOfMode(status->st_mode) : EntryKind::Other;
}

std::optional<std::uint64_t> DirectoryScan::Size() {
    const struct stat* status = state_->Status();
    // The entry may have vanished or changed kind since it was listed.
    if (status == nullptr || !S_ISREG(status->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status->st_size);
}

std::optional<FileIdentity> DirectoryScan::Identity() {
    const struct stat* status = state_->Status();
    if (status == nullptr) return std::nullopt;
    return IdentityOfStatus(*status);
}

std::optional<FileAttributes> DirectoryScan::Attributes() {
    const struct stat* status = state_->Status();
    if (status == nullptr || !S_ISREG(status->st_mode)) return std::nullopt;
    return AttributesOfStatus(*status);
}

bool DirectoryScan::Failed() const { return state_->failed; }
bool DirectoryScan::EntryAccessDenied() const { return state_->statusDenied; }

bool DirectoryScan::MayHaveAnotherPath() {
    const struct stat* status = state_->Status();
    // A file mounted over an entry has another inode than the entry listed.
    return status == nullptr || status->st_nlink > 1 || status->st_ino != state_->entry->d_ino;
}

std::optional<FileIdentity> DirectoryScan::DirectoryIdentity() {
    DIR* stream = state_->directory.Get();
    struct stat status {};
    if (stream == nullptr || ::fstat(dirfd(stream), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}

std::uint32_t DirectoryScan::IndexHint() const {
    return state_->entry != nullptr ? static_cast<std::uint32_t>(state_->entry->d_ino) : 0;
}

// ---------------------------------------------------------------- reading

namespace {

// Directories held so far, counted once each is open, so that a thread
// with a table of its own knows which of them its copy holds.
std::atomic<std::uint64_t> directoriesHeld{0};
thread_local bool tableOfItsOwn = false;
thread_local std::uint64_t heldWhenCopied = 0;

}  // namespace

void UseOwnDescriptorTable() {
    // ThreadSanitizer takes a descriptor number for one object in the whole
    // process; in tables of their own the numbers repeat from thread to
    // thread, which it would report as races. Its builds share the table.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
    if (tableOfItsOwn) return;
    const std::uint64_t held = directoriesHeld.load(std::memory_order_acquire);
    tableOfItsOwn = true;  // once tried, whatever the answer
    if (::unshare(CLONE_FILES) == 0) {
        heldWhenCopied = held;
    } else {
        heldWhenCopied = std::numeric_limits<std::uint64_t>::max();  // still the process's table
    }
#endif
}

struct OpenDirectory::State {
    ScopedDescriptor directory;
    std::uint64_t number = 0;  // its place among the directories held so far

    // Whether the calling thread's table holds it.
    bool Reachable() const { return !tableOfItsOwn || number <= heldWhenCopied; }
};

OpenDirectory::OpenDirectory() : state_(std::make_unique<State>()) {}
OpenDirectory::OpenDirectory(const std::string& path) : state_(std::make_unique<State>()) {
    state_->directory.Reset(OpenAnyLength(path, PassedDirectoryFlags));
    if (state_->directory.IsValid()) state_->number = directoriesHeld.fetch_add(1, std::memory_order_acq_rel) + 1;
}
OpenDirectory::~OpenDirectory() = default;
OpenDirectory::OpenDirectory(OpenDirectory&&) noexcept = default;
OpenDirectory& OpenDirectory::operator=(OpenDirectory&&) noexcept = default;
bool OpenDirectory::IsOpen() const { return state_ && state_->directory.IsValid(); }

std::size_t DirectoriesThatMayBeHeldOpen() {
    static const std::size_t room = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{0};
        if (limit.rlim_cur < limit.rlim_max) {
            struct rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        constexpr rlim_t MostHeld = 1u << 16;
        const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, MostHeld);
        // A quarter stays for the readers, the results and whatever else is open.
        const std::size_t held = static_cast<std::size_t>(usable / 4 * 3);
        // The process's table of descriptors grown to take them all now:
        // grown later, with threads running, each step waits until every
        // processor has passed a quiescent state.
        const ScopedDescriptor any(::open("/", PassedDirectoryFlags));
        if (any.IsValid() && usable > held) {
            const ScopedDescriptor top(::fcntl(any.Get(), F_DUPFD_CLOEXEC, static_cast<int>(usable - 1)));
        }
        return held;
    }();
    return room;
}

struct ReadOnlyFile::State {
    ScopedDescriptor file;
    std::uint64_t size = 0;
    FileIdentity identity;
    FileAttributes attributes;
    std::optional<FileStamp> stamp;
    bool readFailed = false;
};

namespace {

// O_NONBLOCK: a FIFO put in a file's place must not hang the search; it
// changes nothing for a regular file, so it can stay set.
constexpr int ReadingFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// O_NOATIME is refused (EPERM) for files that are not the caller's unless
// it may act for any owner; once refused it is no longer asked for.
std::atomic<bool> accessTimeKept{true};

int OpenForReading(int directory, const char* name) {
#ifdef O_NOATIME
    if (accessTimeKept.load(std::memory_order_relaxed)) {
        const int file = ::openat(directory, name, ReadingFlags | O_NOATIME);
        if (file >= 0 || errno != EPERM) return file;
        accessTimeKept.store(false, std::memory_order_relaxed);
    }
#endif
    return ::openat(directory, name, ReadingFlags);
}

int OpenForReadingAnyLength(const std::string& path) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr ? OpenForReading(reached.At(), reached.name) : -1;
}

// Takes the status of an open file; false when it is not a regular file.
bool TakeStatus(ReadOnlyFile::State& state, int file) {
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    state.size = static_cast<std::uint64_t>(status.st_size);
    state.identity = IdentityOfStatus(status);
    state.attributes = AttributesOfStatus(status);
    state.stamp = FileStamp{state.identity, state.size, state.attributes.ModifiedNanoseconds,
                            state.attributes.ChangedNanoseconds};
    constexpr std::uint64_t LargeFile = 4u << 20;  // read-ahead advice pays only for these
    if (state.size >= LargeFile) ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    ScopedDescriptor file(OpenForReadingAnyLength(path));
    if (!file.IsValid() || !TakeStatus(*state_, file.Get())) return;
    state_->file = std::move(file);
}

ReadOnlyFile::ReadOnlyFile(const OpenDirectory* directory, std::string_view path, FileCheck check)
    : state_(std::make_unique<State>()) {
    ScopedDescriptor file;
    const std::size_t separator = path.rfind('/');
    if (directory != nullptr && directory->IsOpen() && directory->Held().Reachable() &&
        separator != std::string_view::npos) {
        file.Reset(OpenForReading(directory->Held().directory.Get(), std::string(path.substr(separator + 1)).c_str()));
    } else {
        file.Reset(OpenForReadingAnyLength(std::string(path)));
    }
    if (!file.IsValid()) return;
    if (check == FileCheck::Status && !TakeStatus(*state_, file.Get())) return;
    state_->file = std::move(file);
}

ReadOnlyFile::~ReadOnlyFile() = default;

std::optional<FileStamp> ReadOnlyFile::Stamp() const {
    if (!IsOpen()) return std::nullopt;
    return state_->stamp;
}

bool ReadOnlyFile::ReadFailed() const { return state_->readFailed; }

void ReadOnlyFile::AskForContents() const {
    if (IsOpen()) ::posix_fadvise(state_->file.Get(), 0, 0, POSIX_FADV_WILLNEED);
}

std::optional<std::uint64_t> ReadOnlyFile::PhysicalOffset() const {
#if defined(__linux__) && defined(FS_IOC_FIEMAP)
    if (!IsOpen()) return std::nullopt;
    // The query and room for the one extent asked for.
    alignas(struct fiemap) unsigned char query[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(query);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    if (::ioctl(state_->file.Get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return std::nullopt;
    const struct fiemap_extent& extent = map->fm_extents[0];
    if ((extent.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(extent.fe_physical);
#else
    return std::nullopt;
#endif
}

std::optional<bool> ReadOnlyFile::IsInMemory() const {
    if (!IsOpen()) return std::nullopt;
    constexpr std::uint64_t MostBytesLookedAt = 64u << 20;
    // Its size now, whether or not the status was taken at opening.
    struct stat status {};
    if (::fstat(state_->file.Get(), &status) != 0) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), MostBytesLookedAt));
    if (length == 0) return true;
    // Mapping reads nothing; the mapping only lets mincore tell the pages.
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, state_->file.Get(), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    const bool told = ::mincore(mapped, length, resident.data()) == 0;
    ::munmap(mapped, length);
    if (!told) return std::nullopt;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return (page & 1) != 0; });
}

bool ReadOnlyFile::IsOpen() const { return state_->file.IsValid(); }
std::uint64_t ReadOnlyFile::Size() const { return state_->size; }

std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(state_->file.Get(), buffer + total, length - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (got < 0) state_->readFailed = true;
            break;  // end of file or a read error: the caller sees a short count
        }
    }
    return total;
}

std::size_t ReadOnlyFile::ReadSome(unsigned char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = ::read(state_->file.Get(), buffer, length);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        state_->readFailed = true;
        return 0;
    }
}

bool ReadOnlyFile::SeekTo(std::uint64_t offset) {
    return state_->file.IsValid() && ::lseek(state_->file.Get(), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<FileIdentity> ReadOnlyFile::Identity() const {
    if (!IsOpen()) return std::nullopt;
    return state_->identity;
}

std::optional<FileAttributes> ReadOnlyFile::Attributes() const {
    if (!IsOpen()) return std::nullopt;
    return state_->attributes;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (!LinkStatusOf(path, status)) return std::nullopt;
    return IdentityOfStatus(status);
}

std::optional<std::uint64_t> NameCountOf(const std::string& path) {
    struct stat status {};
    if (!LinkStatusOf(path, status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_nlink);
}

std::optional<std::int64_t> ModificationTimeOf(const std::string& path) {
    struct stat status {};
    if (!LinkStatusOf(path, status)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

std::optional<MountPlace> MountPlaceOf(const std::string& path) {
    const ReachedPath reached = Reach(path);
    struct statx status {};
    if (reached.name == nullptr ||
        ::statx(reached.At(), reached.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID,
                &status) != 0) {
        return std::nullopt;
    }
    MountPlace place;
    // One kernel answers every call alike: all mount numbers or all devices.
    place.Mount = (status.stx_mask & STATX_MNT_ID) != 0
                      ? status.stx_mnt_id
                      : static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor));
    struct statvfs volume {};
    place.ReadOnly = ::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    return place;
}

bool ProcessIsRunning(std::uint64_t process) {
    if (process == 0 || process > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

bool IsMountRoot(const std::string& path) {
#ifdef STATX_ATTR_MOUNT_ROOT
    const ReachedPath reached = Reach(path);
    struct statx status {};
    if (reached.name != nullptr &&
        ::statx(reached.At(), reached.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#endif
    // Without the attribute: a mount of another file system shows another device.
    struct stat own {};
    struct stat parent {};
    std::string directory(DirectoryPartOf(path));
    if (directory.empty()) directory = "./";
    return LinkStatusOf(path, own) && LinkStatusOf(directory, parent) && own.st_dev != parent.st_dev;
}

std::optional<std::string> SymbolicLinkText(const std::string& path) { return LinkTextOf(path); }

// ---------------------------------------------------------------- writing

namespace {

constexpr int InPlaceFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
constexpr mode_t NewFileMode = 0666;  // less the umask, as for any new file

// Writes all bytes, through interruptions and short writes.
bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
    // What stdio still holds goes first, so the bytes keep their order.
    const bool flushed = std::fflush(stdout) == 0;
    return WriteAll(STDOUT_FILENO, bytes) && flushed;
}

bool ReadStandardInput(std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteStandardText(StandardStream stream, std::string_view text) {
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool NamesAreUtf8() { return true; }

std::filesystem::path FileSystemPathOf(const std::string& text) { return std::filesystem::path(text); }
std::string TextOfFileSystemPath(const std::filesystem::path& path) { return path.string(); }

// ---------------------------------------------------------------- removal on interruption

namespace {

// What the signal handler may touch: fixed buffers and counters. A watched
// file is a name relative to a directory (the current one for a short
// path), so unlinkat removes a file of any path length.
struct WatchedFile {
    int directory = AT_FDCWD;
    char name[PATH_MAX] = {};  // empty: nothing to remove
};
// Watches nest: a writer may watch its new file while the caller watches one
// of its own.
constexpr sig_atomic_t MaxWatchedFiles = 4;
WatchedFile watchedFiles[MaxWatchedFiles];
ScopedDescriptor watchedDirectories[MaxWatchedFiles];  // the owners of the watches' directories
volatile sig_atomic_t watchedCount = 0;
sig_atomic_t unwatchedCount = 0;  // watches asked for beyond the room, forgotten first

// Every signal that can be caught and whose default ends the process: each
// way of being ended that leaves a chance to remove the file first.
constexpr int EndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void RemoveInterruptedFile(int signalNumber) {
    for (sig_atomic_t i = 0; i < watchedCount; ++i) {
        if (watchedFiles[i].name[0] != '\0') ::unlinkat(watchedFiles[i].directory, watchedFiles[i].name, 0);
    }
    // The process then ends as the signal would have ended it.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

void RemoveFileIfInterrupted(const std::string& path) {
    if (watchedCount == MaxWatchedFiles) {
        ++unwatchedCount;
        return;
    }
    const sig_atomic_t slot = watchedCount;
    WatchedFile& watched = watchedFiles[slot];
    watched.name[0] = '\0';
    watched.directory = AT_FDCWD;
    ReachedPath reached = Reach(path);
    if (reached.name != nullptr) {
        watchedDirectories[slot] = std::move(reached.directory);
        watched.directory = watchedDirectories[slot].IsValid() ? watchedDirectories[slot].Get() : AT_FDCWD;
        std::strcpy(watched.name, reached.name);  // the last piece fits: it is shorter than PATH_MAX
    }
    watchedCount = slot + 1;  // the handler sees the watch only once it is whole
    const auto watch = [](int signalNumber) {
        struct sigaction previous {};
        // A signal the process ignores or handles itself is left as it is.
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
            previous.sa_handler != SIG_DFL) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = RemoveInterruptedFile;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    };
    for (const int signalNumber : EndingSignals) watch(signalNumber);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) watch(signalNumber);
#endif
}

void ForgetFileIfInterrupted() {
    if (unwatchedCount > 0) {
        --unwatchedCount;
        return;
    }
    if (watchedCount == 0) return;
    const sig_atomic_t slot = watchedCount - 1;
    watchedCount = slot;  // out of the handler's sight before its directory closes
    watchedDirectories[slot].Close();
}

// ---------------------------------------------------------------- the results file

namespace {

// Files of the system itself: /dev/stdout may resolve to a regular file,
// which must be written through, not replaced.
bool IsSystemPath(std::string_view path) { return path.starts_with("/dev/") || path.starts_with("/proc/"); }

// Links followed before a target counts as a loop (the system's own limit).
constexpr int MaxLinksFollowed = 40;

// The path of the regular file a writer replaces, links followed; none when
// the target is written in place. A path where nothing exists yet is where
// the new file goes.
std::optional<std::string> PathToReplace(const std::string& target) {
    std::string path = target;
    for (int followed = 0;; ++followed) {
        if (IsSystemPath(path)) return std::nullopt;
        struct stat status {};
        if (!LinkStatusOf(path, status) || S_ISREG(status.st_mode)) return path;
        if (!S_ISLNK(status.st_mode) || followed == MaxLinksFollowed) return std::nullopt;
        std::optional<std::string> text = LinkTextOf(path);
        if (!text || text->empty()) return std::nullopt;
        path = text->front() == '/' ? *std::move(text) : std::string(DirectoryPartOf(path)) + *text;
    }
}

// The process's umask, read where the system shows it so that it never
// changes, not even for a moment; asked of umask itself elsewhere.
mode_t CurrentUmask() {
    const ScopedDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status.IsValid()) {
        char text[4096];
        const ssize_t length = ::read(status.Get(), text, sizeof text - 1);
        if (length > 0) {
            text[length] = '\0';
            if (const char* field = std::strstr(text, "\nUmask:")) {
                return static_cast<mode_t>(std::strtoul(field + std::strlen("\nUmask:"), nullptr, 8));
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The new file's name: hidden, beside the file it replaces, made unique.
constexpr std::string_view UniqueSuffix = ".XXXXXX";
constexpr std::size_t MaxNameKept = 200;  // room for the dot and the suffix within a name's limit

std::string NewFileTemplate(const std::string& place) {
    const std::string directory(DirectoryPartOf(place));
    const std::string name = place.substr(directory.size(), MaxNameKept);
    return directory + "." + name + std::string(UniqueSuffix);
}

constexpr int MaxUniqueNameAttempts = 100;

// Replaces the X's that end `name` with letters that make it unlikely to
// be taken.
void ChooseUniqueSuffix(std::string& name) {
    static std::atomic<std::uint64_t> attempts{0};
    constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                         (attempts++ * 0x9E3779B97F4A7C15u);
    for (std::size_t i = name.size() - (UniqueSuffix.size() - 1); i < name.size(); ++i) {
        name[i] = Letters[seed % Letters.size()];
        seed /= Letters.size();
    }
}

// Creates the file the template names, its X's replaced to make it unique,
// and writes the name chosen into the template.
ScopedDescriptor CreateUniqueFile(std::string& path) {
    if (FitsOneCall(path)) return ScopedDescriptor(::mkostemp(path.data(), O_CLOEXEC));
    // mkostemp takes no directory: the same, relative to the directory reached.
    ReachedPath reached = Reach(path);
    if (reached.name == nullptr) return ScopedDescriptor();
    std::string name = reached.name;
    for (int attempt = 0; attempt < MaxUniqueNameAttempts; ++attempt) {
        ChooseUniqueSuffix(name);
        ScopedDescriptor file(::openat(reached.At(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.IsValid()) {
            path.replace(path.size() - name.size(), name.size(), name);
            return file;
        }
        if (errno != EEXIST) break;
    }
    return ScopedDescriptor();
}

#ifdef O_TMPFILE
// The path through which a nameless file can be given a name without
// privileges: linkat of /proc/self/fd/N follows it to the open file.
std::string OpenFilePath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Gives the open nameless file the name `name` in the directory `at`; false
// when the name is taken or the file cannot be named.
bool NameOpenFile(int descriptor, int at, const char* name) {
    // Either way the name appears whole, pointing at the written file.
    if (::linkat(descriptor, "", at, name, AT_EMPTY_PATH) == 0) return true;  // with CAP_DAC_READ_SEARCH
    if (errno == EEXIST) return false;
    return ::linkat(AT_FDCWD, OpenFilePath(descriptor).c_str(), at, name, AT_SYMLINK_FOLLOW) == 0;
}
#endif

}  // namespace

struct ReplacementFile::State {
    ScopedDescriptor file;
    bool directoryNotWritable = false;
    std::string newPath;  // the new file until it takes the target's place or is removed; empty in place
    std::string replacedPath;
    bool nameless = false;  // the new file has no name until Commit gives it the target's
    std::string problem;
    std::vector<FileIdentity> identities;
    bool ok = true;

    // Why the file could not be made, from errno.
    void NoteProblem() {
        directoryNotWritable = errno == EACCES || errno == EPERM || errno == EROFS;
        problem = std::strerror(errno);
    }

    void RemoveNewFile() {
        if (newPath.empty()) return;
        RemoveAnyLength(newPath);
        ForgetFileIfInterrupted();
        newPath.clear();
    }

    void OpenInPlace(const std::string& target) {
        file = ScopedDescriptor(OpenAnyLength(target, InPlaceFlags, NewFileMode));
        if (!file.IsValid()) {
            NoteProblem();
            return;
        }
        struct stat status {};
        if (::fstat(file.Get(), &status) == 0) identities.push_back(IdentityOfStatus(status));
    }

#ifdef O_TMPFILE
    // The new file without a name, in the directory of `place`; false when
    // the system or the file system makes no nameless files (a problem of
    // the directory itself is kept).
    bool OpenNameless(const std::string& place) {
        const std::string directory(DirectoryPartOf(place));
        file = ScopedDescriptor(OpenAnyLength(directory.empty() ? std::string(".") : directory,
                                              O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!file.IsValid()) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
            NoteProblem();
            return true;
        }
        // Without /proc an unprivileged process could never name it.
        if (::access(OpenFilePath(file.Get()).c_str(), F_OK) != 0) {
            file.Close();
            return false;
        }
        nameless = true;
        return true;
    }
#endif

    // Takes the owner, group and mode of the file it replaces, or the mode of
    // a new file.
    void TakeModeOf(const std::string& place) {
        struct stat own {};
        if (::fstat(file.Get(), &own) == 0) identities.push_back(IdentityOfStatus(own));
        struct stat replaced {};
        if (LinkStatusOf(place, replaced) && S_ISREG(replaced.st_mode)) {
            identities.push_back(IdentityOfStatus(replaced));
            // Owner and group only where we may give them (as root, or our own group).
            if (::fchown(file.Get(), replaced.st_uid, replaced.st_gid) != 0) {
                // not ours to give: the new file keeps our own
            }
            // After fchown, which may clear set-user and set-group bits.
            if (::fchmod(file.Get(), replaced.st_mode & 07777) != 0) ok = false;
        } else if (::fchmod(file.Get(), NewFileMode & ~CurrentUmask()) != 0) {
            ok = false;
        }
    }

    void OpenBeside(const std::string& place) {
        replacedPath = place;
#ifdef O_TMPFILE
        if (OpenNameless(place)) {
            if (file.IsValid()) TakeModeOf(place);
            return;
        }
#endif
        std::string path = NewFileTemplate(place);
        file = CreateUniqueFile(path);
        if (!file.IsValid()) {
            NoteProblem();
            return;
        }
        newPath = std::move(path);
        RemoveFileIfInterrupted(newPath);
        TakeModeOf(place);
    }

    // Gives the written nameless file the target's name: at once where there
    // is no target, else a hidden name of its own first, watched for the
    // moment it exists, and the target replaced by it.
    bool NameInPlace() {
#ifdef O_TMPFILE
        const ReachedPath target = Reach(replacedPath);
        if (target.name == nullptr) return false;
        if (NameOpenFile(file.Get(), target.At(), target.name)) return true;
        if (errno != EEXIST) return false;
        std::string hidden = NewFileTemplate(replacedPath);
        const ReachedPath beside = Reach(hidden);
        if (beside.name == nullptr) return false;
        std::string name = beside.name;
        for (int attempt = 0; attempt < MaxUniqueNameAttempts; ++attempt) {
            ChooseUniqueSuffix(name);
            hidden.replace(hidden.size() - name.size(), name.size(), name);
            RemoveFileIfInterrupted(hidden);
            if (NameOpenFile(file.Get(), beside.At(), name.c_str())) {
                const bool renamed = ::renameat(beside.At(), name.c_str(), target.At(), target.name) == 0;
                if (!renamed) ::unlinkat(beside.At(), name.c_str(), 0);
                ForgetFileIfInterrupted();
                return renamed;
            }
            const int failure = errno;
            ForgetFileIfInterrupted();
            if (failure != EEXIST) return false;
        }
#endif
        return false;
    }
};

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>()) {
    const std::optional<std::string> place = PathToReplace(target);
    if (place) {
        state_->OpenBeside(*place);
    } else {
        state_->OpenInPlace(target);
    }
}

ReplacementFile::~ReplacementFile() {
    state_->file.Close();
    state_->RemoveNewFile();
}

bool ReplacementFile::IsOpen() const { return state_->file.IsValid(); }
const std::string& ReplacementFile::Problem() const { return state_->problem; }
bool ReplacementFile::DirectoryNotWritable() const { return state_->directoryNotWritable; }

bool ReplacementFile::Write(std::string_view bytes) {
    const bool written = state_->file.IsValid() && WriteAll(state_->file.Get(), bytes);
    state_->ok = state_->ok && written;
    return written;
}

bool ReplacementFile::Commit() {
    State& state = *state_;
    if (!state.file.IsValid()) return false;
    if (state.nameless) {
        // On the disk before it takes the old file's place.
        const bool named = state.ok && ::fsync(state.file.Get()) == 0 && state.NameInPlace();
        const bool closed = state.file.Close();
        return named && closed;
    }
    if (state.newPath.empty()) {
        const bool closed = state.file.Close();
        return state.ok && closed;
    }
    // On the disk before it takes the old file's place.
    const bool synced = state.ok && ::fsync(state.file.Get()) == 0;
    const bool closed = state.file.Close();
    if (!synced || !closed || !RenameAnyLength(state.newPath, state.replacedPath)) {
        state.RemoveNewFile();
        return false;
    }
    state.newPath.clear();
    ForgetFileIfInterrupted();
    return true;
}

const std::string& ReplacementFile::NewFilePath() const { return state_->newPath; }
const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }

// ---------------------------------------------------------------- the rest

std::string CurrentDirectory() {
    std::string directory(256, '\0');
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return {};
        directory.resize(directory.size() * 2);
    }
    directory.resize(std::strlen(directory.c_str()));
    return directory;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

double LocalTimeOfDay() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const long milliseconds = now.tv_nsec / 1000000;
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(milliseconds) / 1000.0;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsPipe() {
    struct stat status {};
    return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

unsigned TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

volatile std::sig_atomic_t terminalResized = 1;  // the first call asks

extern "C" void NoteTerminalResized(int) { terminalResized = 1; }

// Which ends of the pipe with inode `pipe` process `pid` holds.
struct PipeEnds {
    bool Reads = false;
    bool Writes = false;
};
PipeEnds EndsOfPipe(const std::string& pid, ino_t pipe) {
    PipeEnds ends;
    const std::string directory = "/proc/" + pid + "/fd";
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return ends;
    const std::string wanted = "pipe:[" + std::to_string(pipe) + "]";
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const ssize_t length = ::readlink((directory + "/" + entry->d_name).c_str(), target, sizeof target);
        if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != wanted) continue;
        // The descriptor's flags tell the read end from the write end.
        const std::string info = "/proc/" + pid + "/fdinfo/" + entry->d_name;
        if (std::FILE* file = std::fopen(info.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, file) != nullptr) {
                unsigned long flags = 0;
                if (std::sscanf(line, "flags: %lo", &flags) != 1) continue;
                if ((flags & O_ACCMODE) == O_RDONLY) {
                    ends.Reads = true;
                } else {
                    ends.Writes = true;
                }
            }
            std::fclose(file);
        }
    }
    ::closedir(listing);
    return ends;
}

// The process group of `pid` as /proc gives it, -1 when unknown.
pid_t GroupOf(const std::string& pid) {
    std::FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (file == nullptr) return -1;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // After the command's name, in parentheses, which may hold anything.
    const char* end = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    long group = -1;
    if (end == nullptr || std::sscanf(end + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
    return static_cast<pid_t>(group);
}

}  // namespace

namespace {

// The disposition SIGWINCH had before the watch, given back when it ends:
// a screen drawn later (ncurses) installs its own only over the default.
struct sigaction windowSizeBefore {};
bool watchingWindowSize = false;

}  // namespace

bool TerminalSizeMayHaveChanged() {
    if (!watchingWindowSize) {
        struct sigaction action {};
        action.sa_handler = NoteTerminalResized;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGWINCH, &action, &windowSizeBefore) != 0) return true;
        watchingWindowSize = true;
        terminalResized = 1;
    }
    const bool changed = terminalResized != 0;
    terminalResized = 0;
    return changed;
}

void StopWatchingTerminalSize() {
    if (!watchingWindowSize) return;
    ::sigaction(SIGWINCH, &windowSizeBefore, nullptr);
    watchingWindowSize = false;
}

void EndStandardOutputAndAwaitItsReaders() {
    std::fflush(stdout);
    struct stat status {};
    const bool pipe = ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
    // Standard output becomes /dev/null: the reader sees the end, and a
    // later write goes nowhere instead of ending the process.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDOUT_FILENO);
        ::close(nowhere);
    } else {
        ::close(STDOUT_FILENO);
    }
    if (!pipe) return;
    // Its readers in this process group: the pager of the pipeline. Should
    // any other process (or another descriptor of this one) write to the
    // pipe, the readers see its end only after this process has ended
    // (`(dupfind A; dupfind B) | sort`): then nothing waits.
    const pid_t group = ::getpgrp();
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> readers;
    bool otherWriters = EndsOfPipe(self, status.st_ino).Writes;
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(processes)) {
            const std::string pid = entry->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
            const PipeEnds ends = EndsOfPipe(pid, status.st_ino);
            otherWriters = otherWriters || ends.Writes;
            if (ends.Reads && GroupOf(pid) == group) readers.push_back(pid);
        }
        ::closedir(processes);
    }
    if (otherWriters) return;
    // A process that ended holds no descriptor any more, reaped or not.
    for (const std::string& reader : readers) {
        while (EndsOfPipe(reader, status.st_ino).Reads) ::usleep(50 * 1000);
    }
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// ---------------------------------------------------------------- a file's version and the clock

std::optional<FileAttributes> AttributesOf(const std::string& path) {
    struct stat status {};
    if (!LinkStatusOf(path, status) || !S_ISREG(status.st_mode)) return std::nullopt;
    return AttributesOfStatus(status);
}

std::vector<std::optional<FileAttributes>> AttributesOfFilesIn(const std::string& directory,
                                                               const std::vector<std::string_view>& names) {
    std::vector<std::optional<FileAttributes>> attributes(names.size());
    const ScopedDescriptor held(OpenAnyLength(directory, PassedDirectoryFlags));
    if (!held.IsValid()) return attributes;
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
        name.assign(names[i]);
        struct stat status {};
        if (::fstatat(held.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            attributes[i] = AttributesOfStatus(status);
        }
    }
    return attributes;
}

std::int64_t WallClockNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return NanosecondsOf(now);
}

std::optional<std::string> ResolvedPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace dupfinder::platform
