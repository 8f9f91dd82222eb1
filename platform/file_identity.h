// What the platform layer tells of files in every part: identities, versions,
// kinds of entries, and how paths are written on this system.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::platform {

#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
inline constexpr bool UsesDrivePaths = true;
// A walk follows no link, junction or mounted folder, so one walk reaches
// each directory once.
inline constexpr bool WalkMayReachADirectoryTwice = false;
// An entry's identity costs an open of its own.
inline constexpr bool ScanGivesIdentityWithSize = false;
#else
inline constexpr char PathSeparator = '/';
inline constexpr bool UsesDrivePaths = false;
// Bind mounts, and one file system mounted twice, show a directory at
// several places of one tree.
inline constexpr bool WalkMayReachADirectoryTwice = true;
// One status of an entry gives its size and its identity.
inline constexpr bool ScanGivesIdentityWithSize = true;
#endif

// True when names are UTF-8: on POSIX by convention (a name need not be
// valid), on Win32 with the wide calls (the console's build). False for the
// ANSI calls (the dialog's), whose names are bytes of the system's
// single-byte code page.
bool NamesAreUtf8();

// What tells one file from another: two paths with equal identities name the
// same file (hard links, or one file reached twice). Device and inode on
// POSIX; volume serial number and file index on Win32. All zeros: not known
// (a stage that did not read it).
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Index = 0;
    // By device, then index: the paths of one file sort side by side.
    auto operator<=>(const FileIdentity&) const = default;
    bool Known() const { return Device != 0 || Index != 0; }
};

// True when two paths' identities say they are one file: known, and equal.
inline bool SameFile(const FileIdentity& left, const FileIdentity& right) { return left.Known() && left == right; }

// For sets of identities.
struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& identity) const {
        return static_cast<std::size_t>(identity.Index * 0x9E3779B97F4A7C15u ^ identity.Device);
    }
};

// What changes whenever a file's contents may have changed: a file whose
// attributes all stay equal has kept its bytes, unless it was written in the
// same tick of the file system's clock as they were taken.
struct FileAttributes {
    FileIdentity Identity;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNanoseconds = 0;  // since 1970, UTC
    std::int64_t ChangedNanoseconds = 0;   // the status change (the Win32 change time)
    bool operator==(const FileAttributes&) const = default;
};

// How a directory entry takes part in the walk.
enum class EntryKind {
    File,           // collected when its name matches
    Directory,      // searched
    DirectoryLink,  // a directory reached through a link: never searched
    Other,          // neither collected nor searched (POSIX links, FIFOs, devices)
};

// What tells whether an open file is still the one opened before: its
// identity, size and modification and status-change times (Win32: last write
// and creation times).
struct FileStamp {
    FileIdentity Identity;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;
    std::int64_t StatusChanged = 0;
    bool operator==(const FileStamp&) const = default;
};

}  // namespace dupfinder::platform
