// dupfind's part of acting across machines, run as the fleet's coordinator
// runs it: --sha256-files (the SHA-256 of files a report saw, each read only
// while it is still that file) and --kept-elsewhere (a copy acted on only
// when its own SHA-256, read right before, is its kept file's), on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::RunDupfind;
using testing::TemporaryDirectory;

#ifdef _WIN32

// Both options are refused before any input matters, and the message names the first argument
// only, so the --remove that follows --kept-elsewhere does not show in it.
TEST(ActingAcrossMachines, IsAUsageErrorInABuildWithoutSha256) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--sha256-files"}, std::vector<std::string>{"--kept-elsewhere", "--remove"}}) {
        const ProgramRun run = RunDupfind({arguments});
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.StandardError, "dupfind: " + arguments[0] +
                                         ": this build has no SHA-256 (libcrypto), which acting across machines "
                                         "needs; use the Linux build." + testing::Eol);
        EXPECT_EQ(run.StandardOutput, "");
    }
}

#else

// Known digests: "abc", and a million "a" (read in several pieces).
constexpr const char* AbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Also serves the KeptElsewhere cases as a well-formed digest that is not the one of "abc".
constexpr const char* MillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// SIZE TAB DEVICE TAB INODE TAB MTIME TAB PATH of a file as it is now.
std::string SeenRecord(const std::string& path) {
    // lstat looks at the path itself, so a symbolic link there would give the link's own size and
    // inode, not its target's.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // The time is one number of nanoseconds: 2 s and 5 ns become 2000000005. The seconds are
    // widened to long long before the multiplication so that the product fits.
    return std::to_string(status.st_size) + '\t' + std::to_string(status.st_dev) + '\t' +
           std::to_string(status.st_ino) + '\t' +
           std::to_string(static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec) +
           '\t' + path;
}

