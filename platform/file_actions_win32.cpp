// The steps of acting on duplicates on Win32: hard links, renames and
// removals. The console program makes them with the wide calls (any name,
// any length: DUPFINDER_WIN32_WIDE_CALLS), the dialog's build with the ANSI
// ones; each path reaches the system through the few calls below, the one
// place that differs.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/file_actions.h"
#include "platform/win32_file_system_parts.h"
#include "platform/win32_handles.h"
#ifdef DUPFINDER_WIN32_WIDE_CALLS
#include "platform/win32_wide_paths.h"
#endif

namespace dupfinder::platform {

namespace {

#ifdef DUPFINDER_WIN32_WIDE_CALLS
// Carries out hard links, renames, removals and checked reads on entries given as a directory and
// a name. A directory is first checked and kept as a path prefix in ActingDirectory; the later
// steps join that prefix and the name, and make the system call. Changing steps return an empty
// result on success and a classified failure otherwise. Reading functions go through
// OpenConfirmed, which ties the open handle to the expected identity and size before a byte
// counts. InterruptionsDeferred shares two atomics with the console handler, so that Ctrl+C waits
// until the running sequences have ended.
std::wstring SystemPath(const std::string& path) { return win32::SystemPathOf(path); }
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags) {
    return CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}
// The new name comes first, as in the system call, while MakeHardLink takes the existing entry
// first and swaps the two.
BOOL HardLinkPath(const std::string& newPath, const std::string& existing) {
    return CreateHardLinkW(SystemPath(newPath).c_str(), SystemPath(existing).c_str(), nullptr);
}
BOOL MovePath(const std::string& from, const std::string& to, DWORD flags) {
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), flags);
}
BOOL DeletePath(const std::string& path) { return DeleteFileW(SystemPath(path).c_str()); }
BOOL MakeDirectoryPath(const std::string& path) { return CreateDirectoryW(SystemPath(path).c_str(), nullptr); }
DWORD AttributesOfPath(const std::string& path) { return GetFileAttributesW(SystemPath(path).c_str()); }
std::optional<std::string> FullPathOf(const std::string& path) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFullPathNameW(win32::WideOf(path).c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    // On success the length leaves out the closing null; when the buffer is too small it is the
    // size needed, null included. A length equal to or above the buffer's size therefore means
    // that no path was written.
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    return win32::Utf8Of(std::wstring_view(buffer.data(), length));
}
#else
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags) {
    return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}
BOOL HardLinkPath(const std::string& newPath, const std::string& existing) {
    return CreateHardLinkA(newPath.c_str(), existing.c_str(), nullptr);
}
BOOL MovePath(const std::string& from, const std::string& to, DWORD flags) {
    return MoveFileExA(from.c_str(), to.c_str(), flags);
}
BOOL DeletePath(const std::string& path) { return DeleteFileA(path.c_str()); }
BOOL MakeDirectoryPath(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr); }
DWORD AttributesOfPath(const std::string& path) { return GetFileAttributesA(path.c_str()); }
std::optional<std::string> FullPathOf(const std::string& path) {
    char buffer[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
    // With MAX_PATH at 260, a path of 259 characters still fits; one of 260 makes the call return
    // 261 and gives none.
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return std::string(buffer, length);
}
#endif

std::string WordsOf(DWORD error) { return SystemMessage(error); }

// Turns a system error into the kinds a caller can act on. An error not listed keeps the kind
// StepFailure starts with, so only its words tell what happened.
StepFailure FailureOf(DWORD error) {
    StepFailure failure;
    failure.Words = WordsOf(error);
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: failure.Type = StepFailure::Kind::Missing; break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: failure.Type = StepFailure::Kind::Exists; break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: failure.Type = StepFailure::Kind::NotSupported; break;
        case ERROR_NOT_SAME_DEVICE: failure.Type = StepFailure::Kind::OtherFileSystem; break;
        case ERROR_TOO_MANY_LINKS: failure.Type = StepFailure::Kind::TooManyLinks; break;
        default: break;
    }
    return failure;
}

// Reads the last error itself, so it must be given the outcome of the system call directly:
// another call in between could overwrite the error. An empty result means success.
StepResult ResultOf(BOOL succeeded) {
    if (succeeded) return std::nullopt;
    return FailureOf(GetLastError());
}

