// The search on a pool of workers gives the single-threaded search's records
// and results, byte for byte, on trees with thousands of directories.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/search.h"
#include "engine/tables.h"
#include "platform/file_system.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;

// A tree of many directories, some empty, one deep chain, and files whose
// names and contents repeat, so that many are candidates and several groups
// form. The same seed gives the same tree.
void MakeTree(const TemporaryDirectory& root, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Takes the raw output of mt19937, whose sequence the standard fixes for a given seed. The
    // count must not be 0; it never is here, since the directory list starts with one entry.
    const auto pick = [&random](std::uint32_t count) { return static_cast<std::uint32_t>(random() % count); };
    // The empty string stands for the root itself. Every other entry ends in a slash, so a name
    // can be appended to any entry as it is.
    std::vector<std::string> directories = {""};
    for (int i = 0; i < 2500; ++i) {
        // Any earlier directory can be the parent, so depths vary. The first pick has only the
        // root to choose from, which puts d0 directly below it. The reference is not used after
        // push_back, which may move the strings.
        const std::string& parent = directories[pick(static_cast<std::uint32_t>(directories.size()))];
        directories.push_back(parent + "d" + std::to_string(i) + "/");
        root.MakeDirectory(directories.back());
    }
    std::string chain = "chain/";
    // With "chain/" in front this makes a path 41 directories deep. The two deep.txt files, one at
    // each end of it, share name and contents, so a pair spans the whole depth.
    for (int depth = 0; depth < 40; ++depth) chain += "c/";
    root.MakeDirectory(chain);
    root.WriteFile(chain + "deep.txt", "same");
    root.WriteFile("chain/deep.txt", "same");
    for (int i = 0; i < 4000; ++i) {
        // Two rounds may pick the same directory and name, so the tree can end up with fewer than
        // 4000 files.
        const std::string& directory = directories[pick(static_cast<std::uint32_t>(directories.size()))];
        const std::string name = "f" + std::to_string(pick(60)) + (pick(2) == 0 ? ".txt" : ".DAT");
        // Contents are up to two x and a digit from 0 to 3, such as "1" or "xx3": 12 different
        // texts of one to three bytes, so equal sizes with different bytes are common too.
        root.WriteFile(directory + name, std::string(pick(3), 'x') + std::to_string(pick(4)));
    }
}

struct SearchOutput {
    SearchOutcome Outcome = SearchOutcome::Aborted;
    std::vector<std::string> Records;  // in collection order
    std::string Results;
};

// Records the collection order as it happens.
class RecordingObserver final : public SearchObserver {
public:
    explicit RecordingObserver(const FileTable& files) : files_(files) {}
    void CollectionFinished(std::uint32_t count) override {
        // Copies each path into a string of its own, so that nothing done to the table after this
        // call can change the recorded order.
        for (std::uint32_t i = 0; i < count; ++i) Paths.emplace_back(files_.Records[i].Path());
    }
    std::vector<std::string> Paths;

private:
    const FileTable& files_;
};

SearchOutput Search(const TemporaryDirectory& root, unsigned threads, MatchRule match = MatchRule::Name,
                    unsigned readDepth = 0) {
    SearchRequest request;
    request.Threads = threads;
    request.Match = match;
    request.ReadDepth = readDepth;
    testing::TestTables tables;
    // The observer keeps a reference to this table, so the same tables must be handed to the
    // search below and must be declared before the observer.
    RecordingObserver observer(tables.Files);
    const testing::SearchResults found = testing::SearchRoot(root, request, observer, &tables);
    return SearchOutput{found.Report.Outcome, observer.Paths, found.Results};
}

TEST(ParallelSearch, AnyThreadCountAndReadDepthGiveTheRecordsAndResultsOfOneThreadUnderBothRules) {
    const TemporaryDirectory root;
    MakeTree(root, 7);
    for (const MatchRule match : {MatchRule::Name, MatchRule::Content}) {
        SCOPED_TRACE(match == MatchRule::Name ? "name" : "content");
        const SearchOutput reference = Search(root, 1, match);
        ASSERT_EQ(reference.Outcome, SearchOutcome::Completed);
        // Without a large collection and a result that is not empty, the comparisons below could
        // pass on trees that test nothing.
        ASSERT_GT(reference.Records.size(), 3000u);
        ASSERT_FALSE(reference.Results.empty());
        struct Case {
            unsigned Threads;
            unsigned ReadDepth;  // 0: as deep as the disk takes
        };
        // The last case keeps one thread and changes only the read depth, which tells a fault of
        // the depth from one of the threads.
        for (const Case c : {Case{2, 0}, Case{8, 0}, Case{2, 3}, Case{8, 64}, Case{1, 16}}) {
            SCOPED_TRACE(std::to_string(c.Threads) + " threads, depth " + std::to_string(c.ReadDepth));
            const SearchOutput parallel = Search(root, c.Threads, match, c.ReadDepth);
            EXPECT_EQ(parallel.Outcome, SearchOutcome::Completed);
            EXPECT_EQ(parallel.Records, reference.Records);
            EXPECT_EQ(parallel.Results, reference.Results);
        }
    }
}

// A directory removed while the workers walk: the search still ends
// normally, collects only files that existed, and every file outside the
// removed directory.
TEST(ParallelSearch, ADirectoryRemovedDuringTheWalkEndsItNormallyWithEveryFileLeftCollected) {
    const TemporaryDirectory root;
    MakeTree(root, 11);
    fs::path victim;
    for (const fs::directory_entry& entry : fs::directory_iterator(root.Path())) {
        // Keeps the last directory listed; listing order is unspecified, so which one it is may
        // differ between runs. There is always one, as d0 lies directly below the root.
        if (entry.is_directory() && entry.path().filename() != "chain") victim = entry.path();
    }
    ASSERT_FALSE(victim.empty());
    // The separator at the end keeps a victim d1 from also matching the files below d10.
    const std::string victimText = victim.string() + platform::PathSeparator;
    std::set<std::string> before;
    std::set<std::string> outsideVictim;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.Path())) {
        if (!entry.is_regular_file()) continue;
        before.insert(entry.path().string());
        if (entry.path().string().rfind(victimText, 0) != 0) outsideVictim.insert(entry.path().string());
    }
    class RemovingObserver final : public SearchObserver {
    public:
        explicit RemovingObserver(fs::path victim) : victim_(std::move(victim)) {}
        void FilesFound(std::uint32_t) override {
            // Windows may refuse while the walk holds the directory open.
            std::error_code ignored;
            // With the error code, a refused removal is not thrown, and it may leave part of the
            // directory behind. The flag is set either way, so removal is tried once.
            if (!removed_) fs::remove_all(victim_, ignored);
            removed_ = true;
        }

    private:
        fs::path victim_;
        bool removed_ = false;
    };
    RemovingObserver observer(victim);
    SearchRequest request;
    request.Threads = 8;
    testing::TestTables tables;
    const testing::SearchResults found = testing::SearchRoot(root, request, observer, &tables);
    EXPECT_EQ(found.Report.Outcome, SearchOutcome::Completed);
    std::set<std::string> collected;
    for (std::uint32_t i = 0; i < tables.Files.Count; ++i) collected.emplace(tables.Files.Records[i].Path());
    // The two checks leave the victim's own files open: each may have been collected before it
    // went or not. A path that never existed fails the first, a lost file outside the victim the
    // second.
    for (const std::string& path : collected) EXPECT_EQ(before.count(path), 1u) << path;
    for (const std::string& path : outsideVictim) EXPECT_EQ(collected.count(path), 1u) << path;
}

}  // namespace
}  // namespace dupfinder
