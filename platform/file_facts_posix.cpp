// What a path is on POSIX systems: its identity, version, mount, link text; names and the clock.
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "platform/path_text.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// Answers questions about paths, process numbers and the clock by asking the system anew on each
// call, so an answer may be stale as soon as it is returned. The functions can be called in any
// order: the one thing kept between calls is the locale that UpperCaseLetter makes on first use.
// Path queries report failure as an empty optional, false or empty text and do not say why.
// AttributesOfFilesIn does the work of AttributesOf for many names of one directory, opening that
// directory once.
char32_t UpperCaseLetter(char32_t codePoint) {
    if (codePoint < 0x80) return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - 0x20 : codePoint;
    // The Unicode case mapping, whatever locale the process runs in.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without that locale only ASCII letters are raised; any other letter comes back unchanged.
    if (unicode == static_cast<locale_t>(nullptr)) return codePoint;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(codePoint), unicode));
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

// Whole seconds since 1970; the nanosecond part of the time is dropped.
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
    // The kernel sets STATX_MNT_ID in the returned mask only if it filled the mount number in, so
    // the mask is tested before the field is used.
    MountPlace place;
    // One kernel answers every call alike: all mount numbers or all devices.
    place.Mount = (status.stx_mask & STATX_MNT_ID) != 0
                      ? status.stx_mnt_id
                      : static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor));
    struct statvfs volume {};
    // A failed statvfs counts as writable.
    place.ReadOnly = ::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    return place;
}

bool ProcessIsRunning(std::uint64_t process) {
    // To kill, 0 means the caller's own process group, and a larger number could turn negative in
    // the cast and name a group too, so both are turned away first.
    if (process == 0 || process > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only checks that the process exists. An error other than
    // ESRCH, such as EPERM for another user's process, still means that it is there.
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

bool IsMountRoot(const std::string& path) {
#ifdef STATX_ATTR_MOUNT_ROOT
    const ReachedPath reached = Reach(path);
    struct statx status {};
    // The attribute counts only when the mask says it is supported here; otherwise its zero bit
    // would pass for "not a mount root", so the device comparison below decides.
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
    // A bind mount within one file system has the same device on both sides and is not noticed
    // here.
    return LinkStatusOf(path, own) && LinkStatusOf(directory, parent) && own.st_dev != parent.st_dev;
}

std::optional<std::string> SymbolicLinkText(const std::string& path) { return LinkTextOf(path); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // Skips the program's name; with argc 0 there is none, and starting at 1 would put the start
    // past the end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool NamesAreUtf8() { return true; }

std::filesystem::path FileSystemPathOf(const std::string& text) { return std::filesystem::path(text); }
std::string TextOfFileSystemPath(const std::filesystem::path& path) { return path.string(); }

std::string CurrentDirectory() {
    std::string directory(256, '\0');
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return {};
        // A path of 300 bytes fails at 256 and fits at 512.
        directory.resize(directory.size() * 2);
    }
    directory.resize(std::strlen(directory.c_str()));
    return directory;
}

// Follows symbolic links, so a link to a directory counts as one.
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
    // Seconds since local midnight, cut to milliseconds: 01:02:03.4567 gives 3723.456.
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(milliseconds) / 1000.0;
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
    // Results match `names` by index; an entry stays empty if its name fails or is no regular
    // file, and all do if the directory cannot be opened.
    std::vector<std::optional<FileAttributes>> attributes(names.size());
    const ScopedDescriptor held(OpenAnyLength(directory, PassedDirectoryFlags));
    if (!held.IsValid()) return attributes;
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A string_view need not end in a null byte, which fstatat requires; the one string is
        // reused for each name.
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
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace dupfinder::platform
