// How dupfind walks, as a user runs it: one file reached through two paths,
// DIRs below directories that cannot be listed, its own results file
// reached through a link, hidden directories, other file systems, several
// filters and excludes by path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::GroupsBelow;
using testing::GroupsText;
using testing::ProgramRun;
using testing::Joined;
using testing::LastLine;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::ScopedMount;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

using testing::Eol;

// The results of a search of the DIRs on standard output, with one thread
// and (unless told not to) with several, which must agree.
ProgramRun Search(const Arguments& options, const Arguments& directories, bool alsoWithThreads = true) {
    ProgramRun runs[2];
    for (int k = 0; k < (alsoWithThreads ? 2 : 1); ++k) {
        Arguments arguments = options;
        // "-o -" sends the results to standard output, where GroupsBelow can read them apart from
        // the summary and the warnings on standard error.
        arguments.insert(arguments.end(), {"-q", k == 0 ? "-j1" : "-j4", "-o", "-"});
        arguments.insert(arguments.end(), directories.begin(), directories.end());
        runs[k] = RunDupfind({.Arguments = arguments});
    }
    if (alsoWithThreads) {
        // Compared byte for byte, so neither the order of groups nor that of paths may depend on
        // the number of threads. The check is not fatal: the one-thread run is returned all the
        // same.
        EXPECT_EQ(runs[1].StandardOutput, runs[0].StandardOutput) << "with four threads";
    }
    return runs[0];
}

// ---------------------------------------------------------------- one file, two paths

struct OneFileCase {
    std::string Name;
    Arguments Options;
    Arguments Directories;  // below the root
    std::string Groups;     // as GroupsBelow gives them (or the DIR they lie in)
};

// data/ holds a pair of copies and a file that has no copy; view/ is a
// place to show data/ again.
class OneFileThroughTwoPathsTest : public ::testing::Test {
protected:
    // thesis.txt exists once and differs from the 4-byte pair in name and size, so it can show up
    // in a group only if the search takes one file for two. view/ stays empty, to serve as a mount
    // point.
    OneFileThroughTwoPathsTest() {
        root.WriteFile("data/thesis.txt", "the only copy");
        root.WriteFile("data/a.txt", "same");
        root.WriteFile("data/b/a.txt", "same");
        root.MakeDirectory("view");
    }
    // Keeps the order of the case's DIRs, because the mount test depends on which of them is
    // walked first.
    ProgramRun SearchBelowRoot(const OneFileCase& test, bool alsoWithThreads = true) const {
        Arguments directories;
        for (const std::string& directory : test.Directories) directories.push_back(root.TextOf(directory));
        return Search(test.Options, directories, alsoWithThreads);
    }
    TemporaryDirectory root;
};

TEST_F(OneFileThroughTwoPathsTest, ADirectoryOrFileMountedAtASecondPlaceIsSearchedOnceAndIsNoDuplicateOfItself) {
    ScopedMount view = ScopedMount::Bind(root.TextOf("data"), root.TextOf("view"));
    if (!view.Mounted()) GTEST_SKIP() << view.Problem();
    // Inside the tree: data/inner shows data/b, and data/sub/thesis.txt is
    // data/thesis.txt mounted over a file of its own.
    root.MakeDirectory("data/inner");
    root.WriteFile("data/sub/thesis.txt", "");
    const ScopedMount inner = ScopedMount::Bind(root.TextOf("data/b"), root.TextOf("data/inner"));
    const ScopedMount file = ScopedMount::Bind(root.TextOf("data/thesis.txt"), root.TextOf("data/sub/thesis.txt"));
    ASSERT_TRUE(inner.Mounted() && file.Mounted()) << inner.Problem() << file.Problem();
    const std::vector<OneFileCase> cases = {
        {"by name, verified", {"--verify"}, {"data", "view"}, "data"},
        {"by name, the mount given first", {}, {"view", "data"}, "view"},
        {"by contents", {"--match", "content"}, {"data", "view"}, "data"},
        {"by contents, hard links as duplicates", {"--match", "content", "-H"}, {"data", "view"}, "data"},
        {"by contents, hard links as duplicates, the mount given first", {"--match", "content", "-H"},
         {"view", "data"}, "view"},
    };
    for (const OneFileCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const ProgramRun run = SearchBelowRoot(test);
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        // One group, the pair of copies, at the place the walk reached first
        // (data/b or data/inner, whichever the system lists first).
        const std::string& top = test.Groups;
        const std::string groups = GroupsText(GroupsBelow(run.StandardOutput, root));
        EXPECT_TRUE(groups == GroupsText({{top + "/a.txt", top + "/b/a.txt"}}) ||
                    groups == GroupsText({{top + "/a.txt", top + "/inner/a.txt"}}))
            << groups;
    }
}

