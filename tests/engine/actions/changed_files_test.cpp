// Every action on a pair whose files changed between the search and the
// action, or while it runs: whatever changed, no path loses its bytes, and
// a file is acted on only when it is still what the search saw.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "engine/actions/actions.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::ReadWholeFile;
using testing::TreeListing;

// Crosses a table of changes with the actions available on the system, each on a fresh pair keep/x
// and copy/x, and checks the event, the report and the tree left on disk. Changes come either
// before ActOnGroups is called or from inside it, through observer callbacks. A second test writes
// into the copy while it is set aside under a temporary name. The last ones make the directory or
// the copy refuse changes and expect a failure that leaves the tree as it was. Both constants are
// 16 bytes long, so swapping one for the other cannot be noticed by size.
constexpr std::string_view Contents = "the same sixteen";  // 16 bytes
constexpr std::string_view SameSizeOther = "another sixteen!";

// When a change is made: before the group is taken up (between the search
// and the action), or right before the checks of the copy.
enum class When { BeforeAction, RightBeforeChecks };

// One row of the table: what happens to the pair, when, and what the single event about copy/x
// must then say. The reason stays None for rows that expect the action to be done.
struct Change {
    const char* Name;
    When At;
    // Makes the change in the tree (kept file "keep/x", copy "copy/x").
    std::function<void(const TemporaryDirectory&)> Make;
    FileOutcome Expected;
    Refusal ExpectedReason = Refusal::None;
};

void SetTimeLater(const std::string& path) {
    // The step is taken from the file's own time and is whole seconds long, so it shows even where
    // a file system stores times coarsely.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
}

// Puts a different file at the path, where WriteFile on the path would keep the file and change
// its bytes. The new file is written under another name and renamed over the old one, so no extra
// entry stays in the tree.
void Replace(const TemporaryDirectory& root, std::string_view relative, std::string_view contents) {
    const std::string replacement = root.WriteFile("replacement", contents);
    fs::rename(replacement, root.TextOf(relative));
}

const std::vector<Change>& Changes() {
    // The order matters in one place: other tests take entry 0 as the row that changes nothing.
    // The table is static, so observers may keep references to its rows. Rows made before the
    // action are judged by size and bytes: 20 bytes instead of 16 is a change since the search,
    // equal size with other bytes is a difference in contents, and a later time alone is no
    // obstacle. Rows made right before the checks are judged against the file as it was taken up,
    // so there even a touch leads to a refusal.
    static const std::vector<Change> changes = {
        {"nothing", When::BeforeAction, [](const TemporaryDirectory&) {}, FileOutcome::Done},
        {"appended", When::BeforeAction,
         [](const TemporaryDirectory& root) { root.WriteFile("copy/x", std::string(Contents) + "more"); },
         FileOutcome::Refused, Refusal::ChangedSinceSearch},
        {"rewritten in place, same size", When::BeforeAction,
         [](const TemporaryDirectory& root) { root.WriteFile("copy/x", SameSizeOther); }, FileOutcome::Refused,
         Refusal::ContentsDiffer},
        {"only touched", When::BeforeAction,
         [](const TemporaryDirectory& root) { SetTimeLater(root.TextOf("copy/x")); }, FileOutcome::Done},
        {"replaced by another file", When::BeforeAction,
         [](const TemporaryDirectory& root) { Replace(root, "copy/x", SameSizeOther); }, FileOutcome::Refused,
         Refusal::ContentsDiffer},
        {"removed", When::BeforeAction, [](const TemporaryDirectory& root) { fs::remove(root.TextOf("copy/x")); },
         FileOutcome::Refused, Refusal::Vanished},
        {"replaced by a directory", When::BeforeAction,
         [](const TemporaryDirectory& root) {
             // The file has to go first, because a directory cannot be made where a file stands.
             // The file inside lets the listing show that the directory was not emptied or moved.
             fs::remove(root.TextOf("copy/x"));
             root.MakeDirectory("copy/x");
             root.WriteFile("copy/x/inside", "a file in it");
         },
         FileOutcome::Refused, Refusal::NotRegularFile},
        {"the kept file rewritten in place, same size", When::BeforeAction,
         [](const TemporaryDirectory& root) { root.WriteFile("keep/x", SameSizeOther); }, FileOutcome::Refused,
         Refusal::ContentsDiffer},
        {"the copy touched after it was taken up", When::RightBeforeChecks,
         [](const TemporaryDirectory& root) { SetTimeLater(root.TextOf("copy/x")); }, FileOutcome::Refused,
         Refusal::ChangedSinceSearch},
        {"the copy rewritten after it was taken up", When::RightBeforeChecks,
         [](const TemporaryDirectory& root) { Replace(root, "copy/x", SameSizeOther); }, FileOutcome::Refused,
         Refusal::ChangedSinceSearch},
        {"the kept file replaced after it was taken up", When::RightBeforeChecks,
         [](const TemporaryDirectory& root) { Replace(root, "keep/x", Contents); }, FileOutcome::Refused,
         Refusal::KeptFileChanged},
        {"the kept file removed after it was taken up", When::RightBeforeChecks,
         [](const TemporaryDirectory& root) { fs::remove(root.TextOf("keep/x")); }, FileOutcome::Refused,
         Refusal::KeptFileChanged},
#ifndef _WIN32
        {"replaced by a symbolic link to the kept file", When::BeforeAction,
         [](const TemporaryDirectory& root) {
             // Reading through the link would give exactly the kept file's bytes, so only a look
             // at the entry itself can tell that it is no regular file.
             fs::remove(root.TextOf("copy/x"));
             fs::create_symlink(root.TextOf("keep/x"), root.TextOf("copy/x"));
         },
         FileOutcome::Refused, Refusal::NotRegularFile},
#endif
    };
    return changes;
}

