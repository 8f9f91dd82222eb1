// Duplicates by content whatever the names, hard links, the byte-for-byte
// check, and files that change between the stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/search.h"
#include "platform/file_system.h"
#include "tests/support/crc_forging.h"
#include "tests/support/recording_observer.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

using testing::Groups;
using StageHook = testing::RecordingObserver;

struct ContentSearch {
    MatchRule Match = MatchRule::Content;
    bool Verify = false;
    bool HardLinks = false;
    unsigned Threads = 1;
};

Groups Search(const TemporaryDirectory& root, const ContentSearch& how, SearchObserver& observer,
              SearchReport* reportOut = nullptr) {
    SearchRequest request;
    request.Match = how.Match;
    request.Verify = how.Verify;
    request.HardLinksAreDuplicates = how.HardLinks;
    request.Threads = how.Threads;
    const testing::SearchResults found = testing::SearchRoot(root, request, observer);
    if (reportOut != nullptr) *reportOut = found.Report;
    if (found.Report.Outcome != SearchOutcome::Completed) {
        return {{"outcome " + std::to_string(static_cast<int>(found.Report.Outcome))}};
    }
    return testing::GroupsBelow(found.Results, root);
}

Groups Search(const TemporaryDirectory& root, const ContentSearch& how = {}) {
    SearchObserver quiet;
    return Search(root, how, quiet);
}

void Overwrite(const std::string& path, const std::string& contents) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string Bytes(std::size_t size, char fill, std::size_t at = std::string::npos, char other = '!') {
    std::string bytes = testing::RandomBytes(size, 3);
    if (fill != 0) bytes.assign(size, fill);
    if (at != std::string::npos) bytes[at] = other;
    return bytes;
}

TEST(ContentMatching, FilesWithEqualContentsAreDuplicatesWhateverTheirNamesLargestFirst) {
    const TemporaryDirectory root;
    root.WriteFile("photos/IMG_2041.JPG", Bytes(9000, 'p'));
    root.WriteFile("backup/holiday (copy).jpg", Bytes(9000, 'p'));
    root.WriteFile("a.txt", "small");
    root.WriteFile("z/other name", "small");
    root.WriteFile("unique.bin", Bytes(9000, 'q'));
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Search(root, {.Threads = threads}),
                  (Groups{{"backup/holiday (copy).jpg", "photos/IMG_2041.JPG"}, {"a.txt", "z/other name"}}));
    }
}

// Each stage must tell these apart: the first part alone (64 KiB, the whole
// of a smaller file), the last block alone (4 KiB), and the bytes between.
TEST(ContentMatching, FilesThatDifferAnywhereAreNotDuplicates) {
    struct Case {
        const char* Name;
        std::size_t Size;
        std::size_t DifferAt;
    };
    for (const Case& test :
         {Case{"in a small file", 3000, 2999}, Case{"in the first part", 200000, 65535},
          Case{"in the last block", 200000, 199999}, Case{"between the first part and the last block", 200000, 65536},
          Case{"past the first part, within one block of the end", 66000, 65600}}) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        root.WriteFile("one", Bytes(test.Size, 'm'));
        root.WriteFile("two", Bytes(test.Size, 'm', test.DifferAt));
        root.WriteFile("three", Bytes(test.Size, 'm'));
        EXPECT_EQ(Search(root), (Groups{{"one", "three"}}));
        EXPECT_EQ(Search(root, {.Threads = 3}), (Groups{{"one", "three"}}));
    }
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
#ifdef _WIN32
    return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != FALSE;
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

TEST(ContentMatching, HardLinksAreOneFileUnlessAskedForAsDuplicates) {
    const TemporaryDirectory root;
    const std::string original = root.WriteFile("a/original", Bytes(5000, 'h'));
    root.MakeDirectory("b");
    ASSERT_TRUE(MakeHardLink(original, root.TextOf("b/link"))) << "hard links are needed";
    EXPECT_EQ(Search(root), Groups{});
    EXPECT_EQ(Search(root, {.HardLinks = true}), (Groups{{"a/original", "b/link"}}));
    root.WriteFile("c/copy", Bytes(5000, 'h'));
    // The link met first in the walk stands for both.
    const Groups withCopy = Search(root);
    EXPECT_TRUE(withCopy == (Groups{{"a/original", "c/copy"}}) || withCopy == (Groups{{"b/link", "c/copy"}}))
        << ::testing::PrintToString(withCopy);
    EXPECT_EQ(Search(root, {.HardLinks = true}), (Groups{{"a/original", "b/link", "c/copy"}}));
}

