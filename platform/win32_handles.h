// Owners of Win32 handles. Both null and INVALID_HANDLE_VALUE count as empty.
#pragma once

#include <windows.h>

#include "platform/scoped_owner.h"

namespace dupfinder::win32 {

// Win32 calls report failure in two ways: CreateFile and FindFirstFile return
// INVALID_HANDLE_VALUE, OpenProcess returns null, so both have to be ruled out.
inline bool IsUsableHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The closer is part of the type because a find handle must go to FindClose, not CloseHandle.
// FileHandle and FindHandle are therefore distinct types, while FileHandle and ProcessHandle name
// the same one.
template <BOOL(WINAPI* Closer)(HANDLE)>
struct HandleTraits {
    using Value = HANDLE;
    static constexpr HANDLE None = nullptr;
    static bool IsNone(HANDLE handle) { return !IsUsableHandle(handle); }
    static bool Close(HANDLE handle) { return Closer(handle) != FALSE; }
};

struct LibraryTraits {
    using Value = HMODULE;
    static constexpr HMODULE None = nullptr;
    static bool IsNone(HMODULE library) { return library == nullptr; }
    static bool Close(HMODULE library) { return FreeLibrary(library) != FALSE; }
};

// Memory the system hands over with LocalAlloc (CommandLineToArgvW's list).
struct LocalMemoryTraits {
    using Value = HLOCAL;
    static constexpr HLOCAL None = nullptr;
    static bool IsNone(HLOCAL memory) { return memory == nullptr; }
    // LocalFree works the other way round from the closers above: it returns null on success and
    // the memory's own handle on failure.
    static bool Close(HLOCAL memory) { return LocalFree(memory) == nullptr; }
};

using FileHandle = ScopedOwner<HandleTraits<CloseHandle>>;
using FindHandle = ScopedOwner<HandleTraits<FindClose>>;
using ProcessHandle = ScopedOwner<HandleTraits<CloseHandle>>;
using LibraryHandle = ScopedOwner<LibraryTraits>;
using LocalMemory = ScopedOwner<LocalMemoryTraits>;

}  // namespace dupfinder::win32
