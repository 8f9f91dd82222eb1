// The review's rules of marking, on its model alone: what is kept, what may
// be marked, marks by folder and by keep rule, the saved report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/review/review_model.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::cli::review {
namespace {

// The marks of every group in the review's order: one letter a file, x
// marked, k kept (the first unmarked), . unmarked.
std::vector<std::string> MarksOf(const Review& review) {
    std::vector<std::string> marks;
    for (const ReviewGroup& group : review.Groups) {
        std::string text;
        // The kept file is worked out from the marks, and the optional is empty when there is none
        // to name.
        const std::optional<std::size_t> kept = KeptFileOf(group);
        for (std::size_t i = 0; i < group.Files.size(); ++i) {
            // The mark is looked at first, so x wins over k, and kept is read only when it holds a
            // value. Three files with the first marked give "xk.".
            text += group.Files[i].Marked ? 'x' : kept && *kept == i ? 'k' : '.';
        }
        marks.push_back(text);
    }
    return marks;
}

// Three groups in results order: 3 files of 10 bytes, 2 of 100, 2 of 10.
Review Sample() {
    // The groups are given here in results order, but the review sorts them, so an index into
    // review.Groups is not an index into this list: 0 is the photos/b group, 1 the photos/a group
    // with three files, 2 the photos/c group. The tests below count on these places.
    return MakeReview({{10, {"photos/a", "backup/a", "backup/old/a"}},
                       {100, {"photos/b", "backup/b"}},
                       {10, {"photos/c", "photos/c2"}},
                       {7, {"lonely"}}},
                      {});
}

// A group's reclaimable bytes are its size times its files less one: 100 x 1, 10 x 2 and 10 x 1,
// which puts photos/b before photos/a and photos/c. The group with the single file "lonely" counts
// neither in the 7 files nor in the 130 bytes.
TEST(ReviewModel, GroupsComeMostReclaimableFirstTiesInResultsOrderAndSingleFilesLeftOut) {
    const Review review = Sample();
    std::vector<std::string> first;
    for (const ReviewGroup& group : review.Groups) first.push_back(group.Files.front().Path);
    EXPECT_EQ(first, (std::vector<std::string>{"photos/b", "photos/a", "photos/c"}));
    EXPECT_EQ(review.Files, 7u);
    EXPECT_EQ(review.Reclaimable, 100u + 20u + 10u);
}

// All steps act on group 1, three files of 10 bytes. With files 0 and 2 marked, file 1 is the last
// unmarked one, so the try to mark it is refused and changes neither the marks nor the totals of 2
// files and 20 bytes.
TEST(ReviewModel, SpaceMarksAndUnmarksButTheLastUnmarkedFileOfAGroupStays) {
    Review review = Sample();
    EXPECT_EQ(ToggleMark(review, 1, 0), MarkOutcome::Marked);
    EXPECT_EQ(MarksOf(review)[1], "xk.");  // the first unmarked is kept
    EXPECT_EQ(ToggleMark(review, 1, 2), MarkOutcome::Marked);
    EXPECT_EQ(ToggleMark(review, 1, 1), MarkOutcome::LastFileStays);
    EXPECT_EQ(MarksOf(review)[1], "xkx");
    EXPECT_EQ(review.MarkedFiles, 2u);
    EXPECT_EQ(review.MarkedBytes, 20u);
    // Unmarking file 0 makes it the kept one again, because the kept file is the first unmarked
    // one and not a choice that is remembered.
    EXPECT_EQ(ToggleMark(review, 1, 0), MarkOutcome::Unmarked);
    EXPECT_EQ(MarksOf(review)[1], "k.x");
    EXPECT_EQ(review.MarkedBytes, 10u);
}

TEST(ReviewModel, AFolderMarkTakesEveryFileBelowItInEveryGroupButLeavesEachGroupItsLastFile) {
    struct Case {
        const char* Directory;
        std::vector<std::string> Marks;
        std::uint64_t Changed;
        std::uint64_t GroupsKeptLast;
    };
    // Changed counts the files newly marked, and GroupsKeptLast the groups where a file below the
    // folder had to stay unmarked. For "photos/" one file is marked in each group, 3 in all, and
    // only in the photos/c group are both files below the folder, so one of them stays. For "" the
    // marks are 1 + 2 + 1 = 4 and all 3 groups hold one back.
    const Case cases[] = {
        {"backup/", {"kx", "kxx", "k."}, 3, 0},
        {"backup/old/", {"k.", "k.x", "k."}, 1, 0},
        {"photos/", {"xk", "xk.", "kx"}, 3, 1},  // c is all below photos/
        {"", {"kx", "kxx", "kx"}, 4, 3},         // every path is below the current directory
        {"elsewhere/", {"k.", "k..", "k."}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Directory);
        // Each case starts from an unmarked sample, as marks from the case before would change
        // both the letters and the counts.
        Review review = Sample();
        const WideMarks marks = MarkBelow(review, c.Directory);
        EXPECT_EQ(MarksOf(review), c.Marks);
        EXPECT_EQ(marks.Changed, c.Changed);
        EXPECT_EQ(marks.GroupsKeptLast, c.GroupsKeptLast);
    }
}

// Marking below "" sets 4 marks; taking back the one on backup/old/a leaves 3. The marks on
// backup/a and backup/b stay, since "backup/old/" is not the start of their paths.
TEST(ReviewModel, AFolderUnmarkTakesBackOnlyTheMarksBelowIt) {
    Review review = Sample();
    MarkBelow(review, "");
    EXPECT_EQ(MarksOf(review), (std::vector<std::string>{"kx", "kxx", "kx"}));
    EXPECT_EQ(UnmarkBelow(review, "backup/old/").Changed, 1u);
    EXPECT_EQ(MarksOf(review), (std::vector<std::string>{"kx", "kx.", "kx"}));
    EXPECT_EQ(review.MarkedFiles, 3u);
}

TEST(ReviewModel, EachKeepRuleKeepsWhatTheActionsKeepAndMarksTheRest) {
    testing::TemporaryDirectory root;
    const std::string oldest = root.WriteFile("one/long/path/x", "same");
    const std::string newest = root.WriteFile("two/x", "same");
    const std::string middle = root.WriteFile("three/xx", "same");
    // The time is read from a file just written and the others are set from it, so all are on the
    // file system's clock, a whole hour apart; files written one after another could otherwise
    // share a time.
    const auto now = std::filesystem::last_write_time(oldest);
    std::filesystem::last_write_time(oldest, now - std::chrono::hours(2));
    std::filesystem::last_write_time(middle, now - std::chrono::hours(1));
    std::filesystem::last_write_time(newest, now);
    // This path is named but not created.
    const std::string gone = root.TextOf("gone/x");
    struct Case {
        KeepRule Rule;
        std::string Marks;
    };
    // Letters stand for oldest, newest, middle and gone, in that order. With no start directories
    // given, the first rule keeps the first path listed. The shortest path is two/x, against
    // one/long/path/x and three/xx. The missing file is marked under every rule.
    const Case cases[] = {
        {KeepRule::First, "kxxx"},
        {KeepRule::Oldest, "kxxx"},
        {KeepRule::Newest, "xkxx"},
        {KeepRule::ShortestPath, "xkxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Rule));
        // A file that is gone can never be the kept one.
        Review review = MakeReview({{4, {oldest, newest, middle, gone}}}, {});
        ApplyKeepRule(review, c.Rule);
        EXPECT_EQ(MarksOf(review), std::vector<std::string>{c.Marks});
    }
    // The order of the start directories decides "first".
    const std::string three = root.TextOf("three") + platform::PathSeparator;
    // three/xx lies below both start directories and takes the place of the first one, while the
    // other two files lie only below root. So the last path listed becomes the kept one.
    Review review = MakeReview({{4, {oldest, newest, middle}}}, {three, root.Text()});
    ApplyKeepRule(review, KeepRule::First);
    EXPECT_EQ(MarksOf(review), std::vector<std::string>{"xxk"});
    EXPECT_EQ(KeptFileOf(review.Groups[0]), 2u);
}

// No file can be found to keep, so the rule leaves the group alone and counts it in
// GroupsWithoutKept. The k in "k." is just the first unmarked file, as in a group nobody has
// touched.
TEST(ReviewModel, AGroupWhoseFilesAreAllGoneKeepsItsMarksUnderARule) {
    Review review = MakeReview({{4, {"/nonexistent/a", "/nonexistent/b"}}}, {});
    const WideMarks marks = ApplyKeepRule(review, KeepRule::Newest);
    EXPECT_EQ(marks.GroupsWithoutKept, 1u);
    EXPECT_EQ(MarksOf(review), std::vector<std::string>{"k."});
}

TEST(ReviewModel, TheSavedReportHoldsEachMarkedGroupInResultsOrderItsKeptFileFirst) {
    Review review = Sample();
    // The number of files checked comes from the search and is not worked out from the groups; 12
    // shows up as it is in both summaries below.
    review.FilesChecked = 12;
    ToggleMark(review, 1, 0);  // photos/a: backup/a is kept
    ToggleMark(review, 0, 1);  // backup/b
    // The 10-byte group comes first, as in the sample's list, although the review shows the
    // 100-byte one first. backup/old/a is neither marked nor kept, so it is left out and the group
    // counts two files. The summary covers just what is written: 4 duplicates, 2 x 10 + 2 x 100 =
    // 220 bytes, of which 10 + 100 = 110 can be reclaimed.
    EXPECT_EQ(MarkedReportText(review),
              "{\"groups\":[\n"
              "{\"size\":10,\"paths\":[\"backup/a\",\"photos/a\"]},\n"
              "{\"size\":100,\"paths\":[\"photos/b\",\"backup/b\"]}\n"
              "],\"summary\":{\"files\":12,\"duplicates\":4,\"duplicate_bytes\":220,\"reclaimable_bytes\":110,"
              "\"groups\":2,\"skipped\":0}}\n");
    // Without marks no group is written, though the review still holds all three.
    ClearMarks(review);
    EXPECT_EQ(MarkedReportText(review),
              "{\"groups\":[],\"summary\":{\"files\":12,\"duplicates\":0,\"duplicate_bytes\":0,\"reclaimable_bytes\":0,"
              "\"groups\":0,\"skipped\":0}}\n");
}

// The paths are taken out whether marked or not; none is marked here. Without backup/b the first
// group has one file left and goes, so the photos/a group moves up to index 0 and now holds
// photos/a and backup/a. Two groups of two files make the 4. An index kept from before the call
// would point to another group.
TEST(ReviewModel, FilesActedOnLeaveTheirGroupsAndGroupsOfOneFileGo) {
    Review review = Sample();
    TakeOutActedOn(review, {"backup/b", "backup/old/a"});
    EXPECT_EQ(MarksOf(review), (std::vector<std::string>{"k.", "k."}));
    EXPECT_EQ(review.Groups[0].Files[1].Path, "backup/a");
    EXPECT_EQ(review.Files, 4u);
}

// Empty text is found in every path, so an empty filter hides nothing, and text longer than the
// path is simply not found.
TEST(ReviewModel, TheFilterFindsTextInPathsWithoutCase) {
    EXPECT_TRUE(PathHolds("Photos/2024/IMG.jpg", "img"));
    EXPECT_TRUE(PathHolds("a", ""));
    EXPECT_FALSE(PathHolds("photos/a", "backup"));
    EXPECT_FALSE(PathHolds("ab", "abc"));
}

}  // namespace
}  // namespace dupfinder::cli::review
