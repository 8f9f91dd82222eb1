// A directory of the user's own that files are kept in (the hash cache's):
// reached from the root, or the current directory, one name at a time
// without following a symbolic link, made where missing only inside
// directories of the user's own, and held open, so that its files are
// looked at, made, renamed and removed relative to it and never through a
// link. POSIX only (the Windows builds keep no such files).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dupfinder::platform {

// Why a directory cannot be used; `Where` in PrivatePlace names the
// directory (or link) concerned.
enum class PlaceProblem {
    None,
    SymbolicLink,      // a name on the way is a symbolic link, never followed
    NotADirectory,     // a name on the way is something else
    OtherOwner,        // the directory belongs to another user
    WritableByOthers,  // its group or other users may write it
    InAnotherUsers,    // it is missing and would be made in a directory of another user's
    Failed,            // the system's words in Detail
};

// What stands at a name in the directory that should hold a file of the
// user's own.
enum class OwnFileState {
    Missing,
    Own,               // a regular file of the user's that only the user may write
    SymbolicLink,      // never followed
    OtherOwner,        // a file of another user's
    WritableByOthers,  // the user's, but its group or other users may write it
    NotAFile,          // a directory, a device, a FIFO
    Failed,            // cannot be asked about (the system's words from Problem())
};

class PrivateDirectory {
public:
    // Opens `path`, making the missing directories (mode 0700).
    explicit PrivateDirectory(const std::string& path);
    ~PrivateDirectory();
    PrivateDirectory(PrivateDirectory&&) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&&) noexcept;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // None when it is open and may be used.
    PlaceProblem Problem() const;
    const std::string& Where() const;   // the directory or link the problem is about
    const std::string& Detail() const;  // the system's words, for Failed

    // True when `path` still leads, without a link, to the directory held.
    bool StillThere() const;

    OwnFileState StateOf(std::string_view name) const;
    std::optional<FileIdentity> IdentityOf(std::string_view name) const;
    // An empty file only the user may read and write (mode 0600); false when
    // anything is already there (a link included) or it cannot be made.
    bool CreateFile(std::string_view name) const;
    bool Rename(std::string_view from, std::string_view to) const;
    bool Remove(std::string_view name) const;
    // Up to `length` bytes from the start of a regular file.
    std::string FirstBytes(std::string_view name, std::size_t length) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// True when what stands at `path` (links followed) belongs to another user
// than the running one; false when it is the user's or cannot be found.
bool BelongsToAnotherUser(const std::string& path);

// The type of file system a path is on, as the system names it, and whether
// it is known to keep a file's status-change time apart from its
// modification time and to give a file the same inode number for as long as
// it exists (across remounts): none when it cannot be asked.
struct FileSystemType {
    std::string Name;
    bool KeepsStatusAndIdentity = false;
};
std::optional<FileSystemType> FileSystemTypeOf(const std::string& path);
// The same for the file system of the device `device` (as FileIdentity's
// Device), asked at `path`: none when `path` is not on that device now.
std::optional<FileSystemType> FileSystemTypeOfDevice(const std::string& path, std::uint64_t device);

}  // namespace dupfinder::platform