TEST_F(OneFileThroughTwoPathsTest, HardLinksAreDuplicatesOnlyByContentsAndWhenAskedFor) {
    root.MakeDirectory("data/sub");
    std::error_code error;
    fs::create_hard_link(root.Path() / "data" / "thesis.txt", root.Path() / "data" / "sub" / "thesis.txt", error);
    if (error) GTEST_SKIP() << "this file system makes no hard link: " << error.message();
    const std::string copies = GroupsText({{"data/a.txt", "data/b/a.txt"}});
    const std::vector<OneFileCase> cases = {
        {"by name", {"--match", "name"}, {"data"}, copies},
        {"by name, hard links as duplicates", {"--match", "name", "-H"}, {"data"}, copies},
        {"by name, verified", {"--match", "name", "--verify"}, {"data"}, copies},
        {"by contents, the default", {}, {"data"}, copies},
        {"by contents, the default, hard links as duplicates", {"-H"}, {"data"},
         GroupsText({{"data/sub/thesis.txt", "data/thesis.txt"}, {"data/a.txt", "data/b/a.txt"}})},
        {"by contents", {"--match", "content"}, {"data"}, copies},
        {"by contents, hard links as duplicates", {"--match", "content", "-H"}, {"data"},
         GroupsText({{"data/sub/thesis.txt", "data/thesis.txt"}, {"data/a.txt", "data/b/a.txt"}})},
    };
    for (const OneFileCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // Windows opens a file it reads without sharing: two threads reading
        // two links of one file at once fail the second.
        const ProgramRun run = SearchBelowRoot(test, !platform::UsesDrivePaths);
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(GroupsText(GroupsBelow(run.StandardOutput, root)), test.Groups);
    }
}

// The figures count files, not paths: of {a and its hard link, a mounted
// at x, c, y} keeping one file frees the space of two.
TEST_F(OneFileThroughTwoPathsTest, TheFiguresCountAFileReachedThroughAMountAndAHardLinkOnce) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "bind mounts are Linux's";
    const std::string bytes(1024, 'z');
    for (const char* name : {"pair/a", "pair/c", "pair/y", "pair/x"}) root.WriteFile(name, bytes);
    std::error_code error;
    fs::create_hard_link(root.Path() / "pair" / "a", root.Path() / "pair" / "link", error);
    if (error) GTEST_SKIP() << "this file system makes no hard link: " << error.message();
    const ScopedMount mounted = ScopedMount::Bind(root.TextOf("pair/a"), root.TextOf("pair/x"));
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Problem();
    const ProgramRun run = Search({"--match", "content", "-H", "--format", "json"}, {root.TextOf("pair")});
    EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
    const std::size_t summary = run.StandardOutput.find("\"summary\"");
    ASSERT_NE(summary, std::string::npos) << run.StandardOutput;
    EXPECT_EQ(run.StandardOutput.substr(summary),
              "\"summary\":{\"files\":5,\"duplicates\":4,\"duplicate_bytes\":4096,\"reclaimable_bytes\":2048,"
              "\"groups\":1,\"skipped\":0}}" + Eol);
}

// ---------------------------------------------------------------- a DIR the walk cannot reach

