// Collection on real directory trees: what is collected, in which order,
// and how the table grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/names/name_text.h"
#include "engine/stages.h"
#include "tests/support/search_tables.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using Paths = std::vector<std::string>;

// The tables of the last collection.
testing::TestTables Tables;

// Each call loads the shared Tables anew. The paths come back in the order they were collected,
// and a test that needs more than paths, such as sizes, reads Tables right after the call and
// before the next one.
Paths Collect(const TemporaryDirectory& root, std::string_view filter, bool subdirectories) {
    return testing::CollectPaths(Tables.View(), root.Text(), filter, subdirectories);
}

// The collected paths below the root, "/"-separated, sorted.
std::set<std::string> RelativeSet(const TemporaryDirectory& root, const Paths& paths) {
    // A set forgets order and folds duplicates, so a comparison through it tells which files were
    // collected, not in which order or how often.
    std::set<std::string> relative;
    for (std::string path : paths) {
        // The root's text ends with a separator, so cutting off its length leaves "sub/b.log" and
        // not "/sub/b.log".
        path.erase(0, root.Text().size());
        std::replace(path.begin(), path.end(), platform::PathSeparator, '/');
        relative.insert(path);
    }
    return relative;
}

// One tree and one search of it. The files are written with their parent directories, so
// `directories` is needed just for those that stay empty. `name` becomes part of the test's name,
// which GoogleTest wants unique and made of letters, digits and underscores.
struct SelectionCase {
    const char* name;
    std::vector<const char*> files;
    std::vector<const char*> directories;
    const char* filter;
    bool subdirectories;
    std::set<std::string> expected;
};

class CollectionSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CollectionSelectionTest, CollectsExactlyTheMatchingFiles) {
    const SelectionCase& c = GetParam();
    TemporaryDirectory root;
    for (const char* file : c.files) root.WriteFile(file, "data");
    for (const char* directory : c.directories) root.MakeDirectory(directory);
    // Equality of the two sets catches both a file missed and a file collected that should not be.
    EXPECT_EQ(RelativeSet(root, Collect(root, c.filter, c.subdirectories)), c.expected);
}

