// Which file of a group is kept, which are protected, and what the figures
// of a run say, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "platform/file_system.h"
#include "tests/support/recording_action_observer.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using RecordingObserver = testing::RecordingActionObserver;
using testing::TemporaryDirectory;
using testing::ReadWholeFile;
using testing::TreeListing;

// A file whose modification time is `age` seconds before a fixed moment.
std::string WriteAged(const TemporaryDirectory& root, std::string_view relative, int age) {
    const std::string path = root.WriteFile(relative, "equal contents");
    const auto moment = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Set after the write, since writing the file gives it a new modification time. A larger age
    // means an older file: 300 lies before 100, and 0 is the newest.
    fs::last_write_time(path, moment - std::chrono::seconds(age));
    return path;
}

// One way of choosing among the same four files. ExpectedKept is relative to the test's root, like
// the directories in Protected, and an empty Protected leaves the choice to the rule alone.
struct KeepCase {
    const char* Name;
    KeepRule Rule;
    std::vector<std::string> Protected;  // relative directories
    const char* ExpectedKept;
};

TEST(KeepRules, ChooseTheKeptFileByTheRuleThenByTheOrderOfTheDirectoriesAndPreferAProtectedOne) {
    // Every case gets the group in the order two/old, two/b, three/c, one/long/name, so the first
    // path of the group is never simply the one expected by position under First. With Oldest,
    // two/old (300) would win, but protecting "three" limits the choice to three/c (100). With
    // "two" and "three" protected, Newest picks two/b (0) over three/c (100) and two/old (300),
    // and one/long/name is no candidate.
    const std::vector<KeepCase> cases = {
        {"first: the first directory given, though later in the group", KeepRule::First, {}, "one/long/name"},
        {"oldest", KeepRule::Oldest, {}, "two/old"},
        {"newest", KeepRule::Newest, {}, "one/long/name"},
        {"newest, a tie told by the directories' order", KeepRule::Newest, {}, "one/long/name"},
        {"shortest path", KeepRule::ShortestPath, {}, "two/b"},
        {"a protected file wins over a better one", KeepRule::Oldest, {"three"}, "three/c"},
        {"the best of the protected ones", KeepRule::Newest, {"two", "three"}, "two/b"},
    };
    for (const KeepCase& keepCase : cases) {
        SCOPED_TRACE(keepCase.Name);
        TemporaryDirectory root;
        // Ages in seconds: two/old the oldest, one/long/name and two/b the newest (a tie).
        const std::vector<std::string> paths = {WriteAged(root, "two/old", 300), WriteAged(root, "two/b", 0),
                                                WriteAged(root, "three/c", 100),
                                                WriteAged(root, "one/long/name", 0)};
        ActionRequest request;
        request.Action = DuplicateAction::Remove;
        request.Keep = keepCase.Rule;
        // The events and figures tell which file was chosen, so nothing needs to be removed.
        request.DryRun = true;
        // This order differs from that of the group: one/ comes first here, while its file comes
        // last there. That is how the First case tells the two orders apart.
        request.StartDirectories = {root.TextOf("one/"), root.TextOf("two/"), root.TextOf("three/")};
        for (const std::string& directory : keepCase.Protected) request.ProtectedDirectories.push_back(root.TextOf(directory));
        RecordingObserver observer;
        // The figures must account for all four paths. With nothing protected, three are done and
        // one is kept. With "three" alone protected, its only file is the kept one, so Protected
        // stays 0 and three are done. With "two" and "three", two/b is kept, two/old and three/c
        // count as protected, and only one/long/name is done.
        const ActionReport report = ActOnGroups(request, {{14, paths}}, observer);
        // Without an event the loop below would check nothing and the case would pass unnoticed.
        ASSERT_FALSE(observer.events.empty());
        for (const FileActionEvent& event : observer.events) {
            EXPECT_EQ(event.Kept, root.TextOf(keepCase.ExpectedKept));
            EXPECT_NE(event.Copy, event.Kept);
        }
        // Every file but the kept and the protected ones is acted on.
        EXPECT_EQ(report.Figures.Done + 1 + report.Figures.Protected, paths.size());
        // The protected files beside the kept one.
        EXPECT_EQ(report.Figures.Protected, keepCase.Protected.size() == 2 ? 2u : 0u);
    }
}

