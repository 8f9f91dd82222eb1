// The engine's one way to the file system and the clock. One implementation
// for POSIX (file_system_posix.cpp) and two for Win32, chosen when a program
// is linked: the dialog's through the ANSI calls, names in the system's code
// page (file_system_win32_ansi.cpp), and the console's through the wide
// calls, names and paths in UTF-8 of any length (file_system_win32_wide.cpp).
#pragma once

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
// POSIX; volume serial number and file index on Win32.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Index = 0;
    bool operator==(const FileIdentity&) const = default;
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

// One enumeration of a directory: the entries whose names match `pattern`,
// in the order the system returns them. "." and ".." may appear.
// A directory that cannot be enumerated, or whose text plus pattern is too
// long for the system, yields no entry and reports Failed(). On POSIX and
// with the wide Win32 calls a directory of any path length and depth can be
// enumerated.
class DirectoryScan {
public:
    DirectoryScan(const std::string& directory, std::string_view pattern);
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // Moves to the next entry; false at the end or on any failure.
    bool Next();
    std::string_view Name() const;
    // Cheap: from the enumeration itself wherever the system gives it.
    EntryKind Kind();
    // The entry's whole size; none when a file vanished or changed kind since
    // it was listed.
    std::optional<std::uint64_t> Size();
    // The entry's identity; none when it vanished. May cost a system call or
    // an open of its own (Win32), so ask only where it is needed.
    std::optional<FileIdentity> Identity();
    // The attributes of a file entry, from the status Size() took (POSIX);
    // none when it vanished or changed kind, and on Win32, which keeps no
    // hash cache to compare them with.
    std::optional<FileAttributes> Attributes();
    // False when the entry is known to be its file's only path: one link,
    // and no mount over it (POSIX, from the status Size() took). True when
    // unknown (Win32).
    bool MayHaveAnotherPath();
    // The low bits of the entry's index number as the listing gives it, free
    // (POSIX); 0 where the listing has none (Win32). Only an order to read in.
    std::uint32_t IndexHint() const;
    // True when the directory could not be opened, or a read failed before
    // the end of the listing (the entries seen so far are still good).
    bool Failed() const;
    // True when the current entry's size or identity could not be read
    // because the directory may be listed but not entered (POSIX: read but
    // not search permission); else a missing size means the entry vanished.
    bool EntryAccessDenied() const;
    // The identity of the directory listed (the one opened, on POSIX); none
    // when it could not be opened. May cost an open of its own (Win32).
    std::optional<FileIdentity> DirectoryIdentity();

    struct State;

private:
    std::unique_ptr<State> state_;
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

// A directory held open for a reading pass, so that the files in it are
// opened by their names alone, without a walk of the whole path each
// (POSIX); Win32 opens every file by its path.
class OpenDirectory {
public:
    OpenDirectory();
    // `path` up to and with its separator; not open when it cannot be.
    explicit OpenDirectory(const std::string& path);
    ~OpenDirectory();
    OpenDirectory(OpenDirectory&&) noexcept;
    OpenDirectory& operator=(OpenDirectory&&) noexcept;

    bool IsOpen() const;

