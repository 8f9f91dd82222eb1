// Every action acts in the directories it reached from the start directory
// without following a link: a directory swapped for a link to an outside
// one between the search and the action is refused, and one swapped after
// the group was taken up changes nothing but the directory held.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "platform/file_system.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::TreeListing;

// Builds small trees, hands ActOnGroups a group of equal files and compares both the reported
// events and the tree on disk with what is expected. The swap for a link is made either by the
// test before the call or by the observer from inside it, which is how one helper covers both
// moments. Two further tests give the search's record of a file that is no longer at its path, and
// a path too long for a single system call. The file helpers at the end therefore walk directory
// by directory as well.
constexpr std::string_view Contents = "the same sixteen";

// T/sub moves to T/real, and T/sub becomes a link to the outside directory.
void SwapForALink(const TemporaryDirectory& root) {
    fs::rename(root.TextOf("T/sub"), root.TextOf("T/real"));
    fs::create_directory_symlink(root.TextOf("outside"), root.TextOf("T/sub"));
}

// Serves as the hook into a running action: ActOnGroups calls ActingOn once the files are taken
// up, and the swap happens there, before the call goes on. With the flag false it only records
// events. It holds the directory by reference, so the directory must outlive it.
class SwappingObserver final : public ActionObserver {
public:
    SwappingObserver(const TemporaryDirectory& root, bool swapWhenActing) : root_(root), swap_(swapWhenActing) {}
    void ActingOn(std::string_view) override {
        // A second call would fail, because T/real would already be there and T/sub would be the
        // link; the groups used with the flag set have one copy each, so one swap is made.
        if (swap_) SwapForALink(root_);
    }
    void FileHandled(const FileActionEvent& event) override { events.push_back(event); }
    std::vector<FileActionEvent> events;

private:
    const TemporaryDirectory& root_;
    bool swap_;
};

struct SwappedAction {
    const char* Name;
    DuplicateAction Action;
    // T/real/x (and moved/) once the action acted on the directory it held.
    std::string ActedOn;
};

// Runs four actions at two moments, each on a fresh tree. The kept file is T/k/x and the copy
// T/sub/x; outside/x has the same bytes, so comparing contents alone would not notice that the
// action had reached the wrong file.
TEST(ActingDirectories, ADirectorySwappedForALinkIsRefusedBeforeAndActedOnAsHeldAfterTheTakingUp) {
    const std::string kept = "'" + std::string(Contents) + "'\n";
    const std::vector<SwappedAction> actions = {
        {"remove", DuplicateAction::Remove, ""},
        {"link", DuplicateAction::HardLink, "T/real/x: " + kept},
        {"symlink", DuplicateAction::SymbolicLink, "T/real/x: link to {root}T/k/x\n"},
        {"move", DuplicateAction::MoveTo, "moved: directory\nmoved/sub: directory\nmoved/sub/x: " + kept},
    };
    for (const SwappedAction& action : actions) {
        for (const bool afterTakingUp : {false, true}) {
            SCOPED_TRACE(std::string(action.Name) + (afterTakingUp ? ", swapped after the taking up" : ", swapped before"));
            const TemporaryDirectory root;
            root.WriteFile("T/k/x", Contents);
            root.WriteFile("T/sub/x", Contents);
            root.WriteFile("outside/x", Contents);
            const std::string outside = TreeListing(root.Path() / "outside");
            // The identity is noted besides the listing because a hard link to the kept file put
            // at outside/x would show the same bytes and leave the listing unchanged.
            const auto outsideIdentity = platform::IdentityOf(root.TextOf("outside/x"));
            if (!afterTakingUp) SwapForALink(root);

            ActionRequest request;
            request.Action = action.Action;
            request.StartDirectories = {root.TextOf("T/")};
            request.MoveTarget = root.TextOf("moved");
            SwappingObserver observer(root, afterTakingUp);
            const ActionReport report =
                ActOnGroups(request, {{Contents.size(), {root.TextOf("T/k/x"), root.TextOf("T/sub/x")}}}, observer);

            ASSERT_EQ(observer.events.size(), 1u);
            const FileActionEvent& event = observer.events[0];
            std::string expected = "T: directory\nT/k: directory\nT/k/x: " + kept + "T/real: directory\n";
            if (afterTakingUp) {
                EXPECT_EQ(event.Outcome, FileOutcome::Done) << event.Problem;
                EXPECT_EQ(report.Outcome, ActionOutcome::Completed);
                std::string acted = action.ActedOn;
                // The root's path is known only inside the loop, so the table holds a mark of 6
                // characters that is replaced here. Rows without the mark stay as they are.
                if (const std::size_t at = acted.find("{root}"); at != std::string::npos) acted.replace(at, 6, root.Text());
                // The expected text must follow the listing's order: T/real/x comes before T/sub,
                // but moved comes after it. For a move, T/real is left empty and the link's line
                // goes first.
                expected += action.Action == DuplicateAction::MoveTo ? "T/sub: link to " + root.TextOf("outside") + "\n" + acted
                                                                     : acted + "T/sub: link to " + root.TextOf("outside") + "\n";
            } else {
                // Here the link was in place before the call, so the copy is refused for its path,
                // although following the link would lead to a file of equal bytes.
                EXPECT_EQ(event.Outcome, FileOutcome::Refused);
                EXPECT_EQ(event.Reason, Refusal::LinkOnItsPath);
                expected += "T/real/x: " + kept + "T/sub: link to " + root.TextOf("outside") + "\n";
            }
            expected += "outside: directory\noutside/x: " + kept;
            EXPECT_EQ(TreeListing(root.Path()), expected);
            EXPECT_EQ(TreeListing(root.Path() / "outside"), outside);
            EXPECT_EQ(platform::IdentityOf(root.TextOf("outside/x")), outsideIdentity);
        }
    }
}