// No file is chosen as kept here: the group is reported once as a whole, both files count as
// protected, and the run still ends as Completed, not as SomeNotActedOn.
TEST(KeepRules, AGroupWhoseFilesAreAllProtectedIsLeftAlone) {
    TemporaryDirectory root;
    const std::vector<std::string> paths = {root.WriteFile("safe/a/x", "bytes"), root.WriteFile("safe/b/x", "bytes")};
    const std::string before = TreeListing(root.Path());
    ActionRequest request;
    request.Action = DuplicateAction::Remove;
    request.ProtectedDirectories = {root.TextOf("safe")};
    RecordingObserver observer;
    const ActionReport report = ActOnGroups(request, {{5, paths}}, observer);
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(observer.leftAlone, std::vector<std::vector<std::string>>{paths});
    EXPECT_EQ(report.Figures.GroupsLeftAlone, 1u);
    EXPECT_EQ(report.Figures.Protected, 2u);
    EXPECT_EQ(report.Outcome, ActionOutcome::Completed);
    EXPECT_EQ(TreeListing(root.Path()), before);
}

TEST(KeepRules, AProtectedDirectoryReachedByAnotherPathStillProtects) {
    TemporaryDirectory root;
    const std::vector<std::string> paths = {root.WriteFile("a/x", "bytes"), root.WriteFile("b/x", "bytes")};
    // The protected directory below is a relative path and is resolved from here, while the
    // group's paths come from the root. Being declared after the root, this object is destroyed
    // before it.
    const testing::ScopedCurrentDirectory inRoot(root.Path());
    ActionRequest request;
    request.Action = DuplicateAction::Remove;
    // The text begins with "a" but leads to b. Comparing the paths as text would miss b/x, or take
    // a/x for the protected file.
    request.ProtectedDirectories = {std::string("a") + platform::PathSeparator + ".." + platform::PathSeparator + "b"};
    RecordingObserver observer;
    const ActionReport report = ActOnGroups(request, {{5, paths}}, observer);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].Kept, paths[1]);
    EXPECT_EQ(observer.events[0].Copy, paths[0]);
    EXPECT_EQ(report.Figures.Done, 1u);
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_EQ(ReadWholeFile(paths[1]), "bytes");
}

