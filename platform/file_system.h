// The engine's one way to the file system and the clock. One implementation
// for Win32 and one for POSIX, in file_system.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dupfinder::platform {

#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
inline constexpr bool UsesDrivePaths = true;
#else
inline constexpr char PathSeparator = '/';
inline constexpr bool UsesDrivePaths = false;
#endif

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
// long for the system, simply yields no entry.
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

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A file opened for sequential reading. On Win32 it is opened without
// sharing, so nobody else can open it while we read it.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const;
    std::uint64_t Size() const;
    // Fills as much of the buffer as the file gives and returns the number of
    // bytes read: fewer than asked only at the end of the file or on an error.
    std::size_t Read(unsigned char* buffer, std::size_t length);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A file created or emptied for writing. On Win32 it is opened without sharing.
class WritableFile {
public:
    explicit WritableFile(const std::string& path);
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    bool IsOpen() const;
    // Writes all bytes; false when any of them could not be written.
    bool Write(std::string_view bytes);
    // Closes the file; false when it was not open or closing failed.
    bool Close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The process's current directory as the system reports it.
std::string CurrentDirectory();
// True when the path names an existing directory (a drive root counts).
bool IsExistingDirectory(const std::string& path);
// Local time of day in seconds since midnight, to the millisecond.
double LocalTimeOfDay();

// The front end's few needs of the process's standard streams and of
// scratch files.
// True when standard error is a terminal (a console on Win32).
bool StandardErrorIsTerminal();
// Standard output passes bytes through unchanged: no CR added before LF on
// Win32, so a results file reaches it byte for byte.
void UseBinaryStandardOutput();
// Creates a new, empty file of this process's own in the system's temporary
// directory and returns its path; empty when none could be made.
std::string CreateTemporaryFile();
// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Until forgotten, the file is removed should the process be interrupted
// (SIGINT, SIGTERM, SIGHUP on POSIX; signals the process ignores stay
// ignored). One file at a time. Win32 keeps no such watch.
void RemoveFileIfInterrupted(const std::string& path);
void ForgetFileIfInterrupted();

// Windows wildcard matching of a file name: '*' any run, '?' one byte,
// ASCII letters without case, and a pattern ending in ".*" also matches the
// name without any extension ("*.*" matches every name).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace dupfinder::platform
