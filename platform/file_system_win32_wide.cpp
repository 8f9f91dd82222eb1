// The platform layer on Win32 with the wide file calls (the console
// program's): names and paths are UTF-8 inside the program and UTF-16 only
// at the call (win32_wide_paths.h), so every name the file system holds can
// be listed and opened, at any path length it allows. Text for a console is
// written as UTF-16, whatever the console's code page. Each call is made
// with the system's critical-error boxes off.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "platform/win32_file_system_parts.h"
#include "platform/win32_handles.h"
#include "platform/win32_wide_paths.h"

namespace dupfinder::platform {

using win32::SystemPathOf;
using win32::Utf8Of;
using win32::WideOf;

bool NamesAreUtf8() { return true; }

// Through UTF-16, which std::filesystem holds on Windows.
std::filesystem::path FileSystemPathOf(const std::string& text) { return std::filesystem::path(WideOf(text)); }
std::string TextOfFileSystemPath(const std::filesystem::path& path) { return Utf8Of(path.native()); }

std::string SystemMessage(DWORD error) {
    WCHAR buffer[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    return TrimmedSystemMessage(Utf8Of(std::wstring_view(buffer, length)), error);
}

win32::FileHandle OpenEmptied(const std::string& path) {
    win32::FileHandle file(CreateFileW(SystemPathOf(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsValid()) {
        SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file.Get());
    }
    return file;
}

win32::FileHandle OpenForReading(const std::string& path) {
    return win32::FileHandle(CreateFileW(SystemPathOf(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

namespace {

// No file system Windows writes to takes a longer name (in UTF-16 units).
constexpr std::size_t LongestName = 255;

// The directory a new file beside `target` goes in, with its separator:
// the current directory for a bare name, the drive's current directory for
// "C:name". Empty when the target has no name part or its name is longer
// than any file system takes; GetLastError() tells why.
std::string DirectoryBeside(const std::string& target) {
    const std::wstring wide = WideOf(target);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    WCHAR* name = nullptr;
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), &name);
    if (length == 0) return {};
    if (length >= needed || name == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    if (full.data() + length - name > static_cast<std::ptrdiff_t>(LongestName)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    return Utf8Of(std::wstring_view(full.data(), static_cast<std::size_t>(name - full.data())));
}

// "dup" and four hexadecimal digits, as the ANSI build's GetTempFileNameA
// names its new files; a name of any length can be made this way.
std::string NewFileName(unsigned number) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string name = TemporaryNamePrefix;
    for (int shift = 12; shift >= 0; shift -= 4) name += Hex[(number >> shift) & 0xF];
    return name + ".tmp";
}

}  // namespace

// ---------------------------------------------------------------- DirectoryScan

DWORD DirectoryScan::State::FindFirst(const std::string& search) {
    find.Reset(FindFirstFileExW(SystemPathOf(search).c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch,
                                nullptr, 0));
    if (!find.IsValid()) return GetLastError();
    name = Utf8Of(entry.cFileName);
    return ERROR_SUCCESS;
}

bool DirectoryScan::State::FindNext() {
    if (!FindNextFileW(find.Get(), &entry)) return false;
    name = Utf8Of(entry.cFileName);
    return true;
}

// ---------------------------------------------------------------- ReplacementFile's steps

void ReplacementFile::State::MakeNewFile() {
    const std::string directory = DirectoryBeside(target);
    if (directory.empty()) {
        problem = SystemMessage(GetLastError());
        return;
    }
    const DWORD attributes = GetFileAttributesW(SystemPathOf(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        problem = SystemMessage(ERROR_ACCESS_DENIED);
        return;
    }
    // CREATE_NEW makes the name ours; a name taken sends us on to the next.
    const unsigned first = GetTickCount() ^ (GetCurrentProcessId() << 4);
    for (unsigned step = 0; step <= 0xFFFF; ++step) {
        const std::string name = directory + NewFileName((first + step) & 0xFFFF);
        file.Reset(CreateFileW(SystemPathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.IsValid()) {
            newFile = name;
            if (const auto identity = IdentityOfHandle(file.Get())) identities.push_back(*identity);
            if (const auto identity = IdentityOf(target)) identities.push_back(*identity);
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            directoryNotWritable = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
            problem = SystemMessage(error);
            return;
        }
    }
    problem = SystemMessage(ERROR_FILE_EXISTS);
}

bool ReplacementFile::State::PutInPlace() const {
    const std::wstring targetPath = SystemPathOf(target);
    const DWORD previous = GetFileAttributesW(targetPath.c_str());
    const bool replacing = previous != INVALID_FILE_ATTRIBUTES;
    // A read-only file is not ours to overwrite.
    if (replacing && (previous & FILE_ATTRIBUTE_READONLY) != 0) return false;
    if (!MoveFileExW(SystemPathOf(newFile).c_str(), targetPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    if (replacing && (previous & KeptAttributes) != 0) {
        SetFileAttributesW(targetPath.c_str(), previous & KeptAttributes);
    }
    return true;
}

void ReplacementFile::State::RemoveNewFile() {
    if (newFile.empty()) return;
    DeleteFileW(SystemPathOf(newFile).c_str());
    newFile.clear();
}

// ---------------------------------------------------------------- standard output and error

namespace {

// What a console is given in one call: older systems refuse large writes.
constexpr std::size_t LargestConsoleWrite = 8192;

// The start of a UTF-8 sequence that an earlier write to a console ended
// in, for each of the two streams.
struct ConsoleTails {
    std::mutex mutex;
    std::string output;
    std::string error;
};
ConsoleTails& Tails() {
    static ConsoleTails tails;
    return tails;
}

bool WriteToConsole(HANDLE console, std::string& tail, std::string_view bytes) {
    std::string text = std::exchange(tail, std::string());
    text.append(bytes);
    const std::size_t complete = win32::CompleteUtf8Length(text);
    tail = text.substr(complete);
    const std::wstring wide = WideOf(std::string_view(text).substr(0, complete));
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t length = std::min(wide.size() - done, LargestConsoleWrite);
        // A surrogate pair stays in one piece.
        if (done + length < wide.size() && wide[done + length - 1] >= 0xD800 && wide[done + length - 1] <= 0xDBFF) {
            --length;
        }
        DWORD written = 0;
        const BOOL accepted = WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(length), &written, nullptr);
        if (!accepted || written == 0) return false;
        done += written;
    }
    return true;
}

// Writes to standard output or error: a console in UTF-16, anything else
// the UTF-8 bytes, with CR LF line ends for text.
bool WriteToStandardHandle(StandardStream stream, std::string_view bytes, bool asText) {
    const HANDLE handle = GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!win32::IsUsableHandle(handle)) return false;
    CriticalErrorBoxesOff guard;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        ConsoleTails& tails = Tails();
        const std::lock_guard lock(tails.mutex);
        return WriteToConsole(handle, stream == StandardStream::Output ? tails.output : tails.error, bytes);
    }
    if (!asText) return WriteAll(handle, bytes);
    std::string lines;
    lines.reserve(bytes.size() + bytes.size() / 16);
    for (const char c : bytes) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return WriteAll(handle, lines);
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
    // Bytes already given to the C stream go first.
    const bool flushed = std::fflush(stdout) == 0;
    return WriteToStandardHandle(StandardStream::Output, bytes, false) && flushed;
}

bool WriteStandardText(StandardStream stream, std::string_view text) {
    const bool flushed = std::fflush(stream == StandardStream::Output ? stdout : stderr) == 0;
    return WriteToStandardHandle(stream, text, true) && flushed;
}

// ---------------------------------------------------------------- the process and single calls

std::vector<std::string> ProgramArguments(int, char**) {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    const win32::LocalMemory owner(static_cast<HLOCAL>(list));
    std::vector<std::string> arguments;
    for (int i = 1; list != nullptr && i < count; ++i) arguments.push_back(Utf8Of(list[i]));
    return arguments;
}

win32::FileHandle OpenForQuestions(const std::string& path) {
    CriticalErrorBoxesOff guard;
    // Backup semantics let a directory open.
    return win32::FileHandle(CreateFileW(SystemPathOf(path).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
}

std::optional<std::int64_t> ModificationTimeOf(const std::string& path) {
    CriticalErrorBoxesOff guard;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(SystemPathOf(path).c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    return SecondsSince1970(attributes.ftLastWriteTime);
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return {};
    std::wstring directory(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, directory.data());
    if (length == 0 || length >= needed) return {};
    directory.resize(length);
    return Utf8Of(directory);
}

bool IsExistingDirectory(const std::string& path) {
    CriticalErrorBoxesOff guard;
    const DWORD attributes = GetFileAttributesW(SystemPathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFile(const std::string& path) {
    CriticalErrorBoxesOff guard;
    return DeleteFileW(SystemPathOf(path).c_str()) != 0;
}

}  // namespace dupfinder::platform