    struct State;
    const State& Held() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Gives the calling thread a table of descriptors of its own, a copy of the
// process's, the first time it is called on that thread: its opens and
// closes then never wait for another thread's on the table's lock. Files
// and directories opened later by other threads are not in it; a directory
// held open after the copy is then not used by this thread (its files are
// opened by path). For reading threads only; nothing on Win32.
void UseOwnDescriptorTable();

// How many directories a reading pass may hold open beside every other file
// of the process, its limit first raised as far as the system lets. The
// first call makes room for them; made before any thread starts, that
// room costs nothing later (POSIX).
std::size_t DirectoriesThatMayBeHeldOpen();

// What opening a file takes from the system besides the descriptor.
enum class FileCheck : std::uint8_t {
    Status,  // its status (size, identity, stamp), and only a regular file opens
    None,    // nothing more: Size() and Stamp() are unknown, the reader counts the bytes it gets
};

// A file opened for sequential reading. On Win32 it is opened without
// sharing, so nobody else can open it while we read it. On POSIX its access
// time is left as it was wherever the process may ask for that.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    // The file at `path`, by its name alone when `directory` (may be null)
    // is its directory held open.
    ReadOnlyFile(const OpenDirectory* directory, std::string_view path, FileCheck check);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const;
    std::uint64_t Size() const;
    // Fills as much of the buffer as the file gives and returns the number of
    // bytes read: fewer than asked only at the end of the file or on an error.
    std::size_t Read(unsigned char* buffer, std::size_t length);
    // One read of up to `length` bytes: fewer at the end of a file, and 0
    // there or on an error (ReadFailed tells which).
    std::size_t ReadSome(unsigned char* buffer, std::size_t length);
    // Moves the read position to `offset` bytes from the start; false on failure.
    bool SeekTo(std::uint64_t offset);
    // The identity of the open file; none when it is not open.
    std::optional<FileIdentity> Identity() const;
    // The open file's attributes as they were when it was opened; none when it
    // is not open (and on Win32, whose builds keep no hash cache).
    std::optional<FileAttributes> Attributes() const;
    // Identity, size and times as taken at opening; none when not open or
    // opened without its status.
    std::optional<FileStamp> Stamp() const;
    // True once a read failed (rather than met the end of the file).
    bool ReadFailed() const;
    // Asks the system to start reading the whole file into its cache now.
    void AskForContents() const;
    // The byte offset of the file's first extent on its device; none where
    // the system cannot tell (no extents, or no such query).
    std::optional<std::uint64_t> PhysicalOffset() const;
    // True when every page of the file (up to its first 64 MiB) is in the
    // system's page cache, so that reading it costs no seek; none where the
    // system cannot tell.
    std::optional<bool> IsInMemory() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The results file, written so that a failure or an interruption leaves an
// earlier file of that name as it was. The constructor makes a new file
// beside the target at once (so that a directory that cannot take it is
// known before any work); Commit puts it in the target's place only when
// every byte reached it, keeping the mode of a file it replaces. Without a
// Commit the new file is removed. On Linux the new file has no name until
// Commit gives it the target's (O_TMPFILE), so that no way of ending the
// process leaves it behind; elsewhere, and on file systems without nameless
// files, it has a hidden name of its own and is removed should the process
// be ended by a signal (RemoveFileIfInterrupted). A target that exists but
// is not a regular file (a FIFO, a terminal, /dev/stdout, a device) is
// written in place instead. On Win32 the new file is opened without sharing.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool IsOpen() const;
    // Why the file could not be made, in the system's words; empty when open.
    const std::string& Problem() const;
    // True when the new file could not be made because its directory takes
    // none: no write permission, or a read-only file system.
    bool DirectoryNotWritable() const;
    // Writes all bytes; false when any of them could not be written. After a
    // failure later writes are still tried, and Commit then fails.
    bool Write(std::string_view bytes);
    // Closes the file and puts it in the target's place; false when it was not
    // open, a write failed or any step failed (the target is then untouched).
    bool Commit();
    // The files this writer makes or replaces (the new file, and the target
    // when it exists), which a search must never collect.
    const std::vector<FileIdentity>& Identities() const;
    // The path of the new file; empty when none was made, it has no name or
    // the target is written in place.
    const std::string& NewFilePath() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// True when the directory lies on a rotational disk, whose seeking heads
// make parallel reads slower; false when unknown.
bool IsOnRotationalDisk(const std::string& directory);

// How many requests the disk of the directory takes at once (its queue
// depth as the system reports it); none when unknown (no block device
// under it: a network or memory file system, or the system cannot tell).
std::optional<unsigned> DeviceQueueDepth(const std::string& directory);

// How many blocks the calling thread has asked its disks to read so far (a
// read that missed the system's cache); none where the system cannot tell.
std::optional<std::uint64_t> BlocksReadByThisThread();

// The upper case of a letter by Unicode case mapping (the code point itself
// when it has none).
char32_t UpperCaseLetter(char32_t codePoint);

// Writes all bytes to standard output, unchanged (no CR added on Win32);
// false when any of them could not be written. With the wide calls a
// console is written in UTF-16 (WriteConsoleW), whatever its code page.
bool WriteStandardOutput(std::string_view bytes);

// Reads standard input to its end, every byte unchanged; false when a read
// failed.
bool ReadStandardInput(std::string& bytes);

enum class StandardStream { Output, Error };
// Writes text, lines ending in LF, to standard output or error as the
// system writes text: CR LF on Win32 (except to a console). With the wide
// calls a console is written in UTF-16 (WriteConsoleW) and anything else
// gets UTF-8. False when any of it could not be written.
bool WriteStandardText(StandardStream stream, std::string_view text);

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

// True when standard error is a terminal (a console on Win32).
bool StandardErrorIsTerminal();
// True when standard output is a pipe (a pager, another program).
bool StandardOutputIsPipe();
// The columns of the terminal standard error is, 0 when unknown.
unsigned TerminalColumns();
// From the first call on, whether the terminal's size may have changed since
// the last call: on POSIX told by SIGWINCH; on Win32, which sends no such
// signal, always true (asking the console is cheap).
bool TerminalSizeMayHaveChanged();
// Ends that watch, giving SIGWINCH back what it had before.
void StopWatchingTerminalSize();
// Ends standard output (its reader sees the end) and, on POSIX, waits until
// each process of this one's process group that reads it has closed it: in
// `dupfind DIR | less` what is written to the terminal afterwards is not
// drawn over the pager's screen. Win32 only ends it.
void EndStandardOutputAndAwaitItsReaders();
// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Until forgotten, the file is removed should the process be ended by a
// signal it can catch (on POSIX every one whose default ends the process:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGUSR1, SIGALRM, ...;
// signals the process ignores or handles itself stay as they are). A few
// files at a time, the newest forgotten first. Win32 keeps no such watch.
void RemoveFileIfInterrupted(const std::string& path);
void ForgetFileIfInterrupted();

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

// Windows wildcard matching of a file name: '*' any run, '?' one byte,
// ASCII letters without case, and a pattern ending in ".*" also matches the
// name without any extension ("*.*" matches every name).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace dupfinder::platform