// Sets a file's modification time `seconds` later than it is.
void MoveTimeOn(const std::string& path, int seconds) {
    struct stat status {};
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The fractions of a second are dropped: a time of 100.7 s moved on by 5 becomes 105.0 s. With
    // `seconds` at least 1 the result is still later than the old time.
    const struct timeval times[2] = {{status.st_atim.tv_sec, 0}, {status.st_mtim.tv_sec + seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

ProgramRun RunWithInput(const TemporaryDirectory& root, const std::vector<std::string>& arguments,
                        const std::string& input) {
    const std::string file = root.TextOf("input.records");
    // Binary mode and the string's own length keep the NULs that end the records. The temporary
    // stream is closed at the end of this statement, so the whole input is on disk before the
    // program starts.
    std::ofstream(file, std::ios::binary) << input;
    testing::ProgramStart start{arguments};
    start.StandardInputFile = file;
    return RunDupfind(start);
}

TEST(Sha256Records, AreThoseOfEachFileStillTheOneSeenAndChangedForEveryOther) {
    const TemporaryDirectory root;
    const std::string abc = root.WriteFile("a/abc", "abc");
    const std::string million = root.WriteFile("a/b/million a", std::string(1000000, 'a'));
    const std::string touched = root.WriteFile("touched", "abc");
    const std::string replaced = root.WriteFile("replaced", "abc");
    const std::string gone = root.WriteFile("gone", "abc");
    const std::string linked = root.WriteFile("linked", "abc");
    // The records are taken before the changes below, so they describe the files as a report would
    // have seen them. Each NUL is added as a char; as a string literal it would add nothing.
    std::string input = SeenRecord(abc) + '\0' + SeenRecord(million) + '\0' + SeenRecord(touched) + '\0' +
                        SeenRecord(replaced) + '\0' + SeenRecord(gone) + '\0' + SeenRecord(linked) + '\0';
    MoveTimeOn(touched, 5);                      // the same bytes, written since
    fs::remove(replaced);
    root.WriteFile("keep-inode", "x");           // so that the new file gets another inode
    root.WriteFile("replaced", "abc");           // another file at the path
    fs::remove(gone);
    // A rename keeps inode, size and modification time, so a check that followed the link made
    // next would find every field equal. Only looking at the link itself tells the difference.
    fs::rename(linked, root.TextOf("linked.old"));
    fs::create_symlink(root.TextOf("linked.old"), linked);  // a link to the very file: not followed
    const ProgramRun run = RunWithInput(root, {"--sha256-files"}, input);
    // Files that have changed are an ordinary answer, not a failure: the status stays 0 and
    // standard error stays empty.
    ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
    EXPECT_EQ(run.StandardError, "");
    // The answers come in the order of the input. The closing record counts the digests alone: six
    // files were asked about, two were still the same, so it says 2.
    EXPECT_EQ(run.StandardOutput, std::string(AbcDigest) + '\t' + abc + '\0' + MillionADigest + '\t' + million +
                                      '\0' + "changed\t" + touched + '\0' + "changed\t" + replaced + '\0' +
                                      "changed\t" + gone + '\0' + "changed\t" + linked + '\0' + "end\t2" + '\0');
}

TEST(Sha256Records, ThatAreNotRecordsAreAUsageError) {
    const TemporaryDirectory root;
    const std::string abc = root.WriteFile("abc", "abc");
    // In turn: a record with one field too few, one whose time is not a number, and a good one
    // without its closing NUL.
    for (const std::string& second : {std::string("3\t1\t2\t") + abc, std::string("3\t1\t2\tx\t") + abc,
                                      SeenRecord(abc)}) {  // the last one not ended
        const ProgramRun run = RunWithInput(root, {"--sha256-files"}, SeenRecord(abc) + '\0' + second);
        EXPECT_EQ(run.ExitStatus, 2);
        EXPECT_EQ(run.StandardError, "dupfind: --sha256-files: record 2 of standard input is not SIZE TAB DEVICE TAB "
                                     "INODE TAB MTIME TAB PATH ended by NUL.\n");
        // Record 1 is valid, yet no digest of it is printed: one bad record anywhere stops the run
        // before it gives any output.
        EXPECT_EQ(run.StandardOutput, "");
    }
}

// A copy here whose kept file, elsewhere, had the digest `kept`.
struct DistantCase {
    const char* Name;
    std::vector<std::string> Action;
    const char* KeptDigest;
    // Null when nothing happens between the report and the action.
    void (*Meanwhile)(const TemporaryDirectory& root, const std::string& copy);  // after the report
    std::string Outcome;  // with %COPY% and %ROOT% for the paths
    // Tells whether the file exists afterwards, not whether it was acted on: a dry run is done and
    // the copy stays, while a copy already gone is refused and is not there.
    bool CopyStays;
};

// The search goes on behind each inserted value, so a value that held its own mark could not loop.
// With the root "/t/", "%ROOT%trash%ROOT%x" becomes "/t/trash/t/x".
std::string Filled(std::string text, const TemporaryDirectory& root, const std::string& copy) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%COPY%", copy}, {"%ROOT%", root.Text()}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

TEST(KeptElsewhere, ActsOnACopyOnlyWhenItIsStillTheFileSeenAndItsSha256IsTheKeptFiles) {
    // Each refused case breaks one condition and leaves the others met, so the reason in its
    // outcome can come from that condition alone. "written since", for example, still has the
    // right bytes and digest.
    const DistantCase cases[] = {
        {"removed", {"--remove"}, AbcDigest, nullptr, "done\trm -f -- %COPY%", false},
        {"moved", {"--move-to", "%ROOT%trash"}, AbcDigest, nullptr,
         "done\tmkdir -p -- %ROOT%trash%ROOT%x && mv -n -- %COPY% %ROOT%trash%COPY%", false},
        {"dry run", {"--remove", "-n"}, AbcDigest, nullptr, "done\trm -f -- %COPY%", true},
        {"another digest", {"--remove"}, MillionADigest, nullptr, "refused\tcontents differ from the kept file", true},
        {"written since", {"--remove"}, AbcDigest,
         [](const TemporaryDirectory&, const std::string& copy) { MoveTimeOn(copy, 5); },
         "refused\tchanged since the search", true},
        {"a link on its path", {"--move-to", "%ROOT%trash"}, AbcDigest,
         [](const TemporaryDirectory& root, const std::string&) {
             // The old path still reaches the same inode with the same size and time through the
             // new link, so only a check of the directories on the way can refuse it.
             fs::rename(root.TextOf("x"), root.TextOf("y"));
             fs::create_directory_symlink(root.TextOf("y"), root.TextOf("x"));
         },
         "refused\tits path leads through a symbolic link", true},
        {"gone", {"--remove"}, AbcDigest, [](const TemporaryDirectory&, const std::string& copy) { fs::remove(copy); },
         "refused\tgone since the search", false},
    };
    for (const DistantCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory root;
        const std::string copy = root.WriteFile("x/copy", "abc");
        // The record is that of --sha256-files with the kept file's digest put in front. It has to
        // be made before Meanwhile runs, or it would describe the changed file.
        const std::string input = std::string(test.KeptDigest) + '\t' + SeenRecord(copy) + '\0';
        if (test.Meanwhile) test.Meanwhile(root, copy);
        std::vector<std::string> arguments{"--kept-elsewhere"};
        for (const std::string& argument : test.Action) arguments.push_back(Filled(argument, root, copy));
        const ProgramRun run = RunWithInput(root, arguments, input);
        // A refusal does not change the exit status here; the caller learns of it from the output
        // records.
        ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
        EXPECT_EQ(run.StandardError, "");
        const bool done = test.Outcome.starts_with("done");
        // The closing record holds the copies done, those refused, a count that is 0 in these
        // cases, and the bytes of the copies done. A done case ends in 1, 0, 0, 3 for the three
        // bytes of "abc", a refused one in 0, 1, 0, 0. A dry run counts as done.
        EXPECT_EQ(run.StandardOutput, Filled(test.Outcome, root, copy) + '\0' + "end\t" + (done ? "1\t0" : "0\t1") +
                                          "\t0\t" + (done ? "3" : "0") + '\0');
        // Only the link case makes "y"; there the real directory is looked at instead of the link
        // that took its name.
        const std::string now = root.Path() / (fs::exists(root.Path() / "y") ? "y" : "x");
        EXPECT_EQ(fs::exists(fs::path(now) / "copy"), test.CopyStays);
        // Nothing left beside it: no temporary name.
        EXPECT_EQ(testing::NamesIn(now), test.CopyStays ? std::vector<std::string>{"copy"} : std::vector<std::string>{});
        if (test.Action[0] == "--move-to" && done) {
            // The copy keeps its whole path below the target. It starts with a slash, so plain
            // joining gives "/t/trash/t/x/copy" for a copy at "/t/x/copy".
            EXPECT_EQ(testing::ReadWholeFile(root.TextOf("trash") + copy), "abc");
        }
    }
}

TEST(KeptElsewhere, WithoutRemoveOrMoveToOrWithASearchsOptionIsAUsageError) {
    // --link gets the same message as no action at all, since a hard link cannot reach a file on
    // another machine. Neither x.json nor somewhere is created here, and the message is still
    // about the combination of options.
    const struct {
        std::vector<std::string> Arguments;
        std::string Message;
    } cases[] = {
        {{"--kept-elsewhere"},
         "--kept-elsewhere: a copy whose kept file is on another machine is removed or moved; give --remove or "
         "--move-to DIR."},
        {{"--kept-elsewhere", "--link"},
         "--kept-elsewhere: a copy whose kept file is on another machine is removed or moved; give --remove or "
         "--move-to DIR."},
        {{"--kept-elsewhere", "--remove", "--from", "x.json"},
         "--kept-elsewhere: reads its copies on standard input; --from does not go with it."},
        {{"--kept-elsewhere", "--remove", "--min-size", "5"},
         "--kept-elsewhere: reads its copies on standard input; --min-size does not go with it."},
        {{"--kept-elsewhere", "--remove", "--sha256-files"},
         "--kept-elsewhere: reads its copies on standard input; --sha256-files does not go with it."},
        {{"--kept-elsewhere", "--remove", "somewhere"}, "--kept-elsewhere: reads its files on standard input; give no DIR."},
        {{"--sha256-files", "--remove"}, "--sha256-files: prints its records on standard output; --remove does not go with it."},
    };
    for (const auto& test : cases) {
        // No records are prepared for these runs, so the error has to come from the arguments
        // alone.
        const ProgramRun run = RunDupfind({test.Arguments});
        EXPECT_EQ(run.ExitStatus, 2) << test.Message;
        EXPECT_EQ(run.StandardError, "dupfind: " + test.Message + "\n");
        EXPECT_EQ(run.StandardOutput, "");
    }
}

#endif

}  // namespace
}  // namespace dupfinder