// Removing every path of a group but one frees the space of the other
// files only: a hard link frees nothing.
TEST(ContentMatching, TheSpaceReclaimableCountsLinksToOneFileOnce) {
    constexpr std::uint64_t Size = 1 << 20;
    struct Case {
        std::string Name;
        std::vector<std::string> Links;   // to a/original
        std::vector<std::string> Copies;  // of its bytes
        std::uint32_t Duplicates;
        std::uint64_t Reclaimable;
    };
    const std::vector<Case> cases = {
        {"one file with three links", {"b/link", "c/link"}, {}, 3, 0},
        {"one file with two links and a copy", {"b/link"}, {"c/copy"}, 3, Size},
        {"two links and two copies", {"b/link"}, {"c/copy", "d/copy"}, 4, 2 * Size},
        {"three copies", {}, {"c/copy", "d/copy"}, 3, 2 * Size},
    };
    for (const Case& test : cases) {
        const TemporaryDirectory root;
        const std::string original = root.WriteFile("a/original", Bytes(Size, 'l'));
        for (const std::string& link : test.Links) {
            root.MakeDirectory(link.substr(0, link.find('/')));
            ASSERT_TRUE(MakeHardLink(original, root.TextOf(link))) << "hard links are needed";
        }
        for (const std::string& copy : test.Copies) root.WriteFile(copy, Bytes(Size, 'l'));
        for (const bool verify : {false, true}) {
            SCOPED_TRACE(test.Name + (verify ? ", verified" : ""));
            SearchObserver quiet;
            SearchReport report;
            Search(root, {.Verify = verify, .HardLinks = true}, quiet, &report);
            EXPECT_EQ(report.Figures.GroupCount, 1u);
            EXPECT_EQ(report.Figures.DuplicateCount, test.Duplicates);
            EXPECT_EQ(report.Figures.DuplicateBytes, test.Duplicates * Size);
            EXPECT_EQ(report.Figures.ReclaimableBytes, test.Reclaimable);
        }
    }
}

// Each rule announces its own stages, so that a front end can name them.
TEST(ContentMatching, EachRuleAnnouncesItsOwnStagesAndVerificationItsOwn) {
    const TemporaryDirectory root;
    root.WriteFile("a/data", Bytes(10000, 'w'));
    root.WriteFile("b/data", Bytes(10000, 'w'));
    struct Case {
        MatchRule Match;
        bool Verify;
        std::vector<std::string> Stages;
    };
    const std::vector<Case> cases = {
        {MatchRule::Name, false, {"Collecting", "Eliminating", "Checksumming", "FinalSorting", "Writing"}},
        {MatchRule::Name, true, {"Collecting", "Eliminating", "Checksumming", "FinalSorting", "Verifying", "Writing"}},
        {MatchRule::Content, false,
         {"Collecting", "GroupingBySize", "FirstBlocks", "LastBlocks", "WholeContents", "Writing"}},
        {MatchRule::Content, true,
         {"Collecting", "GroupingBySize", "FirstBlocks", "LastBlocks", "WholeContents", "Verifying", "Writing"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.Match == MatchRule::Name ? "name" : "content") + (test.Verify ? ", verified" : ""));
        testing::RecordingObserver observer;
        SearchRequest request;
        request.Match = test.Match;
        request.Verify = test.Verify;
        const testing::SearchResults found = testing::SearchRoot(root, request, observer);
        EXPECT_EQ(found.Report.Outcome, SearchOutcome::Completed);
        std::vector<std::string> stages;
        for (const std::string& event : observer.Events) {
            if (event.rfind("stage ", 0) == 0) stages.push_back(event.substr(6));
        }
        EXPECT_EQ(stages, test.Stages);
    }
}

TEST(ContentMatching, AFileRewrittenBetweenTheStagesIsLeftOutAndCounted) {
    const TemporaryDirectory root;
    // Larger than the first part, so that the last stage opens them again.
    const std::string changing = root.WriteFile("a/data", Bytes(100000, 'r'));
    root.WriteFile("b/data", Bytes(100000, 'r'));
    root.WriteFile("c/data", Bytes(100000, 'r'));
    StageHook hook;
    hook.OnStage = [&](SearchStage stage) {
        if (stage == SearchStage::WholeContents) Overwrite(changing, Bytes(120000, 'r'));
    };
    SearchReport report;
    EXPECT_EQ(Search(root, {}, hook, &report), (Groups{{"b/data", "c/data"}}));
    EXPECT_EQ(report.Figures.EntriesSkipped, 1u);
    EXPECT_EQ(report.Figures.DuplicateCount, 2u);
    EXPECT_EQ(report.Figures.ReclaimableBytes, 100000u);
}

// The name rule reads each candidate once, to its end, and tells a changed
// size by the bytes it got: one more or fewer than listed, at the end of a
// small file or past a whole read block, leaves the file out as changed.
TEST(NameMatching, AFileThatGrewOrShrankSinceTheListingIsLeftOutAsChanged) {
    struct Case {
        const char* Name;
        std::size_t Listed;
        std::size_t Now;
    };
    for (const Case& test : {Case{"grew by a byte", 5000, 5001}, Case{"shrank by a byte", 5000, 4999},
                             Case{"grew past a read block", 128 * 1024, 128 * 1024 + 1},
                             Case{"shrank to nothing", 300000, 0}}) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        const std::string changing = root.WriteFile("a/data.txt", Bytes(test.Listed, 'n'));
        root.WriteFile("b/data.txt", Bytes(test.Listed, 'n'));
        root.WriteFile("c/data.txt", Bytes(test.Listed, 'n'));
        for (const unsigned threads : {1u, 4u}) {
            Overwrite(changing, Bytes(test.Listed, 'n'));
            StageHook hook;
            hook.OnStage = [&](SearchStage stage) {
                if (stage == SearchStage::Checksumming) Overwrite(changing, Bytes(test.Now, 'n'));
            };
            EXPECT_EQ(Search(root, {.Match = MatchRule::Name, .Threads = threads}, hook),
                      (Groups{{"b/data.txt", "c/data.txt"}}));
            EXPECT_EQ(std::count(hook.Events.begin(), hook.Events.end(), "skipped " + changing + " ChangedDuringSearch"),
                      1);
        }
    }
}