// T/locked can be entered but not listed: the walk of T never reaches
// T/locked/sub, which is then searched as a DIR of its own, wherever given.
TEST(CommandLineWalk, ADirBelowADirectoryThatCannotBeListedIsSearchedWhereverItIsGiven) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "modes are POSIX";
    // Root may list any directory: the search then runs as nobody.
    Arguments launcher;
    if (testing::RunsAsRoot()) launcher = {"runuser", "-u", "nobody", "--"};
    const TemporaryDirectory root;
    fs::permissions(root.Path(), fs::perms::all);  // readable by nobody too
    root.WriteFile("T/open/f.txt", "same");
    root.WriteFile("T/locked/sub/f.txt", "same");
    root.WriteFile("T/locked/sub/g.txt", "other");
    root.WriteFile("T/g.txt", "other");
    // Readable by nobody, whatever the umask, but for T/locked.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.Path())) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms::all & ~fs::perms::others_write);
    }
    fs::permissions(root.Path() / "T" / "locked", fs::perms::owner_write | fs::perms::owner_exec |
                                                      fs::perms::group_exec | fs::perms::others_exec);
    const std::string t = root.TextOf("T");
    const std::string sub = root.TextOf("T/locked/sub");
    const std::string groups =
        GroupsText({{"T/locked/sub/f.txt", "T/open/f.txt"}, {"T/g.txt", "T/locked/sub/g.txt"}});
    for (const Arguments& directories : {Arguments{t, sub}, Arguments{sub, t}}) {
        SCOPED_TRACE(Joined(directories));
        Arguments arguments = {"-q", "-j1", "-o", "-"};
        arguments.insert(arguments.end(), directories.begin(), directories.end());
        const ProgramRun run = RunDupfind({.Arguments = arguments, .Launcher = launcher});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        std::string sorted = GroupsText(GroupsBelow(run.StandardOutput, root));
        // Groups of one size come in walk order: sorted here.
        const std::string first = GroupsText({{"T/locked/sub/f.txt", "T/open/f.txt"}});
        const std::string second = GroupsText({{"T/g.txt", "T/locked/sub/g.txt"}});
        if (sorted == second + first) sorted = first + second;
        EXPECT_EQ(sorted, groups);
        EXPECT_NE(run.StandardError.find(root.TextOf("T/locked/")), std::string::npos) << run.StandardError;
    }
    fs::permissions(root.Path() / "T" / "locked", fs::perms::owner_all);
}

// The identities of files, sorted, as "device:inode" lines.
std::string IdentitiesOf(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const std::string& path : paths) {
        const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
        lines.push_back(identity ? std::to_string(identity->Device) + ":" + std::to_string(identity->Index) : path);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// T mounted over T/a/b with its mounts (mount --rbind T T/a/b): the file
// that was at T/a/b/1 is reachable only as T/a/b/a/b/1, below a directory
// that shows one walked already. Whatever the order of the DIRs, each file
// a reference reading reaches is found once; given first, T/a/b is walked
// as itself, its files under its own path.
TEST(CommandLineWalk, EveryFileReachedThroughARecursiveBindMountOverASubdirectoryIsFoundOnceInEitherOrderOfTheDirs) {
    const TemporaryDirectory root;
    root.WriteFile("T/a/b/1", "same");
    root.WriteFile("T/c/2", "same");
    root.WriteFile("T/a/3", "same");
    const ScopedMount mount = ScopedMount::RecursiveBind(root.TextOf("T"), root.TextOf("T/a/b"));
    if (!mount.Mounted()) GTEST_SKIP() << mount.Problem();
    struct Case {
        Arguments Directories;
        std::string Groups;  // as GroupsBelow gives them; empty: the system's listing order decides the paths
    };
    const std::vector<Case> cases = {
        {{root.TextOf("T/a/b"), root.TextOf("T")}, GroupsText({{"T/a/b/a/3", "T/a/b/a/b/1", "T/a/b/c/2"}})},
        {{root.TextOf("T"), root.TextOf("T/a/b")}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Directories));
        // The reference: every regular file reached from the DIRs, once each.
        std::vector<std::string> reference;
        std::vector<std::string> seen;
        for (const std::string& directory : test.Directories) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
                if (!entry.is_regular_file()) continue;
                const std::string identity = IdentitiesOf({entry.path().string()});
                if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
                seen.push_back(identity);
                reference.push_back(entry.path().string());
            }
        }
        ASSERT_EQ(reference.size(), 3U);
        const ProgramRun run = Search({"--match", "content"}, test.Directories);
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        std::vector<std::string> found;
        for (std::size_t begin = 0, end = 0; begin < run.StandardOutput.size(); begin = end + 1) {
            end = run.StandardOutput.find('\n', begin);
            if (end == std::string::npos) end = run.StandardOutput.size();
            if (end - begin > 12) found.push_back(run.StandardOutput.substr(begin + 12, end - begin - 12));
        }
        EXPECT_EQ(IdentitiesOf(found), IdentitiesOf(reference));
        if (!test.Groups.empty()) {
            EXPECT_EQ(GroupsText(GroupsBelow(run.StandardOutput, root)), test.Groups);
        }
    }
}

// ---------------------------------------------------------------- the results file

struct OwnFileCase {
    std::string Name;
    // Called once the files and the empty directory c/ exist and before the program runs, so it
    // may link to them.
    std::function<void(const TemporaryDirectory&)> Prepare;
    std::string ResultsFile;  // below the root
};

