// The platform layer on Win32 with the ANSI file calls (the dialog's): names
// are bytes of the system's code page, paths at most MAX_PATH - 1 long. Each
// call is made with the system's critical-error boxes off.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"
#include "platform/win32_file_system_parts.h"
#include "platform/win32_handles.h"

namespace dupfinder::platform {

namespace {

// Longest text the ANSI file calls take (MAX_PATH less the NUL).
constexpr std::size_t LongestWin32Path = MAX_PATH - 1;

}  // namespace

bool NamesAreUtf8() { return false; }

// std::filesystem reads narrow texts in the code page.
std::filesystem::path FileSystemPathOf(const std::string& text) { return std::filesystem::path(text); }
std::string TextOfFileSystemPath(const std::filesystem::path& path) { return path.string(); }

std::string SystemMessage(DWORD error) {
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        buffer, sizeof buffer, nullptr);
    return TrimmedSystemMessage(std::string(buffer, length), error);
}

win32::FileHandle OpenEmptied(const std::string& path) {
    win32::FileHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsValid()) {
        SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file.Get());
    }
    return file;
}

win32::FileHandle OpenForReading(const std::string& path) {
    return win32::FileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

namespace {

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

// A directory whose text plus pattern is longer than the ANSI calls accept
// contributes nothing; the walk ends there.
DWORD DirectoryScan::State::FindFirst(const std::string& search) {
    if (search.size() > LongestWin32Path) return ERROR_FILENAME_EXCED_RANGE;
    find.Reset(FindFirstFileA(search.c_str(), &entry));
    if (!find.IsValid()) return GetLastError();
    name = entry.cFileName;
    return ERROR_SUCCESS;
}

bool DirectoryScan::State::FindNext() {
    if (!FindNextFileA(find.Get(), &entry)) return false;
    name = entry.cFileName;
    return true;
}

// ---------------------------------------------------------------- ReplacementFile's steps

void ReplacementFile::State::MakeNewFile() {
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

bool ReplacementFile::State::PutInPlace() const {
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

void ReplacementFile::State::RemoveNewFile() {
    if (newFile.empty()) return;
    DeleteFileA(newFile.c_str());
    newFile.clear();
}

// ---------------------------------------------------------------- the process and single calls

bool WriteStandardOutput(std::string_view bytes) {
    // Bytes already given to the C stream go first.
    const bool flushed = std::fflush(stdout) == 0;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!win32::IsUsableHandle(output)) return false;
    CriticalErrorBoxesOff guard;
    return WriteAll(output, bytes) && flushed;
}

bool WriteStandardText(StandardStream stream, std::string_view text) {
    // The C streams in text mode: LF becomes CR LF, bytes pass unchanged.
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

win32::FileHandle OpenForQuestions(const std::string& path) {
    if (path.size() > LongestWin32Path) return win32::FileHandle();
    CriticalErrorBoxesOff guard;
    // Backup semantics let a directory open.
    return win32::FileHandle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::optional<std::int64_t> ModificationTimeOf(const std::string& path) {
    if (path.size() > LongestWin32Path) return std::nullopt;
    CriticalErrorBoxesOff guard;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    return SecondsSince1970(attributes.ftLastWriteTime);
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

bool RemoveFile(const std::string& path) {
    CriticalErrorBoxesOff guard;
    return DeleteFileA(path.c_str()) != 0;
}

}  // namespace dupfinder::platform
