// Names beyond any code page and paths past MAX_PATH, through the real
// program: found, grouped, and written back as their UTF-8 to a results
// file, to standard output and in JSON.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "cli/json_reader.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/unicode_names.h"

namespace dupfinder {
namespace {

using testing::OnStandardOutput;
using testing::ProgramRun;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;
using Groups = std::set<std::set<std::string>>;

ProgramRun Dupfind(const Arguments& arguments) { return RunDupfind({.Arguments = arguments}); }

Groups GroupsOfText(const std::string& results) {
    Groups groups;
    for (const std::vector<std::string>& group : testing::ResultsFileGroups(results)) {
        groups.insert(std::set<std::string>(group.begin(), group.end()));
    }
    return groups;
}

// The paths of the JSON results, each read back into its bytes.
Groups GroupsOfJson(const std::string& document) {
    const std::optional<cli::JsonValue> json = cli::ReadJson(document);
    if (!json) return {{"<not JSON>"}};
    Groups groups;
    for (const cli::JsonValue& group : (*json)["groups"].Items) {
        std::set<std::string> paths;
        for (const cli::JsonValue& path : group["paths"].Items) paths.insert(path.String);
        groups.insert(paths);
    }
    return groups;
}

// Each pair of the table in a/ and b/, with contents of its own.
class UnicodeNamesTest : public ::testing::Test {
protected:
    UnicodeNamesTest() {
        const std::vector<testing::NamePair>& pairs = testing::UnicodeNamePairs();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const std::string contents = "the contents of pair " + std::to_string(i) + "\n";
            expected.insert({tree.WriteFile("a/" + pairs[i].First, contents),
                             tree.WriteFile("b/" + pairs[i].Second, contents)});
        }
    }

    TemporaryDirectory tree;
    TemporaryDirectory output;
    Groups expected;
};

TEST_F(UnicodeNamesTest, EveryPairIsGroupedUnderBothRulesAndWrittenAsItsUtf8ToAFileStandardOutputAndJson) {
    ASSERT_EQ(expected.size(), testing::UnicodeNamePairs().size());
    for (const std::string rule : {"name", "content"}) {
        SCOPED_TRACE(rule);
        const std::string results = output.TextOf("results-" + rule + ".txt");
        const ProgramRun toFile = Dupfind({"-q", "-j1", "--match", rule, "-o", results, tree.Text()});
        EXPECT_EQ(toFile.ExitStatus, 0);
        const std::string written = ReadWholeFile(results);
        EXPECT_EQ(GroupsOfText(written), expected) << written;

        const ProgramRun toStandardOutput = Dupfind({"-q", "-j1", "--match", rule, tree.Text()});
        EXPECT_EQ(toStandardOutput.ExitStatus, 0);
        EXPECT_TRUE(testing::SameBytes(toStandardOutput.StandardOutput, OnStandardOutput(written)));

        const ProgramRun json = Dupfind({"-q", "--format", "json", "--match", rule, tree.Text()});
        EXPECT_EQ(json.ExitStatus, 0);
        EXPECT_EQ(GroupsOfJson(json.StandardOutput), expected) << json.StandardOutput;
        // Valid names are written as they are, never as byte escapes.
        EXPECT_EQ(json.StandardOutput.find("\\udc"), std::string::npos) << json.StandardOutput;
    }
}

TEST(UnicodeNames, ADirectoryAndAFilterBeyondTheCodePageAreTakenAsTyped) {
    const TemporaryDirectory tree;
    const std::string start = tree.MakeDirectory("Fotos Ölçü 写真");
    const std::string cat = "猫の写真.jpg";
    const Groups expected = {{tree.WriteFile("Fotos Ölçü 写真/x/" + cat, "cat"),
                              tree.WriteFile("Fotos Ölçü 写真/y/" + cat, "cat")}};
    tree.WriteFile("Fotos Ölçü 写真/x/dog.jpg", "dog");
    tree.WriteFile("Fotos Ölçü 写真/y/dog.jpg", "dog");
    const TemporaryDirectory output;
    const std::string results = output.TextOf("results.txt");

    const ProgramRun run = Dupfind({"-q", "--filter", "猫*.JPG", "-o", results, start});
    EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
    EXPECT_EQ(GroupsOfText(ReadWholeFile(results)), expected);
}

// Files at every depth of a chain of long names, the deepest paths past a
// thousand characters; pairs a level apart, so that every file is in a group.
TEST(UnicodeNames, EveryFileOfATreeNestedPastMaxPathAndAThousandCharactersIsFound) {
    const TemporaryDirectory root;
    const testing::ScopedDeepTreeRemoval removal(root.Text());
    std::vector<std::string> chain;
    std::vector<testing::ChainFile> files;
    Groups expected;
    for (std::size_t level = 1; level <= 6; ++level) {
        chain.push_back(std::string(190, static_cast<char>('a' + level)) + "ü");
        files.push_back({level, "kopie ä " + std::to_string((level + 1) / 2) + ".txt",
                         "pair " + std::to_string((level + 1) / 2)});
        if (level % 2 == 0) {
            expected.insert({testing::ChainFilePath(root.Text(), chain, files[level - 2]),
                             testing::ChainFilePath(root.Text(), chain, files[level - 1])});
        }
    }
    ASSERT_TRUE(testing::MakeDirectoryChain(root.Text(), chain, files));
    ASSERT_GT(testing::ChainFilePath(root.Text(), chain, files.back()).size(), 1000u);

    const TemporaryDirectory output;
    const std::string results = output.TextOf("results.txt");
    for (const std::string rule : {"name", "content"}) {
        SCOPED_TRACE(rule);
        const ProgramRun run = Dupfind({"--match", rule, "-o", results, root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        // No warning: every directory was listed and every file read.
        EXPECT_EQ(run.StandardError.find("warning"), std::string::npos) << run.StandardError;
        EXPECT_EQ(GroupsOfText(ReadWholeFile(results)), expected);
    }
}

}  // namespace
}  // namespace dupfinder