// Joins the two halves into one count of 100-nanosecond steps since 1601. The high half is widened
// before the shift, since shifting a 32-bit value by 32 is undefined.
std::int64_t TimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The entry itself, a reparse point not followed; read access only when asked.
win32::FileHandle OpenEntry(const std::string& path, DWORD access) {
    // The backup flag is what lets CreateFile open a directory. With all three kinds of sharing
    // granted, this handle does not stop others from reading, writing, renaming or deleting the
    // entry.
    return win32::FileHandle(OpenPath(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
}

// Describes the file behind an open handle, so the answer stays with that file even if its name is
// given to another meanwhile. None means that the query failed, and the last error tells why.
std::optional<EntryState> StateOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    EntryState state;
    // Tested before the directory bit because a junction or a link to a directory carries both.
    // Any reparse point is reported as a symbolic link, whatever its tag.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        state.Type = EntryType::SymbolicLink;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        state.Type = EntryType::Directory;
    } else if (GetFileType(file) == FILE_TYPE_DISK) {
        state.Type = EntryType::RegularFile;
    }
    // The volume's serial number and the 64-bit file index together identify the file, so two hard
    // links to it compare equal. High 1 and low 2, for example, give the index 4294967298.
    state.Identity = {information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    state.Size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    state.ModifiedTime = TimeValue(information.ftLastWriteTime);
    state.LinkCount = information.nNumberOfLinks;
    return state;
}

// Opened for reading (others may read too, nobody may write) and confirmed
// to be the regular file of that identity and size.
std::string PathIn(const ActingDirectory& directory, const std::string& name);

// Returns an invalid handle in two ways: `changed` is set when the entry is no longer the expected
// file, otherwise `problem` holds the system's words. Callers look at `changed` first. The valid
// handle must stay open while the bytes are used, because its sharing mode is what keeps writers
// out.
win32::FileHandle OpenConfirmed(EntryIn entry, const FileIdentity& identity, std::uint64_t size, bool& changed,
                                std::string& problem) {
    const std::string path = PathIn(entry.Directory, entry.Name);
    win32::FileHandle file(
        OpenPath(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.IsValid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
            // Access is denied to a directory opened this way, too.
            const std::optional<EntryState> state = StateOfEntry(path);
            // A name that is gone or now stands for something else is a change. A regular file
            // that is still there but refuses to open, for instance for lack of rights, falls
            // through and is reported as a problem.
            if (!state || state->Type != EntryType::RegularFile) {
                changed = true;
                return {};
            }
        }
        problem = WordsOf(error);
        return {};
    }
    const std::optional<EntryState> state = StateOfHandle(file.Get());
    if (!state) {
        problem = WordsOf(GetLastError());
        return {};
    }
    // Checked on the open handle rather than on the path, so the file confirmed is the very one
    // that will be read. A link was opened as itself and fails here by its type.
    if (state->Type != EntryType::RegularFile || !(state->Identity == identity) || state->Size != size) {
        changed = true;
        return {};
    }
    return file;
}

// Reads up to `length` bytes; fewer only at the end; -1 on an error.
long long ReadFully(HANDLE file, unsigned char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so a request is capped at 1 GiB. Without the cap a
        // remaining length of 4 GiB would be cast to 0, and the empty read would look like the end
        // of the file.
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(length - total, 1u << 30));
        if (!ReadFile(file, buffer + total, asked, &got, nullptr)) return -1;
        if (got == 0) break;
        total += got;
    }
    return static_cast<long long>(total);
}

// The handler first records the interruption, then looks at the count; a
// sequence first counts itself, then looks for an interruption. Whatever the
// interleaving, either the handler sees the sequence and leaves the ending to
// the last one out, or the sequence sees the interruption and never starts.
std::atomic<int> deferringCount{0};
std::atomic<bool> interruptionPending{false};

// Runs on a thread that the system starts for the event. TRUE marks the event as handled and keeps
// the process alive; FALSE passes it on to the next handler, by default the one that ends the
// process. Events other than Ctrl+C and Ctrl+Break are passed on untouched.
BOOL WINAPI DeferOrEnd(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interruptionPending.store(true);
    if (deferringCount.load() == 0) return FALSE;  // the system's own ending
    return TRUE;
}

}  // namespace

// What a directory amounts to here: a checked prefix for names, with no system handle kept open.
// Each later step looks the path up anew.
struct ActingDirectory::State {
    bool held = false;
    std::string path;  // "" or ending in a separator
};

