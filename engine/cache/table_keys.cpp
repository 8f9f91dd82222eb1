/*
 * Turns the walk's paths into the table's keys by replacing the start directory they begin with by
 * its resolved absolute path, and hashes those keys with XXH3. Start rebuilds the list of roots
 * that the other methods only read, so it has to finish before lookups begin. A path below none of
 * the roots gets no key.
 */
#include "engine/cache/table_keys.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/file_system.h"

namespace dupfinder::cache {

namespace {

// The walk's path of a file below a root, as the table's key.
void AppendKey(std::string& key, const Root& root, std::string_view walkPath) {
    key.assign(root.Absolute);
    // The path must begin with root.Given, as RootOf ensures: with Given "src/" and Absolute
    // "/home/src/", "src/a.c" becomes "/home/src/a.c".
    key.append(walkPath.substr(root.Given.size()));
}

}  // namespace

std::uint64_t HashOfKey(std::string_view key) { return XXH3_64bits(key.data(), key.size()); }

void TableKeys::Start(const std::vector<std::string>& startDirectories) {
    roots_.clear();
    for (const std::string& directory : startDirectories) {
        std::optional<std::string> absolute = platform::ResolvedPath(directory);
        if (!absolute || directory.empty()) continue;  // its files are neither looked up nor kept
        // The closing slash makes prefix tests match whole directory names: "/data/a/" does not
        // begin "/data/ab/".
        if (absolute->back() != '/') absolute->push_back('/');
        std::string given = directory;
        if (given.back() != '/') given.push_back('/');
        roots_.push_back(Root{std::move(given), *std::move(absolute)});
    }
}

bool TableKeys::IsInsideAnotherRoot(const Root& root) const {
    for (const Root& other : roots_) {
        // Strictly shorter, so that a directory given twice is inside neither of its roots and
        // pruning does not skip both.
        if (&other != &root && other.Absolute.size() < root.Absolute.size() &&
            root.Absolute.starts_with(other.Absolute)) {
            return true;
        }
    }
    return false;
}

const Root* TableKeys::RootOf(std::string_view walkPath) const {
    for (const Root& root : roots_) {
        if (walkPath.starts_with(root.Given)) return &root;
    }
    return nullptr;
}

std::optional<std::string> TableKeys::KeyOf(std::string_view walkPath) const {
    const Root* root = RootOf(walkPath);
    if (root == nullptr) return std::nullopt;
    std::string key;
    AppendKey(key, *root, walkPath);
    return key;
}

std::optional<std::uint64_t> TableKeys::KeyHashOf(std::string_view walkPath) const {
    const Root* root = RootOf(walkPath);
    if (root == nullptr) return std::nullopt;
    // Keeps its capacity between calls, so that most lookups need no allocation.
    thread_local std::string key;
    AppendKey(key, *root, walkPath);
    return HashOfKey(key);
}

}  // namespace dupfinder::cache
