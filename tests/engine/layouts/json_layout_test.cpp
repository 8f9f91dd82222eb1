// The JSON layout: the whole document of fixed groups, directory groups and
// figures, each path written so that its exact bytes can be read back, and
// the member each keep rule keeps of real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "platform/filesystem_paths.h"
#include "tests/support/laid_out.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::AwkwardDirectoryGroups;
using testing::AwkwardGroups;
using testing::LaidOut;
using testing::TemporaryDirectory;

// No file has these names: no member can be kept.
constexpr const char* NoneKept = R"(,"keep":{"first":null,"oldest":null,"newest":null,"shortest-path":null})";

const std::string AwkwardGroupsText =
    "\n"
    R"({"size":3,"paths":["a/say \"hi\"\\.txt","b/tab\there,comma"])" + std::string(NoneKept) + "},\n" +
    R"({"size":7,"paths":["c/line\nbreak\r","d/bell\u0007\u001f)" "\x7f" R"(","e/caf)" "\xc3\xa9 \xe2\x82\xac" "\"]" +
    NoneKept +
    // What was seen of each member, keyed by path: one without a time before
    // 1970, one not seen at all.
    R"(,"files":{"c/line\nbreak\r":{"device":2049,"inode":12,"mtime":1700000000,"mtime_nsec":5},)"
    R"("e/caf)" "\xc3\xa9 \xe2\x82\xac" R"(":{"device":1,"inode":2}}},)" "\n" +
    // Each byte that is not part of valid UTF-8 as the lone surrogate of its value.
    R"({"size":2,"paths":["f/\udcff\udcfe lone \udce2\udc82","g/\udced\udca0\udc80\r\udcc0\udcaf"])" + NoneKept +
    "}\n";

const std::string Summary =
    R"("summary":{"files":11,"duplicates":7,"duplicate_bytes":33,"reclaimable_bytes":19,"groups":3,"skipped":2)";
const std::string DirectoryFigures =
    R"(,"directory_groups":1,"directory_copies":4,"directory_copy_bytes":10,"near_copy_directories":5)";

struct JsonCase {
    const char* Name;
    std::vector<DuplicateGroup> Groups;
    const std::vector<FoundDirectoryGroup>* Directories;
    std::string Expected;
};

TEST(JsonLayout, WritesOneDocumentOfTheGroupsTheDirectoryGroupsAndTheFiguresWithEveryPathReadableBackToItsBytes) {
    std::vector<DuplicateGroup> seen = AwkwardGroups();
    seen[1].Seen = {SeenFile{{2049, 12}, 1700000000000000005}, std::nullopt, SeenFile{{1, 2}, -5}};
    const std::vector<FoundDirectoryGroup> noDirectories;
    const std::vector<JsonCase> cases = {
        {"groups", seen, nullptr, "{\"groups\":[" + AwkwardGroupsText + "]," + Summary + "}}\n"},
        {"groups and directory groups", seen, &AwkwardDirectoryGroups,
         "{\"groups\":[" + AwkwardGroupsText + R"(],"directories":[)" "\n" +
             R"({"size":10,"files":2,"paths":["x/dir,\"q\"/","y/dir/"]})" "\n" + "]," + Summary + DirectoryFigures +
             "}}\n"},
        {"nothing found", {}, nullptr, "{\"groups\":[]," + Summary + "}}\n"},
        {"directory groups asked for, none found", {}, &noDirectories,
         "{\"groups\":[],\"directories\":[]," + Summary + DirectoryFigures + "}}\n"},
    };
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), testing::AwkwardRecords);
    for (const JsonCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const auto layout = MakeJsonLayout({"a/", "b/"});
        EXPECT_EQ(LaidOut(*layout, test.Groups, tables.Files, testing::DistinctFigures(), test.Directories),
                  test.Expected);
    }
}

// A path of plain ASCII as a JSON string.
std::string Quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        if (c == '\\') text += '\\';
        text += c;
    }
    return text + '"';
}

// Each rule keeps among the members that are still regular files of the
// group's size; a protected start directory's member comes first.
TEST(JsonLayout, NamesTheMemberEachKeepRuleKeepsOfTheFilesAsTheyAreNow) {
    const TemporaryDirectory root;
    const auto now = fs::file_time_type::clock::now();
    const auto write = [&](const std::string& name, std::string_view bytes, int hoursAgo) {
        const std::string path = root.WriteFile(name, bytes);
        fs::last_write_time(platform::FileSystemPathOf(path), now - std::chrono::hours(hoursAgo));
        return path;
    };
    // The start directories in this order: b first.
    const std::vector<std::string> starts = {root.TextOf("b/"), root.TextOf("a/")};
    const std::vector<std::string> paths = {
        write("a/the-longest-name", "abc", 30),  // the oldest
        write("a/grown", "abcd", 40),            // older still, but no longer of the group's size
        write("b/middle", "abc", 10),            // the newest, and in the first start directory
        write("a/s", "abc", 20),                 // the shortest path
        root.TextOf("a/gone"),                   // no file
    };
    testing::TestTables tables;
    std::vector<testing::CollectedRecord> records;
    for (const std::string& path : paths) records.push_back({path, 3});
    testing::LoadRecords(tables.View(), records);
    const std::vector<DuplicateGroup> groups = {{{0, 1, 2, 3, 4}, 3, false}, {{1, 4}, 3, true}};
    std::string pathList;
    for (const std::string& path : paths) pathList += (pathList.empty() ? "" : ",") + Quoted(path);
    const std::string second = ",\n{\"size\":3,\"paths\":[" + Quoted(paths[1]) + "," + Quoted(paths[4]) + "]" +
                               NoneKept + "}\n";
    const std::string summary = "]," + Summary + "}}\n";
    struct Case {
        const char* Name;
        std::size_t Protected;
        std::string Keep;
    } cases[] = {
        {"none protected", 0, R"("first":2,"oldest":0,"newest":2,"shortest-path":3)"},
        {"every start directory protected: as if none were", 2,
         R"("first":2,"oldest":0,"newest":2,"shortest-path":3)"},
        {"the first start directory protected", 1, R"("first":2,"oldest":2,"newest":2,"shortest-path":2)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const auto layout = MakeJsonLayout(starts, test.Protected);
        EXPECT_EQ(LaidOut(*layout, groups, tables.Files, testing::DistinctFigures()),
                  "{\"groups\":[\n{\"size\":3,\"paths\":[" + pathList + "],\"keep\":{" + test.Keep + "}}" + second +
                      summary);
    }
}

}  // namespace
}  // namespace dupfinder