std::vector<DuplicateAction> ActionsOfThisSystem() {
    std::vector<DuplicateAction> actions = {DuplicateAction::Remove, DuplicateAction::HardLink, DuplicateAction::MoveTo};
    // Symbolic links are tried only where paths have no drive letters. Clone is in neither list,
    // though NameOf and ListingAfterAction know it.
    if (platform::UsesDrivePaths) return actions;
    actions.push_back(DuplicateAction::SymbolicLink);
    return actions;
}

const char* NameOf(DuplicateAction action) {
    switch (action) {
        case DuplicateAction::Remove: return "remove";
        case DuplicateAction::HardLink: return "link";
        case DuplicateAction::SymbolicLink: return "symlink";
        case DuplicateAction::Clone: return "clone";
        case DuplicateAction::MoveTo: return "move";
    }
    return "?";
}

// Applies a change when its moment comes and records every event.
class ChangingObserver final : public ActionObserver {
public:
    ChangingObserver(const TemporaryDirectory& root, const Change& change) : root_(root), change_(change) {}
    void ActingOn(std::string_view) override {
        // Rows for the earlier moment were already applied by the test before the call, so they
        // must not be applied again here.
        if (change_.At == When::RightBeforeChecks) change_.Make(root_);
    }
    void FileHandled(const FileActionEvent& event) override { events.push_back(event); }
    std::vector<FileActionEvent> events;

private:
    const TemporaryDirectory& root_;
    const Change& change_;
};

ActionRequest RequestFor(DuplicateAction action, const TemporaryDirectory& root) {
    ActionRequest request;
    request.Action = action;
    // Each file's directory is a start directory of its own. The copy's path below its start is
    // thus just x, and a move puts it at moved/x, not at moved/copy/x.
    request.StartDirectories = {root.TextOf("keep/"), root.TextOf("copy/")};
    request.MoveTarget = root.TextOf("moved");
    return request;
}

// The tree an action leaves when it acted on the pair of unchanged bytes.
std::string ListingAfterAction(DuplicateAction action, const TemporaryDirectory& root) {
    // The pieces are joined in the order of the listing, which is by name: copy, keep, moved.
    const std::string kept = "keep: directory\nkeep/x: '" + std::string(Contents) + "'\n";
    switch (action) {
        case DuplicateAction::Remove: return "copy: directory\n" + kept;
        case DuplicateAction::HardLink:
        // A hard link or a clone leaves a listing equal to the one before the action. For the hard
        // link the caller compares identities as well, since the text alone could not show that
        // anything was done.
        case DuplicateAction::Clone: return "copy: directory\ncopy/x: '" + std::string(Contents) + "'\n" + kept;
        case DuplicateAction::SymbolicLink: return "copy: directory\ncopy/x: link to " + root.TextOf("keep/x") + "\n" + kept;
        case DuplicateAction::MoveTo:
            return "copy: directory\n" + kept + "moved: directory\nmoved/x: '" + std::string(Contents) + "'\n";
    }
    return {};
}