// Both paths exist and hold equal bytes, so only the identity recorded by the search can tell that
// b/x is another file. The refusal has to come from that record, not from a comparison of
// contents.
TEST(ActingDirectories, AFileThatIsNotTheOneTheSearchSawIsNeitherKeptNorActedOn) {
    const TemporaryDirectory root;
    root.WriteFile("a/x", Contents);
    root.WriteFile("b/x", Contents);
    const platform::FileIdentity kept = *platform::IdentityOf(root.TextOf("a/x"));
    const std::string before = TreeListing(root.Path());
    // Seen runs parallel to the paths: its first entry belongs to a/x, where it matches, and its
    // second to b/x, where it does not.
    FoundGroup group{Contents.size(), {root.TextOf("a/x"), root.TextOf("b/x")}};
    // The search saw a/x's file at b/x too: b/x's now is another.
    group.Seen = {SeenFile{kept, std::nullopt}, SeenFile{kept, std::nullopt}};
    SwappingObserver observer(root, false);
    const ActionReport report = ActOnGroups({}, {group}, observer);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Refused);
    EXPECT_EQ(observer.events[0].Reason, Refusal::NotTheFileFound);
    EXPECT_EQ(report.Figures.Refused[static_cast<std::size_t>(Refusal::NotTheFileFound)], 1u);
    EXPECT_EQ(TreeListing(root.Path()), before);
}

// The names in the directory at the end of a chain, opened one level at a time.
std::vector<std::string> NamesAtTheEnd(const std::string& base, const std::vector<std::string>& chain) {
    // Each level is opened relative to the one before, so the kernel is given one short name at a
    // time and the length of the whole path does not matter. If a level cannot be opened, the
    // descriptor becomes -1, the later opens fail too, and the result is an empty list.
    int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : chain) {
        // O_NOFOLLOW makes a link on the chain fail to open instead of leading on. The base itself
        // is opened without it.
        const int next = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(directory);
        directory = next;
    }
    std::vector<std::string> names;
    DIR* stream = directory >= 0 ? ::fdopendir(directory) : nullptr;
    while (stream != nullptr) {
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
    }
    // The stream took over the descriptor from fdopendir, so closing the stream closes both.
    if (stream != nullptr) ::closedir(stream);
    // readdir gives names in no fixed order; sorting makes the result comparable with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ActingDirectories, APathLongerThanOneCallTakesIsReachedOneDirectoryAtATimeAndStillNoLinkIsFollowed) {
    const TemporaryDirectory root;
    const std::string base = root.MakeDirectory("T");
    // Declared after root, so it is destroyed before root's own destructor runs.
    const testing::ScopedDeepTreeRemoval removal(base);
    // 40 levels of 120 bytes: past what one call takes.
    std::vector<std::string> chain;
    // With its slash a level takes 121 bytes, so 40 of them make 4840, more than the 4096 that
    // Linux accepts in one path, while each name stays below the usual limit of 255. The last
    // letter starts again at 'a' after 26 levels.
    for (int level = 0; level < 40; ++level) chain.push_back(std::string(119, 'd') + static_cast<char>('a' + level % 26));
    const std::vector<testing::ChainFile> files = {{40, "x", std::string(Contents)}, {40, "y", std::string(Contents)}};
    for (const bool linkOnTheWay : {false, true}) {
        SCOPED_TRACE(linkOnTheWay ? "the first level a link" : "no link");
        // Clears what the previous pass left, since both passes build their chain below the same
        // base.
        testing::RemoveEverythingBelow(base);
        ASSERT_TRUE(testing::MakeDirectoryChain(base, chain, files));
        if (linkOnTheWay) {
            fs::rename(root.TextOf("T/" + chain[0]), root.TextOf("T/real"));
            // The target is relative and resolves inside T, so anything that followed the link
            // would still find both files.
            fs::create_directory_symlink("real", root.TextOf("T/" + chain[0]));
        }
        ActionRequest request;
        request.StartDirectories = {base + "/"};
        SwappingObserver observer(root, false);
        const ActionReport report = ActOnGroups(
            request, {{Contents.size(), {testing::ChainFilePath(base + "/", chain, files[0]),
                                         testing::ChainFilePath(base + "/", chain, files[1])}}},
            observer);
        // Without the link one file is kept and only the other gives an event. With it no file can
        // be kept, so both are reported.
        ASSERT_EQ(observer.events.size(), linkOnTheWay ? 2u : 1u);
        if (linkOnTheWay) {
            // Neither can be reached: neither is kept, neither acted on.
            for (const FileActionEvent& event : observer.events) EXPECT_EQ(event.Reason, Refusal::LinkOnItsPath);
            EXPECT_EQ(report.Outcome, ActionOutcome::SomeNotActedOn);
        } else {
            EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Done) << observer.events[0].Problem;
            EXPECT_EQ(report.Outcome, ActionOutcome::Completed);
        }
        const std::vector<std::string> both = {"x", "y"};
        // With the link, the walk starts at T/real, which is the renamed first level, and so skips
        // the first name of the chain. The request names no action, and the default one removes: y
        // is gone and x stays.
        EXPECT_EQ(NamesAtTheEnd(linkOnTheWay ? root.TextOf("T/real") : base, linkOnTheWay ? std::vector<std::string>(chain.begin() + 1, chain.end()) : chain),
                  linkOnTheWay ? both : std::vector<std::string>{"x"});
    }
}
#endif

}  // namespace
}  // namespace dupfinder
