// The platform layer: Win32 and POSIX implementations of file_system.h.
// This is the one place of the shared code that depends on the system.
#include "platform/file_system.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32_handles.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/posix_descriptors.h"
#endif

namespace dupfinder::platform {

// Lists directories, reads and writes files and answers small questions about the system, with one
// set of bodies for Win32 and another for POSIX. Each file or scan object keeps its handle in a
// private State; a failed open leaves that handle invalid, so IsOpen or Next has to be asked
// before anything else is used. In a scan, Next moves to an entry, and Name, Kind and Size then
// describe that entry until the following Next. Win32 lets the system apply the search pattern,
// while POSIX reads every entry and filters with WildcardMatch. A temporary file on POSIX can also
// be registered for removal by a signal handler.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Only ASCII letters are folded, whatever the locale; other bytes must match exactly. Matching
    // goes byte by byte, so '?' stands for one byte, not for one character of a multi-byte
    // encoding.
    const auto fold = [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // Greedy match with backtracking to the last '*': linear for one star,
    // never worse than pattern length x name length.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    bool matched = false;
    while (true) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing. Its place and the place in the name are kept, so
            // that a later mismatch can come back and let it take one more byte.
            starPattern = p++;
            starName = n;
            continue;
        }
        if (n == name.size()) {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) {
                matched = true;
                break;
            }
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
            continue;
        }
        // With no star to go back to, or with a star that has already taken the rest of the name,
        // no other way of matching is left.
        if (starPattern == std::string_view::npos || starName == name.size()) break;
        // For "a*b" and "aab" the star first takes nothing and 'b' meets the second 'a'; on the
        // retry the star takes that 'a', 'b' meets 'b' and both texts end together.
        p = starPattern + 1;
        n = ++starName;
    }
    if (matched) return true;
    // "name.*" also matches "name" with no extension, as on Windows.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        // "readme.*" fails against "readme" at the dot and is tried again as "readme", which
        // matches. Each round drops two characters, so the recursion ends.
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

#ifdef _WIN32
// ============================================================== Win32

namespace {

// Longest text the ANSI file calls take (MAX_PATH less the NUL).
constexpr std::size_t LongestWin32Path = MAX_PATH - 1;

// Critical-error boxes ("no disk in drive") are off for one call.
class CriticalErrorBoxesOff {
public:
    // SetErrorMode returns the mode it replaces, which the destructor puts back. Guards must end
    // in the reverse order of their start, as local variables do.
    CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }
    // A copy would restore the old mode a second time, perhaps in the middle of another call.
    CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
    CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

private:
    UINT previous_;
};

}  // namespace

struct DirectoryScan::State {
    win32::FindHandle find;
    WIN32_FIND_DATAA entry{};
    // FindFirstFile opens the search and delivers an entry in one call. This flag makes Next hand
    // out that entry before it asks for another.
    bool firstPending = false;
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>()) {
    // The pattern is joined on directly, so the directory text must already end in a separator:
    // "C:\data\" and "*.txt" give "C:\data\*.txt".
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
        // The handle is closed here by hand because the guard would be gone by the time the
        // members are destroyed.
        CriticalErrorBoxesOff guard;
        state_->find.Reset();
    }
}

// Once the listing has ended or failed, the handle is invalid and each later call returns false.
// The entries "." and ".." are handed out like any other.
bool DirectoryScan::Next() {
    if (!state_->find.IsValid()) return false;
    if (state_->firstPending) {
        state_->firstPending = false;
        return true;
    }
    CriticalErrorBoxesOff guard;
    if (FindNextFileA(state_->find.Get(), &state_->entry)) return true;
    state_->find.Reset();  // any failure ends the enumeration
    return false;
}

// The view points into the entry buffer, which the following Next overwrites; copy the name to
// keep it.
std::string_view DirectoryScan::Name() const { return state_->entry.cFileName; }

EntryKind DirectoryScan::Kind() {
    const DWORD attributes = state_->entry.dwFileAttributes;
    // The directory bit decides first, so a link to a file counts as a file, while a link to a
    // directory is set apart and can be kept out of a walk that might otherwise go round in
    // circles.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return EntryKind::File;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::DirectoryLink;
    return EntryKind::Directory;
}

std::optional<std::uint64_t> DirectoryScan::Size() {
    // Taken from the listing itself, so no file is opened for it.
    return (static_cast<std::uint64_t>(state_->entry.nFileSizeHigh) << 32) | state_->entry.nFileSizeLow;
}

