/*
 * Exercises directory scans, file identities, the replacement of a results file, the removal of
 * watched files on signals and standard output against the real Linux file system. MakeChain
 * builds trees longer than PATH_MAX, WalkAndRead reads them back through the platform code,
 * SameFiles compares the two maps and DeepTree removes the tree. Whatever would end or lastingly
 * change the process, such as a fatal signal, another user id or a seccomp filter, happens in a
 * forked child; the parent then judges its wait status and the files left behind. Tests that need
 * a mount or a filter skip themselves where the system refuses it.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix_descriptors.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::platform {
namespace {

using posix::ScopedDescriptor;
using posix::ScopedDirectory;
using testing::RandomBytes;
using testing::NamesIn;
using testing::ReadWholeFile;
using testing::SameBytes;
using testing::TemporaryDirectory;

// O_DIRECTORY makes the open fail on anything that is not a directory, so a wrong name is noticed
// at once.
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;



// ---------------------------------------------------------------- trees deeper than a path reaches
// Made, walked and removed with one descriptor open at a time: std::filesystem
// and the system calls that take whole paths stop at PATH_MAX.

struct ChainFile {
    std::size_t Depth;  // 1: in the first directory of the chain
    std::string Name;
    std::string Contents;
};

// Makes the directories `names`, each in the one before, below `root`, and
// the files at their depths; returns the files' paths below root with their
// contents.
std::map<std::string, std::string> MakeChain(const std::string& root, const std::vector<std::string>& names,
                                             const std::vector<ChainFile>& files) {
    std::map<std::string, std::string> made;
    // Only root is opened by its path; each later call gets a single name relative to the
    // directory above it, so the length of the whole path never reaches the kernel.
    ScopedDescriptor current(::open(root.c_str(), DirectoryFlags));
    std::string relative;
    for (std::size_t depth = 1; depth <= names.size() && current.IsValid(); ++depth) {
        const std::string& name = names[depth - 1];
        // A failure ends the chain without a message. Callers find out by comparing the size of
        // the returned map with the number of files they asked for.
        if (::mkdirat(current.Get(), name.c_str(), 0755) != 0) break;
        current = ScopedDescriptor(::openat(current.Get(), name.c_str(), DirectoryFlags));
        relative += name + "/";
        for (const ChainFile& file : files) {
            if (file.Depth != depth) continue;
            const ScopedDescriptor written(
                ::openat(current.Get(), file.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            // A short write counts as a failure too, and the file is then left out of the map.
            if (!written.IsValid() ||
                ::write(written.Get(), file.Contents.data(), file.Contents.size()) !=
                    static_cast<ssize_t>(file.Contents.size())) {
                return made;
            }
            made[relative + file.Name] = file.Contents;
        }
    }
    return made;
}

// Removes the files of a directory; returns the name of one subdirectory.
std::optional<std::string> RemoveFilesIn(int directory) {
    // Opening "." gives the listing a descriptor of its own, because closing a directory stream
    // also closes the descriptor it was made from, and the caller still needs its one. A failed
    // open passes -1 on, for which fdopendir returns null.
    const ScopedDirectory listing(::fdopendir(::openat(directory, ".", DirectoryFlags)));
    // To the caller this looks like a directory without subdirectories. If something is still in
    // it, removing it fails later, and RemoveTree reports that.
    if (!listing.IsValid()) return std::nullopt;
    std::optional<std::string> subdirectory;
    while (const dirent* entry = ::readdir(listing.Get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // Links are not followed: a link to a directory is unlinked like a file, so the removal
        // cannot leave the tree.
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            // With several subdirectories the last one listed wins. The others stay until
            // RemoveTree comes back to this directory and lists it again.
            subdirectory = name;
        } else {
            ::unlinkat(directory, name.c_str(), 0);
        }
    }
    return subdirectory;
}

// Removes a tree of any depth: down to a directory without subdirectories,
// empty it, up by "..", remove it.
bool RemoveTree(const std::string& root) {
    ScopedDescriptor current(::open(root.c_str(), DirectoryFlags));
    std::vector<std::string> below;  // the names from root down to current
    while (current.IsValid()) {
        // Each directory is listed again after one of its subdirectories is gone. With x and y in
        // root, the loop may go down into y, empty it, remove it from above, find x at the next
        // listing and do the same, and then find none.
        if (const std::optional<std::string> subdirectory = RemoveFilesIn(current.Get())) {
            ScopedDescriptor next(::openat(current.Get(), subdirectory->c_str(), DirectoryFlags));
            if (!next.IsValid()) return false;
            below.push_back(*subdirectory);
            current = std::move(next);
            continue;
        }
        // No names are left, so current is root itself, which has no parent to be removed from
        // here and is left to the rmdir at the end.
        if (below.empty()) break;
        ScopedDescriptor parent(::openat(current.Get(), "..", DirectoryFlags));
        // The directory is removed by its name in the parent while current still has it open,
        // which Linux allows. The parent comes from "..", so no descriptors need to be kept for
        // the way up.
        if (!parent.IsValid() || ::unlinkat(parent.Get(), below.back().c_str(), AT_REMOVEDIR) != 0) return false;
        below.pop_back();
        current = std::move(parent);
    }
    // An invalid current means that root could not be opened. The rmdir also fails if anything is
    // left in root, so true means that the whole tree is gone.
    return current.IsValid() && ::rmdir(root.c_str()) == 0;
}

// A deep tree below a test's directory, removed whatever the test's outcome.
struct DeepTree {
    // Declare it after the TemporaryDirectory it is given, so that it is destroyed first and its
    // directory is still there to be emptied.
    explicit DeepTree(const TemporaryDirectory& directory) : Root(directory.MakeDirectory("deep") + "/") {}
    ~DeepTree() {
        // These are EXPECT checks because googletest's ASSERT macros return from the function and
        // cannot be used in a destructor.
        EXPECT_TRUE(RemoveTree(Root));
        EXPECT_FALSE(std::filesystem::exists(Root));
    }
    // Relative paths are appended to it directly, without a separator.
    const std::string Root;  // ends in '/'
};

// The whole contents of a file read through ReadOnlyFile, or why not.
std::string ReadThroughPlatform(const std::string& path) {
    ReadOnlyFile file(path);
    if (!file.IsOpen()) return "<not open>";
    // The spare byte leaves room for a file that holds more than its reported size, so that the
    // lengths then differ. It also keeps the buffer from being empty for an empty file.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(file.Size()) + 1);
    const std::size_t length = file.Read(buffer.data(), buffer.size());
    if (length != file.Size()) return "<short read>";
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

// Every file below root (paths below root, and contents read whole), found by
// a walk with DirectoryScan. A file whose identity does not agree three ways,
// and a directory whose listing failed, are told among the files.
constexpr std::string_view IdentitiesDiffer = "<identities differ>";
constexpr std::string_view ListingFailed = "<listing failed>";

std::map<std::string, std::string> WalkAndRead(const std::string& root) {
    std::map<std::string, std::string> found;
    // Directories still to be listed, relative to root, with the empty text for root itself. A
    // list in place of recursion keeps the call stack flat on a chain of 10,000 levels.
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        DirectoryScan scan(root + relative, "*");
        while (scan.Next()) {
            const std::string name(scan.Name());
            // The scan reports both names, and following "." would list the same directory for
            // ever.
            if (name == "." || name == "..") continue;
            if (scan.Kind() == EntryKind::Directory) {
                pending.push_back(relative + name + "/");
            } else if (scan.Kind() == EntryKind::File) {
                const std::string path = root + relative + name;
                const std::optional<FileIdentity> listed = scan.Identity();
                // The identity is taken from the listing, from the path and from the opened file.
                // The first test is needed because two empty optionals compare equal, so three
                // failures would otherwise pass as agreement.
                const bool agree = listed && IdentityOf(path) == listed && ReadOnlyFile(path).Identity() == listed;
                found[relative + name] = agree ? ReadThroughPlatform(path) : std::string(IdentitiesDiffer);
            }
        }
        // The key ends in a slash, or is empty for root, so it cannot be mistaken for a file's,
        // and SameFiles reports it as a path that was not made.
        if (scan.Failed()) found[relative] = ListingFailed;
    }
    return found;
}

// Paths below a root with their contents, compared whole; a difference is
// told by the paths' ends and lengths, as the paths are long.
::testing::AssertionResult SameFiles(const std::map<std::string, std::string>& found,
                                     const std::map<std::string, std::string>& expected) {
    if (found == expected) return ::testing::AssertionSuccess();
    const auto shortened = [](const std::string& path) {
        constexpr std::size_t Kept = 40;
        return std::to_string(path.size()) + " bytes ending " +
               (path.size() > Kept ? "..." + path.substr(path.size() - Kept) : path);
    };
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // This loop tells the files that are missing or were read wrongly, and the next one those that
    // nobody made; between them they cover every way in which the maps can differ.
    for (const auto& [path, contents] : expected) {
        const auto match = found.find(path);
        if (match == found.end()) {
            failure << "\nnot found: " << shortened(path);
        } else if (!SameBytes(match->second, contents)) {
            failure << "\nread wrong: " << shortened(path) << ": " << SameBytes(match->second, contents).message();
        }
    }
    for (const auto& [path, contents] : found) {
        if (expected.count(path) == 0) failure << "\nnot made: " << shortened(path);
    }
    return failure;
}

// A name of `length` bytes that tells its level.
std::string LevelName(char kind, std::size_t level, std::size_t length) {
    // Filled up with the kind's letter: LevelName('d', 7, 10) gives d7-ddddddd. The length must
    // leave room for the level and the dash, since resize would cut them off.
    std::string name = std::string(1, kind) + std::to_string(level) + "-";
    name.resize(length, kind);
    return name;
}

// Root is counted in, because PATH_MAX limits the whole path handed to a system call and not the
// part below root.
std::size_t LongestPath(const std::string& root, const std::map<std::string, std::string>& files) {
    std::size_t longest = 0;
    for (const auto& [relative, contents] : files) longest = std::max(longest, root.size() + relative.size());
    return longest;
}

TEST(PosixFileSystemTest, AWalkFindsAndReadsEveryFileOfA30LevelTreeOf200ByteNames) {
    const TemporaryDirectory directory;
    const DeepTree tree(directory);
    // The deepest file lies below 30 directories of 200 bytes and a slash each, so its relative
    // path has 30 * 201 + 200 = 6230 bytes. Each single name stays under the 255 bytes Linux file
    // systems commonly allow.
    constexpr std::size_t Levels = 30;
    constexpr std::size_t NameLength = 200;
    std::vector<std::string> names;
    std::vector<ChainFile> files;
    for (std::size_t level = 1; level <= Levels; ++level) {
        names.push_back(LevelName('d', level, NameLength));
        // Length and seed both change with the level, from 1037 bytes at level 1 to 2110 at level
        // 30, so one file read in place of another shows as a difference.
        files.push_back({level, LevelName('f', level, NameLength),
                         RandomBytes(1000 + level * 37, static_cast<std::uint32_t>(level))});
    }
    const std::map<std::string, std::string> made = MakeChain(tree.Root, names, files);
    ASSERT_EQ(made.size(), Levels);
    // Guards the test itself: with PATH_MAX at 4096 the bound is 5461, so the tree must be well
    // beyond the limit and not just touch it.
    ASSERT_GT(LongestPath(tree.Root, made), 4u * PATH_MAX / 3);
    EXPECT_TRUE(SameFiles(WalkAndRead(tree.Root), made));
}

TEST(PosixFileSystemTest, AWalkFindsAndReadsEveryFileOfA10000DeepChainOfShortNames) {
    const TemporaryDirectory directory;
    const DeepTree tree(directory);
    // Here depth and not name length makes the path long: 10,000 times "d/" is 20,000 bytes. A
    // walk that kept a descriptor or a stack frame for each level would be strained most by this
    // shape.
    constexpr std::size_t Depth = 10'000;
    constexpr std::size_t FileCount = 20;
    const std::vector<std::string> names(Depth, "d");
    std::vector<ChainFile> files;
    for (std::size_t i = 1; i <= FileCount; ++i) {
        // Spreads the files evenly, one each 500 levels: the first at depth 500, the twentieth in
        // the last directory at 10,000.
        files.push_back({i * Depth / FileCount, "f" + std::to_string(i),
                         RandomBytes(100 + i, static_cast<std::uint32_t>(i))});
    }
    const std::map<std::string, std::string> made = MakeChain(tree.Root, names, files);
    ASSERT_EQ(made.size(), FileCount);
    EXPECT_TRUE(SameFiles(WalkAndRead(tree.Root), made));
}

TEST(PosixFileSystemTest, AResultsFileBeyondOnePathsLengthIsReplacedWhole) {
    const TemporaryDirectory directory;
    const DeepTree tree(directory);
    // 25 directories of 201 bytes with their slashes and the 11 bytes of results.txt make 5036
    // bytes below root, past a PATH_MAX of 4096.
    constexpr std::size_t Levels = 25;
    std::vector<std::string> names;
    for (std::size_t level = 1; level <= Levels; ++level) names.push_back(LevelName('d', level, 200));
    const std::map<std::string, std::string> made = MakeChain(tree.Root, names, {{Levels, "results.txt", "old"}});
    ASSERT_EQ(made.size(), 1u);
    const std::string target = tree.Root + made.begin()->first;
    ASSERT_GT(target.size(), static_cast<std::size_t>(PATH_MAX));
    const std::string contents = RandomBytes(20'000, 7);
    {
        // The block destroys the writer before the tree is walked. The walk must then find exactly
        // one file, so a leftover of the replacement would fail the comparison as well as wrong
        // contents.
        ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(file.Write(contents));
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_TRUE(SameFiles(WalkAndRead(tree.Root), {{made.begin()->first, contents}}));
}

// ---------------------------------------------------------------- scans and identities

TEST(PosixFileSystemTest, AScanFailsOnlyWhereTheDirectoryCannotBeListed) {
    const TemporaryDirectory directory;
    directory.WriteFile("listed/a.txt", "a");
    const std::string file = directory.WriteFile("file.txt", "x");
    struct Case {
        std::string Directory;
        bool Failed;
        std::vector<std::string> Names;
    };
    // The last case names a regular file as if it were a directory. It and the missing directory
    // must report a failure, so that neither passes for an empty directory.
    const Case cases[] = {
        {directory.TextOf("listed/"), false, {".", "..", "a.txt"}},
        {directory.TextOf("missing/"), true, {}},
        {file + "/", true, {}},
    };
    for (const Case& c : cases) {
        DirectoryScan scan(c.Directory, "*");
        std::vector<std::string> names;
        while (scan.Next()) names.emplace_back(scan.Name());
        // Directory entries come in no fixed order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.Names) << c.Directory;
        // Failed is asked after Next has returned false, as only then is it known whether the
        // listing ended or broke off.
        EXPECT_EQ(scan.Failed(), c.Failed) << c.Directory;
    }
}

TEST(PosixFileSystemTest, HardLinksShareAnIdentityThatOtherFilesAndLinksDoNotHave) {
    const TemporaryDirectory directory;
    const std::string first = directory.WriteFile("first.txt", "same");
    const std::string other = directory.WriteFile("other.txt", "same");
    const std::string hardLink = directory.TextOf("hard.txt");
    const std::string symbolicLink = directory.TextOf("symbolic.txt");
    ASSERT_EQ(::link(first.c_str(), hardLink.c_str()), 0);
    // The link's text is relative to the directory that holds the link, so no path of the test's
    // directory goes into it.
    ASSERT_EQ(::symlink("first.txt", symbolicLink.c_str()), 0);

    std::map<std::string, std::optional<FileIdentity>> listed;
    DirectoryScan scan(directory.Text(), "*.txt");
    while (scan.Next()) listed[std::string(scan.Name())] = scan.Identity();
    for (const auto& [name, identity] : listed) {
        EXPECT_TRUE(identity) << name;
        EXPECT_EQ(IdentityOf(directory.TextOf(name)), identity) << name;
    }
    EXPECT_EQ(listed["first.txt"], listed["hard.txt"]);
    // Compares with an identity from a real open, which also shows that the two equal entries
    // above were not merely both absent.
    EXPECT_EQ(ReadOnlyFile(hardLink).Identity(), listed["first.txt"]);
    // The two files have equal contents in the same directory, so the identity must come from the
    // file itself and not from its bytes.
    EXPECT_NE(listed["first.txt"], listed["other.txt"]);
    EXPECT_NE(listed["first.txt"], listed["symbolic.txt"]);  // links are not followed
    EXPECT_EQ(IdentityOf(directory.TextOf("missing.txt")), std::nullopt);
    EXPECT_EQ(ReadOnlyFile(directory.TextOf("missing.txt")).Identity(), std::nullopt);
}

// ---------------------------------------------------------------- the results file

// A tmpfs mounted on a directory of the test while it lives.
class ScopedTmpfs {
public:
    // Mounting usually needs root. A refusal is kept as a text, so that the test can skip with the
    // reason instead of failing.
    ScopedTmpfs(const std::string& directory, const char* options)
        : directory_(directory), mounted_(::mount("tmpfs", directory.c_str(), "tmpfs", 0, options) == 0) {
        if (!mounted_) problem_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
    }
    ~ScopedTmpfs() {
        // A detached unmount succeeds even while a file on it is still open, so the mount does not
        // outlive the test.
        if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same directory a second time.
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    // A remount changes the flags and keeps the files, so a test can write its old file first and
    // lock the file system afterwards.
    bool MakeReadOnly() {
        return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string directory_;
    bool mounted_;
    std::string problem_;
};

TEST(PosixFileSystemTest, AWriteThatDoesNotFitAFullFileSystemFailsAndLeavesTheOldFileWhole) {
    const TemporaryDirectory directory;
    const std::string small = directory.MakeDirectory("small");
    const ScopedTmpfs tmpfs(small, "size=64k");
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Problem();
    const std::string old = RandomBytes(8000, 11);
    // Written after the mount, so that the file lies on the small file system and not in the
    // directory hidden beneath it.
    const std::string target = directory.WriteFile("small/results.txt", old);
    ASSERT_EQ(ReadWholeFile(target), old);
    {
        ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        bool written = true;
        const std::string piece = RandomBytes(16 * 1024, 12);
        // Sixteen pieces of 16 KiB are 256 KiB, four times what the file system holds. Write
        // stands before written in the condition, so it is called each time, even after a failure,
        // and a later success cannot hide an earlier failure.
        for (int i = 0; i < 16; ++i) written = file.Write(piece) && written;
        EXPECT_FALSE(written);
        // A writer that lost bytes must refuse to commit, or a cut-off file would take the old
        // one's place.
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(target), old));
    EXPECT_EQ(NamesIn(small), std::vector<std::string>{"results.txt"});
}

TEST(PosixFileSystemTest, AReadOnlyDirectoryIsAProblemBeforeAnyWrite) {
    const TemporaryDirectory directory;
    const std::string locked = directory.MakeDirectory("locked");
    const std::string target = directory.WriteFile("locked/results.txt", "old");
    std::optional<ScopedTmpfs> tmpfs;
    std::string expected;
    if (::geteuid() == 0) {
        // chmod does not stop root: a file system mounted read-only does.
        tmpfs.emplace(locked, "size=64k");
        if (!tmpfs->Mounted()) GTEST_SKIP() << tmpfs->Problem();
        // The mount hides the file written above, so the tmpfs needs one of its own, made before
        // it becomes read-only.
        directory.WriteFile("locked/results.txt", "old");
        if (!tmpfs->MakeReadOnly()) GTEST_SKIP() << "remounting the tmpfs read-only was refused: " << std::strerror(errno);
        // The reason differs by branch: a read-only file system gives EROFS, a directory without
        // write permission EACCES.
        expected = std::strerror(EROFS);
    } else {
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        expected = std::strerror(EACCES);
    }
    ReplacementFile file(target);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Problem(), expected);
    EXPECT_TRUE(file.DirectoryNotWritable());
    // Commit on a writer that never opened must fail quietly and leave the target alone.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(NamesIn(locked), std::vector<std::string>{"results.txt"});

    // A directory that is not there is another problem.
    const ReplacementFile elsewhere(directory.TextOf("missing/results.txt"));
    EXPECT_FALSE(elsewhere.IsOpen());
    EXPECT_FALSE(elsewhere.DirectoryNotWritable());
}


// Runs `child` in a process of its own; returns how that process ended.
template <typename Child>
int RunInChild(Child child) {
    // The child gets a copy of the test's memory. It leaves through _exit, which runs no
    // destructors of the test's objects, so it does not remove the parent's TemporaryDirectory.
    // Failed EXPECT checks in the child would not reach the parent, which is why children answer
    // with exit codes.
    const pid_t process = ::fork();
    if (process == 0) {
        child();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(process, &status, 0);
    // This is the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and their
    // companions; a child that simply returns ends with code 0.
    return status;
}

// A user without search permission on a directory can list it but read
// nothing of its entries: their sizes are denied, not gone. Root is never
// denied, so as root the scan runs as nobody in a child process.
TEST(PosixFileSystemTest, AnEntryOfADirectoryThatCanBeListedButNotEnteredIsDeniedNotVanished) {
    const TemporaryDirectory directory;
    directory.WriteFile("open/a.txt", "a");
    directory.WriteFile("listed only/a.txt", "a");
    constexpr uid_t Nobody = 65534;
    // As root the scan runs as another user, for whom mode 0744 means reading without searching.
    // Otherwise it runs as the owner, and 0600 takes the search permission from the owner.
    const bool asNobody = ::geteuid() == 0;
    // Nobody may enter the test's directory and "open", and only read "listed only".
    ::chmod(directory.Path().c_str(), 0755);
    ::chmod(directory.TextOf("open").c_str(), 0755);
    ::chmod(directory.TextOf("listed only").c_str(), asNobody ? 0744 : 0600);
    // 10: the size read; 11: denied; others: the scan went wrong.
    const auto scan = [&](const std::string& place) {
        DirectoryScan files(directory.TextOf(place + "/"), "a.txt");
        if (!files.Next()) return 1;
        if (files.Kind() != EntryKind::File) return 2;
        const bool sized = files.Size().has_value();
        // Exactly one of the two must hold. A size together with a denial, or neither of them,
        // would mean that the entry is taken for a vanished one or told wrongly.
        if (sized == files.EntryAccessDenied()) return 3;
        return sized ? 10 : 11;
    };
    const auto scanned = [&](const std::string& place) {
        if (!asNobody) return scan(place);
        // The group is given up before the user, since a process that is no longer root may not
        // change its group. Doing this in a child leaves the test's own process as root.
        const int status = RunInChild([&] {
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(4);
            ::_exit(scan(place));
        });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(scanned("open"), 10);
    EXPECT_EQ(scanned("listed only"), 11);
    ::chmod(directory.TextOf("listed only").c_str(), 0700);
}

// A child that ends by a signal leaves no core file behind.
void WithoutCoreFiles() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// Signals that end a process: those a shell, a pipe, a timer or abort()
// send, and SIGKILL, which no process can catch.
const std::vector<int> EndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGABRT, SIGKILL};

TEST(PosixFileSystemTest, EverySignalThatEndsAWriterLeavesTheOldFileWholeAndNoNewFile) {
    for (const int signalNumber : EndingSignals) {
        const TemporaryDirectory directory;
        const std::string old = RandomBytes(10'000, 13);
        const std::string target = directory.WriteFile("results.txt", old);
        // The signal arrives after 5000 bytes are written and before Commit. Exit code 1 means
        // that the writer could not start, and 2 that the signal did not end the process.
        const int status = RunInChild([&] {
            WithoutCoreFiles();
            ReplacementFile file(target);
            if (!file.IsOpen() || !file.Write(RandomBytes(5000, 14))) ::_exit(1);
            if (signalNumber == SIGABRT) std::abort();
            ::raise(signalNumber);
            ::_exit(2);
        });
        // The death must be by the same signal. A handler that tidied up and then called exit
        // would hide from a shell or a parent why the process ended.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << strsignal(signalNumber);
        EXPECT_TRUE(SameBytes(ReadWholeFile(target), old)) << strsignal(signalNumber);
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"}) << strsignal(signalNumber);
    }
}

TEST(PosixFileSystemTest, WhileTheResultsAreWrittenTheirDirectoryHoldsNoNewName) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    EXPECT_TRUE(file.Write(RandomBytes(70'000, 15)));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
    // An empty path says that the new file has no name yet, which is why even SIGKILL leaves
    // nothing behind in the test above.
    EXPECT_EQ(file.NewFilePath(), "");
    EXPECT_EQ(file.Identities().size(), 2u);
    ASSERT_TRUE(file.Commit());
    // RandomBytes gives the same bytes for the same length and seed, so the expected contents can
    // be made again instead of being kept.
    EXPECT_TRUE(SameBytes(ReadWholeFile(target), RandomBytes(70'000, 15)));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

// Makes every open of a nameless file (O_TMPFILE) in this process fail as on
// a file system that has none; false when the system refuses the filter.
bool RefuseNamelessFiles() {
    // The flags are the third argument of openat. Each argument takes 8 bytes and a filter loads 4
    // at a time, so with args at offset 16 this is 32, where a little-endian machine keeps the low
    // half.
    constexpr unsigned FlagsArgument = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    // The filter loads the system call's number and jumps three instructions ahead, to the
    // allowing return, unless it is openat. It then loads the flags and either falls through to
    // the error or skips it. O_DIRECTORY is masked out because O_TMPFILE contains that bit, and
    // ordinary opens of directories would otherwise be refused too.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FlagsArgument),  // the low half of the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without the first call an unprivileged process may not install a filter. A filter cannot be
    // taken off again, so call this only in a child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Where nameless files cannot be made, the new file has a hidden name of
// its own: a signal the writer can catch removes it.
TEST(PosixFileSystemTest, WithoutNamelessFilesEveryCatchableSignalThatEndsAWriterRemovesItsNewFile) {
    for (const int signalNumber : EndingSignals) {
        if (signalNumber == SIGKILL) continue;  // nothing runs after it
        const TemporaryDirectory directory;
        const std::string old = RandomBytes(10'000, 16);
        const std::string target = directory.WriteFile("results.txt", old);
        const int status = RunInChild([&] {
            WithoutCoreFiles();
            // Code 3 is kept for a refused filter, which the parent turns into a skip.
            if (!RefuseNamelessFiles()) ::_exit(3);
            ReplacementFile file(target);
            // An empty NewFilePath here would mean that a nameless file was made after all, and
            // that the test does not reach the case it is for.
            if (!file.IsOpen() || file.NewFilePath().empty() || !file.Write(RandomBytes(5000, 17))) ::_exit(1);
            if (signalNumber == SIGABRT) std::abort();
            ::raise(signalNumber);
            ::_exit(2);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system refused a seccomp filter";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
            << strsignal(signalNumber) << " " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_TRUE(SameBytes(ReadWholeFile(target), old)) << strsignal(signalNumber);
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"}) << strsignal(signalNumber);
    }
}

TEST(PosixFileSystemTest, WithoutNamelessFilesTheResultsStillReplaceTheirTargetWhole) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    const int status = RunInChild([&] {
        if (!RefuseNamelessFiles()) ::_exit(3);
        ReplacementFile file(target);
        if (!file.IsOpen() || file.NewFilePath().empty()) ::_exit(1);
        // Returning from here ends the child with code 0, after the writer has been destroyed.
        if (!file.Write("new") || !file.Commit()) ::_exit(2);
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system refused a seccomp filter";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(target), "new");
    // The hidden name has become the target's name, so it must not be left beside it.
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(PosixFileSystemTest, AWatchedFileIsRemovedByEverySignalThatCanBeCaughtAndEndsTheProcess) {
    // By default each of these ends the process. SIGRTMIN and SIGRTMAX stand for the two ends of
    // the real-time range.
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGABRT, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMAX};
    for (const int signalNumber : signals) {
        const TemporaryDirectory directory;
        const std::string watched = directory.WriteFile("scratch", "partial");
        const int status = RunInChild([&] {
            WithoutCoreFiles();
            RemoveFileIfInterrupted(watched);
            ::raise(signalNumber);
            ::_exit(2);
        });
        // Removing the file must not swallow the signal: the process still has to die of it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
        EXPECT_TRUE(NamesIn(directory.Path()).empty()) << signalNumber;
    }
}

// Raised only in a child, which starts with its own copy at 0, so a count of 1 means that the
// handler ran exactly once. An atomic is used because a signal handler may interrupt anything.
std::atomic<int> signalsHandled{0};
extern "C" void CountSignal(int) { signalsHandled.fetch_add(1); }

TEST(PosixFileSystemTest, ASignalTheProcessIgnoresOrHandlesItselfIsLeftToIt) {
    for (const bool ignored : {true, false}) {
        const TemporaryDirectory directory;
        const std::string watched = directory.WriteFile("scratch", "partial");
        const int status = RunInChild([&] {
            ::signal(SIGTERM, ignored ? SIG_IGN : CountSignal);
            // The disposition is set before the watch starts, so the watch finds SIGTERM already
            // ignored or handled and has to leave it that way. The process then lives on, and the
            // file stays.
            RemoveFileIfInterrupted(watched);
            ::raise(SIGTERM);
            ::_exit(ignored || signalsHandled.load() == 1 ? 0 : 1);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ignored;
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"scratch"}) << ignored;
    }
}

TEST(PosixFileSystemTest, AWatchOfTheCallersOwnOutlivesAWriterThatCommitted) {
    const TemporaryDirectory directory;
    const std::string scratch = directory.WriteFile("scratch", "");
    const std::string target = directory.TextOf("results.txt");
    const int status = RunInChild([&] {
        // The caller's watch exists before the writer and is still needed after it. If Commit
        // ended all watches along with the writer's own, the scratch file would survive the
        // signal.
        RemoveFileIfInterrupted(scratch);
        ReplacementFile file(target);
        if (!file.Write("results") || !file.Commit()) ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(2);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The scratch file is gone and the committed results remain, so the signal removes only what
    // is still being watched.
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
    EXPECT_EQ(ReadWholeFile(target), "results");
}

// Returns the permission bits with set-id and sticky bits, following links. A failed stat gives 0,
// which no test here expects, so it shows as a wrong mode.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(PosixFileSystemTest, AReplacedFileKeepsItsModeAndANewOneGetsTheUmasks) {
    const TemporaryDirectory directory;
    struct Case {
        std::string Name;
        std::optional<mode_t> OldMode;
        mode_t Umask;
        mode_t Expected;
    };
    // A new file gets 0666 without the umask's bits: 022 leaves 0644 and 027 leaves 0640. For old
    // files the umask must not matter: under 077 a new file would get 0600, but the old 0444 is
    // kept. That case also shows that a target without write permission can be replaced.
    const Case cases[] = {
        {"kept.txt", 0640, 022, 0640},
        {"kept-read-only.txt", 0444, 077, 0444},
        {"new-022.txt", std::nullopt, 022, 0644},
        {"new-027.txt", std::nullopt, 027, 0640},
    };
    for (const Case& c : cases) {
        const std::string target = directory.TextOf(c.Name);
        if (c.OldMode) {
            directory.WriteFile(c.Name, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.OldMode), 0);
        }
        // The umask belongs to the whole process. It is set after the old file is made and put
        // back before the results are checked, with no ASSERT between that could return early and
        // leave it changed.
        const mode_t previousUmask = ::umask(c.Umask);
        {
            ReplacementFile file(target);
            EXPECT_TRUE(file.Write("new")) << c.Name;
            EXPECT_TRUE(file.Commit()) << c.Name;
        }
        ::umask(previousUmask);
        EXPECT_EQ(ModeOf(target), c.Expected) << c.Name;
        EXPECT_EQ(ReadWholeFile(target), "new") << c.Name;
    }
}

TEST(PosixFileSystemTest, AFifoTargetIsWrittenInPlaceToItsReader) {
    const TemporaryDirectory directory;
    const std::string target = directory.TextOf("results.fifo");
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    // Opened before the writer, so neither waits for the other to open.
    ScopedDescriptor reading(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reading.IsValid());
    std::string received;
    // Reading needs a thread of its own, because a writer to a full pipe waits until someone
    // drains it, and the test would otherwise wait for itself.
    std::thread reader([&] {
        char buffer[4096];
        pollfd ready{reading.Get(), POLLIN, 0};
        constexpr int GiveUpMilliseconds = 60'000;  // a failure, not a hang, should no writer come
        while (::poll(&ready, 1, GiveUpMilliseconds) > 0) {
            const ssize_t got = ::read(reading.Get(), buffer, sizeof buffer);
            // Nothing was there to read after all, so it waits again; the descriptor was opened
            // non-blocking.
            if (got < 0 && errno == EAGAIN) continue;
            // Zero bytes mean that the last writer has closed the pipe, which is the normal end.
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const std::string contents = RandomBytes(300'000, 15);  // more than the pipe holds at once
    bool committed = false;
    {
        ReplacementFile file(target);
        // Not an ASSERT, which would return while the thread is still joinable and so end the
        // whole program.
        EXPECT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(file.Write(contents));
        committed = file.Commit();
    }
    // The join comes after the block, since the reader stops only once the writer's end of the
    // pipe is closed.
    reader.join();
    EXPECT_TRUE(committed);
    EXPECT_TRUE(SameBytes(received, contents));
    struct stat status {};
    // lstat looks at the name itself: it must still be the pipe and not a regular file put in its
    // place.
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.fifo"});
}

TEST(PosixFileSystemTest, ALinkedTargetStaysALinkToTheReplacedFile) {
    struct Case {
        std::string LinkText;  // from the test's directory
        std::string Replaced;  // below the test's directory
        std::string RelayLink = {};  // a link the first one leads to, with its text
        std::string RelayText = {};
    };
    // In the last case results.txt leads to sub/relay, whose text other/real.txt counts from sub
    // and not from the test's directory, so the file to replace is sub/other/real.txt.
    const Case cases[] = {
        {"real.txt", "real.txt"},
        {"sub/real.txt", "sub/real.txt"},
        {"sub/relay", "sub/other/real.txt", "sub/relay", "other/real.txt"},
    };
    for (const Case& c : cases) {
        const TemporaryDirectory directory;
        directory.WriteFile(c.Replaced, "old");
        // An unusual mode, so that one kept from the old file cannot be confused with one a new
        // file would get.
        ASSERT_EQ(::chmod(directory.TextOf(c.Replaced).c_str(), 0604), 0);
        if (!c.RelayLink.empty()) {
            ASSERT_EQ(::symlink(c.RelayText.c_str(), directory.TextOf(c.RelayLink).c_str()), 0);
        }
        const std::string target = directory.TextOf("results.txt");
        ASSERT_EQ(::symlink(c.LinkText.c_str(), target.c_str()), 0);
        {
            ReplacementFile file(target);
            ASSERT_TRUE(file.IsOpen()) << file.Problem();
            EXPECT_TRUE(file.Write("new")) << c.LinkText;
            EXPECT_TRUE(file.Commit()) << c.LinkText;
        }
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_symlink(target)) << c.LinkText;
        // The text must be as it was, still relative, and not rewritten to the resolved path.
        EXPECT_EQ(std::filesystem::read_symlink(target, error).string(), c.LinkText);
        EXPECT_EQ(ReadWholeFile(directory.TextOf(c.Replaced)), "new") << c.LinkText;
        EXPECT_EQ(ModeOf(directory.TextOf(c.Replaced)), 0604u) << c.LinkText;
        const std::filesystem::path replacedDirectory = std::filesystem::path(directory.TextOf(c.Replaced)).parent_path();
        // In the test's own directory the link and the real file make two names; in a subdirectory
        // the real file stands alone. A higher count would be a leftover of the replacement.
        EXPECT_EQ(NamesIn(replacedDirectory).size(), replacedDirectory == directory.Path() ? 2u : 1u) << c.LinkText;
    }
}

// Runs `child` with standard output sent to `path`.
template <typename Child>
int RunWithStandardOutputIn(const std::string& path, Child child) {
    return RunInChild([&] {
        const ScopedDescriptor output(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // Only the child's descriptor 1 is redirected, so the test's own output is untouched. Code
        // 10 keeps a failure here apart from the codes the callers use.
        if (!output.IsValid() || ::dup2(output.Get(), STDOUT_FILENO) != STDOUT_FILENO) ::_exit(10);
        child();
    });
}

TEST(PosixFileSystemTest, DevStdoutIsWrittenThroughToTheRegularFileThatIsStandardOutput) {
    const TemporaryDirectory directory;
    const std::string output = directory.WriteFile("output.txt", "");
    // Remembered because the contents alone could not tell writing into the file from putting a
    // new one in its place. After a replacement the descriptor held as standard output would still
    // lead to the old file.
    const std::optional<FileIdentity> before = IdentityOf(output);
    const int status = RunWithStandardOutputIn(output, [] {
        ReplacementFile file("/dev/stdout");
        if (!file.IsOpen() || !file.Write("results\n") || !file.Commit()) ::_exit(1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadWholeFile(output), "results\n");
    EXPECT_EQ(IdentityOf(output), before);
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"output.txt"});
}

TEST(PosixFileSystemTest, StandardOutputKeepsTheOrderOfBufferedAndDirectBytes) {
    const TemporaryDirectory directory;
    const std::string output = directory.TextOf("output.txt");
    const std::string direct = RandomBytes(1 << 20, 16);
    const int status = RunWithStandardOutputIn(output, [&] {
        // Standard output is a regular file here, so stdio holds this text in its buffer.
        // WriteStandardOutput has to send it out before its own bytes, or it would be lost or come
        // after them.
        std::fputs("buffered ", stdout);
        // _exit flushes nothing: only what WriteStandardOutput wrote arrives.
        ::_exit(WriteStandardOutput(direct) ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), "buffered " + direct));
}

}  // namespace
}  // namespace dupfinder::platform