// The dry run must give the same figures and events as the real one; only the identities checked
// at the end tell them apart.
TEST(ActionFigures, CountLinkedRemovedAndReclaimedBytesAndADryRunChangesNothing) {
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        TemporaryDirectory root;
        const std::string kept = root.WriteFile("a/x", "twelve bytes");
        const std::string copy = root.WriteFile("b/x", "twelve bytes");
        const std::string linked = root.TextOf("c/x");
        // Creating a hard link does not create its parent directory.
        fs::create_directories(root.TextOf("c"));
        fs::create_hard_link(kept, linked);
        const std::string secondKept = root.WriteFile("a/y", "seven b");
        const std::string secondCopy = root.WriteFile("b/y", "seven b");
        const std::string before = TreeListing(root.Path());
        ActionRequest request;
        request.Action = DuplicateAction::HardLink;
        request.DryRun = dryRun;
        request.StartDirectories = {root.TextOf("a/"), root.TextOf("b/"), root.TextOf("c/")};
        RecordingObserver observer;
        const ActionReport report =
            ActOnGroups(request, {{12, {linked, copy, kept}}, {7, {secondCopy, secondKept}}}, observer);
        // Two copies are linked, b/x with 12 bytes and b/y with 7, which makes the 19 below. c/x
        // shares the kept file's data already, so it is counted apart and adds no bytes.
        EXPECT_EQ(report.Figures.Done, 2u);
        EXPECT_EQ(report.Figures.AlreadyLinked, 1u);
        EXPECT_EQ(report.Figures.BytesReclaimed, 19u);
        EXPECT_EQ(report.Figures.BytesActedOn, 19u);
        EXPECT_EQ(report.Outcome, ActionOutcome::Completed);
        // Events follow the order of the groups and of the paths within them, without the kept
        // files a/x and a/y.
        ASSERT_EQ(observer.events.size(), 3u);
        EXPECT_EQ(observer.events[0].Copy, linked);
        EXPECT_EQ(observer.events[0].Outcome, FileOutcome::AlreadyLinked);
        EXPECT_EQ(observer.events[1].Copy, copy);
        EXPECT_EQ(observer.events[2].Copy, secondCopy);
        EXPECT_EQ(TreeListing(root.Path()), before);  // links hold the same bytes
        // The listing cannot show whether two names share one file, so the identities are
        // compared: equal after the real run, still different after the dry run.
        EXPECT_EQ(platform::IdentityOf(copy) == platform::IdentityOf(kept), !dryRun);
        EXPECT_EQ(platform::IdentityOf(secondCopy) == platform::IdentityOf(secondKept), !dryRun);
        // Exactly the two original names: no temporary one stays behind in the directory where
        // copies were replaced.
        EXPECT_EQ(testing::NamesIn(root.TextOf("b")), (std::vector<std::string>{"x", "y"}));
    }
}

TEST(MoveTo, PutsEachCopyAtItsPathRelativeToItsDirectoryAndNeverOverAnExistingFile) {
    TemporaryDirectory root;
    const std::string kept = root.WriteFile("one/x", "moved bytes");
    const std::string copy = root.WriteFile("two/deep/er/x", "moved bytes");
    const std::string blocked = root.WriteFile("two/y", "other bytes");
    root.WriteFile("one/y", "other bytes");
    // Occupies the place where two/y would go, so that the second group's move has to fail.
    root.WriteFile("away/y", "was here first");
    ActionRequest request;
    request.Action = DuplicateAction::MoveTo;
    request.MoveTarget = root.TextOf("away");
    request.StartDirectories = {root.TextOf("one/"), root.TextOf("two/")};
    RecordingObserver observer;
    const ActionReport report =
        ActOnGroups(request, {{11, {copy, kept}}, {11, {blocked, root.TextOf("one/y")}}}, observer);
    ASSERT_EQ(observer.events.size(), 2u);
    // two/deep/er/x lies below the start directory two/, so only deep/er/x is appended to the
    // target, and the missing directories are made.
    EXPECT_EQ(observer.events[0].Target, root.TextOf("away/deep/er/x"));
    EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Done);
    EXPECT_EQ(observer.events[1].Outcome, FileOutcome::Failed);
    EXPECT_EQ(observer.events[1].Problem, root.TextOf("away/y") + " exists already");
    // A moved file still takes up its space, so a move reclaims nothing even when it succeeds.
    EXPECT_EQ(report.Figures.BytesReclaimed, 0u);
    // The whole tree shows both results: away/y keeps its own bytes and two/y stays where it was,
    // while two/deep/er remains as an empty directory because only the file is moved.
    EXPECT_EQ(TreeListing(root.Path()),
              "away: directory\naway/deep: directory\naway/deep/er: directory\naway/deep/er/x: 'moved bytes'\n"
              "away/y: 'was here first'\none: directory\none/x: 'moved bytes'\none/y: 'other bytes'\n"
              "two: directory\ntwo/deep: directory\ntwo/deep/er: directory\ntwo/y: 'other bytes'\n");
}

}  // namespace
}  // namespace dupfinder
