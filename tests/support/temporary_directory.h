// A directory of its own for every test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The directory as the engine sees it: native text ending in a separator.
    std::string Text() const;
    // Native text of a path below the directory ("a/b.txt" in either build).
    std::string TextOf(std::string_view relative) const;

    // Writes a file (parents are made) and returns its native text.
    std::string WriteFile(std::string_view relative, std::string_view contents) const;
    std::string MakeDirectory(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// Makes a directory the process's current one while it lives.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

// Whole contents compared, told briefly: results files are long.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// The groups of text results (CR LF lines as a results file holds them, or
// LF as standard output carries them on Linux), in their order: the paths of
// each group's lines, in their order.
std::vector<std::vector<std::string>> ResultsFileGroups(const std::string& results);

// The path `root`'s text is the start of, written below it with "/".
std::string RelativePath(std::string path, const TemporaryDirectory& root);

// The contents of a file, or "<missing>".
std::string ReadWholeFile(const std::string& path);

// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t length, std::uint32_t seed);

}  // namespace dupfinder::testing
