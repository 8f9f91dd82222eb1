// --protect knows a directory by its identity, as the walk does: through a
// bind mount of it, a protected directory is still protected (root only),
// for files and whole directories alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tree_listing.h"

namespace dupfinder {
namespace {

using testing::ProgramRun;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::ScopedMount;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

// The same two files are offered in every case, o/x and p/x, with v a bind mount of p, so p/x and
// v/x are one file under two paths. Protection is given by one path and the file is found by the
// other. Matching path texts would miss it, and o/x, which is named first on each command line and
// in the report, would be the file kept.
TEST(ProtectedDirectories, AreProtectedThroughABindMountOfThemOrOfWhatIsSearched) {
    struct Case {
        const char* Name;
        Arguments Given;
    };
    // The first two cases swap which path is protected and which is searched. The third makes no
    // search: the path v/x comes from the report, and --protect names p.
    const std::vector<Case> cases = {
        {"the protected directory searched through its bind mount",
         {"--match", "content", "--remove", "--protect", "p", "o", "v"}},
        {"the bind mount protected, the directory searched", {"--match", "content", "--remove", "--protect", "v", "o", "p"}},
        {"a report's paths through the bind mount", {"--remove", "--protect", "p", "--from", "report.json"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        root.WriteFile("o/x", "same bytes");
        root.WriteFile("p/x", "same bytes");
        root.MakeDirectory("v");
        // The size 10 is the length of "same bytes". The report is written in each case, but it
        // lies beside the searched directories, so the two searches do not meet it.
        root.WriteFile("report.json", "{\"groups\":[{\"size\":10,\"paths\":[\"o/x\",\"v/x\"]}]}");
        // The mount comes after p/x and v exist. Being declared after root, it is also destroyed
        // before root, so the mount object is gone when the temporary directory is cleaned up.
        const ScopedMount mount = ScopedMount::Bind(root.TextOf("p"), root.TextOf("v"));
        // GTEST_SKIP returns from the test, so the first mount that fails ends all the cases; each
        // of them needs one.
        if (!mount.Mounted()) GTEST_SKIP() << mount.Problem();
        const ProgramRun run = RunDupfind({.Arguments = test.Given, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        // The protected file is the one kept.
        EXPECT_EQ(run.StandardOutput, "rm -f -- o/x\n");
        EXPECT_EQ(ReadWholeFile(root.TextOf("p/x")), "same bytes");
    }
}

// A copy directory (p/d of o/d) is left alone when it lies in a protected
// directory or holds one, however the protected one is reached.
TEST(ProtectedDirectories, AWholeCopyDirectoryIsLeftAloneWhenItIsOrHoldsAProtectedDirectoryReachedThroughAnotherPath) {
    // The skip stands before any set-up, since both the protected cases and the unprotected run at
    // the end act on whole directories.
    if (platform::UsesDrivePaths) GTEST_SKIP() << "whole directories are acted on by the Linux builds only";
    struct Case {
        const char* Name;
        // With nullptr nothing is mounted and v stays an empty directory; those cases reach p
        // through the symbolic link l.
        const char* Mounted;  // shown at "v", or none
        Arguments Given;
    };
    // The protected place is in turn above the copy p/d (p), the copy itself, and below it
    // (p/d/sub). All must give the same result, because removing p/d would take the protected
    // directory along in the last of these.
    const std::vector<Case> cases = {
        {"the copy's tree protected through a bind mount of it", "p", {"--protect", "v", "o", "p"}},
        {"the copy itself protected through a bind mount of it", "p/d", {"--protect", "v", "o", "p"}},
        {"a directory in the copy protected through a bind mount of it", "p/d/sub", {"--protect", "v", "o", "p"}},
        {"the copy's tree searched through a symbolic link", nullptr, {"--protect", "p", "o", "l"}},
        {"a directory in the copy protected through a symbolic link", nullptr, {"--protect", "l/d/sub", "o", "p"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        // o/d and p/d get equal trees with a subdirectory, so that a case can protect something
        // inside the copy.
        for (const char* top : {"o/d", "p/d"}) {
            root.WriteFile(std::string(top) + "/x", "same bytes");
            root.WriteFile(std::string(top) + "/sub/y", "more of the same bytes");
        }
        root.WriteFile("o/own", "o's own");  // o and p are no copies
        root.MakeDirectory("v");
        // A relative link target is read from the directory that holds the link, so l leads to
        // root's p whatever the test's own working directory is.
        std::filesystem::create_directory_symlink("p", root.Path() / "l");
        // The optional lets one loop serve cases with and without a mount. It is declared after
        // root, so at the end of each round, or on continue, it is destroyed first.
        std::optional<ScopedMount> mount;
        if (test.Mounted != nullptr) {
            mount.emplace(ScopedMount::Bind(root.TextOf(test.Mounted), root.TextOf("v")));
            if (!mount->Mounted()) {
                // A failed mount passes over this case alone, where GTEST_SKIP would end the test:
                // the symbolic link cases need no mount and must still run.
                std::cout << "skipped: " << mount->Problem() << "\n";
                continue;
            }
        }
        const std::string before = testing::TreeListing(root.Path() / "p");
        Arguments arguments = {"--match", "content", "--dirs", "--remove"};
        // The case's words follow the fixed ones, as in: --match content --dirs --remove --protect
        // v o p.
        arguments.insert(arguments.end(), test.Given.begin(), test.Given.end());
        const ProgramRun run = RunDupfind({.Arguments = arguments, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        // Empty output means no rm line at all, neither for the directory p/d nor for single files
        // in it.
        EXPECT_EQ(run.StandardOutput, "");
        // The count is 1 in every case, since it is the copy p/d that is left alone, whether the
        // protected directory is above it, is it or lies in it. Leaving it is no failure, so the
        // status stays 0.
        EXPECT_NE(run.StandardError.find("Protected: 1 directory left alone"), std::string::npos) << run.StandardError;
        EXPECT_EQ(testing::TreeListing(root.Path() / "p"), before);
    }
    // Unprotected, the copy goes: the cases above are directory groups.
    const TemporaryDirectory root;
    // A run without --protect, on the same layout less the subdirectory. If it removed nothing,
    // the empty output expected above would prove nothing about protection.
    for (const char* top : {"o/d", "p/d"}) root.WriteFile(std::string(top) + "/x", "same bytes");
    root.WriteFile("o/own", "o's own");
    const ProgramRun run =
        RunDupfind({.Arguments = {"--match", "content", "--dirs", "--remove", "o", "p"}, .WorkingDirectory = root.Text()});
    EXPECT_EQ(run.StandardOutput, "rm -rf -- p/d/\n");
    EXPECT_FALSE(std::filesystem::exists(root.Path() / "p/d"));
}

}  // namespace
}  // namespace dupfinder
