// The part of the Win32 platform layer that is the same with the ANSI and
// the wide calls: open handles, the clock, the console, and the steps of
// replacing a file around the calls that take a path.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/win32_file_system_parts.h"
#include "platform/win32_reparse.h"

namespace dupfinder::platform {

// The Windows builds read with the thread count they are given.
bool IsOnRotationalDisk(const std::string&) { return false; }

std::optional<unsigned> DeviceQueueDepth(const std::string&) { return std::nullopt; }

std::optional<std::uint64_t> BlocksReadByThisThread() { return std::nullopt; }

// Maps one code point to one: the buffer holds a single UTF-16 unit and the call changes it in
// place, so a letter whose capital form needs two characters cannot grow here.
char32_t UpperCaseLetter(char32_t codePoint) {
    // ASCII is answered without a system call: 'a' (0x61) less 0x20 is 'A' (0x41).
    if (codePoint < 0x80) return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - 0x20 : codePoint;
    if (codePoint > 0xFFFF) return codePoint;  // the system's table covers the basic plane, as the file system's
    // The cast loses nothing, since larger code points have returned above.
    WCHAR letter[1] = {static_cast<WCHAR>(codePoint)};
    CharUpperBuffW(letter, 1);
    return letter[0];
}

namespace {

// Largest piece handed to one ReadFile or WriteFile.
constexpr std::size_t LargestTransfer = 1u << 30;

// Independent of the locale: bytes outside a to z, those of non-ASCII letters included, pass
// unchanged.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The sizes must be compared first, because std::equal reads as many characters of b as a has.
bool EqualWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace

// Appends to what `bytes` already holds. On failure the pieces read so far stay in it, so the
// result has to be checked before the text is used.
bool ReadStandardInput(std::string& bytes) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!win32::IsUsableHandle(input)) return false;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        // When the writing end of a pipe is closed, ReadFile fails with ERROR_BROKEN_PIPE; that is
        // the normal end of piped input and counts as success.
        if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
        if (got == 0) return true;
        bytes.append(buffer, got);
    }
}

// Volume serial number and file index together name the file itself, not a path, so two hard links
// to one file give equal identities.
std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// In the ANSI layer OpenForQuestions() asks for no access rights and does not follow reparse
// points, so a symbolic link yields its own identity, not its target's.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    const win32::FileHandle file = OpenForQuestions(path);
    if (!file.IsValid()) return std::nullopt;
    return IdentityOfHandle(file.Get());
}

// Counts the file's hard links; a file with a single name gives 1. No value means that the file
// could not be opened or asked.
std::optional<std::uint64_t> NameCountOf(const std::string& path) {
    const win32::FileHandle file = OpenForQuestions(path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.IsValid() || !GetFileInformationByHandle(file.Get(), &information)) return std::nullopt;
    return information.nNumberOfLinks;
}

// Succeeds only when every byte was taken; an empty text succeeds without a call. After a failure
// part of the bytes may already be in the file.
bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // The cap keeps the length within a DWORD: 5 GiB go out as five pieces of 1 GiB when each
        // is taken whole.
        const std::size_t chunk = std::min(bytes.size(), LargestTransfer);
        DWORD written = 0;
        // A call that succeeds but takes nothing counts as failure, otherwise the loop would never
        // end.
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) return false;
        // Advances by what was taken, not by what was offered, so a short write resumes at the
        // right byte.
        bytes.remove_prefix(written);
    }
    return true;
}

// Decides from the text alone, without asking the system. ReplacementFile writes such a path in
// place instead of renaming a new file over it. "C:\out\nul.txt" is reduced to "nul" and is a
// device; "null.txt" gives "null" and is not.
bool IsDevicePath(std::string_view path) {
    if (path.substr(0, 4) == "\\\\.\\") return true;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    std::string_view name = path.substr(path.find_last_of("\\/") + 1);
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // "C:NUL"
    // Cuts at the first dot, not the last, so "nul.tar.gz" becomes "nul"; the colon does the same
    // for "CON:".
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (const std::string_view device : {"CON", "NUL", "PRN", "AUX"}) {
        if (EqualWithoutCase(name, device)) return true;
    }
    // Only a single digit from 1 to 9 counts: "COM1" goes on to the comparison, while "COM0" and
    // the five-character "COM10" are ordinary names.
    if (name.size() != 4 || name[3] < '1' || name[3] > '9') return false;
    return EqualWithoutCase(name.substr(0, 3), "COM") || EqualWithoutCase(name.substr(0, 3), "LPT");
}

