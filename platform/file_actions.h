// The system calls that change a user's files, for acting on duplicates:
// one implementation for POSIX and one for Win32. Each call does one step
// and says how it went; the order of the steps, and every check between
// them, is the engine's (engine/actions/). Paths are the engine's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dupfinder::platform {

// What a path names, links not followed.
enum class EntryType { RegularFile, Directory, SymbolicLink, Other };

struct EntryState {
    EntryType Type = EntryType::Other;
    FileIdentity Identity;
    std::uint64_t Size = 0;
    // Modification time in the system's own units (nanoseconds on POSIX,
    // 100 ns on Win32), only ever compared with another reading.
    std::int64_t ModifiedTime = 0;
    std::uint64_t LinkCount = 1;
};

// Why a step failed: the system's code and its own words.
struct StepFailure {
    enum class Kind {
        Other,
        Missing,            // the path, or a directory on its way, does not exist
        Exists,             // the new name is taken
        NotSupported,       // the file system or the system has no such step
        OtherFileSystem,    // the two paths are not on one file system
        TooManyLinks,       // the file's link count is at its limit
    } Type = Kind::Other;
    std::string Words;
};

// The outcome of a step: no failure, or the failure.
using StepResult = std::optional<StepFailure>;

// lstat: none when the path names nothing (or cannot be examined).
std::optional<EntryState> StateOfEntry(const std::string& path);

// What a byte comparison found.
enum class Comparison {
    Equal,
    Different,
    Changed,     // a file is no longer the regular file of that identity and size
    Unreadable,  // a file could not be opened or read; `problem` says why
};

// Compares two regular files byte for byte, each opened without following
// links and confirmed to be the file of that identity and `size` bytes.
// `buffer` holds 2 * `half` bytes.
Comparison CompareFileBytes(const std::string& first, const FileIdentity& firstIdentity, const std::string& second,
                            const FileIdentity& secondIdentity, std::uint64_t size, unsigned char* buffer,
                            std::size_t half, std::string& problem);

// Compares a regular file (opened and confirmed as above) with `bytes`,
// reading through `scratch` of `length` bytes.
Comparison CompareFileWithBytes(const std::string& path, const FileIdentity& identity, std::string_view bytes,
                                unsigned char* scratch, std::size_t length, std::string& problem);

// A new name for an existing file (never replacing an entry).
StepResult MakeHardLink(const std::string& existing, const std::string& newPath);
// A new symbolic link holding `target` (never replacing an entry).
StepResult MakeSymbolicLink(const std::string& target, const std::string& newPath);
// Exchanges two entries in one step; Kind::NotSupported where the file
// system or the system cannot.
StepResult ExchangeEntries(const std::string& first, const std::string& second);
// Renames `from` over `to` in one step, replacing it.
StepResult RenameReplacing(const std::string& from, const std::string& to);
// Renames `from` to `to`, failing with Kind::Exists when `to` is taken.
StepResult RenameNoReplace(const std::string& from, const std::string& to);
// Removes a directory entry that is not a directory.
StepResult RemoveEntry(const std::string& path);
// Makes the directory and every missing directory above it.
StepResult MakeDirectories(const std::string& path);
// Shares the blocks of `copy` with those of `kept` through the file
// system's deduplication, which compares the bytes under its own lock. The
// copy keeps its inode, name, owner, mode and times. Both are confirmed to be
// the regular files of these identities and `size` bytes first.
enum class Sharing { Shared, Different, Changed };
struct SharingResult {
    Sharing Outcome = Sharing::Changed;
    StepResult Failure;  // set when a step failed (Outcome is then meaningless)
};
SharingResult ShareFileBlocks(const std::string& kept, const FileIdentity& keptIdentity, const std::string& copy,
                              const FileIdentity& copyIdentity, std::uint64_t size);
// True where ShareFileBlocks, MakeSymbolicLink and ExchangeEntries can work.
bool SystemHasBlockSharing();
bool SystemHasSymbolicLinks();

// The absolute path of an existing directory, links resolved and ending in
// the separator; none when it cannot be resolved.
std::optional<std::string> ResolvedDirectory(const std::string& path);

// This process's number, for names of its own.
std::uint64_t ProcessNumber();

// While one lives, interruptions (SIGINT, SIGTERM, SIGHUP on POSIX) wait, so
// that one step sequence on a file is never cut in two; they arrive when the
// last one ends. Win32: the console's Ctrl+C waits the same way.
class InterruptionsDeferred {
public:
    InterruptionsDeferred();
    ~InterruptionsDeferred();
    InterruptionsDeferred(const InterruptionsDeferred&) = delete;
    InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;
};

}  // namespace dupfinder::platform
