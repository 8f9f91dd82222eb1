// The platform layer on Win32: the ANSI file calls, each made with the
// system's critical-error boxes off.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/win32_handles.h"
#include "platform/win32_reparse.h"

namespace dupfinder::platform {

// The Windows builds read with the thread count they are given.
bool IsOnRotationalDisk(const std::string&) { return false; }

char32_t UpperCaseLetter(char32_t codePoint) {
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
    CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }
    CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
    CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

private:
    UINT previous_;
};

// Prefix of the names GetTempFileNameA makes for this program.
constexpr char TemporaryNamePrefix[] = "dup";

// Largest piece handed to one ReadFile or WriteFile.
constexpr std::size_t LargestTransfer = 1u << 30;

// The attributes a replaced file passes on to the file that takes its place.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

// The system's words for an error, without the trailing line end and full stop.
std::string SystemMessage(DWORD error) {
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        buffer, sizeof buffer, nullptr);
    std::string message(buffer, length);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "System error " + std::to_string(error);
    return message;
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Writes all bytes; false when any of them could not be written.
bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min(bytes.size(), LargestTransfer);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Creates the file or opens it without sharing and cuts it back to nothing.
// On failure GetLastError() tells why.
win32::FileHandle OpenEmptied(const std::string& path) {
    win32::FileHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsValid()) {
        SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file.Get());
    }
    return file;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// True for a path that names a device, which has no directory to put a new
// file in: "\\.\..." or a reserved name (in any directory, with any
// extension, in any case).
bool IsDevicePath(std::string_view path) {
    if (path.substr(0, 4) == "\\\\.\\") return true;
    std::string_view name = path.substr(path.find_last_of("\\/") + 1);
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // "C:NUL"
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (const std::string_view device : {"CON", "NUL", "PRN", "AUX"}) {
        if (EqualWithoutCase(name, device)) return true;
    }
    if (name.size() != 4 || name[3] < '1' || name[3] > '9') return false;
    return EqualWithoutCase(name.substr(0, 3), "COM") || EqualWithoutCase(name.substr(0, 3), "LPT");
}

// The directory a new file beside `target` goes in, with its separator:
// the current directory for a bare name, the drive's current directory for
// "C:name". Empty when the target has no name part or its full path is too
// long; GetLastError() tells why.
std::string DirectoryBeside(const std::string& target) {
    char full[MAX_PATH] = {};
    char* name = nullptr;
    const DWORD length = GetFullPathNameA(target.c_str(), sizeof full, full, &name);
    if (length == 0) return {};
    if (length > LongestWin32Path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return std::string(full, static_cast<std::size_t>(name - full));
}

}  // namespace

struct DirectoryScan::State {
    std::string directory;
    win32::FindHandle find;
    WIN32_FIND_DATAA entry{};
    bool firstPending = false;
    bool failed = false;
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    state_->directory = directory;
    std::string search = directory;
    search.append(pattern);
    // A directory whose text plus pattern is longer than the ANSI calls
    // accept contributes nothing; the walk ends there.
    if (search.size() > LongestWin32Path) {
        state_->failed = true;
        return;
    }
    CriticalErrorBoxesOff guard;
    state_->find.Reset(FindFirstFileA(search.c_str(), &state_->entry));
    if (!state_->find.IsValid()) {
        // An existing directory where no name matches is an empty listing.
        const DWORD error = GetLastError();
        state_->failed = error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES;
        return;
    }
    state_->firstPending = true;
}

DirectoryScan::~DirectoryScan() {
    if (state_ && state_->find.IsValid()) {
        CriticalErrorBoxesOff guard;
        state_->find.Reset();
    }
}

bool DirectoryScan::Next() {
    if (!state_->find.IsValid()) return false;
    if (state_->firstPending) {
        state_->firstPending = false;
        return true;
    }
    CriticalErrorBoxesOff guard;
    if (FindNextFileA(state_->find.Get(), &state_->entry)) return true;
    state_->failed = GetLastError() != ERROR_NO_MORE_FILES;
    state_->find.Reset();  // any failure ends the enumeration
    return false;
}

std::string_view DirectoryScan::Name() const { return state_->entry.cFileName; }

EntryKind DirectoryScan::Kind() { return win32::EntryKindOf(state_->entry.dwFileAttributes, state_->entry.dwReserved0); }

std::optional<std::uint64_t> DirectoryScan::Size() {
    return (static_cast<std::uint64_t>(state_->entry.nFileSizeHigh) << 32) | state_->entry.nFileSizeLow;
}

std::optional<FileIdentity> DirectoryScan::Identity() { return IdentityOf(state_->directory + state_->entry.cFileName); }

bool DirectoryScan::Failed() const { return state_->failed; }
// The listing itself gives every size.
bool DirectoryScan::EntryAccessDenied() const { return false; }