std::int64_t SecondsSince1970(const FILETIME& time) {
    // FILETIME counts 100 ns steps from 1601-01-01 UTC.
    constexpr std::int64_t StepsPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    const std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The division drops the fraction of a second while the count is still unsigned; the signed
    // subtraction then lets times before 1970 come out negative. 116,444,736,000,000,000 steps are
    // 11,644,473,600 seconds and give 0.
    return static_cast<std::int64_t>(steps / StepsPerSecond) - SecondsFrom1601To1970;
}

// Strips the line end and full stop so that the text can stand inside a longer line: "Access is
// denied.\r\n" becomes "Access is denied". If nothing is left, the error number is shown, as in
// "System error 5".
std::string TrimmedSystemMessage(std::string message, DWORD error) {
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "System error " + std::to_string(error);
    return message;
}

// ---------------------------------------------------------------- DirectoryScan

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    // Kept for Identity(), which puts the entry's name straight after it; no separator is added
    // there or before the pattern, so the caller's text has to bring its own.
    state_->directory = directory;
    std::string search = directory;
    search.append(pattern);
    CriticalErrorBoxesOff guard;
    const DWORD error = state_->FindFirst(search);
    // An existing directory where no name matches is an empty listing.
    state_->failed = error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES;
    // Opening the search already fetched the first entry; the flag makes the first Next() hand
    // that one out instead of skipping it.
    state_->firstPending = error == ERROR_SUCCESS;
}

// Closes a search that was abandoned midway while the error boxes are still off; Next() has
// already closed one that ran to its end.
DirectoryScan::~DirectoryScan() {
    if (state_ && state_->find.IsValid()) {
        CriticalErrorBoxesOff guard;
        state_->find.Reset();
    }
}

// Name(), Kind(), Size() and Identity() describe the entry of the latest call that returned true.
// Once the search handle is closed, further calls keep returning false.
bool DirectoryScan::Next() {
    if (!state_->find.IsValid()) return false;
    if (state_->firstPending) {
        state_->firstPending = false;
        return true;
    }
    CriticalErrorBoxesOff guard;
    if (state_->FindNext()) return true;
    // The error has to be read before Reset(), because closing the handle may overwrite it.
    // Running out of entries is the one ending that is not a failure.
    state_->failed = GetLastError() != ERROR_NO_MORE_FILES;
    state_->find.Reset();  // any failure ends the enumeration
    return false;
}

// The view points into the scan's state, which Next() overwrites; copy the name to keep it longer.
std::string_view DirectoryScan::Name() const { return state_->name; }

// For a reparse point dwReserved0 holds its tag, so the kind is told from the listing without
// opening the entry.
EntryKind DirectoryScan::Kind() { return win32::EntryKindOf(state_->entry.dwFileAttributes, state_->entry.dwReserved0); }

// Joins the two halves from the listing: high 1 and low 0 are 4,294,967,296 bytes.
std::optional<std::uint64_t> DirectoryScan::Size() {
    return (static_cast<std::uint64_t>(state_->entry.nFileSizeHigh) << 32) | state_->entry.nFileSizeLow;
}

// Unlike the kind and size, this opens the entry by its path, so it costs an open per call and
// gives no value if the entry cannot be opened.
std::optional<FileIdentity> DirectoryScan::Identity() { return IdentityOf(state_->directory + state_->name); }

bool DirectoryScan::Failed() const { return state_->failed; }
// The listing itself gives every size.
bool DirectoryScan::EntryAccessDenied() const { return false; }

// The listing tells no link count; an open would.
bool DirectoryScan::MayHaveAnotherPath() { return true; }

