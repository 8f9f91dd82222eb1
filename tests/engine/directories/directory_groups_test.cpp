// The search for whole directories on a pool gives the directory groups and
// results of one thread, on a tree with many copied directories, some of them
// changed, some nested.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/search.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using testing::TemporaryDirectory;

// Directories "t<i>/" with a few files below, each copied once or twice as
// "t<i>c<k>/"; some copies then get an extra file.
void MakeCopiedTrees(const TemporaryDirectory& root) {
    std::mt19937 random(5);
    for (int i = 0; i < 150; ++i) {
        const std::string top = "t" + std::to_string(i);
        std::vector<std::pair<std::string, std::string>> files;
        for (int f = 0; f < 4; ++f) {
            const std::string below = (f % 2 == 0 ? "" : "sub/") + std::string("f") + std::to_string(f);
            files.emplace_back(below, "contents " + std::to_string(i) + "/" + std::to_string(f));
        }
        const int copies = 1 + static_cast<int>(random() % 2);
        for (int k = 0; k <= copies; ++k) {
            const std::string directory = k == 0 ? top : top + "c" + std::to_string(k);
            for (const auto& [below, contents] : files) root.WriteFile(directory + "/" + below, contents);
            root.MakeDirectory(directory + "/empty");
            if (k > 0 && random() % 4 == 0) root.WriteFile(directory + "/sub/extra", "extra");
        }
    }
}

TEST(DirectoryGroupsOnAPool, AnyThreadCountGivesTheDirectoryGroupsAndResultsOfOneThread) {
    const TemporaryDirectory root;
    MakeCopiedTrees(root);
    SearchRequest request;
    request.Match = MatchRule::Content;
    request.MinimumSize = 1;
    request.DirectoryGroups = true;
    request.PathsOfOneFileAreOneFile = true;
    request.Threads = 1;
    const testing::SearchResults reference = testing::SearchRoot(root, request);
    ASSERT_EQ(reference.Report.Outcome, SearchOutcome::Completed);
    ASSERT_GT(reference.Report.DirectoryGroups.size(), 100u);
    for (const FoundDirectoryGroup& group : reference.Report.DirectoryGroups) {
        // Four files, or five in two copies that both got the extra one.
        EXPECT_TRUE(group.Files == 4u || group.Files == 5u) << group.Files;
        EXPECT_GE(group.Paths.size(), 2u);
    }
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        request.Threads = threads;
        const testing::SearchResults pooled = testing::SearchRoot(root, request);
        ASSERT_EQ(pooled.Report.DirectoryGroups.size(), reference.Report.DirectoryGroups.size());
        for (std::size_t g = 0; g < pooled.Report.DirectoryGroups.size(); ++g) {
            EXPECT_EQ(pooled.Report.DirectoryGroups[g].Paths, reference.Report.DirectoryGroups[g].Paths);
        }
        EXPECT_EQ(pooled.Results, reference.Results);
    }
}

}  // namespace
}  // namespace dupfinder