// Earlier results in a/res.txt and a copy of them in b/res.txt: the file the
// search replaces is none of the search's files, whatever path names it.
TEST(CommandLineWalk, TheResultsFileIsLeftOutWhateverPathNamesIt) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "links to the results file are POSIX here";
    const std::vector<OwnFileCase> cases = {
        {"named as it is", [](const TemporaryDirectory&) {}, "a/res.txt"},
        {"through a symbolic link",
         [](const TemporaryDirectory& root) { fs::create_symlink("a/res.txt", root.Path() / "link.txt"); },
         "link.txt"},
        {"through a symbolic link to a link",
         [](const TemporaryDirectory& root) {
             fs::create_symlink("../a/res.txt", root.Path() / "c" / "link.txt");
             fs::create_symlink("c/link.txt", root.Path() / "link.txt");
         },
         "link.txt"},
        {"with a hard link of the same name elsewhere",
         [](const TemporaryDirectory& root) {
             fs::create_hard_link(root.Path() / "a" / "res.txt", root.Path() / "c" / "res.txt");
         },
         "a/res.txt"},
    };
    for (const OwnFileCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        root.WriteFile("a/res.txt", "earlier results\r\n");
        root.WriteFile("b/res.txt", "earlier results\r\n");
        root.WriteFile("x/1.txt", "one");
        root.WriteFile("y/1.txt", "one");
        root.MakeDirectory("c");
        test.Prepare(root);
        const ProgramRun run =
            RunDupfind({.Arguments = {"--match", "name", "-q", "-o", test.ResultsFile, "."}, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(ReadWholeFile(root.TextOf("a/res.txt")),
                  "         3  ./x/1.txt\r\n         3  ./y/1.txt\r\n\r\n");
    }
}

// ---------------------------------------------------------------- hidden directories

struct SummaryCase {
    Arguments Options;
    std::string Groups;
    std::string LastLine;  // of the summary
};

TEST(CommandLineWalk, DirectoriesBeginningWithADotAreSearchedWithHiddenAndTheSummaryCountsThosePassedOver) {
    const TemporaryDirectory root;
    root.WriteFile("img.jpg", "picture");
    root.WriteFile(".config/img.jpg", "picture");
    root.WriteFile("project/.git/objects/1", "object");
    root.WriteFile("project/.git/objects/2/1", "object");
    root.WriteFile("project/a.txt", "text");
    root.WriteFile("project/b/a.txt", "text");
    root.WriteFile(".profile", "mine");
    root.WriteFile("b/.profile", "mine");
    // Smallest first, and by name within a size.
    const std::vector<std::string> profiles = {".profile", "b/.profile"};
    const std::vector<std::string> texts = {"project/a.txt", "project/b/a.txt"};
    const std::string plain = GroupsText({profiles, texts});
    const std::string all = GroupsText(
        {profiles, texts, {"project/.git/objects/1", "project/.git/objects/2/1"}, {".config/img.jpg", "img.jpg"}});
    const std::vector<SummaryCase> cases = {
        {{}, plain, "2 directories beginning with \".\" were not searched; --hidden searches them."},
        {{"-x", ".config"}, plain, "1 directory beginning with \".\" was not searched; --hidden searches it."},
        {{"-x", ".*"}, GroupsText({texts}), ""},
        {{"--hidden"}, all, ""},
        {{"-a"}, all, ""},
    };
    for (const SummaryCase& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments arguments = test.Options;
        arguments.insert(arguments.end(), {"--match", "name", "-f", "*"});
        const ProgramRun run = Search(arguments, {root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(GroupsText(GroupsBelow(run.StandardOutput, root)), test.Groups);
        const std::string last = LastLine(run.StandardError);
        if (test.LastLine.empty()) {
            EXPECT_EQ(last.find("beginning with"), std::string::npos) << last;
        } else {
            EXPECT_EQ(last, test.LastLine);
        }
    }
}

// With one file found, the directories passed over are what explains it.
TEST(CommandLineWalk, TheDirectoriesPassedOverAreCountedWhenTooFewFilesWereFound) {
    const TemporaryDirectory root;
    root.WriteFile(".config/img.jpg", "img");
    root.WriteFile("pics/img.jpg", "img");
    for (const char* rule : {"name", "content"}) {
        SCOPED_TRACE(rule);
        const ProgramRun run = Search({"--match", rule}, {root.Text()});
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.StandardError, testing::Lines({"dupfind: only one file was found, so there are no duplicates.",
                                                     "1 directory beginning with \".\" was not searched; --hidden "
                                                     "searches it."}));
    }
}

// ---------------------------------------------------------------- other file systems

TEST(CommandLineWalk, OneFileSystemEntersNoDirectoryOnAnotherFileSystemThanItsDir) {
    const TemporaryDirectory root;
    root.WriteFile("a.txt", "same");
    root.WriteFile("sub/a.txt", "same");
    root.MakeDirectory("other");
    ScopedMount other = ScopedMount::MemoryFileSystem(root.TextOf("other"));
    if (!other.Mounted()) GTEST_SKIP() << other.Problem();
    root.WriteFile("other/a.txt", "same");
    root.WriteFile("other/deeper/a.txt", "same");
    struct Case {
        Arguments Options;
        Arguments Directories;
        std::string Groups;
    };
    const std::vector<Case> cases = {
        {{}, {""}, GroupsText({{"a.txt", "other/a.txt", "other/deeper/a.txt", "sub/a.txt"}})},
        {{"--one-file-system"}, {""}, GroupsText({{"a.txt", "sub/a.txt"}})},
        {{"--one-file-system"}, {"other"}, GroupsText({{"other/a.txt", "other/deeper/a.txt"}})},
        {{"--one-file-system"}, {"sub", "other"}, GroupsText({{"other/a.txt", "other/deeper/a.txt", "sub/a.txt"}})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options) + " " + Joined(test.Directories));
        Arguments directories;
        for (const std::string& directory : test.Directories) directories.push_back(root.TextOf(directory));
        const ProgramRun run = Search(test.Options, directories);
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(GroupsText(GroupsBelow(run.StandardOutput, root)), test.Groups);
    }
}

// ---------------------------------------------------------------- filters and excludes

TEST(CommandLineWalk, SeveralFiltersAdmitAFileMatchingAnyAndAnExcludeWithASlashMatchesThePathBelowTheDir) {
    const TemporaryDirectory root;
    for (const std::string directory : {"photos/2019/", "photos/2020/", "old/photos/2019/", "old/"}) {
        root.WriteFile(directory + "p.jpg", "jpeg");
        root.WriteFile(directory + "p.png", "png");
        root.WriteFile(directory + "p.txt", "text");
    }
    const auto each = [](const std::string& name, const std::vector<std::string>& directories) {
        std::vector<std::string> group;
        for (const std::string& directory : directories) group.push_back(directory + name);
        return group;
    };
    const std::vector<std::string> everywhere = {"old/", "old/photos/2019/", "photos/2019/", "photos/2020/"};
    struct Case {
        Arguments Options;
        std::vector<std::vector<std::string>> Groups;
    };
    const std::vector<Case> cases = {
        {{"-f", "*.jpg"}, {each("p.jpg", everywhere)}},
        {{"-f", "*.jpg", "--filter", "*.PNG"}, {each("p.png", everywhere), each("p.jpg", everywhere)}},
        {{"-f", "*.jpg", "-f", "*.png", "--no-subdirs"}, {}},
        {{"-f", "*.txt", "-f", ""}, {each("p.png", everywhere), each("p.jpg", everywhere), each("p.txt", everywhere)}},
        {{"-f", "*.jpg", "-x", "2019"}, {each("p.jpg", {"old/", "photos/2020/"})}},
        {{"-f", "*.jpg", "-x", "photos/2019"}, {each("p.jpg", {"old/", "old/photos/2019/", "photos/2020/"})}},
        {{"-f", "*.jpg", "-x", "/photos/2019/"}, {each("p.jpg", {"old/", "old/photos/2019/", "photos/2020/"})}},
        {{"-f", "*.jpg", "-x", "*/2019"}, {each("p.jpg", {"old/", "photos/2020/"})}},
        {{"-f", "*.jpg", "-x", "photos/*.jpg"}, {each("p.jpg", {"old/", "old/photos/2019/"})}},
        {{"-f", "*.jpg", "-x", "old/p.jpg"}, {each("p.jpg", {"old/photos/2019/", "photos/2019/", "photos/2020/"})}},
        {{"-f", "*.jpg", "-x", "photos"}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments arguments = test.Options;
        arguments.insert(arguments.end(), {"--match", "name"});
        const ProgramRun run = Search(arguments, {root.Text()});
        EXPECT_EQ(run.ExitStatus, test.Groups.empty() ? 1 : 0) << run.StandardError;
        EXPECT_EQ(GroupsText(GroupsBelow(run.StandardOutput, root)), GroupsText(test.Groups));
    }
}

}  // namespace
}  // namespace dupfinder
