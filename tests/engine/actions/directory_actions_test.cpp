// Acting on copy directories as wholes when their trees changed between the
// search and the action, or while a removal runs: a copy is acted on only
// while its tree is the kept one's, and whatever changed is left, or put
// back, as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "platform/directory_trees.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::TreeListing;

// The kept directory "keep" and its copy "copy": files, a sub-directory, an
// empty one and a symbolic link.
void MakePair(const TemporaryDirectory& root) {
    for (const char* top : {"keep", "copy"}) {
        const std::string base(top);
        root.WriteFile(base + "/a.txt", "alpha");
        root.WriteFile(base + "/sub/b.txt", "beta beta");
        root.MakeDirectory(base + "/empty");
        fs::create_symlink("a.txt", root.Path() / base / "link");
    }
}

struct Recorder final : ActionObserver {
    std::vector<FileActionEvent> Events;
    std::function<void(std::string_view)> WhenSetAside;
    void FileHandled(const FileActionEvent& event) override { Events.push_back(event); }
    void SetAside(std::string_view, std::string_view temporary) override {
        if (WhenSetAside) WhenSetAside(temporary);
    }
};

struct Case {
    const char* Name;
    // Between the search and the action (the copy is "copy").
    std::function<void(const TemporaryDirectory&)> Before;
    // While a removal runs, on the copy under its temporary name.
    std::function<void(const fs::path&)> WhileSetAside;
    FileOutcome Expected;
    Refusal ExpectedReason;
    const char* ProblemHolds;  // a part of the event's Problem
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"nothing changed", nullptr, nullptr, FileOutcome::Done, Refusal::None, ""},
        {"a file changed", [](const TemporaryDirectory& r) { r.WriteFile("copy/sub/b.txt", "beta BETA"); }, nullptr,
         FileOutcome::Refused, Refusal::TreeDiffers, "sub/b.txt: other bytes"},
        {"a file added", [](const TemporaryDirectory& r) { r.WriteFile("copy/sub/new.txt", "new"); }, nullptr,
         FileOutcome::Refused, Refusal::TreeDiffers, "sub/new.txt: added to the copy"},
        {"a file removed", [](const TemporaryDirectory& r) { fs::remove(r.Path() / "copy/a.txt"); }, nullptr,
         FileOutcome::Refused, Refusal::TreeDiffers, "a.txt: missing in the copy"},
        {"an empty directory removed", [](const TemporaryDirectory& r) { fs::remove(r.Path() / "copy/empty"); },
         nullptr, FileOutcome::Refused, Refusal::TreeDiffers, "empty: missing in the copy"},
        {"the link's text changed",
         [](const TemporaryDirectory& r) {
             fs::remove(r.Path() / "copy/link");
             fs::create_symlink("sub/b.txt", r.Path() / "copy/link");
         },
         nullptr, FileOutcome::Refused, Refusal::TreeDiffers, "link: another link text"},
        {"a second hard link made",
         [](const TemporaryDirectory& r) { fs::create_hard_link(r.Path() / "copy/a.txt", r.Path() / "elsewhere.txt"); },
         nullptr, FileOutcome::Refused, Refusal::TreeDiffers, "a.txt: has another hard link"},
        {"the copy replaced by a symbolic link to the kept directory",
         [](const TemporaryDirectory& r) {
             fs::rename(r.Path() / "copy", r.Path() / "moved");
             fs::create_directory_symlink("keep", r.Path() / "copy");
         },
         nullptr, FileOutcome::Refused, Refusal::NotADirectory, ""},
        {"the copy gone", [](const TemporaryDirectory& r) { fs::remove_all(r.Path() / "copy"); }, nullptr,
         FileOutcome::Refused, Refusal::Vanished, ""},
        {"a file changed while set aside", nullptr,
         [](const fs::path& aside) {
             std::ofstream(aside / "sub/b.txt", std::ios::binary | std::ios::trunc) << "beta BETA";
         },
         FileOutcome::Refused, Refusal::ChangedWhileActing, "sub/b.txt: other bytes"},
        {"a file added while set aside", nullptr,
         [](const fs::path& aside) { std::ofstream(aside / "late.txt", std::ios::binary) << "late"; },
         FileOutcome::Refused, Refusal::ChangedWhileActing, "late.txt: added to the copy"},
    };
    return cases;
}

