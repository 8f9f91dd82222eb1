// The results file, put in its target's place only once every byte reached it.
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

}  // namespace dupfinder::platform