// A file renamed over, again and again, by one of two others of its size:
// X = A+M+B and Y = C+M+D, with A and C as long as the first part and B and
// D one last block. A key taken from both would be that of A+M+D or C+M+B,
// contents the file never held, which two other files do hold.
TEST(ContentMatching, AFileSwappedBetweenTheStagesIsNeverPairedWithContentsItNeverHeld) {
    const TemporaryDirectory root;
    const TemporaryDirectory staging;
    constexpr std::size_t Part = 64 * 1024;
    constexpr std::size_t Block = 4096;
    const std::string a = Bytes(Part, 'a');
    const std::string c = Bytes(Part, 'c');
    const std::string m = Bytes(8 * Block, 'm');
    const std::string b = Bytes(Block, 'b');
    const std::string d = Bytes(Block, 'd');
    const std::string x = a + m + b;
    const std::string y = c + m + d;
    const std::string swapping = root.WriteFile("swapping", x);
    root.WriteFile("x copy", x);
    root.WriteFile("y copy", y);
    root.WriteFile("never held one", a + m + d);
    root.WriteFile("never held two", c + m + b);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned turn = 0; !stop.load(); ++turn) {
            const std::string next = staging.WriteFile("next", turn % 2 == 0 ? y : x);
            std::error_code ignored;  // refused while a reader holds it (Win32): the next turn tries again
            fs::rename(fs::path(next), fs::path(swapping), ignored);
        }
    });
    int searched = 0;
    for (; searched < 50; ++searched) {
        const Groups groups = Search(root, {.Threads = searched % 2 == 0 ? 4u : 1u});
        for (const std::vector<std::string>& group : groups) {
            if (std::find(group.begin(), group.end(), "swapping") == group.end()) continue;
            EXPECT_TRUE(group == (std::vector<std::string>{"swapping", "x copy"}) ||
                        group == (std::vector<std::string>{"swapping", "y copy"}))
                << "search " << searched << ": " << ::testing::PrintToString(group);
        }
    }
    stop = true;
    writer.join();
}

TEST(ContentMatching, VerificationSplitsAGroupWhoseMembersDifferInTheirBytes) {
    const TemporaryDirectory root;
    const std::string first = root.WriteFile("a/same.txt", Bytes(20000, 'v'));
    root.WriteFile("b/same.txt", Bytes(20000, 'v'));
    const std::string third = root.WriteFile("c/same.txt", Bytes(20000, 'v'));
    // Changed after every hash was taken, before the groups are verified.
    StageHook hook;
    hook.OnStage = [&](SearchStage stage) {
        if (stage == SearchStage::Verifying) Overwrite(third, Bytes(20000, 'v', 9000));
    };
    for (const MatchRule rule : {MatchRule::Content, MatchRule::Name}) {
        Overwrite(third, Bytes(20000, 'v'));
        EXPECT_EQ(Search(root, {.Match = rule}), (Groups{{"a/same.txt", "b/same.txt", "c/same.txt"}}));
        EXPECT_EQ(Search(root, {.Match = rule, .Verify = true}, hook), (Groups{{"a/same.txt", "b/same.txt"}}));
    }
}

// Four chosen bytes give any file any CRC-32: the name rule takes such files
// for duplicates, and verification tells them apart.
TEST(ContentMatching, VerificationSplitsAForgedCrcPairUnderTheNameRule) {
    const TemporaryDirectory root;
    const std::string original = "the original contents";
    const std::string forged = "a forgery of the same"; // as long, other bytes
    ASSERT_EQ(original.size(), forged.size());
    const std::uint32_t checksum = 0xC0FFEE11u;
    root.WriteFile("a/report.txt", original + testing::TailGivingChecksum(original, checksum));
    root.WriteFile("b/REPORT.TXT", forged + testing::TailGivingChecksum(forged, checksum));
    root.WriteFile("c/Report.txt", original + testing::TailGivingChecksum(original, checksum));
    EXPECT_EQ(Search(root, {.Match = MatchRule::Name}), (Groups{{"a/report.txt", "b/REPORT.TXT", "c/Report.txt"}}));
    EXPECT_EQ(Search(root, {.Match = MatchRule::Name, .Verify = true}), (Groups{{"a/report.txt", "c/Report.txt"}}));
    EXPECT_EQ(Search(root, {.Match = MatchRule::Content}), (Groups{{"a/report.txt", "c/Report.txt"}}));
}

}  // namespace
}  // namespace dupfinder