TEST(DirectoryActions, ACopyDirectoryIsRemovedOnlyWhileItsTreeIsTheKeptOnesAndIsPutBackWhenItChangedWhileSetAside) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TemporaryDirectory root;
        MakePair(root);
        if (c.Before) c.Before(root);
        const std::string keptBefore = TreeListing(root.Path() / "keep");
        const bool copyThere = fs::exists(fs::symlink_status(root.Path() / "copy"));
        const std::string copyBefore = copyThere ? TreeListing(root.Path() / "copy") : "";

        Recorder recorder;
        std::string changedWhileAside;
        if (c.WhileSetAside) {
            recorder.WhenSetAside = [&](std::string_view temporary) {
                c.WhileSetAside(root.Path() / std::string(temporary));
                changedWhileAside = TreeListing(root.Path() / std::string(temporary));
            };
        }
        ActionRequest request;
        request.Action = DuplicateAction::Remove;
        request.StartDirectories = {root.Text()};
        const ActionReport report =
            ActOnDirectoryGroups(request, {{14, {root.TextOf("keep/"), root.TextOf("copy/")}}}, recorder);

        ASSERT_EQ(recorder.Events.size(), 1u);
        const FileActionEvent& event = recorder.Events.front();
        EXPECT_TRUE(event.WholeDirectory);
        EXPECT_EQ(event.Outcome, c.Expected) << event.Problem;
        EXPECT_EQ(event.Reason, c.ExpectedReason) << event.Problem;
        EXPECT_NE(event.Problem.find(c.ProblemHolds), std::string::npos) << event.Problem;
        EXPECT_EQ(report.Outcome,
                  c.Expected == FileOutcome::Done ? ActionOutcome::Completed : ActionOutcome::SomeNotActedOn);
        // The kept tree as it was; the copy gone, or as it was (or as it was changed), under its own name.
        EXPECT_EQ(TreeListing(root.Path() / "keep"), keptBefore);
        if (c.Expected == FileOutcome::Done) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root.Path() / "copy")));
        } else if (copyThere) {
            EXPECT_EQ(TreeListing(root.Path() / "copy"), c.WhileSetAside ? changedWhileAside : copyBefore);
        }
        // No temporary name is left.
        for (const std::string& name : testing::NamesIn(root.Path())) {
            EXPECT_EQ(name.find(TemporaryNamePrefix), std::string::npos) << name;
        }
    }
}

TEST(DirectoryActions, TheDryRunAndMoveToCompareFirstAndMoveTheWholeTreeBelowTheTarget) {
    TemporaryDirectory root;
    MakePair(root);
    const std::string before = TreeListing(root.Path());
    Recorder dry;
    ActionRequest request;
    request.Action = DuplicateAction::Remove;
    request.DryRun = true;
    ActOnDirectoryGroups(request, {{14, {root.TextOf("keep/"), root.TextOf("copy/")}}}, dry);
    ASSERT_EQ(dry.Events.size(), 1u);
    EXPECT_EQ(dry.Events.front().Outcome, FileOutcome::Done);
    EXPECT_EQ(TreeListing(root.Path()), before);

    TemporaryDirectory target;
    Recorder moved;
    request.DryRun = false;
    request.Action = DuplicateAction::MoveTo;
    request.StartDirectories = {root.Text()};
    request.MoveTarget = target.Text();
    const std::string copy = TreeListing(root.Path() / "copy");
    ActOnDirectoryGroups(request, {{14, {root.TextOf("keep/"), root.TextOf("copy/")}}}, moved);
    ASSERT_EQ(moved.Events.size(), 1u);
    EXPECT_EQ(moved.Events.front().Outcome, FileOutcome::Done) << moved.Events.front().Problem;
    EXPECT_EQ(TreeListing(target.Path() / "copy"), copy);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Path() / "copy")));
}

// A directory on a copy's path swapped for a link to an outside tree of the
// same bytes: the outside tree is never acted on, whichever side was swapped.
TEST(DirectoryActions, ADirectoryOnThePathSwappedForALinkIsRefusedAndNothingOutsideIsTouched) {
    for (const char* swapped : {"copies", "kept"}) {
        SCOPED_TRACE(swapped);
        TemporaryDirectory root;
        TemporaryDirectory outside;
        for (const char* top : {"tree/kept/keep", "tree/copies/copy"}) {
            root.WriteFile(std::string(top) + "/a.txt", "alpha");
            root.WriteFile(std::string(top) + "/sub/b.txt", "beta beta");
        }
        fs::rename(root.Path() / "tree" / swapped, outside.Path() / swapped);
        fs::create_directory_symlink(outside.Path() / swapped, root.Path() / "tree" / swapped);
        const std::string outsideBefore = TreeListing(outside.Path());
        for (const DuplicateAction action : {DuplicateAction::Remove, DuplicateAction::MoveTo}) {
            Recorder recorder;
            ActionRequest request;
            request.Action = action;
            request.MoveTarget = root.TextOf("moved");
            request.StartDirectories = {root.TextOf("tree")};
            ActOnDirectoryGroups(request, {{14, {root.TextOf("tree/kept/keep/"), root.TextOf("tree/copies/copy/")}}},
                                 recorder);
            ASSERT_EQ(recorder.Events.size(), 1u);
            EXPECT_EQ(recorder.Events.front().Outcome, FileOutcome::Refused) << recorder.Events.front().Problem;
            EXPECT_EQ(TreeListing(outside.Path()), outsideBefore);
            EXPECT_FALSE(fs::exists(root.Path() / "moved"));
        }
    }
}