struct ReadOnlyFile::State {
    win32::FileHandle file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    CriticalErrorBoxesOff guard;
    state_->file.Reset(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!state_->file.IsValid()) return;
    DWORD high = 0;
    const DWORD low = GetFileSize(state_->file.Get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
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

bool ReadOnlyFile::SeekTo(std::uint64_t offset) {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(state_->file.Get(), distance, nullptr, FILE_BEGIN) != FALSE;
}

std::optional<FileIdentity> ReadOnlyFile::Identity() const {
    if (!state_->file.IsValid()) return std::nullopt;
    CriticalErrorBoxesOff guard;
    return IdentityOfHandle(state_->file.Get());
}

std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    CriticalErrorBoxesOff guard;
    std::size_t total = 0;
    while (total < length) {
        const std::size_t chunk = std::min(length - total, LargestTransfer);
        DWORD got = 0;
        if (!ReadFile(state_->file.Get(), buffer + total, static_cast<DWORD>(chunk), &got, nullptr) || got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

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

    // Makes the new file; on failure `problem` says why.
    void MakeNewFile() {
        if (target.size() > LongestWin32Path) {
            problem = SystemMessage(ERROR_FILENAME_EXCED_RANGE);
            return;
        }
        const std::string directory = DirectoryBeside(target);
        if (directory.empty()) {
            problem = SystemMessage(GetLastError());
            return;
        }
        const DWORD attributes = GetFileAttributesA(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            problem = SystemMessage(ERROR_ACCESS_DENIED);
            return;
        }
        char name[MAX_PATH] = {};
        // Unique number 0: the call creates the file, so the name is ours.
        if (GetTempFileNameA(directory.c_str(), TemporaryNamePrefix, 0, name) == 0) {
            directoryNotWritable = GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT;
            problem = SystemMessage(GetLastError());
            return;
        }
        file.Reset(CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            problem = SystemMessage(GetLastError());
            DeleteFileA(name);
            return;
        }
        newFile = name;
        if (const auto identity = IdentityOfHandle(file.Get())) identities.push_back(*identity);
        if (const auto identity = IdentityOf(target)) identities.push_back(*identity);
    }

    // Puts the closed new file in the target's place, keeping the target's
    // attributes; false (target untouched) when that cannot be done.
    bool PutInPlace() const {
        const DWORD previous = GetFileAttributesA(target.c_str());
        const bool replacing = previous != INVALID_FILE_ATTRIBUTES;
        // A read-only file is not ours to overwrite.
        if (replacing && (previous & FILE_ATTRIBUTE_READONLY) != 0) return false;
        if (!MoveFileExA(newFile.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        if (replacing && (previous & KeptAttributes) != 0) SetFileAttributesA(target.c_str(), previous & KeptAttributes);
        return true;
    }

    void RemoveNewFile() {
        if (newFile.empty()) return;
        DeleteFileA(newFile.c_str());
        newFile.clear();
    }
};

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>()) {
    state_->target = target;
    CriticalErrorBoxesOff guard;
    if (IsDevicePath(target)) {
        state_->file = OpenEmptied(target);
        if (!state_->file.IsValid()) state_->problem = SystemMessage(GetLastError());
        return;
    }
    state_->MakeNewFile();
}

ReplacementFile::~ReplacementFile() {
    CriticalErrorBoxesOff guard;
    state_->file.Reset();
    state_->RemoveNewFile();
}

bool ReplacementFile::IsOpen() const { return state_->file.IsValid(); }
const std::string& ReplacementFile::Problem() const { return state_->problem; }
bool ReplacementFile::DirectoryNotWritable() const { return state_->directoryNotWritable; }

bool ReplacementFile::Write(std::string_view bytes) {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    const bool written = WriteAll(state_->file.Get(), bytes);
    if (!written) state_->writeFailed = true;
    return written;
}

bool ReplacementFile::Commit() {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    const bool whole = state_->file.Close() && !state_->writeFailed;
    if (state_->newFile.empty()) return whole;  // written in place
    if (whole && state_->PutInPlace()) {
        state_->newFile.clear();
        return true;
    }
    state_->RemoveNewFile();
    return false;
}

const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }

const std::string& ReplacementFile::NewFilePath() const { return state_->newFile; }

bool WriteStandardOutput(std::string_view bytes) {
    // Bytes already given to the C stream go first.
    const bool flushed = std::fflush(stdout) == 0;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!win32::IsUsableHandle(output)) return false;
    CriticalErrorBoxesOff guard;
    return WriteAll(output, bytes) && flushed;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    if (path.size() > LongestWin32Path) return std::nullopt;
    CriticalErrorBoxesOff guard;
    // Access 0 and full sharing: asking gets in nobody's way. Backup
    // semantics let a directory open; a link is not followed.
    const win32::FileHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsValid()) return std::nullopt;
    return IdentityOfHandle(file.Get());
}

std::optional<std::int64_t> ModificationTimeOf(const std::string& path) {
    if (path.size() > LongestWin32Path) return std::nullopt;
    CriticalErrorBoxesOff guard;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    // FILETIME counts 100 ns steps from 1601-01-01 UTC.
    constexpr std::int64_t StepsPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    const std::uint64_t steps =
        (static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32) | attributes.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::int64_t>(steps / StepsPerSecond) - SecondsFrom1601To1970;
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::string directory(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, directory.data());
    directory.resize(length < needed ? length : 0);
    return directory;
}

bool IsExistingDirectory(const std::string& path) {
    CriticalErrorBoxesOff guard;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

double LocalTimeOfDay() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool RemoveFile(const std::string& path) {
    CriticalErrorBoxesOff guard;
    return DeleteFileA(path.c_str()) != 0;
}

void RemoveFileIfInterrupted(const std::string&) {}
void ForgetFileIfInterrupted() {}

}  // namespace dupfinder::platform

