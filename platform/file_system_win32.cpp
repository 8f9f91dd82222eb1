// The platform layer on Win32: the ANSI file calls, each made with the
// system's critical-error boxes off.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/file_system.h"
#include "platform/win32_handles.h"

namespace dupfinder::platform {

// Reaches disk, console and clock through Win32 and reports failure in the return value: false,
// zero, an empty text or nullopt. Scans and files keep their handle in a State behind a pointer;
// the constructor tries to open it, IsOpen() or the first Next() tells whether that worked, and
// the destructor closes it. A scan holds one entry at a time: Next() overwrites it, and Name(),
// Kind() and Size() read it, so they count only after a Next() that returned true. ReplacementFile
// hands its bytes to a WritableFile and remembers whether a write failed.
char32_t UpperCaseLetter(char32_t codePoint) {
    // ASCII is settled by arithmetic without a system call: 'a' (0x61) less 0x20 is 'A' (0x41).
    if (codePoint < 0x80) return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - 0x20 : codePoint;
    if (codePoint > 0xFFFF) return codePoint;  // the system's table covers the basic plane
    WCHAR letter[1] = {static_cast<WCHAR>(codePoint)};
    CharUpperBuffW(letter, 1);
    return letter[0];
}

namespace {

// Longest text the ANSI file calls take (MAX_PATH less the NUL).
constexpr std::size_t LongestWin32Path = MAX_PATH - 1;

// Critical-error boxes ("no disk in drive") are off for one call.
class CriticalErrorBoxesOff {
public:
    // SetErrorMode returns the mode it replaces, so guards can nest and each puts back what it
    // found. The mode belongs to the whole process, not to one thread.
    CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }
    // A copy would restore the mode a second time, perhaps while a later guard still relies on its
    // own setting.
    CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
    CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

private:
    UINT previous_;
};

}  // namespace

struct DirectoryScan::State {
    win32::FindHandle find;
    // The buffer that both find calls fill; a view from Name() points into it.
    WIN32_FIND_DATAA entry{};
    // True while `entry` holds the first match and Next() has not yet handed it out.
    bool firstPending = false;
};

// The two texts are joined as they are, so the directory must bring its own separator: "C:\a\" and
// "*" give "C:\a\*". When the search can't start, the handle stays invalid and Next() returns
// false at once.
DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    std::string search = directory;
    search.append(pattern);
    // A directory whose text plus pattern is longer than the ANSI calls
    // accept contributes nothing; the walk ends there.
    if (search.size() > LongestWin32Path) return;
    CriticalErrorBoxesOff guard;
    state_->find.Reset(FindFirstFileA(search.c_str(), &state_->entry));
    state_->firstPending = state_->find.IsValid();
}

DirectoryScan::~DirectoryScan() {
    if (state_ && state_->find.IsValid()) {
        // Closed explicitly so that the close happens while the guard is alive.
        CriticalErrorBoxesOff guard;
        state_->find.Reset();
    }
}

bool DirectoryScan::Next() {
    if (!state_->find.IsValid()) return false;
    // FindFirstFileA has already fetched an entry; asking for another here would lose the first
    // match.
    if (state_->firstPending) {
        state_->firstPending = false;
        return true;
    }
    CriticalErrorBoxesOff guard;
    if (FindNextFileA(state_->find.Get(), &state_->entry)) return true;
    state_->find.Reset();  // any failure ends the enumeration
    return false;
}

// The view is good only until the next Next() or the end of the scan.
std::string_view DirectoryScan::Name() const { return state_->entry.cFileName; }

EntryKind DirectoryScan::Kind() {
    const DWORD attributes = state_->entry.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return EntryKind::File;
    // Tested only for directories: a file with a reparse point still counts as a file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::DirectoryLink;
    return EntryKind::Directory;
}

std::optional<std::uint64_t> DirectoryScan::Size() {
    // The listing gives the size in two halves, so no open is needed: high 1 and low 5 make
    // 4294967301. The cast must come before the shift, which would not fit 32 bits.
    return (static_cast<std::uint64_t>(state_->entry.nFileSizeHigh) << 32) | state_->entry.nFileSizeLow;
}

struct ReadOnlyFile::State {
    win32::FileHandle file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    CriticalErrorBoxesOff guard;
    // Share mode 0 keeps others from opening the file while it is held here, and the open fails if
    // someone already holds it in a conflicting way.
    state_->file.Reset(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!state_->file.IsValid()) return;
    DWORD high = 0;
    const DWORD low = GetFileSize(state_->file.Get(), &high);
    // INVALID_FILE_SIZE is also a real low half: a file of 4294967295 bytes returns it with high
    // 0. Only the last error tells the two apart.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        // A file whose size can't be had is treated as not open.
        state_->file.Reset();
        return;
    }
    state_->size = (static_cast<std::uint64_t>(high) << 32) | low;
}

ReadOnlyFile::~ReadOnlyFile() {
    CriticalErrorBoxesOff guard;
    state_->file.Reset();
}