TEST(ChangedFiles, AreActedOnOnlyWhenStillWhatTheSearchSawAndNoPathLosesItsBytes) {
    for (const DuplicateAction action : ActionsOfThisSystem()) {
        for (const Change& change : Changes()) {
            SCOPED_TRACE(std::string(NameOf(action)) + ", " + change.Name);
            TemporaryDirectory root;
            root.WriteFile("keep/x", Contents);
            root.WriteFile("copy/x", Contents);
            // The group carries only the size and the paths, with no record of what the search
            // saw. That is why an early touch, or an early replacement, is judged by the bytes.
            const std::vector<FoundGroup> groups = {{Contents.size(), {root.TextOf("keep/x"), root.TextOf("copy/x")}}};
            if (change.At == When::BeforeAction) change.Make(root);
            // Taken after an early change, so a refused action is compared with the tree as
            // changed, not with the original pair.
            const std::string before = TreeListing(root.Path());
            const bool actedOn = change.Expected == FileOutcome::Done;
            const std::string whenActedOn = actedOn ? ListingAfterAction(action, root) : std::string();

            ChangingObserver observer(root, change);
            const ActionReport report = ActOnGroups(RequestFor(action, root), groups, observer);

            ASSERT_EQ(observer.events.size(), 1u);
            const FileActionEvent& event = observer.events[0];
            EXPECT_EQ(event.Outcome, change.Expected) << event.Problem;
            EXPECT_EQ(event.Reason, change.ExpectedReason);
            EXPECT_EQ(report.Outcome, actedOn ? ActionOutcome::Completed : ActionOutcome::SomeNotActedOn);
            if (actedOn) {
                EXPECT_EQ(TreeListing(root.Path()), whenActedOn);
                if (action == DuplicateAction::HardLink) {
                    EXPECT_EQ(platform::IdentityOf(root.TextOf("copy/x")), platform::IdentityOf(root.TextOf("keep/x")));
                }
            } else if (change.At == When::BeforeAction) {
                EXPECT_EQ(TreeListing(root.Path()), before);
            } else {
                // The change came after the listing: what it made is there, untouched.
                const std::string after = TreeListing(root.Path());
                // The listing from before the call cannot be used, because the change itself
                // altered the tree during it. Instead two traces are ruled out: a leftover
                // temporary name and a copy that was moved after all.
                EXPECT_EQ(after.find(".dupfind-"), std::string::npos) << after;
                EXPECT_EQ(after.find("moved/x"), std::string::npos) << after;
            }
        }
    }
}

// Writes over the copy's old file once it is set aside, in place.
class WritingWhenSetAside final : public ActionObserver {
public:
    explicit WritingWhenSetAside(std::string bytes) : bytes_(std::move(bytes)) {}
    void SetAside(std::string_view, std::string_view temporary) override {
        // Opening for both reading and writing keeps the old contents and the same file, where
        // output alone would cut it to nothing first. The stream is a temporary, so the bytes are
        // flushed and the file closed at the end of the statement, before the action goes on.
        std::ofstream(std::string(temporary), std::ios::binary | std::ios::in | std::ios::out) << bytes_;
        ++setAside;
    }
    void FileHandled(const FileActionEvent& event) override { events.push_back(event); }
    int setAside = 0;
    std::vector<FileActionEvent> events;

private:
    std::string bytes_;
};

TEST(ChangedFiles, ACopyWrittenToWhileActedOnIsPutBackWithItsNewBytesAndNoTemporaryNameStays) {
    std::vector<DuplicateAction> actions = {DuplicateAction::Remove};
    // Where there is no exchange, a link replaces the copy in one rename and sets nothing aside.
    if (!platform::UsesDrivePaths) actions = {DuplicateAction::Remove, DuplicateAction::HardLink, DuplicateAction::SymbolicLink};
    for (const DuplicateAction action : actions) {
        // The first text has the old size, 16 bytes, and other contents; the second begins with
        // the old 16 bytes and grows to 25. Both cover the old bytes entirely, so the file
        // afterwards equals the written text.
        for (const std::string& written : {std::string(SameSizeOther), std::string(Contents) + " and more"}) {
            SCOPED_TRACE(std::string(NameOf(action)) + ", " + written);
            TemporaryDirectory root;
            root.WriteFile("keep/x", Contents);
            root.WriteFile("copy/x", Contents);
            WritingWhenSetAside observer(written);
            const ActionReport report =
                ActOnGroups(RequestFor(action, root), {{Contents.size(), {root.TextOf("keep/x"), root.TextOf("copy/x")}}},
                            observer);
            // Makes sure the write took place; without a call to SetAside the rest would check an
            // undisturbed action.
            EXPECT_EQ(observer.setAside, 1);
            ASSERT_EQ(observer.events.size(), 1u);
            EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Refused) << observer.events[0].Problem;
            EXPECT_EQ(observer.events[0].Reason, Refusal::ChangedWhileActing);
            EXPECT_EQ(report.Outcome, ActionOutcome::SomeNotActedOn);
            // Comparing the whole tree covers three things at once: the copy is back at its path,
            // it has the new bytes, and no temporary name is left.
            EXPECT_EQ(TreeListing(root.Path()), "copy: directory\ncopy/x: '" + written + "'\nkeep: directory\nkeep/x: '" +
                                                    std::string(Contents) + "'\n");
            // For the link actions, this shows that copy/x is its own file again and not a link to
            // the kept one.
            EXPECT_NE(platform::IdentityOf(root.TextOf("copy/x")), platform::IdentityOf(root.TextOf("keep/x")));
        }
    }
}

