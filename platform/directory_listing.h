// One enumeration of a directory at a time, and the wildcard rule its
// patterns follow.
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

// Windows wildcard matching of a file name: '*' any run, '?' one byte,
// ASCII letters without case, and a pattern ending in ".*" also matches the
// name without any extension ("*.*" matches every name).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace dupfinder::platform