bool ReadOnlyFile::IsOpen() const { return state_->file.IsValid(); }
std::uint64_t ReadOnlyFile::Size() const { return state_->size; }

// Keeps reading until `length` bytes are in, the file ends or a read fails. A smaller count can
// mean either of the last two.
std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    CriticalErrorBoxesOff guard;
    std::size_t total = 0;
    while (total < length) {
        // ReadFile takes a 32-bit count, so 2.5 GiB goes as 1, 1 and 0.5 GiB.
        const std::size_t chunk = std::min<std::size_t>(length - total, 1u << 30);
        DWORD got = 0;
        if (!ReadFile(state_->file.Get(), buffer + total, static_cast<DWORD>(chunk), &got, nullptr) || got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

struct WritableFile::State {
    win32::FileHandle file;
};

WritableFile::WritableFile(const std::string& path) : state_(std::make_unique<State>()) {
    CriticalErrorBoxesOff guard;
    state_->file.Reset(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state_->file.IsValid()) return;
    // OPEN_ALWAYS keeps an existing file: cut it back to nothing.
    SetFilePointer(state_->file.Get(), 0, nullptr, FILE_BEGIN);
    // SetEndOfFile cuts at the current position, so the pointer has to be at 0 first.
    SetEndOfFile(state_->file.Get());
}

// The result of Close() is lost here; a caller who needs it must call Close() before.
WritableFile::~WritableFile() { Close(); }

bool WritableFile::IsOpen() const { return state_->file.IsValid(); }

// A partial write is continued with the rest. On false, earlier pieces may already be in the file.
bool WritableFile::Write(std::string_view bytes) {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        DWORD written = 0;
        if (!WriteFile(state_->file.Get(), bytes.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Only the call that finds the file open can return true; a second one returns false.
bool WritableFile::Close() {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    return state_->file.Close();
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::string directory(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, directory.data());
    // The first call counts the NUL, the second does not: "C:\tmp" needs 7 and then returns 6. A
    // length of `needed` or more means the directory changed to a longer one in between, and the
    // result is empty.
    directory.resize(length < needed ? length : 0);
    return directory;
}

bool IsExistingDirectory(const std::string& path) {
    CriticalErrorBoxesOff guard;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

double LocalTimeOfDay() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Seconds since local midnight: 01:02:03.500 gives 3600 + 120 + 3 + 0.5 = 3723.5.
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only on a console handle, so output sent to a file or pipe gives false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void UseBinaryStandardOutput() {
    // Text still buffered must leave under the old mode, or its line ends would go out
    // untranslated.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

// Leaves an empty file on disk and returns its path; removing it is up to the caller.
std::string CreateTemporaryFile() {
    CriticalErrorBoxesOff guard;
    char directory[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof directory, directory);
    // When the buffer is too small the call returns the size it needs, not a length.
    if (length == 0 || length > MAX_PATH) return {};
    char path[MAX_PATH + 1] = {};
    // Unique number 0: the call creates the file, so the name is ours.
    if (GetTempFileNameA(directory, "dup", 0, path) == 0) return {};
    return path;
}

bool RemoveFile(const std::string& path) {
    CriticalErrorBoxesOff guard;
    return DeleteFileA(path.c_str()) != 0;
}

void RemoveFileIfInterrupted(const std::string&) {}
void ForgetFileIfInterrupted() {}

}  // namespace dupfinder::platform

// ---------------------------------------------------------------- to be built
namespace dupfinder::platform {

std::optional<FileIdentity> DirectoryScan::Identity() { return std::nullopt; }
bool DirectoryScan::Failed() const { return false; }
std::optional<FileIdentity> ReadOnlyFile::Identity() const { return std::nullopt; }
std::optional<FileIdentity> IdentityOf(const std::string&) { return std::nullopt; }

struct ReplacementFile::State {
    explicit State(const std::string& path) : file(path) {}
    WritableFile file;
    std::string problem;
    std::vector<FileIdentity> identities;
    bool ok = true;
};

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>(target)) {
    if (!state_->file.IsOpen()) state_->problem = "cannot be opened";
}
ReplacementFile::~ReplacementFile() = default;
bool ReplacementFile::IsOpen() const { return state_->file.IsOpen(); }
const std::string& ReplacementFile::Problem() const { return state_->problem; }
bool ReplacementFile::Write(std::string_view bytes) {
    const bool written = state_->file.Write(bytes);
    // One failed write stays on record, whatever later writes return.
    state_->ok = state_->ok && written;
    return written;
}
// Close() stands first so that the file is closed even after a failed write.
bool ReplacementFile::Commit() { return state_->file.Close() && state_->ok; }
const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }
const std::string& ReplacementFile::NewFilePath() const { return state_->problem; }

bool WriteStandardOutput(std::string_view bytes) {
    // The flush is part of the result because fwrite may only have filled the buffer.
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace dupfinder::platform
