// The system calls that change a user's files, for acting on duplicates:
// one implementation for POSIX and one for Win32. Each call does one step
// and says how it went; the order of the steps, and every check between
// them, is the engine's (engine/actions/). Paths are the engine's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // Modification and status-change times in the system's own units
    // (nanoseconds on POSIX, 100 ns on Win32), only ever compared with
    // another reading.
    std::int64_t ModifiedTime = 0;
    std::int64_t StatusChangedTime = 0;
    std::uint64_t LinkCount = 1;
    // Owner, group and permission bits (POSIX; 0 on Win32).
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::uint32_t Mode = 0;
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
        ThroughLink,        // a directory on the way is a symbolic link
    } Type = Kind::Other;
    std::string Words;
};

// The outcome of a step: no failure, or the failure.
using StepResult = std::optional<StepFailure>;

// lstat: none when the path names nothing (or cannot be examined).
std::optional<EntryState> StateOfEntry(const std::string& path);

// A directory held for acting in it. POSIX holds it open, reached from its
// anchor without following a link, so that a directory swapped for a link
// later changes nothing of what is done: every step below names an entry by
// its name in a held directory. Win32 holds its path.
class ActingDirectory {
public:
    ActingDirectory();
    ~ActingDirectory();
    ActingDirectory(ActingDirectory&&) noexcept;
    ActingDirectory& operator=(ActingDirectory&&) noexcept;

    bool IsHeld() const;

    struct State;
    const State& Held() const { return *state_; }
    State& Held() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// A directory held, or why it could not be.
struct DirectoryReached {
    ActingDirectory Directory;
    StepResult Failure;
};

// The directory a path names, opened as named (links in it followed, as a
// DIR given by the user is): the anchor of the paths below it. "" is the
// current directory.
DirectoryReached HoldAnchor(const std::string& path);
// The directory `below` (relative, components separated by the separator,
// "" for the anchor itself) reached from `anchor` without following any
// symbolic link (Kind::ThroughLink when one is met); with `beneath`, it may
// not climb above the anchor either.
DirectoryReached ReachDirectory(const ActingDirectory& anchor, const std::string& below, bool beneath);
// As ReachDirectory, making every missing directory on the way.
DirectoryReached MakeDirectoriesBelow(const ActingDirectory& anchor, const std::string& below);
// The held directory's identity; none when it cannot be told.
std::optional<FileIdentity> IdentityOfDirectory(const ActingDirectory& directory);
// The absolute path the held directory has now, links resolved and ending in
// the separator, confirmed to lead to it; none when it cannot be told.
std::optional<std::string> PathOfDirectory(const ActingDirectory& directory);

// The entry `name` in a held directory, links not followed; none when there
// is none (or it cannot be examined).
std::optional<EntryState> StateOfEntryIn(const ActingDirectory& directory, const std::string& name);

// What a byte comparison found.
enum class Comparison {
    Equal,
    Different,
    Changed,     // a file is no longer the regular file of that identity and size
    Unreadable,  // a file could not be opened or read; `problem` says why
};

// An entry of a held directory, as the steps name it.
struct EntryIn {
    const ActingDirectory& Directory;
    const std::string& Name;
};

// Compares two regular files byte for byte, each opened without following
// links and confirmed to be the file of that identity and `size` bytes.
// `buffer` holds 2 * `half` bytes.
Comparison CompareFileBytes(EntryIn first, const FileIdentity& firstIdentity, EntryIn second,
                            const FileIdentity& secondIdentity, std::uint64_t size, unsigned char* buffer,
                            std::size_t half, std::string& problem);

// Compares a regular file (opened and confirmed as above) with `bytes`,
// reading through `scratch` of `length` bytes.
Comparison CompareFileWithBytes(EntryIn file, const FileIdentity& identity, std::string_view bytes,
                                unsigned char* scratch, std::size_t length, std::string& problem);

// Reads a regular file whole, opened without following links and confirmed
// to be the file of `identity` and `size` bytes, modified at `modifiedTime`
// (the system's units) when given, both when opened and once read; each
// piece read, in order, goes to `piece` (through `scratch` of `length`
// bytes). Equal: it was read whole and stayed that file.
Comparison ReadWholeFile(EntryIn file, const FileIdentity& identity, std::uint64_t size,
                         std::optional<std::int64_t> modifiedTime, unsigned char* scratch, std::size_t length,
                         const std::function<void(const unsigned char*, std::size_t)>& piece, std::string& problem);

// A new name for an existing file (never replacing an entry).
StepResult MakeHardLink(EntryIn existing, EntryIn newName);
// A new symbolic link holding `target` (never replacing an entry).
StepResult MakeSymbolicLink(const std::string& target, EntryIn newName);
// Exchanges two entries of one directory in one step; Kind::NotSupported
// where the file system or the system cannot.
StepResult ExchangeEntries(const ActingDirectory& directory, const std::string& first, const std::string& second);
// Renames `from` over `to` in one step, replacing it.
StepResult RenameReplacing(const ActingDirectory& directory, const std::string& from, const std::string& to);
// Renames `from` to `to`, failing with Kind::Exists when `to` is taken.
StepResult RenameNoReplace(EntryIn from, EntryIn to);
// Removes a directory entry that is not a directory.
StepResult RemoveEntry(EntryIn entry);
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
SharingResult ShareFileBlocks(EntryIn kept, const FileIdentity& keptIdentity, EntryIn copy,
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