struct ReadOnlyFile::State {
    win32::FileHandle file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    CriticalErrorBoxesOff guard;
    // Share mode 0 makes the open fail while another program holds the file in a conflicting way,
    // and keeps others from opening it until this handle is closed.
    state_->file.Reset(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!state_->file.IsValid()) return;
    DWORD high = 0;
    const DWORD low = GetFileSize(state_->file.Get(), &high);
    // INVALID_FILE_SIZE can also be the true low half of a large size: 8589934591 bytes have high
    // 1 and this very low half. Only the last error tells the two apart.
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

// Collects pieces until the buffer is full. A short count means the end or an error alike, so
// compare it with what Size promised.
std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    CriticalErrorBoxesOff guard;
    std::size_t total = 0;
    while (total < length) {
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
    SetEndOfFile(state_->file.Get());
}

// A destructor cannot report a failed close; call Close first where that result matters.
WritableFile::~WritableFile() { Close(); }

bool WritableFile::IsOpen() const { return state_->file.IsValid(); }

// True means that all bytes were handed over. After false, a leading part may already be in the
// file.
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

// False also when the file is not open, so a second call does not repeat the success of the first.
bool WritableFile::Close() {
    if (!state_->file.IsValid()) return false;
    CriticalErrorBoxesOff guard;
    return state_->file.Close();
}

std::string CurrentDirectory() {
    // The first call returns the size with the NUL, the second the length without it: for
    // "C:\data" 8 and then 7. If the directory has changed to a longer one in between, the second
    // number is not below the first and the result is empty.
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
    // Seconds since local midnight: 01:02:03.500 gives 3723.5.
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    // A console mode exists only for a console, so the call fails when the output goes to a file
    // or a pipe.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void UseBinaryStandardOutput() {
    // Text still in the buffer must leave under the old mode. After the switch a line feed is
    // written as it is, not as a carriage return and a line feed.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string CreateTemporaryFile() {
    CriticalErrorBoxesOff guard;
    char directory[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof directory, directory);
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

// Nothing is registered on Win32; the two empty bodies let shared code make the same calls on
// either system.
void RemoveFileIfInterrupted(const std::string&) {}
void ForgetFileIfInterrupted() {}

#else
// ============================================================== POSIX

namespace {

using posix::ScopedDescriptor;

// Owns an open directory stream.
class ScopedDirectory {
public:
    // Takes a null stream as well, so the result of a failed opendir can be passed straight in.
    explicit ScopedDirectory(DIR* stream) : stream_(stream) {}
    ~ScopedDirectory() {
        if (stream_ != nullptr) closedir(stream_);
    }
    // Two owners of one stream would close it twice.
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

    DIR* Get() const { return stream_; }

private:
    DIR* stream_;
};

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    return EntryKind::Other;  // links are never followed; FIFOs, sockets, devices are not files
}

}  // namespace

struct DirectoryScan::State {
    explicit State(DIR* stream) : directory(stream) {}
    ScopedDirectory directory;
    std::string pattern;
    bool matchesEverything = false;
    // Points into memory of the stream, which the following readdir may reuse.
    const dirent* entry = nullptr;
    std::optional<struct stat> status;  // fstatat of the current entry, when taken
    // Kept apart from `status`, so that a failed fstatat is remembered and not tried again for the
    // same entry.
    bool statusTaken = false;

    const struct stat* Status() {
        if (!statusTaken) {
            statusTaken = true;
            struct stat buffer {};
            // Looks the name up relative to the open directory, so no path is put together and a
            // rename of the directory does no harm. A link is described itself, not its target.
            if (fstatat(dirfd(directory.Get()), entry->d_name, &buffer, AT_SYMLINK_NOFOLLOW) == 0) {
                status = buffer;
            }
        }
        return status ? &*status : nullptr;
    }
};

DirectoryScan::DirectoryScan(const std::string& directory, std::string_view pattern)
    : state_(std::make_unique<State>(opendir(directory.c_str()))) {
    state_->pattern = pattern;
    // The two usual patterns for everything skip the matching of each name.
    state_->matchesEverything = pattern == "*" || pattern == "*.*";
}

DirectoryScan::~DirectoryScan() = default;

bool DirectoryScan::Next() {
    DIR* stream = state_->directory.Get();
    if (stream == nullptr) return false;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) return false;  // the end, or a failure that ends it
        if (state_->matchesEverything || WildcardMatch(state_->pattern, entry->d_name)) {
            state_->entry = entry;
            // What was learnt about the previous entry must go, or Size would report the wrong
            // file.
            state_->status.reset();
            state_->statusTaken = false;
            return true;
        }
    }
}

std::string_view DirectoryScan::Name() const { return state_->entry->d_name; }

