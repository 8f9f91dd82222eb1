// Owner of a POSIX file descriptor; -1 is empty.
#pragma once

#include <unistd.h>

#include <utility>

namespace dupfinder::posix {

class ScopedDescriptor {
public:
    ScopedDescriptor() = default;
    explicit ScopedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~ScopedDescriptor() { Close(); }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    ScopedDescriptor(ScopedDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    ScopedDescriptor& operator=(ScopedDescriptor&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.descriptor_, -1));
        return *this;
    }

    int Get() const { return descriptor_; }
    bool IsValid() const { return descriptor_ >= 0; }
    void Reset(int descriptor = -1) {
        Close();
        descriptor_ = descriptor;
    }
    // True when a descriptor was closed successfully.
    bool Close() {
        if (descriptor_ < 0) return false;
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result == 0;
    }

private:
    int descriptor_ = -1;
};

}  // namespace dupfinder::posix
