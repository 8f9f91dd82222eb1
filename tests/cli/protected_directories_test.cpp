// --protect knows a directory by its identity, as the walk does: through a
// bind mount of it, a protected directory is still protected (root only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ProtectedDirectories, AreProtectedThroughABindMountOfThemOrOfWhatIsSearched) {
    struct Case {
        const char* Name;
        Arguments Given;
    };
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
        root.WriteFile("report.json", "{\"groups\":[{\"size\":10,\"paths\":[\"o/x\",\"v/x\"]}]}");
        const ScopedMount mount = ScopedMount::Bind(root.TextOf("p"), root.TextOf("v"));
        if (!mount.Mounted()) GTEST_SKIP() << mount.Problem();
        const ProgramRun run = RunDupfind({.Arguments = test.Given, .WorkingDirectory = root.Text()});
        EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
        // The protected file is the one kept.
        EXPECT_EQ(run.StandardOutput, "rm -f -- o/x\n");
        EXPECT_EQ(ReadWholeFile(root.TextOf("p/x")), "same bytes");
    }
}

}  // namespace
}  // namespace dupfinder
