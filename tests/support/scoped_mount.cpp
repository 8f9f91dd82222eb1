#include "tests/support/scoped_mount.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace dupfinder::testing {

ScopedMount ScopedMount::Bind(const std::string& source, const std::string& target) {
    return BindWith(source, target, false);
}

ScopedMount ScopedMount::RecursiveBind(const std::string& source, const std::string& target) {
    return BindWith(source, target, true);
}

ScopedMount ScopedMount::ReadOnlyBind(const std::string& source, const std::string& target) {
    ScopedMount mount = BindWith(source, target, false);
#ifndef _WIN32
    if (mount.Mounted() &&
        ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        mount.problem_ = std::string("a read-only remount failed (") + std::strerror(errno) + ")";
        ::umount2(target.c_str(), MNT_DETACH);
        mount.target_.clear();
    }
#endif
    return mount;
}

ScopedMount ScopedMount::BindWith(const std::string& source, const std::string& target, bool recursive) {
    ScopedMount mount;
#ifdef _WIN32
    (void)source;
    (void)target;
    (void)recursive;
    mount.problem_ = "bind mounts are Linux's";
#else
    const unsigned long flags = recursive ? MS_BIND | MS_REC : MS_BIND;
    if (::mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) == 0) {
        mount.target_ = target;
    } else {
        mount.problem_ = std::string("a bind mount needs root (") + std::strerror(errno) + ")";
    }
#endif
    return mount;
}

ScopedMount ScopedMount::MemoryFileSystem(const std::string& target) {
    ScopedMount mount;
#ifdef _WIN32
    (void)target;
    mount.problem_ = "mounts are Linux's";
#else
    if (::mount("dupfinder-test", target.c_str(), "tmpfs", 0, "size=1m") == 0) {
        mount.target_ = target;
    } else {
        mount.problem_ = std::string("mounting a tmpfs needs root (") + std::strerror(errno) + ")";
    }
#endif
    return mount;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : target_(std::exchange(other.target_, std::string())), problem_(std::move(other.problem_)) {}

ScopedMount::~ScopedMount() {
#ifndef _WIN32
    // Detached, so that a process still inside cannot keep it.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
#endif
}

bool RunsAsRoot() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

}  // namespace dupfinder::testing
