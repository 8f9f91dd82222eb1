// What a path is: its identity, version, mount and link text; the program's
// names, the current directory and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace dupfinder::platform {

// The upper case of a letter by Unicode case mapping (the code point itself
// when it has none).
char32_t UpperCaseLetter(char32_t codePoint);

// The program's arguments after its name, in the names' encoding: with the
// wide calls read from the command line as UTF-16 (any character), else
// argv as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The identity of the file a path names (links not followed); none when it
// cannot be found.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// How many names the file system counts for the file a path names (links
// not followed); none when it cannot be found.
std::optional<std::uint64_t> NameCountOf(const std::string& path);

// The modification time of the file a path names (links not followed), in
// seconds since 1970-01-01 UTC; none when it cannot be found.
std::optional<std::int64_t> ModificationTimeOf(const std::string& path);

// Where a path lies, as a rename sees it: the mount (Linux: the mount's
// number where the kernel gives it, so that two bind mounts of one file
// system differ, as they do for rename; else the device; Win32: the volume)
// and whether it is mounted read-only (never known on Win32). None when the
// path cannot be examined. Links not followed.
struct MountPlace {
    std::uint64_t Mount = 0;
    bool ReadOnly = false;
};
std::optional<MountPlace> MountPlaceOf(const std::string& path);

// True when a process of that number runs (or may: one of another user's
// counts); false only when none does.
bool ProcessIsRunning(std::uint64_t process);

// True when the path is where a mount is attached: the root of a file
// system or of a bind mount, which may be a single file mounted over
// another. False when unknown, and always on Win32, whose walks enter no
// mounted folder.
bool IsMountRoot(const std::string& path);

// The text of the symbolic link at `path`, as it stands; none when it is not
// one or cannot be read (and on Win32, whose walk follows no link).
std::optional<std::string> SymbolicLinkText(const std::string& path);

// The process's current directory as the system reports it.
std::string CurrentDirectory();
// True when the path names an existing directory (a drive root counts).
bool IsExistingDirectory(const std::string& path);
// Local time of day in seconds since midnight, to the millisecond.
double LocalTimeOfDay();

// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);

// ---------------------------------------------------------------- a file's version and the clock
// What the hash cache asks of the system. The Windows builds keep no cache:
// there these give none, and ReadOnlyFile::Attributes none (the clock
// alone is real).

// The attributes of the regular file a path names (links not followed);
// none for anything else or when it cannot be found.
std::optional<FileAttributes> AttributesOf(const std::string& path);
// The same of the files `names` in `directory` (its path up to and with
// its separator), each by its name alone in the directory opened once,
// without a walk of the whole path each: none for each when the directory
// cannot be opened.
std::vector<std::optional<FileAttributes>> AttributesOfFilesIn(const std::string& directory,
                                                               const std::vector<std::string_view>& names);

// The wall clock in nanoseconds since 1970, UTC: the clock of file times.
std::int64_t WallClockNanoseconds();

// The absolute path of an existing directory, links resolved; none when it
// cannot be resolved.
std::optional<std::string> ResolvedPath(const std::string& path);

}  // namespace dupfinder::platform
