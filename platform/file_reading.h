// Reading files: the directories held open for a reading pass, the file
// opened for sequential reading, and what the disk tells of its depth.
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

}  // namespace dupfinder::platform
