/*
 * Builds and removes directory chains whose full paths may be too long for one system call, by
 * holding one level open and using names relative to it. Level 0 is the base itself and level n
 * the directory chain[n - 1]; ChainFilePath spells the same layout as text. Building and removal
 * return false on failure and leave in place whatever they had not undone.
 */
#include "tests/support/deep_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/posix_descriptors.h"

namespace dupfinder::testing {

namespace {

using posix::ScopedDescriptor;
using posix::ScopedDirectory;

// O_NOFOLLOW makes the open fail on a symbolic link, so the walk cannot leave the tree through
// one.
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool WriteFileAt(int directory, const ChainFile& file) {
    const ScopedDescriptor out(::openat(directory, file.Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.IsValid()) return false;
    // A partial write counts as failure; it is not continued.
    return ::write(out.Get(), file.Contents.data(), file.Contents.size()) ==
           static_cast<ssize_t>(file.Contents.size());
}

bool WriteFilesOfLevel(int directory, std::size_t level, const std::vector<ChainFile>& files) {
    bool written = true;
    for (const ChainFile& file : files) {
        // The call stands before && so that later files are still written after one has failed.
        if (file.Level == level) written = WriteFileAt(directory, file) && written;
    }
    return written;
}

// The first subdirectory of `directory`, or "" when there is none; every
// other entry is unlinked on the way.
bool UnlinkFilesAndFindSubdirectory(int directory, std::string& subdirectory) {
    subdirectory.clear();
    // Closing the stream closes its descriptor, so it gets a duplicate and the caller's stays
    // open. The two share one read position, so a second scan needs a freshly opened descriptor,
    // which the caller gets by way of "..".
    ScopedDescriptor copy(::dup(directory));
    if (!copy.IsValid()) return false;
    ScopedDirectory stream(::fdopendir(copy.Get()));
    if (!stream.IsValid()) return false;
    copy.Release();  // the stream owns it now
    bool removed = true;
    while (const dirent* entry = ::readdir(stream.Get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // The link itself is examined, so a link to a directory is unlinked like a file and not
        // entered.
        struct stat status {};
        if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
        } else if (S_ISDIR(status.st_mode)) {
            // Further subdirectories wait for the next scan of this level.
            if (subdirectory.empty()) subdirectory = name;
        } else {
            removed = ::unlinkat(directory, name, 0) == 0 && removed;
        }
    }
    return removed;
}

}  // namespace

bool MakeDirectoryChain(const std::string& base, const std::vector<std::string>& chain,
                        const std::vector<ChainFile>& files) {
    ScopedDescriptor directory(::open(base.c_str(), DirectoryFlags));
    if (!directory.IsValid() || !WriteFilesOfLevel(directory.Get(), 0, files)) return false;
    for (std::size_t level = 1; level <= chain.size(); ++level) {
        const char* name = chain[level - 1].c_str();
        if (::mkdirat(directory.Get(), name, 0755) != 0) return false;
        // The argument is evaluated first, so the child is opened through the parent before Reset
        // replaces it.
        directory.Reset(::openat(directory.Get(), name, DirectoryFlags));
        if (!directory.IsValid() || !WriteFilesOfLevel(directory.Get(), level, files)) return false;
    }
    return true;
}

// Needs file.Level to be at most chain.size(). Base "/t", chain a, b and a level 2 file f give
// "/t/a/b/f".
std::string ChainFilePath(const std::string& base, const std::vector<std::string>& chain, const ChainFile& file) {
    std::string path = base;
    if (path.empty() || path.back() != '/') path += '/';
    for (std::size_t level = 0; level < file.Level; ++level) path += chain[level] + '/';
    return path + file.Name;
}

bool RemoveEverythingBelow(const std::string& base) {
    ScopedDescriptor directory(::open(base.c_str(), DirectoryFlags));
    if (!directory.IsValid()) return false;
    std::vector<std::string> descent;  // the names from base down to the open directory
    bool removed = true;
    // With a/b and c below base, the walk enters a, then b, returns to remove b, rescans and
    // removes a, then rescans base and finds c.
    for (;;) {
        std::string subdirectory;
        removed = UnlinkFilesAndFindSubdirectory(directory.Get(), subdirectory) && removed;
        if (!subdirectory.empty()) {
            ScopedDescriptor next(::openat(directory.Get(), subdirectory.c_str(), DirectoryFlags));
            if (!next.IsValid()) return false;
            directory = std::move(next);
            descent.push_back(subdirectory);
            continue;
        }
        // Back at base with no subdirectory left; base itself is kept.
        if (descent.empty()) return removed;
        // Empty now: up one level, and remove it there.
        ScopedDescriptor parent(::openat(directory.Get(), "..", DirectoryFlags));
        if (!parent.IsValid()) return false;
        directory = std::move(parent);
        // A directory that cannot be removed ends the walk, because the next scan would find it
        // again and loop forever.
        if (::unlinkat(directory.Get(), descent.back().c_str(), AT_REMOVEDIR) != 0) return false;
        descent.pop_back();
    }
}

}  // namespace dupfinder::testing