// The filter is held against a file's own name, not its path: with "*.txt", x.txt/inner.txt is
// collected and x.txt/inner.log is not, though both lie in a directory that matches. A leading dot
// matters for directories alone: .cache/kept.txt is left out, while .profile and sub/.hidden are
// collected.
INSTANTIATE_TEST_SUITE_P(
    Trees, CollectionSelectionTest,
    ::testing::Values(
        SelectionCase{"EveryFileWithStarDotStar",
                      {"a.txt", "noextension", "sub/b.log", "sub/deeper/c"},
                      {},
                      "*.*",
                      true,
                      {"a.txt", "noextension", "sub/b.log", "sub/deeper/c"}},
        SelectionCase{"EveryFileWithStar",
                      {"a.txt", "noextension", ".dot", "sub/b.log", "sub/.skipped/c", "x.y/z"},
                      {"emptydir"},
                      "*",
                      true,
                      {"a.txt", "noextension", ".dot", "sub/b.log", "x.y/z"}},
        SelectionCase{"OnlyTheStartDirectoryWithoutSubdirectories",
                      {"a.txt", "sub/b.txt"},
                      {},
                      "*.*",
                      false,
                      {"a.txt"}},
        SelectionCase{"NothingWhenOnlySubdirectoriesHoldFiles", {"sub/b.txt"}, {}, "*.*", false, {}},
        SelectionCase{"ADirectoryMatchingTheFilterIsSearchedButNotRecorded",
                      {"x.txt/inner.txt", "x.txt/inner.log"},
                      {},
                      "*.txt",
                      true,
                      {"x.txt/inner.txt"}},
        SelectionCase{"DotDirectoriesAreSkippedAndDotFilesCollected",
                      {".profile", ".cache/kept.txt", "sub/.hidden"},
                      {},
                      "*.*",
                      true,
                      {".profile", "sub/.hidden"}},
        SelectionCase{"TheFilterIgnoresCaseAndSubdirectoriesAreStillSearched",
                      {"A.TXT", "b.txt", "c.doc", "sub/D.Txt"},
                      {"empty"},
                      "*.txt",
                      true,
                      {"A.TXT", "b.txt", "sub/D.Txt"}},
        SelectionCase{"QuestionMarksMatchOneCharacter",
                      {"a1.txt", "a12.txt", "b1.txt"},
                      {},
                      "a?.txt",
                      true,
                      {"a1.txt"}},
        SelectionCase{"NamesWithSpacesAndLeadingDots",
                      {"with space.txt", "..twice", "sub dir/x y"},
                      {},
                      "*.*",
                      true,
                      {"with space.txt", "..twice", "sub dir/x y"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& param) { return std::string(param.param.name); });

TEST(FileCollection, RecordsADirectorysFilesBeforeItsSubdirectoriesOneSubtreeAtATime) {
    TemporaryDirectory root;
    for (const char* file : {"r1", "r2", "r3", "A/a1", "A/a2", "A/deep/d1", "A/deep/d2", "B/b1", "B/x/y/z", "C/c1"}) {
        root.WriteFile(file, "x");
    }
    // The paths are made relative here and kept in a vector, because RelativeSet would sort them
    // and lose the order under test.
    const std::vector<std::string> relative = [&] {
        std::vector<std::string> list;
        for (std::string path : Collect(root, "*.*", true)) {
            path.erase(0, root.Text().size());
            std::replace(path.begin(), path.end(), platform::PathSeparator, '/');
            list.push_back(path);
        }
        return list;
    }();
    ASSERT_EQ(relative.size(), 10u);
    // The directory keeps its trailing slash, so that a prefix test matches whole names: "A/" is a
    // prefix of "A/deep/" but would not be one of "AB/". A file in the root gives the empty
    // string, which is a prefix of every directory.
    const auto directoryOf = [](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    };
    // Every directory's own files come before anything below it, and the
    // records of one subtree are never interrupted by another's.
    for (std::size_t i = 0; i < relative.size(); ++i) {
        for (std::size_t j = i + 1; j < relative.size(); ++j) {
            const std::string earlier = directoryOf(relative[i]);
            const std::string later = directoryOf(relative[j]);
            // Fails when the later file's directory is a proper ancestor of the earlier one's, as
            // with A/deep/d1 before A/a1. rfind with position 0 looks at the start of the string
            // alone. The order of sibling directories is left open.
            EXPECT_FALSE(later != earlier && earlier.rfind(later, 0) == 0)
                << relative[j] << " comes after " << relative[i];
        }
    }
    for (const char* subtree : {"A/", "A/deep/", "B/", "C/"}) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < relative.size(); ++i) {
            if (relative[i].rfind(subtree, 0) == 0) positions.push_back(i);
        }
        ASSERT_FALSE(positions.empty()) << subtree;
        // The records of a subtree are contiguous when the span from first to last equals their
        // number: the four files below A/ at places 3 to 6 give 6 - 3 + 1 = 4. A foreign record in
        // between would widen the span.
        EXPECT_EQ(positions[positions.size() - 1] - positions[0] + 1, positions.size()) << subtree;
    }
}

TEST(FileCollection, TakesSizesFromTheDirectoryAsWholeSixtyFourBitValues) {
    TemporaryDirectory root;
    root.WriteFile("empty", "");
    root.WriteFile("small", "12345");
    const std::string large = root.WriteFile("large", "");
    // 4294967306 is 2^32 + 10, so a size cut to 32 bits would come out as 10.
    fs::resize_file(large, 4294967306ull);  // sparse: nothing is written
    // The returned paths are not needed; the sizes are read from the records left in Tables.
    Collect(root, "*.*", true);
    std::set<std::pair<std::string, std::uint64_t>> sizes;
    for (std::uint32_t i = 0; i < Tables.Files.Count; ++i) {
        const FileRecord& record = Tables.Files.Records[i];
        sizes.emplace(std::string(FileNameOf(record.Path(), platform::PathSeparator)), record.Size);
    }
    EXPECT_EQ(sizes, (std::set<std::pair<std::string, std::uint64_t>>{
                         {"empty", 0}, {"large", 4294967306ull}, {"small", 5}}));
}

TEST(FileCollection, StartsANewSearchWithNothingOfTheLastOneLeft) {
    TemporaryDirectory big;
    for (int i = 0; i < 1001; ++i) big.WriteFile("f" + std::to_string(i), "");
    // The vector's size is compared, not a set's, so a file recorded twice would show.
    EXPECT_EQ(Collect(big, "*.*", false).size(), 1001u);

    TemporaryDirectory small;
    small.WriteFile("a", "");
    small.WriteFile("b", "");
    // The second search fills the same tables with far fewer files; any record left from the first
    // would appear as an extra name.
    EXPECT_EQ(RelativeSet(small, Collect(small, "*.*", false)), (std::set<std::string>{"a", "b"}));
}

