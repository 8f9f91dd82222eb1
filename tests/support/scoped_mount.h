// A mount made for a test and taken away when it ends (before the
// directories it lies in are removed). Mounting needs root on Linux; where
// it cannot be made, Problem() says why, for the test's skip message.
#pragma once

#include <string>

namespace dupfinder::testing {

class ScopedMount {
public:
    // `source` shown at `target` (an existing directory, or file over file).
    static ScopedMount Bind(const std::string& source, const std::string& target);
    // The same with every mount below `source` (mount --rbind).
    static ScopedMount RecursiveBind(const std::string& source, const std::string& target);
    // `source` shown at `target`, read-only there.
    static ScopedMount ReadOnlyBind(const std::string& source, const std::string& target);
    // A file system of its own at `target`, an existing directory.
    static ScopedMount MemoryFileSystem(const std::string& target);
    // A new file system of `type` made in `image` by mkfs.TYPE and mounted
    // from a loop device at `target` with `mount -t` this (the type, or its
    // FUSE driver's name, as "exfat-fuse").
    static ScopedMount ImageOnLoopDevice(const std::string& type, const std::string& mountType,
                                         const std::string& image, const std::string& target);

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount();

    bool Mounted() const { return !target_.empty(); }
    const std::string& Problem() const { return problem_; }

private:
    ScopedMount() = default;
    static ScopedMount BindWith(const std::string& source, const std::string& target, bool recursive);
    std::string target_;  // empty: nothing mounted
    std::string loopDevice_;  // given back after the mount is taken away
    std::string problem_;
};

// True when the tests run as root, who may mount and is held back by no
// permission.
bool RunsAsRoot();

}  // namespace dupfinder::testing
