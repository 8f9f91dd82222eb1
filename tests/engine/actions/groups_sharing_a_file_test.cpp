// Groups that share a file, as a hand-edited report can hold them: acted on
// with every core, each pair keeps a file, and the log is that of one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "platform/file_actions.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;

constexpr std::size_t Pairs = 400;

// Each file's handling, a line each, in the order told, its paths relative to the tree.
class Recorder final : public ActionObserver {
public:
    explicit Recorder(const TemporaryDirectory& root) : root_(root) {}
    void FileHandled(const FileActionEvent& event) override {
        log += testing::RelativePath(event.Copy, root_) + " | " + testing::RelativePath(event.Kept, root_) + " | " +
               std::to_string(static_cast<int>(event.Outcome)) + " " + std::to_string(static_cast<int>(event.Reason)) +
               "\n";
    }
    std::string log;

private:
    const TemporaryDirectory& root_;
};

// Every pair x, y twice: as [x, y] and as [y, x].
std::vector<FoundGroup> PairsTwice(const TemporaryDirectory& root) {
    std::vector<FoundGroup> groups;
    for (std::size_t i = 0; i < Pairs; ++i) {
        const std::string bytes = "pair " + std::to_string(i);
        const std::string x = root.WriteFile("x/" + std::to_string(i), bytes);
        const std::string y = root.WriteFile("y/" + std::to_string(i), bytes);
        groups.push_back({bytes.size(), {x, y}});
        groups.push_back({bytes.size(), {y, x}});
    }
    return groups;
}

std::size_t PairsWithAFileLeft(const TemporaryDirectory& root) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < Pairs; ++i) {
        const std::string bytes = "pair " + std::to_string(i);
        bool kept = false;
        for (const char* side : {"x/", "y/"}) {
            const std::string path = root.TextOf(side + std::to_string(i));
            const std::optional<platform::EntryState> state = platform::StateOfEntry(path);
            kept = kept || (state && state->Type == platform::EntryType::RegularFile && ReadWholeFile(path) == bytes);
        }
        left += kept ? 1 : 0;
    }
    return left;
}

TEST(GroupsSharingAFile, AreActedOnOneAfterAnotherSoThatEveryPairKeepsAFileWithAnyThreadCount) {
    std::vector<DuplicateAction> actions = {DuplicateAction::Remove, DuplicateAction::HardLink};
    if (platform::SystemHasSymbolicLinks()) actions.push_back(DuplicateAction::SymbolicLink);
    for (const DuplicateAction action : actions) {
        SCOPED_TRACE(static_cast<int>(action));
        std::string logOfOneThread;
        for (const unsigned threads : {1U, 0U}) {
            SCOPED_TRACE(threads);
            const TemporaryDirectory root;
            const std::vector<FoundGroup> groups = PairsTwice(root);
            ActionRequest request;
            request.Action = action;
            request.Threads = threads;
            Recorder recorder(root);
            const ActionReport report = ActOnGroups(request, groups, recorder);
            EXPECT_EQ(PairsWithAFileLeft(root), Pairs);
            // Each pair is acted on once; its second group finds it done.
            EXPECT_EQ(report.Figures.Done, Pairs);
            if (threads == 1) logOfOneThread = recorder.log;
            else EXPECT_EQ(recorder.log, logOfOneThread);
        }
    }
}

}  // namespace
}  // namespace dupfinder