ActingDirectory::ActingDirectory() : state_(std::make_unique<State>()) {}
// Defaulted here, below State, because unique_ptr needs the complete type to destroy it.
ActingDirectory::~ActingDirectory() = default;
ActingDirectory::ActingDirectory(ActingDirectory&&) noexcept = default;
ActingDirectory& ActingDirectory::operator=(ActingDirectory&&) noexcept = default;
// A moved-from object has no state at all, hence the test of the pointer before the flag.
bool ActingDirectory::IsHeld() const { return state_ && state_->held; }

namespace {

std::string PathIn(const ActingDirectory& directory, const std::string& name) { return directory.Held().path + name; }

bool IsSeparatorCharacter(char c) { return c == '\\' || c == '/'; }

// Makes a path ready to have names appended, and accepts it only if it is a directory now. The
// empty path stands for the current directory and is taken without a check.
DirectoryReached HoldingPath(std::string path) {
    DirectoryReached reached;
    // "C:\data" becomes "C:\data\", but "D:" stays as it is: "D:name" lies in the current
    // directory of that drive, while a separator would turn it into the root.
    if (!path.empty() && !IsSeparatorCharacter(path.back()) && path.back() != ':') path += '\\';
    if (!path.empty()) {
        const DWORD attributes = AttributesOfPath(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // An existing entry that is not a directory leaves no system error behind, so
            // ERROR_DIRECTORY is supplied for it.
            reached.Failure = FailureOf(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
            return reached;
        }
    }
    reached.Directory.Held().held = true;
    reached.Directory.Held().path = std::move(path);
    return reached;
}

}  // namespace

DirectoryReached HoldAnchor(const std::string& path) {
    // A named local, so that it lasts until the function returns; an unnamed temporary would be
    // gone before the next statement.
    const CriticalErrorBoxesOff boxesOff;
    return HoldingPath(path);
}

DirectoryReached ReachDirectory(const ActingDirectory& anchor, const std::string& below, bool) {
    const CriticalErrorBoxesOff boxesOff;
    // Plain joining works because the held path is empty or already ends in a separator or a
    // drive's colon: "C:\data\" and "a\b" give "C:\data\a\b\" once HoldingPath has closed it.
    return HoldingPath(anchor.Held().path + below);
}

DirectoryReached MakeDirectoriesBelow(const ActingDirectory& anchor, const std::string& below) {
    const std::string path = anchor.Held().path + below;
    if (!path.empty()) {
        // `made` holds a value when making the directories failed; an empty one means that they
        // all exist.
        if (const StepResult made = MakeDirectories(path); made) {
            DirectoryReached reached;
            reached.Failure = made;
            return reached;
        }
    }
    return HoldingPath(path);
}

std::optional<FileIdentity> IdentityOfDirectory(const ActingDirectory& directory) {
    // An empty prefix is the current directory, but an empty path cannot be opened, so "." takes
    // its place.
    const std::optional<EntryState> state = StateOfEntry(directory.Held().path.empty() ? "." : directory.Held().path);
    if (!state) return std::nullopt;
    return state->Identity;
}

std::optional<std::string> PathOfDirectory(const ActingDirectory& directory) {
    return ResolvedDirectory(directory.Held().path.empty() ? "." : directory.Held().path);
}

std::optional<EntryState> StateOfEntryIn(const ActingDirectory& directory, const std::string& name) {
    return StateOfEntry(PathIn(directory, name));
}

std::optional<EntryState> StateOfEntry(const std::string& path) {
    const CriticalErrorBoxesOff boxesOff;
    // Asks for no access rights, which is enough to query attributes and also works on a file that
    // another program has open without sharing.
    const win32::FileHandle file = OpenEntry(path, 0);
    if (!file.IsValid()) return std::nullopt;
    return StateOfHandle(file.Get());
}

// The buffer must hold twice `half` bytes, one half for each file, and `half` must be above zero:
// a read of 0 bytes would never count as short, and the loop would not end. Both handles stay open
// throughout, so neither file can be opened for writing during the comparison.
Comparison CompareFileBytes(EntryIn first, const FileIdentity& firstIdentity, EntryIn second,
                            const FileIdentity& secondIdentity, std::uint64_t size, unsigned char* buffer,
                            std::size_t half, std::string& problem) {
    const CriticalErrorBoxesOff boxesOff;
    bool changed = false;
    const win32::FileHandle one = OpenConfirmed(first, firstIdentity, size, changed, problem);
    if (!one.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    const win32::FileHandle other = OpenConfirmed(second, secondIdentity, size, changed, problem);
    if (!other.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    unsigned char* const left = buffer;
    unsigned char* const right = buffer + half;
    std::uint64_t compared = 0;
    for (;;) {
        const long long leftRead = ReadFully(one.Get(), left, half);
        const long long rightRead = ReadFully(other.Get(), right, half);
        if (leftRead < 0 || rightRead < 0) {
            problem = WordsOf(GetLastError());
            return Comparison::Unreadable;
        }
        // Both files were confirmed to have the same size, so reads of different lengths mean that
        // one has changed, not that the contents differ.
        if (leftRead != rightRead) return Comparison::Changed;
        if (std::memcmp(left, right, static_cast<std::size_t>(leftRead)) != 0) return Comparison::Different;
        compared += static_cast<std::uint64_t>(leftRead);
        // Only a short read ends the loop. With a size of 10 and a half of 4 the reads are 4, 4
        // and 2; with a size of 8 they are 4, 4 and 0, the last one only finding the end.
        if (static_cast<std::size_t>(leftRead) < half) break;
    }
    return compared == size ? Comparison::Equal : Comparison::Changed;
}

Comparison CompareFileWithBytes(EntryIn entry, const FileIdentity& identity, std::string_view bytes,
                                unsigned char* scratch, std::size_t length, std::string& problem) {
    const CriticalErrorBoxesOff boxesOff;
    bool changed = false;
    const win32::FileHandle file = OpenConfirmed(entry, identity, bytes.size(), changed, problem);
    if (!file.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    std::size_t compared = 0;
    for (;;) {
        const std::size_t asked = length;
        const auto got = ReadFully(file.Get(), scratch, asked);
        if (got < 0) {
            problem = WordsOf(GetLastError());
            return Comparison::Unreadable;
        }
        const auto count = static_cast<std::size_t>(got);
        // Keeps `compared` at or below the size of the bytes, so the subtraction cannot wrap and
        // memcmp never runs past their end.
        if (count > bytes.size() - compared) return Comparison::Changed;
        if (std::memcmp(scratch, bytes.data() + compared, count) != 0) return Comparison::Different;
        compared += count;
        if (count < asked) break;
    }
    return compared == bytes.size() ? Comparison::Equal : Comparison::Changed;
}

// Hands the file's content to `piece` in order, and answers Equal only if the file stayed the same
// throughout. Pieces are delivered before that is known, so the caller must drop what it gathered
// on any other answer. `length` must be above zero for the loop to end.
Comparison ReadWholeFile(EntryIn entry, const FileIdentity& identity, std::uint64_t size,
                         std::optional<std::int64_t> modifiedTime, unsigned char* scratch, std::size_t length,
                         const std::function<void(const unsigned char*, std::size_t)>& piece, std::string& problem) {
    const CriticalErrorBoxesOff boxesOff;
    bool changed = false;
    const win32::FileHandle file = OpenConfirmed(entry, identity, size, changed, problem);
    if (!file.IsValid()) return changed ? Comparison::Changed : Comparison::Unreadable;
    // Asked before the first read and again after the last. Without an expected time only the size
    // is compared.
    const auto sameTime = [&]() {
        const std::optional<EntryState> state = StateOfHandle(file.Get());
        return state && state->Size == size && (!modifiedTime || state->ModifiedTime == *modifiedTime);
    };
    if (!sameTime()) return Comparison::Changed;
    std::uint64_t read = 0;
    for (;;) {
        const long long got = ReadFully(file.Get(), scratch, length);
        if (got < 0) {
            problem = WordsOf(GetLastError());
            return Comparison::Unreadable;
        }
        const auto count = static_cast<std::size_t>(got);
        if (count > size - read) return Comparison::Changed;
        // Reached only after the count is checked, so `piece` never receives more than `size`
        // bytes in total. It can be called with a count of 0, when the size is a multiple of
        // `length` or the file is empty.
        piece(scratch, count);
        read += count;
        if (count < length) break;
    }
    return read == size && sameTime() ? Comparison::Equal : Comparison::Changed;
}

StepResult MakeHardLink(EntryIn existing, EntryIn newName) {
    const CriticalErrorBoxesOff boxesOff;
    return ResultOf(HardLinkPath(PathIn(newName.Directory, newName.Name), PathIn(existing.Directory, existing.Name)));
}

StepResult MakeSymbolicLink(const std::string&, EntryIn) {
    return StepFailure{StepFailure::Kind::NotSupported, "this system makes no symbolic links here"};
}

StepResult ExchangeEntries(const ActingDirectory&, const std::string&, const std::string&) {
    return StepFailure{StepFailure::Kind::NotSupported, "this system cannot exchange two entries"};
}

StepResult RenameReplacing(const ActingDirectory& directory, const std::string& from, const std::string& to) {
    const CriticalErrorBoxesOff boxesOff;
    // Both names lie in one directory, hence on one volume, and an existing file under the target
    // name is replaced.
    return ResultOf(MovePath(PathIn(directory, from), PathIn(directory, to), MOVEFILE_REPLACE_EXISTING));
}

StepResult RenameNoReplace(EntryIn from, EntryIn to) {
    const CriticalErrorBoxesOff boxesOff;
    // Without MOVEFILE_COPY_ALLOWED: one volume only, never a copy.
    return ResultOf(MovePath(PathIn(from.Directory, from.Name), PathIn(to.Directory, to.Name), 0));
}

StepResult RemoveEntry(EntryIn entry) {
    const CriticalErrorBoxesOff boxesOff;
    // DeleteFile removes one name: other hard links keep the content, a symbolic link goes without
    // its target, and a directory is refused.
    return ResultOf(DeletePath(PathIn(entry.Directory, entry.Name)));
}

// Creates each missing level from the top down, since CreateDirectory makes only the last part of
// a path. On a failure the levels already made are left in place.
StepResult MakeDirectories(const std::string& path) {
    const CriticalErrorBoxesOff boxesOff;
    std::size_t position = 0;
    // A drive ("C:\") or a share ("\\server\share\") is taken as it is.
    if (path.size() >= 2 && path[1] == ':') position = 3;
    while (position <= path.size()) {
        std::size_t next = path.find_first_of("\\/", position);
        if (next == std::string::npos) next = path.size();
        const std::string partial = path.substr(0, next);
        position = next + 1;
        if (partial.empty() || partial.back() == ':') continue;
        if (!MakeDirectoryPath(partial)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) return FailureOf(error);
            // A file of that name gives the same error as a directory, so the attributes decide
            // whether the level can be used.
            const DWORD attributes = AttributesOfPath(partial);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return FailureOf(ERROR_DIRECTORY);
            }
        }
    }
    return std::nullopt;
}

SharingResult ShareFileBlocks(EntryIn, const FileIdentity&, EntryIn, const FileIdentity&, std::uint64_t) {
    SharingResult result;
    result.Failure = StepFailure{StepFailure::Kind::NotSupported, "this system shares no blocks here"};
    return result;
}

// These constant answers agree with ShareFileBlocks and MakeSymbolicLink, which fail as
// NotSupported, and must change together with them.
bool SystemHasBlockSharing() { return false; }
bool SystemHasSymbolicLinks() { return false; }

// Gives the absolute path with a closing separator, or none unless it is an existing directory.
// The system works on the text alone, removing "." and ".." parts, so links in the path stay as
// named.
std::optional<std::string> ResolvedDirectory(const std::string& path) {
    const CriticalErrorBoxesOff boxesOff;
    std::optional<std::string> full = FullPathOf(path);
    if (!full || full->empty()) return std::nullopt;
    std::string text = std::move(*full);
    const DWORD attributes = AttributesOfPath(text);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    if (text.back() != '\\') text += '\\';
    return text;
}

std::uint64_t ProcessNumber() { return GetCurrentProcessId(); }

InterruptionsDeferred::InterruptionsDeferred() {
    // A static local, so the handler is installed once, by the first object made, and then stays
    // for the life of the process.
    static const bool installed = SetConsoleCtrlHandler(DeferOrEnd, TRUE) != FALSE;
    static_cast<void>(installed);
    // Must come before the look at the flag: in the other order an interruption between the two
    // could find a count of 0 while this sequence goes on to start.
    deferringCount.fetch_add(1);
    if (!interruptionPending.load()) return;
    // An interruption has come: no new sequence starts. The last one out
    // ends the process; the others wait for it.
    if (deferringCount.fetch_sub(1) == 1) ExitProcess(STATUS_CONTROL_C_EXIT);
    // Never returns, so the guarded steps are not begun. This thread has already left the count
    // and does not hold up the one that ends the process.
    for (;;) Sleep(INFINITE);
}

InterruptionsDeferred::~InterruptionsDeferred() {
    // The deferred ending happens here, once the last running sequence is complete. ExitProcess
    // does not return, so code after the guarded scope does not run then.
    if (deferringCount.fetch_sub(1) == 1 && interruptionPending.load()) ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace dupfinder::platform
