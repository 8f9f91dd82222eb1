// Root runs an action on a tree T while an unprivileged user who owns T keeps
// exchanging T/sub with a symbolic link to a directory outside T that holds
// files of the same bytes: whatever the moment of each exchange, the outside
// directory is never changed, for every action.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

extern char** environ;

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::TreeListing;

constexpr int Files = 20;
constexpr int Runs = 200;

std::string NameOf(int file) { return "f" + std::to_string(file); }
std::string BytesOf(int file) { return "the bytes of file number " + std::to_string(file) + "\n"; }

// Names, bytes and inode numbers: a file replaced by another of the same
// bytes is a change too.
std::string ListingWithInodes(const fs::path& directory) {
    std::string listing = TreeListing(directory);
    for (const std::string& name : testing::NamesIn(directory)) {
        struct stat status {};
        ::lstat((directory / name).c_str(), &status);
        listing += name + " " + std::to_string(status.st_ino) + "\n";
    }
    return listing;
}

// A child process of that user exchanging T/sub and T/link until it is killed.
pid_t StartSwapping(const fs::path& tree, uid_t user, gid_t group) {
    const int directory = ::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
        for (;;) ::renameat2(directory, "sub", directory, "link", RENAME_EXCHANGE);
    }
    ::close(directory);
    return child;
}

void StopSwapping(pid_t child, const fs::path& tree) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The tree as it was made: T/sub the directory.
    if (fs::is_symlink(tree / "sub")) ::renameat2(AT_FDCWD, (tree / "sub").c_str(), AT_FDCWD, (tree / "link").c_str(), RENAME_EXCHANGE);
}

int RunQuietly(const fs::path& directory, const std::vector<std::string>& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> arguments = {DUPFIND_PROGRAM};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int status = -1;
    if (posix_spawn(&child, DUPFIND_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) ::waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

struct RacedAction {
    const char* Name;
    std::vector<std::string> Options;
};

TEST(DirectorySwapRace, NeverChangesTheOutsideDirectoryWhateverTheAction) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the swapping user is another one";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' here";
    const std::vector<RacedAction> actions = {
        {"remove", {"--remove"}},
        {"link", {"--link"}},
        {"symlink", {"--symlink"}},
        {"move-to", {"--move-to", "moved"}},
    };
    for (const RacedAction& action : actions) {
        SCOPED_TRACE(action.Name);
        int changed = 0;
        for (int run = 0; run < Runs; ++run) {
            const TemporaryDirectory root;
            const fs::path tree = root.Path() / "T";
            for (int file = 0; file < Files; ++file) {
                root.WriteFile("outside/" + NameOf(file), BytesOf(file));
                root.WriteFile("T/k/" + NameOf(file), BytesOf(file));
                root.WriteFile("T/sub/" + NameOf(file), BytesOf(file));
            }
            fs::create_directory_symlink(root.Path() / "outside", tree / "link");
            // Everything in T is the user's; only the outside is root's.
            for (const auto& entry : fs::recursive_directory_iterator(tree)) {
                ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
            }
            ::lchown(tree.c_str(), nobody->pw_uid, nobody->pw_gid);
            fs::permissions(root.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            const std::string before = ListingWithInodes(root.Path() / "outside");

            const pid_t swapper = StartSwapping(tree, nobody->pw_uid, nobody->pw_gid);
            ASSERT_GT(swapper, 0);
            std::vector<std::string> arguments = {"--match", "content", "-q", "--keep", "shortest-path"};
            arguments.insert(arguments.end(), action.Options.begin(), action.Options.end());
            arguments.push_back("T");
            RunQuietly(root.Path(), arguments);
            StopSwapping(swapper, tree);

            if (ListingWithInodes(root.Path() / "outside") != before) ++changed;
        }
        std::cout << action.Name << ": the outside directory changed in " << changed << " of " << Runs << " runs\n";
        EXPECT_EQ(changed, 0);
    }
}

}  // namespace
}  // namespace dupfinder
