// A directory reached at several places, through links given as start
// directories, start directories given twice or bind mounts, is walked once,
// at the first place the walk reaches it, and any thread count collects the
// records of one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ScopedMount;
using testing::TemporaryDirectory;

// A tree whose directory data/ holds `directories` directories of two files
// each, with a directory view/ beside it for a mount, and a file of its own
// at the top.
void MakeTree(const TemporaryDirectory& root, int directories) {
    root.WriteFile("top.txt", "top");
    root.MakeDirectory("view");
    for (int i = 0; i < directories; ++i) {
        const std::string directory = "data/d" + std::to_string(i % 7) + "/e" + std::to_string(i) + "/";
        root.WriteFile(directory + "a.txt", "a");
        root.WriteFile(directory + "b.txt", std::to_string(i));
    }
}

struct Walk {
    std::vector<std::string> Records;  // below the root, in walk order
    WalkTotals Totals;
};

Walk Collect(const TemporaryDirectory& root, const std::vector<std::string>& startBelowRoot, unsigned threads) {
    SearchRequest request;
    for (const std::string& start : startBelowRoot) {
        request.StartDirectories.push_back(start.empty() ? root.Text() : root.TextOf(start + "/"));
    }
    testing::TestTables tables;
    SearchObserver quiet;
    std::optional<WorkerPool> pool;
    if (threads > 1) pool.emplace(threads);
    Walk walk;
    walk.Totals = CollectFiles(request, OwnFiles{}, tables.View(), quiet, pool ? &*pool : nullptr);
    for (const std::string& path : testing::RecordPaths(tables.Files)) {
        walk.Records.push_back(testing::RelativePath(path, root));
    }
    return walk;
}

// The records below `prefix`, with it taken off, sorted.
std::set<std::string> Below(const std::vector<std::string>& records, const std::string& prefix) {
    std::set<std::string> below;
    for (const std::string& record : records) {
        if (record.rfind(prefix, 0) == 0) below.insert(record.substr(prefix.size()));
    }
    return below;
}

struct ReachedTwiceCase {
    std::string Name;
    // Makes the second way to a directory; a mount is kept while the walks run.
    std::function<std::optional<ScopedMount>(const TemporaryDirectory&)> Prepare;
    std::vector<std::string> Starts;  // below the root
    // Where the one walk of data/ appears, and where it must not.
    std::string WalkedAt;
    std::string NotWalkedAt;
};

