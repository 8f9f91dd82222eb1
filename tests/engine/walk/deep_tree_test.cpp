// Searches of trees whose paths no single system call takes whole (POSIX),
// or only with the long-path prefix (the wide Win32 calls): every file is
// collected, read and grouped, whatever the length and depth of its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "engine/search.h"
#include "engine/tables.h"
#include "tests/support/deep_tree.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using testing::ChainFile;
using testing::TemporaryDirectory;
using Groups = std::set<std::set<std::string>>;

// Paths this long make unreadable messages: each is shown by the level and
// name of the file it is, anything else by its last bytes.
std::string LabelOf(const std::string& path, const std::vector<std::string>& paths,
                    const std::vector<ChainFile>& files) {
    const auto found = std::find(paths.begin(), paths.end(), path);
    if (found == paths.end()) return "unknown ..." + path.substr(path.size() > 40 ? path.size() - 40 : 0);
    const ChainFile& file = files[static_cast<std::size_t>(found - paths.begin())];
    return "level " + std::to_string(file.Level) + " " + file.Name;
}

// The groups of a text results file, each a set of labels.
Groups GroupsOf(const std::string& results, const std::vector<std::string>& paths,
                const std::vector<ChainFile>& files) {
    Groups groups;
    for (const std::vector<std::string>& members : testing::ResultsFileGroups(results)) {
        std::set<std::string> group;
        for (const std::string& path : members) group.insert(LabelOf(path, paths, files));
        groups.insert(group);
    }
    return groups;
}

struct DeepTreeCase {
    const char* name;
    std::vector<std::string> chain;
    std::vector<ChainFile> files;  // in the order of their levels
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // indices of files that are duplicates
};

DeepTreeCase LongNames(const char* name, std::size_t levels, std::size_t nameLength) {
    DeepTreeCase c{name, {}, {}, {}};
    for (std::size_t level = 1; level <= levels; ++level) {
        c.chain.push_back(std::string(nameLength, static_cast<char>('a' + level % 26)));
        // Levels 2k-1 and 2k hold the k-th pair.
        const std::size_t pair = (level + 1) / 2;
        c.files.push_back({level, "pair" + std::to_string(pair) + ".txt", "contents " + std::to_string(pair)});
        if (level % 2 == 0) c.pairs.emplace_back(level - 2, level - 1);
    }
    return c;
}

DeepTreeCase ManyLevels(const char* name, std::size_t levels) {
    DeepTreeCase c{name, std::vector<std::string>(levels, "d"), {}, {}};
    // Twenty files, one every levels/20 levels; each of the first ten has a
    // duplicate levels/2 below it.
    for (std::size_t k = 0; k < 20; ++k) {
        const std::size_t pair = k % 10;
        c.files.push_back({(k + 1) * (levels / 20), "p" + std::to_string(pair), "bytes of " + std::to_string(pair)});
        if (k >= 10) c.pairs.emplace_back(k - 10, k);
    }
    return c;
}

void PrintTo(const DeepTreeCase& c, std::ostream* out) { *out << c.name; }

class DeepTreeTest : public ::testing::TestWithParam<DeepTreeCase> {};

TEST_P(DeepTreeTest, CollectsReadsAndGroupsEveryFileWhateverTheLengthOfItsPath) {
    const DeepTreeCase& c = GetParam();
    TemporaryDirectory root;
    const testing::ScopedDeepTreeRemoval removal(root.Text());
    ASSERT_TRUE(testing::MakeDirectoryChain(root.Text(), c.chain, c.files));
    std::vector<std::string> paths;
    for (const ChainFile& file : c.files) paths.push_back(testing::ChainFilePath(root.Text(), c.chain, file));
    std::set<std::string> everyFile;
    for (const std::string& path : paths) everyFile.insert(LabelOf(path, paths, c.files));
    Groups expected;
    for (const auto& [first, second] : c.pairs) {
        expected.insert({LabelOf(paths[first], paths, c.files), LabelOf(paths[second], paths, c.files)});
    }

    testing::TestTables tables;
    SearchObserver quiet;
    const testing::SearchResults found = testing::SearchRoot(root, {}, quiet, &tables);
    const SearchReport& report = found.Report;
    const FileTable& files = tables.Files;

    std::set<std::string> collected;
    for (std::uint32_t i = 0; i < files.Count; ++i) {
        collected.insert(LabelOf(std::string(files.Records[i].Path()), paths, c.files));
    }
    EXPECT_EQ(collected, everyFile);
    EXPECT_EQ(files.Count, paths.size());
    EXPECT_EQ(report.Outcome, SearchOutcome::Completed);
    EXPECT_EQ(report.Figures.EntriesSkipped, 0u);
    EXPECT_EQ(GroupsOf(found.Results, paths, c.files), expected);
}

// The trees of this build. Wine hands Linux a file's whole path, which it
// takes up to 4096 bytes long: the Windows build's trees pass MAX_PATH and
// a thousand characters, and stay below that.
std::vector<DeepTreeCase> Trees() {
#ifdef _WIN32
    return {LongNames("FourLevelsOfHundredCharacterNames", 4, 100),
            LongNames("SixLevelsOfTwoHundredCharacterNames", 6, 200),
            ManyLevels("TwoHundredLevelsOfShortNames", 200)};
#else
    return {LongNames("ThirtyLevelsOfTwoHundredByteNames", 30, 200),
            ManyLevels("TenThousandLevelsOfShortNames", 10000)};
#endif
}

INSTANTIATE_TEST_SUITE_P(Trees, DeepTreeTest, ::testing::ValuesIn(Trees()),
                         [](const ::testing::TestParamInfo<DeepTreeCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace dupfinder
