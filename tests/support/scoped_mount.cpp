/*
 * Makes bind, tmpfs and loop-device mounts for tests and undoes them when their owner ends. Each
 * factory starts from an object whose strings are empty, then leaves either target_ set, which
 * marks a live mount, or problem_, which says why there is none. Failure is reported this way and
 * not thrown, so a caller asks Mounted() before it uses the target. The destructor goes by target_
 * and loopDevice_ alone to know what to undo.
 */
#include "tests/support/scoped_mount.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    // Linux ignores MS_RDONLY in the call that makes a bind, so read-only takes this second call,
    // a remount of the bind just made.
    if (mount.Mounted() &&
        ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // The text is built before umount2, which could overwrite errno.
        mount.problem_ = std::string("a read-only remount failed (") + std::strerror(errno) + ")";
        ::umount2(target.c_str(), MNT_DETACH);
        // Emptied by hand, so that Mounted() turns false and the destructor does not unmount the
        // target a second time.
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
    // Without MS_REC, file systems mounted below the source are left out, and the bare directories
    // they cover show instead.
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
    // The first argument is only a label in the mount table; size=1m makes writes fail as on a
    // full disk past 1 MiB.
    if (::mount("dupfinder-test", target.c_str(), "tmpfs", 0, "size=1m") == 0) {
        mount.target_ = target;
    } else {
        mount.problem_ = std::string("mounting a tmpfs needs root (") + std::strerror(errno) + ")";
    }
#endif
    return mount;
}

ScopedMount ScopedMount::ImageOnLoopDevice(const std::string& type, const std::string& mountType,
                                           const std::string& image, const std::string& target) {
    ScopedMount mount;
#ifdef _WIN32
    (void)type;
    (void)mountType;
    (void)image;
    (void)target;
    mount.problem_ = "loop devices are Linux's";
#else
    if (::geteuid() != 0) {
        mount.problem_ = "a loop device needs root";
        return mount;
    }
    const std::string quiet = " > /dev/null 2>&1";
    // truncate makes the 64 MiB sparse, so the image takes up little more than what mkfs writes.
    if (std::system(("truncate -s 64M '" + image + "' && mkfs." + type + " '" + image + "'" + quiet).c_str()) != 0) {
        mount.problem_ = "mkfs." + type + " failed or is missing";
        return mount;
    }
    std::FILE* attach = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    char device[128] = {};
    // popen succeeds even when losetup fails; only a line read from it shows that a device was
    // attached.
    const bool attached = attach != nullptr && std::fgets(device, sizeof device, attach) != nullptr;
    if (attach != nullptr) ::pclose(attach);
    std::string loop = attached ? std::string(device) : std::string();
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) {
        mount.problem_ = "no loop device could be had";
        return mount;
    }
    // Kept before the mount is tried: if that fails, target_ stays empty but the destructor still
    // detaches the device.
    mount.loopDevice_ = loop;
    if (std::system(("mount -t " + mountType + " " + loop + " '" + target + "'" + quiet).c_str()) != 0) {
        mount.problem_ = "this system cannot mount " + mountType;
        return mount;
    }
    mount.target_ = target;
#endif
    return mount;
}

// A plain move need not leave the source strings empty. exchange does, so the moved-from object's
// destructor undoes nothing.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : target_(std::exchange(other.target_, std::string())),
      loopDevice_(std::exchange(other.loopDevice_, std::string())),
      problem_(std::move(other.problem_)) {}

ScopedMount::~ScopedMount() {
#ifndef _WIN32
    // Detached, so that a process still inside cannot keep it.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    // Comes after the unmount, since a mounted device is still in use. Up to 50 tries, 100 ms
    // apart, wait about five seconds.
    if (!loopDevice_.empty()) {
        // A FUSE driver lets go of the device only once it has ended.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (std::system(("losetup -d " + loopDevice_ + " > /dev/null 2>&1").c_str()) == 0) break;
            ::usleep(100000);
        }
    }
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
