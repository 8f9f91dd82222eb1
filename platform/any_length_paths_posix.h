// Paths of any length and the status of files, as the POSIX parts of the
// platform layer share them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix_descriptors.h"

namespace dupfinder::platform::posix_paths {

using posix::ScopedDescriptor;

// Paths of any length

// Directories passed through on the way down a long path; O_PATH needs only
// search permission where the system has it.
#ifdef O_PATH
inline constexpr int PassedDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int PassedDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Shorter paths go to the system in one call, as given.
inline bool FitsOneCall(std::string_view path) { return path.size() < PATH_MAX; }

// A path as the system can take it: a name that fits one call, relative to
// a directory. A short path is itself the name, relative to the current
// directory, and costs nothing; a long one is opened piece by piece (each
// shorter than PATH_MAX, split at '/') up to its last piece.
struct ReachedPath {
    ScopedDescriptor directory;  // empty for a short path
    const char* name = nullptr;  // into the caller's path; null when a piece could not be opened (errno says why)

    int At() const { return directory.IsValid() ? directory.Get() : AT_FDCWD; }
};

inline ReachedPath Reach(const std::string& path) {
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
inline bool LinkStatusOf(const std::string& path, struct stat& status) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr && ::fstatat(reached.At(), reached.name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

inline int OpenAnyLength(const std::string& path, int flags, mode_t mode = 0) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr ? ::openat(reached.At(), reached.name, flags, mode) : -1;
}

inline bool RemoveAnyLength(const std::string& path) {
    const ReachedPath reached = Reach(path);
    return reached.name != nullptr && ::unlinkat(reached.At(), reached.name, 0) == 0;
}

inline bool RenameAnyLength(const std::string& from, const std::string& to) {
    const ReachedPath source = Reach(from);
    if (source.name == nullptr) return false;
    const ReachedPath destination = Reach(to);
    return destination.name != nullptr &&
           ::renameat(source.At(), source.name, destination.At(), destination.name) == 0;
}

// The text of a symbolic link; none when it is not one or cannot be read.
inline std::optional<std::string> LinkTextOf(const std::string& path) {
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


inline FileIdentity IdentityOfStatus(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

inline std::int64_t NanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline FileAttributes AttributesOfStatus(const struct stat& status) {
    return {IdentityOfStatus(status), static_cast<std::uint64_t>(status.st_size), NanosecondsOf(status.st_mtim),
            NanosecondsOf(status.st_ctim)};
}

inline EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    return EntryKind::Other;  // links are never followed; FIFOs, sockets, devices are not files
}

inline DIR* OpenDirectoryStream(const std::string& path) {
    if (FitsOneCall(path)) return ::opendir(path.c_str());
    ScopedDescriptor directory(OpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsValid()) return nullptr;
    DIR* stream = ::fdopendir(directory.Get());
    if (stream != nullptr) directory.Release();  // the stream owns it now
    return stream;
}

// Writes all bytes, through interruptions and short writes.
inline bool WriteAll(int descriptor, std::string_view bytes) {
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

}  // namespace dupfinder::platform::posix_paths
