/*
 * Gives a test a directory of its own, deleted at the end, with helpers to fill it, list it and
 * read results back. Tests name entries with "/" relative to that directory; TextOf turns such a
 * name into full path text, on which WriteFile and MakeDirectory build, and RelativePath goes the
 * other way.
 */
#include "tests/support/temporary_directory.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/file_system.h"
#include "platform/filesystem_paths.h"

namespace dupfinder::testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    // Shared by all instances, so names differ within a process; the random number keeps processes
    // running side by side apart.
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (;;) {
        std::ostringstream name;
        name << "dupfinder-test-" << entropy() << "-" << counter++;
        path_ = fs::temp_directory_path() / name.str();
        std::error_code error;
        // True only when this call made the directory, so one that already existed is not taken
        // over and later deleted.
        if (fs::create_directory(path_, error)) break;
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // A test may have taken the owner's rights from the directory, and remove_all could then not
    // list it. The error_code forms keep the destructor from throwing on a file system error.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

// The text ends in a separator: TextOf appends straight to it, and RelativePath cuts by its
// length.
std::string TemporaryDirectory::Text() const {
    std::string text = platform::TextOfFileSystemPath(path_);
    if (text.empty() || text.back() != platform::PathSeparator) text += platform::PathSeparator;
    return text;
}

std::string TemporaryDirectory::TextOf(std::string_view relative) const {
    std::string text = Text();
    for (const char c : relative) text += (c == '/') ? platform::PathSeparator : c;
    return text;
}

std::string TemporaryDirectory::WriteFile(std::string_view relative, std::string_view contents) const {
    const std::string text = TextOf(relative);
    const fs::path path = platform::FileSystemPathOf(text);
    fs::create_directories(path.parent_path());
    // Binary, so that Windows does not turn LF into CR LF. The stream closes on return, before the
    // caller uses the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return text;
}

std::string TemporaryDirectory::MakeDirectory(std::string_view relative) const {
    const std::string text = TextOf(relative);
    fs::create_directories(platform::FileSystemPathOf(text));
    return text;
}

// The old directory is saved before the body changes it. The current directory belongs to the
// whole process, so nested scopes must end in reverse order and other threads see the change.
ScopedCurrentDirectory::ScopedCurrentDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code error;
    fs::current_path(previous_, error);
}

std::vector<std::string> NamesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(platform::TextOfFileSystemPath(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto difference = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, the first difference at offset "
                                         << (difference.first - actual.begin());
}

// An empty line closes a group, so the lines A, B, empty, C, empty give {A, B}, {C} and a last
// empty group, which is dropped.
std::vector<std::vector<std::string>> ResultsFileGroups(const std::string& results) {
    constexpr std::size_t PathColumn = 12;  // the size's 10 columns and two spaces
    std::vector<std::vector<std::string>> groups(1);
    std::size_t start = 0;
    while (start < results.size()) {
        const std::size_t end = results.find('\n', start);
        std::string line = results.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A last line without LF has end at npos; substr then stops at the text's end, and start
        // moves there to finish the loop.
        start = end == std::string::npos ? results.size() : end + 1;
        if (line.empty()) {
            groups.emplace_back();
        } else {
            // Throws std::out_of_range for a line shorter than 12 characters, so only
            // size-and-path lines may come here.
            groups.back().push_back(line.substr(PathColumn));
        }
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

// The path must begin with root's Text(): that many characters are cut without comparing them.
std::string RelativePath(std::string path, const TemporaryDirectory& root) {
    path.erase(0, root.Text().size());
    std::replace(path.begin(), path.end(), platform::PathSeparator, '/');
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(platform::FileSystemPathOf(path), std::ios::binary);
    // Tells a file that cannot be opened from an empty one, which gives "".
    if (!in) return "<missing>";
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on every platform.
std::string RandomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFFu);
    return bytes;
}

}  // namespace dupfinder::testing