EntryKind DirectoryScan::Kind() {
    switch (state_->entry->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        // Some file systems do not fill in the type; only then is the entry's status fetched. In
        // the other cases the listing's own type saves that call.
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

struct ReadOnlyFile::State {
    ScopedDescriptor file;
    std::uint64_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::string& path) : state_(std::make_unique<State>()) {
    // O_NONBLOCK: a FIFO put in a file's place must not hang the search.
    ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsValid()) return;
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    // O_NONBLOCK changes nothing for a regular file, so it can stay set.
    state_->size = static_cast<std::uint64_t>(status.st_size);
    constexpr std::uint64_t LargeFile = 4u << 20;  // read-ahead advice pays only for these
    // Offset 0 and length 0 cover the whole file; the limit is 4194304 bytes.
    if (state_->size >= LargeFile) posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    state_->file = std::move(file);
}

ReadOnlyFile::~ReadOnlyFile() = default;

bool ReadOnlyFile::IsOpen() const { return state_->file.IsValid(); }
std::uint64_t ReadOnlyFile::Size() const { return state_->size; }

std::size_t ReadOnlyFile::Read(unsigned char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(state_->file.Get(), buffer + total, length - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file or a read error: the caller sees a short count
        }
    }
    return total;
}

struct WritableFile::State {
    ScopedDescriptor file;
};

WritableFile::WritableFile(const std::string& path) : state_(std::make_unique<State>()) {
    // The mode 0666 is narrowed by the process's umask. An existing file is emptied by the open
    // itself.
    state_->file = ScopedDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::IsOpen() const { return state_->file.IsValid(); }

bool WritableFile::Write(std::string_view bytes) {
    if (!state_->file.IsValid()) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(state_->file.Get(), bytes.data(), bytes.size());
        if (written > 0) {
            // The system may take fewer bytes than offered, so the rest is offered again until
            // nothing is left.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WritableFile::Close() { return state_->file.Close(); }

std::string CurrentDirectory() {
    std::string directory(256, '\0');
    while (getcwd(directory.data(), directory.size()) == nullptr) {
        // ERANGE alone means that the buffer is too small, and it then doubles from 256 to 512 and
        // so on. Any other error, such as a removed directory, gives an empty text.
        if (errno != ERANGE) return {};
        directory.resize(directory.size() * 2);
    }
    // Cuts off the unused NULs, which would otherwise count as part of the string.
    directory.resize(std::strlen(directory.c_str()));
    return directory;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a directory passes here, although a scan lists it as Other.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

double LocalTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Cut to whole milliseconds, the precision of the Win32 body: 123456789 nanoseconds become
    // 123.
    const long milliseconds = now.tv_nsec / 1000000;
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(milliseconds) / 1000.0;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseBinaryStandardOutput() {}

std::string CreateTemporaryFile() {
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as one that is not set.
    std::string path = (directory != nullptr && directory[0] != '\0') ? directory : "/tmp";
    if (path.back() != '/') path += '/';
    path += "dupfind-XXXXXX";
    // mkstemp creates the file exclusively, so nobody else owns the name.
    const ScopedDescriptor file(mkstemp(path.data()));
    return file.IsValid() ? path : std::string();
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

// What the signal handler may touch: a fixed buffer and a flag.
char interruptedFilePath[4096];
// The handler can run between any two instructions, so the flag has the one type that a signal
// handler may portably read.
volatile sig_atomic_t interruptedFileSet = 0;

// Uses only calls that are permitted inside a signal handler. The raised signal is held back until
// the handler returns and then ends the process, so the parent sees the true cause.
extern "C" void RemoveInterruptedFile(int signalNumber) {
    if (interruptedFileSet != 0) ::unlink(interruptedFilePath);
    // The process then ends as the signal would have ended it.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

void RemoveFileIfInterrupted(const std::string& path) {
    // A path of 4095 bytes is the longest that fits with its NUL; a longer one is left
    // unregistered.
    if (path.size() >= sizeof interruptedFilePath) return;
    // Cleared during the copy, so that a signal arriving meanwhile does not act on a half-written
    // path. There is one buffer, so a new path takes the place of the previous one.
    interruptedFileSet = 0;
    std::memcpy(interruptedFilePath, path.c_str(), path.size() + 1);
    interruptedFileSet = 1;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal the process was told to ignore, as nohup does with SIGHUP, stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = RemoveInterruptedFile;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

// Call this once the file is gone or is meant to stay; otherwise a later signal would remove
// whatever bears that name. The handlers remain in place and then merely end the process.
void ForgetFileIfInterrupted() { interruptedFileSet = 0; }

#endif

}  // namespace dupfinder::platform