// A directory put in the place of the copy (or of the kept one) between the
// search and the action, a copy of the same bytes under the same name, is
// not the directory the walk saw: it is refused, and nothing is removed.
TEST(DirectoryActions, ADirectoryReplacedByAnotherOfTheSameNameSinceTheWalkIsRefused) {
    struct Replaced {
        const char* Name;
        Refusal Expected;
    };
    for (const Replaced& replaced : {Replaced{"copy", Refusal::NotTheDirectoryFound}, Replaced{"keep", Refusal::KeptFileChanged}}) {
        SCOPED_TRACE(replaced.Name);
        TemporaryDirectory root;
        MakePair(root);
        FoundGroup group{14, {root.TextOf("keep/"), root.TextOf("copy/")}};
        for (const char* top : {"keep", "copy"}) {
            const std::optional<platform::FileIdentity> identity = platform::IdentityOf(root.TextOf(top));
            ASSERT_TRUE(identity);
            group.Seen.push_back(SeenFile{*identity, std::nullopt});
        }
        fs::copy(root.Path() / replaced.Name, root.Path() / "other", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::rename(root.Path() / replaced.Name, root.Path() / "walked");
        fs::rename(root.Path() / "other", root.Path() / replaced.Name);
        const std::string before = TreeListing(root.Path());
        for (const bool dryRun : {true, false}) {
            Recorder recorder;
            ActionRequest request;
            request.Action = DuplicateAction::Remove;
            request.DryRun = dryRun;
            request.StartDirectories = {root.Text()};
            const ActionReport report = ActOnDirectoryGroups(request, {group}, recorder);
            ASSERT_EQ(recorder.Events.size(), 1u);
            EXPECT_EQ(recorder.Events.front().Outcome, FileOutcome::Refused);
            EXPECT_EQ(recorder.Events.front().Reason, replaced.Expected);
            EXPECT_EQ(report.Outcome, ActionOutcome::SomeNotActedOn);
            EXPECT_EQ(TreeListing(root.Path()), before);
        }
        // The directories the walk saw are acted on wherever they are now.
        Recorder recorder;
        ActionRequest request;
        request.Action = DuplicateAction::Remove;
        request.StartDirectories = {root.Text()};
        group.Paths[replaced.Expected == Refusal::KeptFileChanged ? 0 : 1] = root.TextOf("walked/");
        ActOnDirectoryGroups(request, {group}, recorder);
        ASSERT_EQ(recorder.Events.size(), 1u);
        EXPECT_EQ(recorder.Events.front().Outcome, FileOutcome::Done) << recorder.Events.front().Problem;
    }
}

// What a comparison did not see is not removed with the copy: an entry put
// in the tree after it stops the removal there.
TEST(HeldDirectory, RemovesOnlyTheEntriesItsLastComparisonSaw) {
    TemporaryDirectory root;
    MakePair(root);
    const std::string keptBefore = TreeListing(root.Path() / "keep");
    const platform::DirectoryReached parent = platform::HoldAnchor(root.Text());
    ASSERT_FALSE(parent.Failure);
    std::string problem;
    std::unique_ptr<platform::HeldDirectory> copy = platform::HeldDirectory::Open(parent.Directory, "copy", problem);
    ASSERT_TRUE(copy) << problem;
    ASSERT_EQ(copy->CompareWith(parent.Directory, "keep").Outcome, platform::TreeComparison::Equal);
    root.WriteFile("copy/sub/late.txt", "written after the comparison");
    const platform::StepResult removed = copy->RemoveTree();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->Type, platform::StepFailure::Kind::Exists);
    // The late file is there still, and the kept tree as it was.
    EXPECT_EQ(testing::ReadWholeFile(root.TextOf("copy/sub/late.txt")), "written after the comparison");
    EXPECT_EQ(TreeListing(root.Path() / "keep"), keptBefore);
}

}  // namespace
}  // namespace dupfinder
