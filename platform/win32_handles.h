// Owners of Win32 handles. Both null and INVALID_HANDLE_VALUE count as empty.
#pragma once

#include <windows.h>

namespace dupfinder::win32 {

inline bool IsUsableHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A handle closed with `Closer` when the owner ends or takes another.
template <BOOL(WINAPI* Closer)(HANDLE)>
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    HANDLE Get() const { return handle_; }
    bool IsValid() const { return IsUsableHandle(handle_); }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr) {
        Close();
        handle_ = handle;
    }
    // True when a usable handle was closed successfully.
    bool Close() {
        if (!IsValid()) {
            handle_ = nullptr;
            return false;
        }
        const BOOL closed = Closer(handle_);
        handle_ = nullptr;
        return closed != FALSE;
    }

private:
    HANDLE handle_ = nullptr;
};

using FileHandle = ScopedHandle<CloseHandle>;
using FindHandle = ScopedHandle<FindClose>;

}  // namespace dupfinder::win32
