// The table's keys of the walk's paths: a file's key is its absolute path,
// made of the start directory it was found below (as the walk's paths
// begin) and the absolute directory that stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::cache {

// Where the walk's paths start, and the absolute directory they stand for.
struct Root {
    std::string Given;
    std::string Absolute;
};

std::uint64_t HashOfKey(std::string_view key);

class TableKeys {
public:
    // The start directories of a search; those that cannot be resolved
    // have files that are neither looked up nor kept.
    void Start(const std::vector<std::string>& startDirectories);
    const std::vector<Root>& Roots() const { return roots_; }
    // A root below another is searched as part of it.
    bool IsInsideAnotherRoot(const Root& root) const;

    std::optional<std::string> KeyOf(std::string_view walkPath) const;
    // The hash of KeyOf(walkPath), made in a buffer of the thread's own.
    std::optional<std::uint64_t> KeyHashOf(std::string_view walkPath) const;

private:
    // The root a walk's path starts with, if any.
    const Root* RootOf(std::string_view walkPath) const;

    std::vector<Root> roots_;
};

}  // namespace dupfinder::cache