std::optional<FileIdentity> DirectoryScan::DirectoryIdentity() {
    // "C:\data\" is opened as "C:\data", but the three characters of "C:\" stay, since "C:" alone
    // means the drive's current directory.
    std::string directory = state_->directory;
    // Opened without its final separator, but for a drive's root.
    if (directory.size() > 3 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
    return IdentityOf(directory);
}

// Listings give no index hint, and every file is opened by its path: a
// directory is never held open.
std::uint32_t DirectoryScan::IndexHint() const { return 0; }

std::optional<FileAttributes> DirectoryScan::Attributes() { return std::nullopt; }

// ---------------------------------------------------------------- ReadOnlyFile

struct OpenDirectory::State {};
OpenDirectory::OpenDirectory() : state_(std::make_unique<State>()) {}
OpenDirectory::OpenDirectory(const std::string&) : state_(std::make_unique<State>()) {}
// Deleting State through the unique_ptr needs its full definition, so the destructor and the moves
// are defaulted here, after it.
OpenDirectory::~OpenDirectory() = default;
OpenDirectory::OpenDirectory(OpenDirectory&&) noexcept = default;
OpenDirectory& OpenDirectory::operator=(OpenDirectory&&) noexcept = default;
// Does not touch state_, so it may also be asked of a moved-from object, whose state_ is null.
bool OpenDirectory::IsOpen() const { return false; }
std::size_t DirectoriesThatMayBeHeldOpen() { return 0; }
void UseOwnDescriptorTable() {}

// The directory and the check are ignored: `path` must lead to the file by itself, from the root
// or the current directory.
ReadOnlyFile::ReadOnlyFile(const OpenDirectory*, std::string_view path, FileCheck)
    : ReadOnlyFile(std::string(path)) {}

// Identity and times are asked of the handle now, but the size is the one recorded at opening. The
// times stay raw 100 ns counts from 1601, so they compare with other stamps and not with
// SecondsSince1970().
std::optional<FileStamp> ReadOnlyFile::Stamp() const {
    if (!state_->file.IsValid()) return std::nullopt;
    CriticalErrorBoxesOff guard;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(state_->file.Get(), &information)) return std::nullopt;
    const auto timeOf = [](const FILETIME& time) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return FileStamp{FileIdentity{information.dwVolumeSerialNumber,
                                  (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                                      information.nFileIndexLow},
                     state_->size, timeOf(information.ftLastWriteTime), timeOf(information.ftCreationTime)};
}

bool ReadOnlyFile::ReadFailed() const { return state_->readFailed; }
void ReadOnlyFile::AskForContents() const {}
std::optional<std::uint64_t> ReadOnlyFile::PhysicalOffset() const { return std::nullopt; }
std::optional<bool> ReadOnlyFile::IsInMemory() const { return std::nullopt; }

// Makes a single ReadFile call and may return less than asked before the end. 0 means the end or
// an error; ReadFailed() tells which.
std::size_t ReadOnlyFile::ReadSome(unsigned char* buffer, std::size_t length) {
    CriticalErrorBoxesOff guard;
    DWORD got = 0;
    if (!ReadFile(state_->file.Get(), buffer, static_cast<DWORD>(std::min(length, LargestTransfer)), &got, nullptr)) {
        state_->readFailed = true;
        return 0;
    }
    return got;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    CriticalErrorBoxesOff guard;
    state_->file = OpenForReading(path);
    if (!state_->file.IsValid()) return;
    DWORD high = 0;
    const DWORD low = GetFileSize(state_->file.Get(), &high);
    // INVALID_FILE_SIZE is also the true low half of a file of 4,294,967,295 bytes, so only the
    // last error shows a failure. The file is then closed, and IsOpen() answers false.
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

// Moves the one position that Read() and ReadSome() share. An offset past the end is accepted, and
// the next read there returns 0 bytes.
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

// ---------------------------------------------------------------- the hash cache's calls
// The Windows builds keep no hash cache: what it alone asks for is not
// there, and costs no call.

std::optional<FileAttributes> ReadOnlyFile::Attributes() const { return std::nullopt; }
std::optional<FileAttributes> AttributesOf(const std::string&) { return std::nullopt; }
std::vector<std::optional<FileAttributes>> AttributesOfFilesIn(const std::string&,
                                                               const std::vector<std::string_view>& names) {
    // One empty slot per name, so that results can be matched to `names` by index.
    return std::vector<std::optional<FileAttributes>>(names.size());
}
std::optional<std::string> ResolvedPath(const std::string&) { return std::nullopt; }

std::int64_t WallClockNanoseconds() {
    // 100-nanosecond ticks since 1601.
    constexpr std::int64_t TicksFrom1601To1970 = 116444736000000000;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                                 now.dwLowDateTime);
    // The subtraction comes first because the 1601 to 1970 ticks times 100 would already overflow
    // 64 signed bits. 100 ticks after the start of 1970 give 10,000.
    return (ticks - TicksFrom1601To1970) * 100;
}

// Repeats until `length` bytes are in, the file ends or a read fails. A failure still returns the
// bytes got before it, so a short count means the end of the file only if ReadFailed() is false.
std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    CriticalErrorBoxesOff guard;
    std::size_t total = 0;
    while (total < length) {
        const std::size_t chunk = std::min(length - total, LargestTransfer);
        DWORD got = 0;
        if (!ReadFile(state_->file.Get(), buffer + total, static_cast<DWORD>(chunk), &got, nullptr)) {
            state_->readFailed = true;
            break;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

// ---------------------------------------------------------------- ReplacementFile

ReplacementFile::ReplacementFile(const std::string& target) : state_(std::make_unique<State>()) {
    state_->target = target;
    CriticalErrorBoxesOff guard;
    // A device cannot be replaced by renaming, so it is opened directly. newFile stays empty,
    // which tells Commit() that there is nothing to move.
    if (IsDevicePath(target)) {
        state_->file = OpenEmptied(target);
        if (!state_->file.IsValid()) state_->problem = SystemMessage(GetLastError());
        return;
    }
    state_->MakeNewFile();
}

// Without a successful Commit() the new file is deleted and the target stays as it was. The handle
// is closed first, because it was opened without sharing and would block the deletion.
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
    // Stays set even if later writes succeed, so a file with a gap is never put in place by
    // Commit().
    if (!written) state_->writeFailed = true;
    return written;
}

bool ReplacementFile::Commit() {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    // Close() stands first so that the file is closed even after a failed write: the rename or
    // deletion that follows needs the handle gone. A failing close also counts as an incomplete
    // file.
    const bool whole = state_->file.Close() && !state_->writeFailed;
    if (state_->newFile.empty()) return whole;  // written in place
    if (whole && state_->PutInPlace()) {
        // With the name cleared, the destructor has nothing left to delete.
        state_->newFile.clear();
        return true;
    }
    state_->RemoveNewFile();
    return false;
}

const std::vector<FileIdentity>& ReplacementFile::Identities() const { return state_->identities; }
// Empty for a device, after a failed start and after Commit().
const std::string& ReplacementFile::NewFilePath() const { return state_->newFile; }

std::optional<MountPlace> MountPlaceOf(const std::string& path) {
    // A rename stays on its volume; a read-only one is told by the rename.
    const std::optional<FileIdentity> identity = IdentityOf(path);
    if (!identity) return std::nullopt;
    return MountPlace{identity->Device, false};
}

bool ProcessIsRunning(std::uint64_t process) {
    // Rejects numbers that do not fit a DWORD, since the cast would turn 0x100000004 into process
    // 4.
    if (process == 0 || process > 0xFFFFFFFFu) return false;
    const win32::ProcessHandle handle(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process)));
    // ERROR_INVALID_PARAMETER means that no process has this number. Other errors, such as denied
    // access, come from a process that exists, so it counts as running.
    if (!handle.IsValid()) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A process that ended but whose handle someone still holds is not running.
    return WaitForSingleObject(handle.Get(), 0) == WAIT_TIMEOUT;
}

bool IsMountRoot(const std::string&) { return false; }

std::optional<std::string> SymbolicLinkText(const std::string&) { return std::nullopt; }

// ---------------------------------------------------------------- the process

double LocalTimeOfDay() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // 13:30:15.250 gives 48615.25. The value falls back at midnight and jumps when the clock is
    // set, so differences need care.
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only on a console handle, so a redirected stream answers false; the mode
    // itself is not used.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsPipe() { return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE; }

unsigned TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges are inclusive, hence the 1: columns 0 to 119 are 120. This is the visible window,
    // not the wider scroll buffer.
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool TerminalSizeMayHaveChanged() { return true; }
void StopWatchingTerminalSize() {}

void EndStandardOutputAndAwaitItsReaders() {
    // Flushing must come before the close, or text still in the C buffer would have nowhere to go.
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    CloseHandle(output);
    // Clears the process's slot so that later GetStdHandle() calls do not get the closed handle,
    // whose value the system may reuse.
    SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
}

void RemoveFileIfInterrupted(const std::string&) {}
void ForgetFileIfInterrupted() {}

}  // namespace dupfinder::platform
