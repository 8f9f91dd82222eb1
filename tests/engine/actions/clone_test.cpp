// Clones on a real Btrfs file system: an image on a loop device, made and
// mounted for the test (root only; skipped with a message otherwise).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/actions/actions.h"
#include "tests/support/recording_action_observer.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using RecordingObserver = testing::RecordingActionObserver;
using testing::RandomBytes;
using testing::TemporaryDirectory;
using testing::TreeListing;

// Makes a private Btrfs file system by shell commands, clones duplicates on it and measures the
// effect with the btrfs tool itself. BtrfsImage does the setup in its constructor and undoes it in
// its destructor; a test must look at Problem() before it uses any path. SpaceFigures reads the
// tool's figures through Output, once before and once after the action. These figures show the
// shared blocks, which a listing of names and bytes cannot, while StatusOf shows that the copies
// are still the same files.
std::string Output(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

// A Btrfs image mounted below a temporary directory while it lives.
class BtrfsImage {
public:
    // A step that fails leaves its reason in problem_ and returns, instead of throwing, so the
    // test can skip with that text. An empty reason means the mount is ready.
    BtrfsImage() {
        if (::geteuid() != 0) {
            problem_ = "not root: a file system cannot be mounted";
            return;
        }
        const std::string image = (root_.Path() / "image").string();
        mountPoint_ = (root_.Path() / "mounted").string();
        fs::create_directory(mountPoint_);
        if (std::system(("truncate -s 160M " + image + " && mkfs.btrfs -q -f " + image + " >/dev/null 2>&1").c_str()) !=
            0) {
            problem_ = "mkfs.btrfs failed or is missing (btrfs-progs)";
            return;
        }
        if (std::system(("mount -o loop " + image + " " + mountPoint_ + " 2>/dev/null").c_str()) != 0) {
            problem_ = "the image could not be mounted on a loop device";
            return;
        }
        // Set only after the mount succeeded, so the destructor does not try to unmount a
        // directory that never was a mount point.
        mounted_ = true;
    }
    ~BtrfsImage() {
        // Runs before the members are destroyed, so the file system is unmounted by the time root_
        // deletes the directory that holds the image and the mount point.
        if (mounted_) std::system(("umount " + mountPoint_).c_str());
    }
    // A copy would unmount the same mount point a second time.
    BtrfsImage(const BtrfsImage&) = delete;
    BtrfsImage& operator=(const BtrfsImage&) = delete;

    const std::string& Problem() const { return problem_; }
    std::string PathOf(const std::string& relative) const { return mountPoint_ + "/" + relative; }
    std::string WriteFile(const std::string& relative, const std::string& bytes) const {
        const std::string path = PathOf(relative);
        fs::create_directories(fs::path(path).parent_path());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }
    // "btrfs filesystem du" of the whole mount: total, exclusive and shared bytes.
    std::vector<std::uint64_t> SpaceFigures() const {
        // Blocks still waiting in memory are not yet placed on disk; without this the figures
        // could lag behind the files just written.
        std::system(("btrfs filesystem sync " + mountPoint_ + " >/dev/null").c_str());
        std::istringstream lines(Output("btrfs filesystem du -s --raw " + mountPoint_));
        std::string header;
        // The first line holds column titles, which would stop the reading of numbers. If the
        // command gives nothing, the three figures stay 0 and the comparison in the test fails.
        std::getline(lines, header);
        std::uint64_t total = 0, exclusive = 0, shared = 0;
        lines >> total >> exclusive >> shared;
        return {total, exclusive, shared};
    }

private:
    TemporaryDirectory root_;
    std::string mountPoint_;
    std::string problem_;
    bool mounted_ = false;
};

struct StatusOf {
    // lstat describes the entry at the path itself, so a copy replaced by a symbolic link would
    // not be mistaken for its target.
    explicit StatusOf(const std::string& path) { ::lstat(path.c_str(), &status); }
    struct stat status {};
};

TEST(Clone, SharesEveryCopysBlocksWithTheKeptFileAndTheCopiesKeepTheirInodesAndTimes) {
    const BtrfsImage image;
    if (!image.Problem().empty()) GTEST_SKIP() << "Btrfs clone test skipped: " << image.Problem();
    constexpr std::size_t Size = 1u << 20;
    const std::string bytes = RandomBytes(Size, 17);
    const std::string kept = image.WriteFile("one/x", bytes);
    const std::vector<std::string> copies = {image.WriteFile("two/x", bytes), image.WriteFile("three/deeper/x", bytes)};
    std::string almost = bytes;
    // Flips the lowest bit of the last byte: the size and the first 1,048,575 bytes stay equal, so
    // only a comparison that reaches the very end finds the difference.
    almost.back() = static_cast<char>(almost.back() ^ 1);
    const std::string differing = image.WriteFile("two/y", almost);
    const std::string differingKept = image.WriteFile("one/y", bytes);
    for (const std::string& path : copies) ::chmod(path.c_str(), 0640);
    ::sync();
    // Five files of 1 MiB were written separately, so before the action each has its own blocks
    // and none are shared, even though four of them have the same bytes.
    EXPECT_EQ(image.SpaceFigures(), (std::vector<std::uint64_t>{5 * Size, 5 * Size, 0}));
    std::vector<StatusOf> before;
    for (const std::string& path : copies) before.emplace_back(path);
    const std::string listingBefore = TreeListing(image.PathOf(""));

    ActionRequest request;
    request.Action = DuplicateAction::Clone;
    request.StartDirectories = {image.PathOf("one/"), image.PathOf("two/"), image.PathOf("three/")};
    RecordingObserver observer;
    const ActionReport report =
        ActOnGroups(request, {{Size, {copies[0], kept, copies[1]}}, {Size, {differing, differingKept}}}, observer);

    ASSERT_EQ(observer.events.size(), 3u);
    EXPECT_EQ(observer.events[0].Outcome, FileOutcome::Done) << observer.events[0].Problem;
    EXPECT_EQ(observer.events[1].Outcome, FileOutcome::Done) << observer.events[1].Problem;
    // The file system's comparison found the last byte.
    EXPECT_EQ(observer.events[2].Outcome, FileOutcome::Refused);
    EXPECT_EQ(observer.events[2].Reason, Refusal::ContentsDiffer);
    EXPECT_EQ(report.Figures.Done, 2u);
    EXPECT_EQ(report.Figures.BytesReclaimed, 2 * Size);
    // Three files share one set of blocks; the two y files are their own.
    EXPECT_EQ(image.SpaceFigures(), (std::vector<std::uint64_t>{5 * Size, 2 * Size, Size}));
    // Sharing blocks changes neither names nor bytes, so the listing must be the same as before.
    EXPECT_EQ(TreeListing(image.PathOf("")), listingBefore);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const StatusOf after(copies[i]);
        // The same inode and a link count of 1 tell a clone from the other ways of saving space:
        // the copy was neither replaced by a new file nor made a hard link. The times are compared
        // down to the nanosecond, so a time restored only to the second would fail.
        EXPECT_EQ(after.status.st_ino, before[i].status.st_ino);
        EXPECT_EQ(after.status.st_mode, before[i].status.st_mode);
        EXPECT_EQ(after.status.st_nlink, 1u);
        EXPECT_EQ(after.status.st_mtim.tv_sec, before[i].status.st_mtim.tv_sec);
        EXPECT_EQ(after.status.st_mtim.tv_nsec, before[i].status.st_mtim.tv_nsec);
    }
}

}  // namespace
}  // namespace dupfinder