#ifndef _WIN32
// A directory that takes no change: a read-only bind mount when root (whom
// permissions do not stop), else its write permission taken away.
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(const std::string& path) : path_(path) {
        if (::geteuid() == 0) {
            // Two calls are needed: Linux ignores the read-only flag when a bind mount is first
            // made, so it is applied by remounting. The directory counts as mounted only if both
            // succeed.
            mounted_ = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        } else {
            fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            usable_ = true;
        }
        usable_ = usable_ || mounted_;
    }
    ~ReadOnlyDirectory() {
        // MNT_DETACH takes the mount away from the tree even if something still uses it.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code error;
        // Gives the owner access again so that the enclosing temporary directory can be deleted.
        // The error goes into a variable because a destructor must not throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    }
    bool Usable() const { return usable_; }

private:
    std::string path_;
    bool mounted_ = false;
    bool usable_ = false;
};

// Only copy/ refuses changes, so both kept files could be read and the moves' target could be
// made. Two groups are used to see that a failure in the first does not keep the second from being
// tried and reported.
TEST(ChangedFiles, InADirectoryThatTakesNoChangeFailEachWithTheReasonAndStayAsTheyWere) {
    for (const DuplicateAction action : ActionsOfThisSystem()) {
        SCOPED_TRACE(NameOf(action));
        TemporaryDirectory root;
        root.WriteFile("keep/x", Contents);
        root.WriteFile("copy/x", Contents);
        root.WriteFile("copy/y", SameSizeOther);
        root.WriteFile("keep/y", SameSizeOther);
        const std::string before = TreeListing(root.Path());
        // Must be declared after root: it is then destroyed first, and the directory is writable
        // again when root is removed.
        const ReadOnlyDirectory readOnly(root.TextOf("copy"));
        if (!readOnly.Usable()) GTEST_SKIP() << "a read-only bind mount could not be made here";
        // Entry 0 belongs to the earlier moment, so this observer changes nothing and only
        // records.
        ChangingObserver observer(root, Changes()[0]);
        const std::vector<FoundGroup> groups = {
            {Contents.size(), {root.TextOf("keep/x"), root.TextOf("copy/x")}},
            {SameSizeOther.size(), {root.TextOf("keep/y"), root.TextOf("copy/y")}}};
        const ActionReport report = ActOnGroups(RequestFor(action, root), groups, observer);
        ASSERT_EQ(observer.events.size(), 2u);
        for (const FileActionEvent& event : observer.events) {
            EXPECT_EQ(event.Outcome, FileOutcome::Failed);
            EXPECT_FALSE(event.Problem.empty());
        }
        EXPECT_EQ(report.Figures.Failed, 2u);
        EXPECT_EQ(report.Outcome, ActionOutcome::SomeNotActedOn);
        // The moves' target was made; nothing else changed.
        std::string after = TreeListing(root.Path());
        if (action == DuplicateAction::MoveTo) {
            const std::string madeTarget = "moved: directory\n";
            // The check has to come first, because erase with a position of npos would throw.
            ASSERT_NE(after.find(madeTarget), std::string::npos);
            after.erase(after.find(madeTarget), madeTarget.size());
        }
        EXPECT_EQ(after, before);
    }
}
#else
// Windows refuses to delete a file with the read-only attribute, which taking away the write
// permissions sets. The tree must afterwards equal the one before, with copy/x under its own name.
TEST(ChangedFiles, ARemovalOfAReadOnlyCopyFailsAndPutsItBack) {
    TemporaryDirectory root;
    root.WriteFile("keep/x", Contents);
    const std::string copy = root.WriteFile("copy/x", Contents);
    fs::permissions(copy, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string before = TreeListing(root.Path());
    ChangingObserver observer(root, Changes()[0]);
    const ActionReport report =
        ActOnGroups(RequestFor(DuplicateAction::Remove, root), {{Contents.size(), {root.TextOf("keep/x"), copy}}}, observer);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Failed);
    EXPECT_EQ(report.Figures.Failed, 1u);
    EXPECT_EQ(TreeListing(root.Path()), before);
    // The attribute has to go before root is destroyed, or the temporary directory could not be
    // deleted.
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
}
#endif

}  // namespace
}  // namespace dupfinder
