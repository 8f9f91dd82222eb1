// What the two Win32 implementations of file_system.h share
// (file_system_win32_shared.cpp), and the few calls each of them makes in
// its own way: with the ANSI calls (file_system_win32_ansi.cpp) or the wide
// ones (file_system_win32_wide.cpp). Paths reach these as the engine holds
// them: bytes of the code page, or UTF-8.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_handles.h"

namespace dupfinder::platform {

// Critical-error boxes ("no disk in drive") are off for one call.
class CriticalErrorBoxesOff {
public:
    CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }
    CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
    CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

private:
    UINT previous_;
};

// Prefix of the names of the new files this program makes beside a target.
inline constexpr char TemporaryNamePrefix[] = "dup";

// The attributes a replaced file passes on to the file that takes its place.
inline constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

std::optional<FileIdentity> IdentityOfHandle(HANDLE file);

// Writes all bytes; false when any of them could not be written.
bool WriteAll(HANDLE file, std::string_view bytes);

// True for a path that names a device, which has no directory to put a new
// file in: "\\.\..." or a reserved name (in any directory, with any
// extension, in any case).
bool IsDevicePath(std::string_view path);

// A FILETIME in whole seconds since 1970-01-01 UTC.
std::int64_t SecondsSince1970(const FILETIME& time);

// The system's message without the line end and full stop that end it;
// "System error N" when there is none.
std::string TrimmedSystemMessage(std::string message, DWORD error);

// ---------------------------------------------------------------- each implementation's own

// The system's words for an error, without the trailing line end and full
// stop, in the encoding of the names.
std::string SystemMessage(DWORD error);

// Opens an existing file or directory to ask about it: access 0 and full
// sharing, so that asking gets in nobody's way; a link is not followed.
win32::FileHandle OpenForQuestions(const std::string& path);

// Opens an existing file for sequential reading, without sharing.
win32::FileHandle OpenForReading(const std::string& path);

// Creates the file or opens it without sharing and cuts it back to nothing.
// On failure GetLastError() tells why.
win32::FileHandle OpenEmptied(const std::string& path);

struct ReadOnlyFile::State {
    win32::FileHandle file;
    std::uint64_t size = 0;
    bool readFailed = false;
};

// One listing in progress. The implementations differ only in the calls
// that find an entry and in how its name reaches the engine's encoding.
struct DirectoryScan::State {
#ifdef DUPFINDER_WIN32_WIDE_CALLS
    using FindData = WIN32_FIND_DATAW;
#else
    using FindData = WIN32_FIND_DATAA;
#endif
    std::string directory;
    win32::FindHandle find;
    FindData entry{};
    std::string name;  // the entry's name in the names' encoding
    bool firstPending = false;
    bool failed = false;

    // Each implementation's own, with the critical-error boxes off:
    // Opens the listing of `search` at its first entry and sets `name`; the
    // system's error when there is none.
    DWORD FindFirst(const std::string& search);
    // Moves to the next entry and sets `name`; false at the end or on failure
    // (GetLastError() tells which).
    bool FindNext();
};

struct ReplacementFile::State {
    std::string target;
    // The new file beside the target; empty when the target is written in
    // place, or once the new file is gone or has taken the target's place.
    std::string newFile;
    win32::FileHandle file;
    std::string problem;
    bool directoryNotWritable = false;
    std::vector<FileIdentity> identities;
    bool writeFailed = false;

    // Each implementation's own:
    // Makes the new file; on failure `problem` says why.
    void MakeNewFile();
    // Puts the closed new file in the target's place, keeping the target's
    // attributes; false (target untouched) when that cannot be done.
    bool PutInPlace() const;
    void RemoveNewFile();
};

}  // namespace dupfinder::platform