TEST(WalkIdentity, ADirectoryReachedAgainIsWalkedOnceAtTheFirstPlaceWhateverTheThreadCount) {
    const auto noMount = [](const TemporaryDirectory&) { return std::optional<ScopedMount>(); };
    // Windows may not let a user make a link: the cases with one then find
    // no directory to walk, and are skipped.
    const auto link = [](const TemporaryDirectory& root) {
        std::error_code error;
        fs::create_directory_symlink(root.Path() / "data", root.Path() / "link", error);
        return std::optional<ScopedMount>();
    };
    const auto bindViewToData = [](const TemporaryDirectory& root) {
        return std::optional<ScopedMount>(ScopedMount::Bind(root.TextOf("data"), root.TextOf("view")));
    };
    const auto bindRootInside = [](const TemporaryDirectory& root) {
        return std::optional<ScopedMount>(ScopedMount::Bind(root.Text(), root.TextOf("view")));
    };
    // A directory of 400 outside the tree at depths 0 to 15, so that a
    // listing ahead of the walk takes a place the walk reaches later.
    const TemporaryDirectory outside;
    MakeTree(outside, 400);
    std::vector<ScopedMount> depths;
    const auto bindAtManyDepths = [&outside, &depths](const TemporaryDirectory& root) {
        fs::remove_all(root.Path() / "data");
        for (int depth = 0; depth < 16; ++depth) {
            std::string place = "s" + std::to_string(depth) + "/";
            for (int level = 0; level < depth; ++level) place += "c/";
            place += "data";
            root.MakeDirectory(place);
            depths.push_back(ScopedMount::Bind(outside.TextOf("data"), root.TextOf(place)));
            if (!depths.back().Mounted()) return std::optional<ScopedMount>(std::move(depths.back()));
        }
        return std::optional<ScopedMount>();
    };
    const std::vector<ReachedTwiceCase> cases = {
        {"a DIR given twice", noMount, {"data", "data"}, "data/", "-"},
        {"a link to a DIR, then the tree holding it", link, {"link", ""}, "link/", "data/"},
        {"the tree, then a link into it", link, {"", "link"}, "data/", "link/"},
        {"a bind mount of a directory beside it, then the tree", bindViewToData, {"view", ""}, "view/", "data/"},
        {"the tree, holding a bind mount of itself", bindRootInside, {""}, "data/", "view/"},
        {"a directory mounted at sixteen depths", bindAtManyDepths, {""}, "", "-"},
    };
    for (const ReachedTwiceCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        MakeTree(root, 400);
        const std::optional<ScopedMount> mount = test.Prepare(root);
        if (mount && !mount->Mounted()) {
            std::cout << "[  SKIPPED ] " << test.Name << ": " << mount->Problem() << "\n";
            continue;
        }
        if (!fs::is_directory(root.Path() / test.Starts.front())) {
            std::cout << "[  SKIPPED ] " << test.Name << ": no link could be made\n";
            continue;
        }
        const Walk one = Collect(root, test.Starts, 1);
        EXPECT_EQ(Below(one.Records, test.WalkedAt).size(), test.WalkedAt.empty() ? 801u : 800u);
        EXPECT_EQ(Below(one.Records, test.NotWalkedAt).size(), 0u);
        std::set<std::string> distinct(one.Records.begin(), one.Records.end());
        EXPECT_EQ(distinct.size(), one.Records.size());
        for (const unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(Collect(root, test.Starts, threads).Records, one.Records);
        }
        depths.clear();
    }
}

// Directories beginning with "." are counted where they are passed over,
// once each, and walked when asked for.
TEST(WalkIdentity, HiddenDirectoriesArePassedOverAndCountedOrWalkedWhenAsked) {
    const TemporaryDirectory root;
    root.WriteFile(".config/img.jpg", "x");
    root.WriteFile("a/.git/objects/o", "y");
    root.WriteFile("a/.git/refs/r", "y");
    root.WriteFile("a/b.txt", "z");
    root.WriteFile(".profile", "p");
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SearchRequest request;
        request.StartDirectories = {root.Text()};
        testing::TestTables tables;
        SearchObserver quiet;
        std::optional<WorkerPool> pool;
        if (threads > 1) pool.emplace(threads);
        WorkerPool* workers = pool ? &*pool : nullptr;
        const WalkTotals passed = CollectFiles(request, OwnFiles{}, tables.View(), quiet, workers);
        EXPECT_EQ(passed.HiddenDirectories, 2u);
        std::set<std::string> collected;
        for (const std::string& path : testing::RecordPaths(tables.Files)) collected.insert(testing::RelativePath(path, root));
        EXPECT_EQ(collected, (std::set<std::string>{".profile", "a/b.txt"}));

        request.SearchHiddenDirectories = true;
        const WalkTotals entered = CollectFiles(request, OwnFiles{}, tables.View(), quiet, workers);
        EXPECT_EQ(entered.HiddenDirectories, 0u);
        collected.clear();
        for (const std::string& path : testing::RecordPaths(tables.Files)) collected.insert(testing::RelativePath(path, root));
        EXPECT_EQ(collected, (std::set<std::string>{".config/img.jpg", ".profile", "a/.git/objects/o", "a/.git/refs/r",
                                                    "a/b.txt"}));
    }
}

}  // namespace
}  // namespace dupfinder
