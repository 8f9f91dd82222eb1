// Hard links join only files of one owner, group and mode, unless asked;
// and once a link stands at the copy's path, a write through that path is
// a write to the kept file: the link stays and the kept file's change is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include "engine/actions/actions.h"
#include "platform/file_system.h"
#include "tests/support/recording_action_observer.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;
using RecordingObserver = testing::RecordingActionObserver;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;
using testing::TreeListing;

// Sixteen bytes, written to both files alike; its size() is also the size given for the group, so
// the two stay in step.
constexpr std::string_view Contents = "the same sixteen";

// One way to make the copy differ from the kept file in a single respect. The cases that call
// chown need root; the change of mode does not, so that case runs for every user.
struct OwnerChange {
    const char* Name;
    bool NeedsRoot;
    std::function<void(const std::string&)> Make;  // on the copy
};

TEST(Linking, ACopyOfAnotherOwnerGroupOrModeIsRefusedUnlessAnyIsAllowed) {
    // Null when the system has no such account. The lambdas below capture these pointers unchecked
    // and dereference them in Make, so the skip in the loop has to come before Make is called.
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    // An id of -1 tells chown to leave that id alone, so the owner and group cases each change one
    // of the two.
    const std::vector<OwnerChange> changes = {
        {"another mode", false, [](const std::string& copy) { fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write); }},
        {"another owner", true, [nobody](const std::string& copy) { ASSERT_EQ(::chown(copy.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0); }},
        {"another group", true, [nogroup](const std::string& copy) { ASSERT_EQ(::chown(copy.c_str(), static_cast<uid_t>(-1), nogroup->gr_gid), 0); }},
    };
    for (const OwnerChange& change : changes) {
        if (change.NeedsRoot && (::geteuid() != 0 || nobody == nullptr || nogroup == nullptr)) {
            std::cout << "skipped '" << change.Name << "': needs root and the user nobody and group nogroup\n";
            continue;
        }
        for (const bool anyOwner : {false, true}) {
            SCOPED_TRACE(std::string(change.Name) + (anyOwner ? ", any owner allowed" : ""));
            const TemporaryDirectory root;
            root.WriteFile("keep/x", Contents);
            const std::string copy = root.WriteFile("copy/x", Contents);
            change.Make(copy);
            // Taken after the change to the copy, so that a refusal is compared with the tree as
            // the action found it.
            const std::string before = TreeListing(root.Path());
            ActionRequest request;
            request.Action = DuplicateAction::HardLink;
            request.LinkAnyOwner = anyOwner;
            RecordingObserver observer;
            ActOnGroups(request, {{Contents.size(), {root.TextOf("keep/x"), copy}}}, observer);
            ASSERT_EQ(observer.events.size(), 1u);
            if (anyOwner) {
                EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Done) << observer.events[0].Problem;
                // Equal identities mean that both paths name one file, which shows the link on the
                // disk and not just in the event.
                EXPECT_EQ(platform::IdentityOf(copy), platform::IdentityOf(root.TextOf("keep/x")));
            } else {
                EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Refused);
                EXPECT_EQ(observer.events[0].Reason, Refusal::OtherOwnerOrMode);
                EXPECT_EQ(TreeListing(root.Path()), before);
                EXPECT_NE(platform::IdentityOf(copy), platform::IdentityOf(root.TextOf("keep/x")));
            }
        }
    }
}

// Writes other bytes, in place, through the copy's path once its old file is
// set aside: the path names the new link then.
class WritingThroughTheLink final : public RecordingObserver {
public:
    explicit WritingThroughTheLink(std::string bytes) : bytes_(std::move(bytes)) {}
    // Opening with in and out needs an existing file and does not truncate it, so the bytes land
    // in the file the path names rather than in a new one. The stream is a temporary: it is closed
    // before the method returns, and the action goes on with the write already done.
    void SetAside(std::string_view copy, std::string_view) override {
        std::ofstream(std::string(copy), std::ios::binary | std::ios::in | std::ios::out) << bytes_;
    }

private:
    std::string bytes_;
};

TEST(Linking, AWriteThroughTheNewLinkIsTheKeptFilesAndTheLinkStays) {
    for (const DuplicateAction action : {DuplicateAction::HardLink, DuplicateAction::SymbolicLink}) {
        // Compared once more with the bytes in hand, and with the kept file.
        for (const std::size_t size : {std::size_t{16}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(action == DuplicateAction::HardLink ? "link, " : "symlink, ") + std::to_string(size));
            const TemporaryDirectory root;
            const std::string bytes(size, 'a');
            // Same length as before, half of it changed: for 16 bytes, eight b and then eight a.
            // The size gives nothing away, so the change has to be noticed by time or content.
            const std::string written = std::string(size / 2, 'b') + std::string(size - size / 2, 'a');
            const std::string kept = root.WriteFile("keep/x", bytes);
            const std::string copy = root.WriteFile("copy/x", bytes);
            // A time of its own, so that the write shows in it.
            fs::last_write_time(kept, fs::last_write_time(kept) - std::chrono::seconds(10));
            ActionRequest request;
            request.Action = action;
            WritingThroughTheLink observer(written);
            const ActionReport report = ActOnGroups(request, {{size, {kept, copy}}}, observer);
            ASSERT_EQ(observer.events.size(), 1u);
            const FileActionEvent& event = observer.events[0];
            // The write is no failure: the event is Done and the run Completed, and the flag alone
            // carries the news.
            EXPECT_EQ(event.Outcome, FileOutcome::Done) << event.Problem;
            EXPECT_TRUE(event.KeptFileChangedWhileLinked);
            EXPECT_EQ(report.Outcome, ActionOutcome::Completed);
            EXPECT_TRUE(ReadWholeFile(copy) == written);
            EXPECT_TRUE(ReadWholeFile(kept) == written);
            if (action == DuplicateAction::HardLink) {
                EXPECT_EQ(platform::IdentityOf(copy), platform::IdentityOf(kept));
            }
            // The old file that was set aside must be gone too: no second name may remain beside
            // x.
            EXPECT_EQ(testing::NamesIn(root.Path() / "copy"), std::vector<std::string>{"x"});
        }
    }
}

// The counterpart of the test above. Making a hard link itself alters the kept file's link count
// and status-change time, and that alone must not raise the flag.
TEST(Linking, AnUntouchedKeptFileIsNotToldAsChanged) {
    const TemporaryDirectory root;
    const std::string kept = root.WriteFile("keep/x", Contents);
    const std::string copy = root.WriteFile("copy/x", Contents);
    ActionRequest request;
    request.Action = DuplicateAction::HardLink;
    RecordingObserver observer;
    ActOnGroups(request, {{Contents.size(), {kept, copy}}}, observer);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Done);
    EXPECT_FALSE(observer.events[0].KeptFileChangedWhileLinked);
}
#endif

}  // namespace
}  // namespace dupfinder
