// The listing of directories on POSIX systems: one entry at a time, its status taken only when asked.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/any_length_paths_posix.h"

namespace dupfinder::platform {

using namespace posix_paths;
using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// Walks one directory with readdir, passes on the names that match the pattern, and looks up an
// entry's status only when a question needs it. The state holds the open stream, the current entry
// and that entry's status, which Size, Identity, Attributes and MayHaveAnotherPath share, as does
// Kind when the listing gives no type. Next must have returned true before the entry is asked
// about, and each step to a new entry drops the status of the last one. Reaching the end closes
// the stream.
struct DirectoryScan::State {
    ScopedDirectory directory;
    std::string pattern;
    bool matchesEverything = false;
    bool failed = false;
    const dirent* entry = nullptr;
    std::optional<struct stat> status;  // fstatat of the current entry, when taken
    bool statusTaken = false;
    bool statusDenied = false;

    // Asks the system at most once per entry: the flag is set before the call, so a failure is
    // remembered too and not tried again. The lookup is relative to the open directory, so it
    // doesn't depend on the directory's path.
    const struct stat* Status() {
        if (!statusTaken) {
            statusTaken = true;
            struct stat buffer {};
            if (::fstatat(dirfd(directory.Get()), entry->d_name, &buffer, AT_SYMLINK_NOFOLLOW) == 0) {
                status = buffer;
            } else {
                statusDenied = errno == EACCES;
            }
        }
        return status ? &*status : nullptr;
    }
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    state_->pattern = pattern;
    state_->matchesEverything = pattern == "*" || pattern == "*.*";
    // Opened last, once nothing that may throw is left to do.
    state_->directory.Reset(OpenDirectoryStream(directory));
    state_->failed = !state_->directory.IsValid();
}

DirectoryScan::~DirectoryScan() = default;

bool DirectoryScan::Next() {
    DIR* stream = state_->directory.Get();
    if (stream == nullptr) return false;
    while (true) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) state_->failed = true;  // a failure, not the end
            state_->directory.Close();
            return false;
        }
        if (state_->matchesEverything || WildcardMatch(state_->pattern, entry->d_name)) {
            state_->entry = entry;
            state_->status.reset();
            state_->statusTaken = false;
            state_->statusDenied = false;
            return true;
        }
    }
}

std::string_view DirectoryScan::Name() const { return state_->entry->d_name; }

// Usually free, from the type in the listing; only DT_UNKNOWN costs a status call. A symbolic link
// is Other.
EntryKind DirectoryScan::Kind() {
    switch (state_->entry->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    const struct stat* status = state_->Status();
    return status != nullptr ? KindOfMode(status->st_mode) : EntryKind::Other;
}

std::optional<std::uint64_t> DirectoryScan::Size() {
    const struct stat* status = state_->Status();
    // The entry may have vanished or changed kind since it was listed.
    if (status == nullptr || !S_ISREG(status->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status->st_size);
}

std::optional<FileIdentity> DirectoryScan::Identity() {
    const struct stat* status = state_->Status();
    if (status == nullptr) return std::nullopt;
    return IdentityOfStatus(*status);
}

std::optional<FileAttributes> DirectoryScan::Attributes() {
    const struct stat* status = state_->Status();
    if (status == nullptr || !S_ISREG(status->st_mode)) return std::nullopt;
    return AttributesOfStatus(*status);
}

bool DirectoryScan::Failed() const { return state_->failed; }
// Set only by the status lookup, so it says something only after a call such as Size() or
// Identity() for this entry.
bool DirectoryScan::EntryAccessDenied() const { return state_->statusDenied; }

bool DirectoryScan::MayHaveAnotherPath() {
    const struct stat* status = state_->Status();
    // A file mounted over an entry has another inode than the entry listed.
    return status == nullptr || status->st_nlink > 1 || status->st_ino != state_->entry->d_ino;
}

// Reads the open stream, so it must be asked before Next() returns false: that closes the stream,
// and the answer is then none.
std::optional<FileIdentity> DirectoryScan::DirectoryIdentity() {
    DIR* stream = state_->directory.Get();
    struct stat status {};
    if (stream == nullptr || ::fstat(dirfd(stream), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}

// Keeps the low 32 bits, so index 0x100000005 gives 5 and two entries may share a hint. Before the
// first entry it is 0.
std::uint32_t DirectoryScan::IndexHint() const {
    return state_->entry != nullptr ? static_cast<std::uint32_t>(state_->entry->d_ino) : 0;
}

}  // namespace dupfinder::platform