#ifdef _WIN32
TEST(FileCollection, ADirectoryTooLongForTheSystemContributesNothingAndItsSiblingsAreSearched) {
    TemporaryDirectory root;
    root.WriteFile("sibling/kept.txt", "x");
    // The name itself is within the 255 characters Windows allows, but with the root before it and
    // "/lost.txt" after it the path passes the classic limit of 260.
    const std::string longName(250, 'd');
    root.WriteFile(longName + "/lost.txt", "x");
    EXPECT_EQ(RelativeSet(root, Collect(root, "*.*", true)), (std::set<std::string>{"sibling/kept.txt"}));
}
#else
TEST(FileCollection, KeepsAPathOfThreeHundredBytesWhole) {
    TemporaryDirectory root;
    // The 7 are the slash between the two directories and the six bytes of "/x.txt". With a root
    // of 20 bytes, levels is 273, split into 136 and 137, and 20 + 136 + 1 + 137 + 6 = 300.
    // Splitting keeps each name below the usual limit of 255 bytes.
    const std::size_t levels = 300 - root.Text().size() - 7;  // two directories and "x.txt"
    const std::string directory = std::string(levels / 2, 'd') + "/" + std::string(levels - levels / 2, 'e');
    const std::string path = root.WriteFile(directory + "/x.txt", "x");
    ASSERT_EQ(path.size(), 300u);
    EXPECT_EQ(Collect(root, "*.*", true), Paths{path});
}

TEST(FileCollection, ADirectoryDeeperThanTheLongestPathTheSystemOpensIsSearchedToo) {
    TemporaryDirectory root;
    root.WriteFile("sibling/kept.txt", "x");
    // Build a chain deeper than the longest path the system opens, one
    // level at a time relative to the last, then put a file at its end.
    int directory = ::open(root.Text().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    const std::string level(200, 'n');
    // 25 levels of 200 bytes and a slash make 5025 bytes, past the 4096 of Linux's PATH_MAX. No
    // call here passes more than one name, so the limit does not stop the building.
    for (int depth = 0; depth < 25; ++depth) {
        ASSERT_EQ(::mkdirat(directory, level.c_str(), 0755), 0);
        // The child is opened relative to its parent, so the parent's descriptor may be closed
        // only afterwards.
        const int next = ::openat(directory, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(directory);
        ASSERT_GE(next, 0);
        directory = next;
    }
    const int file = ::openat(directory, "lost.txt", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(directory);
    const std::set<std::string> collected = RelativeSet(root, Collect(root, "*.*", true));
    EXPECT_EQ(collected.count("sibling/kept.txt"), 1u);
    std::size_t deepFiles = 0;
    // The file is looked for by its name, as its whole path is over 5000 bytes long; the count
    // also shows that it was collected under a single path.
    for (const std::string& path : collected) deepFiles += path.find("lost.txt") != std::string::npos ? 1u : 0u;
    EXPECT_EQ(deepFiles, 1u);
}

TEST(FileCollection, NamesAreKeptAsTheirBytes) {
    TemporaryDirectory root;
    // These bytes are not valid UTF-8, so any conversion on the way would change or reject the
    // names.
    root.WriteFile("\xE4rger\x84.txt", "x");
    root.WriteFile("sub\xFF/\x81", "x");
    EXPECT_EQ(RelativeSet(root, Collect(root, "*.*", true)),
              (std::set<std::string>{"\xE4rger\x84.txt", "sub\xFF/\x81"}));
}

TEST(FileCollection, NeverFollowsLinksAndCollectsOnlyRegularFiles) {
    TemporaryDirectory root;
    const std::string target = root.WriteFile("real/file.txt", "x");
    // Following this link would lead to real/loop/loop and so on without end.
    fs::create_directory_symlink(root.Path() / "real", root.Path() / "real" / "loop");  // a cycle
    // Followed, this one would reach the same file again as up/real/file.txt.
    fs::create_directory_symlink(root.Path(), root.Path() / "up");
    fs::create_symlink(target, root.Path() / "link.txt");
    fs::create_symlink(root.Path() / "nowhere", root.Path() / "dangling.txt");
    // The pipe's name passes the filter, so its type alone must keep it out.
    ASSERT_EQ(::mkfifo((root.Path() / "pipe.txt").c_str(), 0644), 0);
    EXPECT_EQ(RelativeSet(root, Collect(root, "*.*", true)), (std::set<std::string>{"real/file.txt"}));
}
#endif

}  // namespace
}  // namespace dupfinder
