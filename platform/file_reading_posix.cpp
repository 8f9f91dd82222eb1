// Reading files on POSIX systems, the directories held open for it, and what the disk tells of its depth.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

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

}  // namespace dupfinder::platform
