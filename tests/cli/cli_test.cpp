// dupfind as a user runs it: arguments in, exit status, standard output,
// standard error and the results file out, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/search.h"
#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "cli/json_reader.h"
#include "cli/peer_spellings.h"
#include "tests/support/temporary_directory.h"
#include "version.h"

#ifdef _WIN32
#include "platform/win32_handles.h"
#endif

namespace dupfinder {
namespace {

using cli::JsonValue;
using testing::OnStandardOutput;
using testing::ProgramRun;
using testing::Joined;
using cli::ReadJson;
using testing::ProgramStart;
using testing::ReadWholeFile;
using testing::RunDupfind;
using testing::TemporaryDirectory;
using Arguments = std::vector<std::string>;

using testing::Eol;
using testing::Lines;

// Runs the program with nothing set but its arguments. Tests that also need a working directory, a
// closed or redirected stream, a terminal or a place for temporary files call RunDupfind
// themselves. No --match is added here, so these runs follow the default rule, which compares
// contents.
ProgramRun Dupfind(const Arguments& arguments) { return RunDupfind({.Arguments = arguments}); }

// Most of these trees hold files alike in name but not in contents: the
// name rule, which is not the default, is asked for.
const Arguments NameRule = {"--match", "name"};
// Works on its own copy and puts the rule in front, so the caller's vector stays as it was. The
// front matters: one of the spellings tested ends with "--" and the directory, and a rule appended
// after "--" would be read as two more DIRs instead of an option and its value.
Arguments ByName(Arguments arguments) {
    arguments.insert(arguments.begin(), NameRule.begin(), NameRule.end());
    return arguments;
}
ProgramRun DupfindByName(const Arguments& arguments) { return Dupfind(ByName(arguments)); }


// These are the stages of the name rule, in the order they are printed; a run by contents prints
// others. Tests compare the whole of standard error with this text, so a status line added,
// dropped or moved in the program shows up here first.
const std::string StatusLines = Lines({"Searching the directories...", "Comparing sizes and names...",
                                       "Calculating checksums...", "Sorting the duplicates...", "Writing the results..."});

// A record line of the results file.
std::string Record(std::uint64_t size, const std::string& path) {
    // The size is padded on the left to ten columns, then come two spaces, the path and CR LF.
    // Record(5, "a.txt") gives nine spaces, "5", two spaces and "a.txt". The padding is 10 minus
    // the number of digits, so a size passed in may have at most ten digits.
    const std::string digits = std::to_string(size);
    return std::string(10 - digits.size(), ' ') + digits + "  " + path + "\r\n";
}
// An empty line closes a group. Whether one also follows the last group depends on the search, so
// the expected texts add it by hand. By name, in the cases here, it is there when the search also
// met larger files than the last group's, such as notes.txt with 6 bytes, and missing otherwise.
const std::string GroupEnd = "\r\n";

// The order of equal files within a group follows the order the system
// lists them in; the lines of each group are put in path order.
std::string WithGroupsInPathOrder(const std::string& results) {
    // Splits the text into lines, gathers them until an empty line and writes each batch sorted.
    // The groups themselves keep their places, so a test still notices groups in the wrong order.
    // Within a group the sizes are equal, so sorting whole lines comes down to sorting by path.
    std::string ordered;
    std::vector<std::string> group;
    // Empties the batch as well as writing it; without the clear, a group's lines would appear
    // again in the next one. With no lines gathered it adds nothing, so two empty lines in a row
    // stay as they are.
    const auto flush = [&] {
        std::sort(group.begin(), group.end());
        for (const std::string& line : group) ordered += line;
        group.clear();
    };
    std::size_t begin = 0;
    while (begin < results.size()) {
        std::size_t end = results.find('\n', begin);
        // The line keeps its line break, so joining the lines gives the same bytes back. A last
        // line without a break runs to the end of the text, which also ends the loop.
        end = end == std::string::npos ? results.size() : end + 1;
        const std::string line = results.substr(begin, end - begin);
        // Both endings count as an empty line, because the text may come from the results file,
        // which has CR LF, or from standard output, where OnStandardOutput gives the form to
        // expect.
        if (line == "\r\n" || line == "\n") {
            flush();
            ordered += line;
        } else {
            group.push_back(line);
        }
        begin = end;
    }
    // The last group may end without an empty line after it, so what is still gathered has to be
    // written here or it would be lost from the comparison.
    flush();
    return ordered;
}

// The run's duration is the one part of the summary that changes.
std::string WithoutSeconds(std::string text) {
    // The search starts at "Checked ", so status lines printed before the summary on the same
    // stream are left alone. A text without a summary, such as an error message or the results,
    // comes back unchanged, which lets tests pass in either stream without knowing which one holds
    // it.
    const std::size_t checked = text.find("Checked ");
    if (checked == std::string::npos) return text;
    const std::size_t in = text.find(" in ", checked);
    const std::size_t end = text.find('\n', checked);
    // The " in " must be on the same line as "Checked ". The next line of the summary has one too,
    // in "5 duplicates in 2 groups", and replacing from there would damage the counts the tests
    // compare.
    if (in == std::string::npos || end == std::string::npos || in > end) return text;
    // Keeps the full stop and the line break and replaces only what lies between " in " and them.
    // In "Checked 8 files in 0.2 s." plus LF, " in " is at 15 and LF at 25, so stop is 24 and the
    // five characters from 19 on become "<time>". With CR LF the full stop is one place further
    // from the LF.
    const std::size_t stop = text[end - 1] == '\r' ? end - 2 : end - 1;  // before the full stop
    text.replace(in + 4, stop - (in + 4), "<time>");
    return text;
}

// The singular is for exactly one; zero takes the plural, as in "0 files".
std::string Counted(unsigned count, const std::string& singular, const std::string& plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The summary of a search that found `duplicates` files in `groups` groups,
// their size and what keeping one file of each would free, as it says them.
std::string Summary(unsigned checked, unsigned duplicates, unsigned groups = 0, const std::string& size = "",
                    const std::string& freed = "") {
    // Carries "<time>" where the program prints a duration, so the text matches only after
    // WithoutSeconds has been applied to the program's output.
    std::vector<std::string> lines = {"Checked " + Counted(checked, "file", "files") + " in <time>."};
    // Without groups the remaining arguments are not used, so Summary(4, 0) is enough for four
    // files and no duplicates.
    if (groups == 0) {
        lines.push_back("Found no duplicates.");
    } else {
        // The duplicates counted are the members of the groups, the one to be kept included. The
        // fixture's three reports of 5 bytes and two empty logs give 5 duplicates in 2 groups, 15
        // bytes in all, of which 10 would be freed.
        lines.push_back("Found " + Counted(duplicates, "duplicate", "duplicates") + " in " +
                        Counted(groups, "group", "groups") + ", " + size + " in all.");
        lines.push_back("Keeping one file of each group would free " + freed + ".");
    }
    return Lines(lines);
}

bool Exists(const std::string& path) {
    // The overload with an error code does not throw: a path that cannot be looked up counts as
    // not there, and the test goes on to its other expectations.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

// A tree with two groups of duplicates below a directory with a space in
// its name, files alike in size and name but not in contents, and a file
// of its own.
class CommandLineTest : public ::testing::Test {
protected:
    // The figures in the tests count on exactly these eight files: three reports of 5 bytes, two
    // notes of 6, two empty logs and one file of 1 byte. A file added or resized here changes the
    // counts, the byte totals and the final empty line expected in many tests, so a test that
    // needs more writes its own.
    CommandLineTest() {
        tree.WriteFile("my files/report.txt", "same\n");
        // The three spellings differ in case only, so finding them as one group by name shows that
        // the comparison ignores case. They lie in separate directories, so they stay three files
        // even where the file system itself ignores case.
        tree.WriteFile("my files/old/REPORT.TXT", "same\n");
        tree.WriteFile("my files/copy/Report.txt", "same\n");
        // Same name and same size but other contents: the pair passes the comparison of sizes and
        // names, and only the checksums tell the two apart. Being larger than the reports, it is
        // also what leaves an empty line after the report group by name.
        tree.WriteFile("my files/notes.txt", "first\n");
        tree.WriteFile("my files/old/notes.txt", "other\n");
        tree.WriteFile("my files/empty.log", "");
        tree.WriteFile("my files/old/empty.log", "");
        tree.WriteFile("my files/unique.bin", "x");
    }

    // Gives a path as the results are expected to print it, that is, beginning with the directory
    // as it was handed to the program.
    std::string InTree(std::string_view relative) const { return tree.TextOf("my files/" + std::string(relative)); }

    // Ends with its empty line, since by name the smaller files come first and the report group
    // follows it. Tests that expect the logs alone, or last, write out the two records instead.
    std::string EmptyLogGroup() const {
        return Record(0, InTree("empty.log")) + Record(0, InTree("old/empty.log")) + GroupEnd;
    }
    // Has no empty line of its own, because this group comes last by name and only some searches
    // put one after it; the caller adds GroupEnd where it is due. The paths are in byte order,
    // "copy", "old", "report.txt", to match WithGroupsInPathOrder.
    std::string ReportGroup() const {
        return Record(5, InTree("copy/Report.txt")) + Record(5, InTree("old/REPORT.TXT")) +
               Record(5, InTree("report.txt"));
    }

    TemporaryDirectory tree;
    // A directory apart from the searched one, so that a results file left by one run is not among
    // the files the next run finds.
    TemporaryDirectory output;
    // Must stay below the two directories: members are initialized in the order they are declared,
    // and this one and the next ask tree and output for their paths.
    const std::string searched = tree.TextOf("my files");
    const std::string results = output.TextOf("results.txt");
};

TEST_F(CommandLineTest, ASearchWritesTheGroupsToTheResultsFileAndTheSummaryToStandardOutput) {
    // With a results file, standard output is free for the summary and standard error carries just
    // the status lines. The test compares both streams whole, so a line printed on the wrong one
    // fails it.
    const ProgramRun run = DupfindByName({"--output", results, searched});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), EmptyLogGroup() + ReportGroup() + GroupEnd);
    EXPECT_EQ(WithoutSeconds(run.StandardOutput), Summary(8, 5, 2, "15 bytes", "10 bytes"));
    EXPECT_EQ(run.StandardError, StatusLines);
}

TEST_F(CommandLineTest, WithoutOutputOrWithOutputDashTheResultsGoToStandardOutputAndTheSummaryToStandardError) {
    // Writes the reference that the runs below are held against. Neither of them names this file,
    // so it stays as it is while standard output is compared with it.
    const ProgramRun toFile = DupfindByName({"--output", results, searched});
    EXPECT_EQ(toFile.ExitStatus, 0);
    for (const Arguments& arguments : {Arguments{searched}, Arguments{"--output", "-", searched}}) {
        SCOPED_TRACE(arguments.front());
        const ProgramRun toStandardOutput = DupfindByName(arguments);
        EXPECT_EQ(toStandardOutput.ExitStatus, 0);
        // Compared without sorting the groups: the tree does not change between the runs, so the
        // same order of paths is expected as well as the same groups.
        EXPECT_EQ(toStandardOutput.StandardOutput, OnStandardOutput(ReadWholeFile(results)));
        // With the results on standard output, the summary moves to standard error and comes after
        // the last status line. That way a reader of the results gets nothing else mixed in.
        EXPECT_EQ(WithoutSeconds(toStandardOutput.StandardError), StatusLines + Summary(8, 5, 2, "15 bytes", "10 bytes"));
    }
}

TEST_F(CommandLineTest, WithOutputDashAReaderThatIsGoneEndsTheRunWithAFailureAndLeavesNoFile) {
    const TemporaryDirectory scratch;
    struct Case {
        std::string Name;
        bool ReaderGone;
    };
    // The run with its reader present is the control. It has the same arguments and the same
    // scratch directory, so a failure in the second run can only come from the closed standard
    // output.
    for (const Case& test : {Case{"reader present", false}, Case{"reader gone", true}}) {
        SCOPED_TRACE(test.Name);
        const ProgramRun run = RunDupfind({.Arguments = {"--output", "-", searched},
                                           .StandardOutputClosed = test.ReaderGone,
                                           .TemporaryFiles = scratch.Path().string()});
        if (test.ReaderGone) {
            EXPECT_NE(run.ExitStatus, 0);  // POSIX ends the program with SIGPIPE
        } else {
            EXPECT_EQ(run.ExitStatus, 0);
        }
        // The scratch directory is named as the place for temporary files and starts empty, so
        // whatever the program left behind there would be seen, after a normal end as after a
        // broken one.
        EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
    }
}

// The results reach standard output directly: nothing of the search's own
// is ever among the files it searches, wherever the temporary directory is.
TEST_F(CommandLineTest, WithOutputDashATemporaryDirectoryInsideTheSearchedTreeAddsNothingToTheResults) {
    // The rule is written out because DupfindByName has no way to set the directory for temporary
    // files. That directory is my files/old, which the search walks, so a file put there during
    // the run could turn up in the count or the groups.
    const ProgramRun run = RunDupfind({.Arguments = {"--match", "name", "--output", "-", searched},
                                       .TemporaryFiles = tree.TextOf("my files/old")});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput), OnStandardOutput(EmptyLogGroup() + ReportGroup() + GroupEnd));
}

// The results file is made before the first status text, where each of
// these runs ends.
TEST_F(CommandLineTest, ARunEndedByASignalLeavesTheEarlierResultsFileAsItWasAndNoOtherFile) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX";
#else
    struct Case {
        std::string Name;
        // Zero stands for the case that sends no signal and is ended by the closed standard error
        // instead.
        int Signal = 0;
        bool StandardErrorClosed = false;  // the status text ends the run with SIGPIPE
    };
    // SIGKILL is the strictest of these: a program cannot catch it, so no handler gets to tidy up.
    // The directory must look untouched even when none of the program's own code runs after the
    // signal.
    const std::vector<Case> cases = {
        {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},
        {"SIGALRM", SIGALRM}, {"SIGKILL", SIGKILL}, {"standard error's reader gone", 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case gets a directory of its own, so a file left behind by one signal cannot be
        // blamed on the next.
        const TemporaryDirectory place;
        const std::string earlier = place.WriteFile("earlier/results.txt", "the earlier results\r\n");
        const ProgramRun run = RunDupfind({.Arguments = {"--output", earlier, searched},
                                           .SignalAtFirstStatus = test.Signal,
                                           .OpenFileIn = place.TextOf("earlier"),
                                           .StandardErrorClosed = test.StandardErrorClosed});
        EXPECT_EQ(run.ExitStatus, -1);  // ended by the signal
        EXPECT_EQ(ReadWholeFile(earlier), "the earlier results\r\n");
        // Compares the complete list of names, so a leftover under any name fails, not just a
        // known one. Together with the line above it shows that a results file is replaced only by
        // a finished one.
        EXPECT_EQ(testing::NamesIn(place.Path() / "earlier"), std::vector<std::string>{"results.txt"});
    }
#endif
}

// The status lines name the stages of the rule that runs.
TEST_F(CommandLineTest, EachRuleNamesItsOwnStagesInTheStatusLines) {
    using Stages = std::vector<std::string>;
    // The same three stages as in StatusLines, without the walk and the writing around them, which
    // are common to both rules.
    const Stages byName = {"Comparing sizes and names...", "Calculating checksums...", "Sorting the duplicates..."};
    const Stages byContent = {"Grouping by size...", "Comparing first blocks...", "Comparing last blocks...",
                              "Comparing whole contents..."};
    // Takes the list by value and returns the longer copy, so byName and byContent can stand in
    // the table both with and without the verifying stage. That stage comes last, right before the
    // writing.
    const auto verified = [](Stages stages) {
        stages.push_back("Verifying byte for byte...");
        return stages;
    };
    struct Case {
        Arguments Options;
        Stages Between;  // the walk and the writing
    };
    // The first case gives no options and expects the stages of the rule by contents, which pins
    // down the default. The third asks for that rule by name and must look the same.
    const std::vector<Case> cases = {
        {{}, byContent},
        {{"--verify"}, verified(byContent)},
        {{"--match", "content"}, byContent},
        {{"--match", "name"}, byName},
        {{"--match", "name", "--verify"}, verified(byName)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments arguments = test.Options;
        // Writing to a file keeps the summary on standard output, so standard error holds the
        // stages and nothing else.
        arguments.insert(arguments.end(), {"-o", results, searched});
        const ProgramRun run = Dupfind(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        Stages expected = {"Searching the directories..."};
        expected.insert(expected.end(), test.Between.begin(), test.Between.end());
        expected.push_back("Writing the results...");
        EXPECT_EQ(run.StandardError, Lines(expected));
    }
}

// Excludes leave out what is below a DIR; a DIR whose own name matches one is
// still searched.
TEST_F(CommandLineTest, AnExcludeThatMatchesADirsOwnNameLeavesTheDirSearched) {
    // "my*" matches the searched directory's own name, "my files", and has no effect; "old"
    // matches a directory below it and does. Five of the eight files are left: two reports, one
    // notes.txt, one empty.log and unique.bin.
    const ProgramRun run = DupfindByName({"-q", "-x", "my*", "-x", "old", "-o", results, searched});
    EXPECT_EQ(run.ExitStatus, 0);
    // The remaining empty.log has lost its partner in old, so its group is gone and the two
    // reports make the only one.
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)),
              Record(5, InTree("copy/Report.txt")) + Record(5, InTree("report.txt")) + GroupEnd);
    EXPECT_EQ(WithoutSeconds(run.StandardOutput), Summary(5, 2, 1, "10 bytes", "5 bytes"));
}

TEST_F(CommandLineTest, QuietLeavesNothingButTheSummary) {
    struct Case {
        Arguments Given;
        std::string StandardOutput;
        std::string StandardError;
    };
    const std::string summary = Summary(8, 5, 2, "15 bytes", "10 bytes");
    // The last two cases show that leaving out --output and giving "-" put the results and the
    // summary on the same streams, and the second has the option after the directory. Quiet takes
    // away the status lines; it does not move or shorten anything else.
    const std::vector<Case> cases = {
        {{"--quiet", "--output", results, searched}, summary, ""},
        {{"--output", "-", searched, "--quiet"}, OnStandardOutput(EmptyLogGroup() + ReportGroup() + GroupEnd), summary},
        {{"-q", searched}, OnStandardOutput(EmptyLogGroup() + ReportGroup() + GroupEnd), summary},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Given.front() + " " + test.Given[1]);
        const ProgramRun run = DupfindByName(test.Given);
        EXPECT_EQ(run.ExitStatus, 0);
        // One expression serves both kinds of case. Results pass through WithoutSeconds unchanged,
        // and the summary passes through the sorting unchanged because its three lines, beginning
        // with "Checked", "Found" and "Keeping", are in alphabetical order already.
        EXPECT_EQ(WithGroupsInPathOrder(WithoutSeconds(run.StandardOutput)), test.StandardOutput);
        EXPECT_EQ(WithoutSeconds(run.StandardError), test.StandardError);
    }
}

TEST_F(CommandLineTest, TheFilterExcludesSizeLimitsAndNoSubdirsChooseTheFilesThatAreSearched) {
    // The expected count of files checked shows which files a limit let through, and the results
    // show which groups were left among them. Both are needed: leaving out unique.bin changes no
    // group, only the count.
    struct Case {
        Arguments Options;
        std::string Results;
        std::string Summary;
    };
    // Patterns ignore case and the spaces around them, so " REPORT.* " finds all three reports,
    // and an empty filter means no filter. Without sub-directories four files remain and none is a
    // pair. Size limits include their bounds: a maximum of 5 keeps the reports and drops the two
    // notes, 8 - 2 = 6 files, while 6 to 1K keeps just the notes, whose contents differ.
    const std::vector<Case> cases = {
        {{"--filter", "*.log"}, Record(0, InTree("empty.log")) + Record(0, InTree("old/empty.log")),
         Summary(2, 2, 1, "0 bytes", "0 bytes")},
        {{"--filter", " REPORT.* "}, ReportGroup(), Summary(3, 3, 1, "15 bytes", "10 bytes")},
        {{"--filter=r?port.txt"}, ReportGroup(), Summary(3, 3, 1, "15 bytes", "10 bytes")},
        {{"-f", "*.*", "--no-subdirs"}, "", Summary(4, 0)},
        {{"--filter="}, EmptyLogGroup() + ReportGroup() + GroupEnd, Summary(8, 5, 2, "15 bytes", "10 bytes")},
        {{"--exclude", "old"}, Record(5, InTree("copy/Report.txt")) + Record(5, InTree("report.txt")) + GroupEnd,
         Summary(5, 2, 1, "10 bytes", "5 bytes")},
        {{"-x", "*.log", "-x", " COPY "}, Record(5, InTree("old/REPORT.TXT")) + Record(5, InTree("report.txt")) + GroupEnd,
         Summary(5, 2, 1, "10 bytes", "5 bytes")},
        {{"--exclude=notes.*", "-xunique.bin"}, EmptyLogGroup() + ReportGroup(), Summary(5, 5, 2, "15 bytes", "10 bytes")},
        {{"--min-size", "1"}, ReportGroup() + GroupEnd, Summary(6, 3, 1, "15 bytes", "10 bytes")},
        {{"--max-size", "0"}, Record(0, InTree("empty.log")) + Record(0, InTree("old/empty.log")), Summary(2, 2, 1, "0 bytes", "0 bytes")},
        {{"--min-size", "0", "--max-size=5"}, EmptyLogGroup() + ReportGroup(), Summary(6, 5, 2, "15 bytes", "10 bytes")},
        {{"--min-size=6", "--max-size", "1K"}, "", Summary(2, 0)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments arguments = test.Options;
        // The cases share one results file, so each run has to replace what the last one wrote. A
        // search without duplicates still writes the file, empty, which is why "" is expected
        // there instead of a missing file.
        arguments.insert(arguments.end(), {"--output", results, searched});
        const ProgramRun run = DupfindByName(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), test.Results);
        EXPECT_EQ(WithoutSeconds(run.StandardOutput), test.Summary);
    }
}

TEST(CommandLine, SizeLimitsCountBytesAndTakeKMGAndTInPowersOf1024) {
    const TemporaryDirectory tree;
    // The sizes sit on the boundaries: one byte below 1K, exactly 1K and exactly 1M. A unit of
    // 1000, or a limit that left out its own value, would move a pair to the other side and change
    // the counts.
    for (const std::size_t size : {std::size_t{1023}, std::size_t{1024}, std::size_t{1048576}}) {
        const std::string name = std::to_string(size) + ".bin";
        tree.WriteFile("x/" + name, std::string(size, 'z'));
        tree.WriteFile("y/" + name, std::string(size, 'z'));
    }
    const TemporaryDirectory output;
    const std::string results = output.TextOf("results.txt");
    struct Case {
        Arguments Options;
        std::string Summary;
    };
    // With at most 1k, the pairs of 1023 and 1024 bytes count: 4094 bytes, shown as 4.0 KiB, of
    // which 2047, shown as 2.0 KiB, would be freed. With at most 1023, one pair of 2046 bytes is
    // left and the freed 1,023 bytes are below 1 KiB, so they are shown exactly. Units are taken
    // in either case of letter.
    const std::vector<Case> cases = {
        {{"--min-size", "1K"}, Summary(4, 4, 2, "2.0 MiB", "1.0 MiB")},
        {{"--max-size", "1k"}, Summary(4, 4, 2, "4.0 KiB", "2.0 KiB")},
        {{"--max-size", "1023"}, Summary(2, 2, 1, "2.0 KiB", "1,023 bytes")},
        {{"--min-size", "1025", "--max-size", "1M"}, Summary(2, 2, 1, "2.0 MiB", "1.0 MiB")},
        {{"--min-size=1m"}, Summary(2, 2, 1, "2.0 MiB", "1.0 MiB")},
        {{"--max-size", "1G"}, Summary(6, 6, 3, "2.0 MiB", "1.0 MiB")},
        {{"--max-size", "1T", "--min-size", "0"}, Summary(6, 6, 3, "2.0 MiB", "1.0 MiB")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments arguments = test.Options;
        arguments.insert(arguments.end(), {"-q", "-o", results, tree.Text()});
        const ProgramRun run = Dupfind(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithoutSeconds(run.StandardOutput), test.Summary);
        EXPECT_EQ(run.StandardError, "");
    }
    // No file reaches 1G, so the search ends with status 1 and says why. The message appears in
    // spite of -q, which silences progress but not the reason for a failure.
    const ProgramRun none = Dupfind({"-q", "--min-size", "1G", "-o", results, tree.Text()});
    EXPECT_EQ(none.ExitStatus, 1);
    EXPECT_EQ(none.StandardError, Lines({"dupfind: no files were found, so there are no duplicates."}));
}

TEST_F(CommandLineTest, EveryWayOfWritingTheOptionsRunsTheSameSearch) {
    // These cover long and short options, a value in the next argument, after "=" or attached,
    // letters bundled in either order, options after the directory, "--" and shortened long names.
    // In "-qHf" the last letter takes the next argument as its value. -H changes nothing in what
    // this tree gives.
    const std::vector<Arguments> toStandardOutput = {
        {"--quiet", "--hardlinks", "--filter", "report.txt", searched},
        {"-qH", "-f", "report.txt", searched},
        {"-Hq", "-freport.txt", searched},
        {searched, "-qHf", "report.txt"},
        {"-q", "-H", "--filter=report.txt", "--output", "-", "--", searched},
        {"--qui", "--hard", "--filt", "report.txt", "-o-", searched},
    };
    for (const Arguments& arguments : toStandardOutput) {
        SCOPED_TRACE(Joined(arguments));
        const ProgramRun run = DupfindByName(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput), OnStandardOutput(ReportGroup()));
        EXPECT_EQ(WithoutSeconds(run.StandardError), Summary(3, 3, 1, "15 bytes", "10 bytes"));
    }
    const std::vector<Arguments> toFile = {
        {"-qo", results, searched},
        {"-o" + results, "-q", searched},
        {searched, "--output=" + results, "-q"},
        {"--out", results, "-q", searched},
    };
    for (const Arguments& arguments : toFile) {
        SCOPED_TRACE(Joined(arguments));
        // Without this, a spelling that wrote no file at all would pass on the results left by the
        // one before. Removing a file that is not there, as in the first round, is not an error.
        std::filesystem::remove(results);
        const ProgramRun run = DupfindByName(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), EmptyLogGroup() + ReportGroup() + GroupEnd);
        EXPECT_EQ(WithoutSeconds(run.StandardOutput), Summary(8, 5, 2, "15 bytes", "10 bytes"));
        EXPECT_EQ(run.StandardError, "");
    }
}

TEST_F(CommandLineTest, VerifyingThreadsAndTheMatchingRuleWhereNamesAgreeWithContentsChangeNoResults) {
    // Two sets of options that must give the same results. The second is the plain one, and the
    // table compares runs with each other instead of with written-out results.
    struct Case {
        Arguments Given;
        Arguments SameAs;
    };
    // The rules agree only where names and contents do, so the two cases that set --match against
    // the default are narrowed to report.txt. Without that filter the rule by name would add the
    // empty logs, which the default leaves out.
    const std::vector<Case> cases = {
        {ByName({"--verify"}), NameRule},
        {ByName({"-j", "1"}), NameRule},
        {ByName({"--threads=2"}), NameRule},
        {ByName({"-j3", "--verify"}), NameRule},
        {ByName({"-j2", "--read-depth", "40"}), NameRule},
        {{"--verify"}, {}},
        {{"-j3"}, {}},
        {{"--read-depth=1"}, {}},
        {{"-j", "1", "--read-depth", "8"}, {}},
        {{"-j4", "--read-depth=1024"}, {}},
        {{"--match=content"}, {}},
        {{"--match=name", "-f", "report.txt"}, {"-f", "report.txt"}},
        {{"--match", "content", "-H", "-f", "report.txt"}, {"-f", "report.txt"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Given));
        Arguments given = test.Given;
        Arguments sameAs = test.SameAs;
        // Both copies get the same ending through pointers; the table's own entries are constant
        // and cannot be extended in place.
        for (Arguments* arguments : {&given, &sameAs}) arguments->insert(arguments->end(), {"-q", searched});
        const ProgramRun run = Dupfind(given);
        const ProgramRun reference = Dupfind(sameAs);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput), WithGroupsInPathOrder(reference.StandardOutput));
        EXPECT_EQ(WithoutSeconds(run.StandardError), WithoutSeconds(reference.StandardError));
        // Two runs that both found nothing would also be equal. This makes sure that there were
        // results to compare.
        EXPECT_NE(reference.StandardOutput, "");
    }
}

// By contents, files match whatever their names; empty files, which all
// have the same contents, only when asked for.
TEST_F(CommandLineTest, ByContentsCopiesUnderOtherNamesMatchAndEmptyFilesOnlyWithMinSizeZero) {
    // A fourth copy under another name and extension. The rule by name would not put it with the
    // reports, so its presence in the group shows that names play no part here.
    tree.WriteFile("my files/old/report copy.bak", "same\n");
    // The paths are in byte order, in which capitals come before small letters: "old/REPORT.TXT"
    // precedes "old/report copy.bak".
    const std::string reportGroup = Record(5, InTree("copy/Report.txt")) + Record(5, InTree("old/REPORT.TXT")) +
                                    Record(5, InTree("old/report copy.bak")) + Record(5, InTree("report.txt"));
    const ProgramRun byContents = Dupfind({"-q", "--match", "content", "-o", results, searched});
    EXPECT_EQ(byContents.ExitStatus, 0);
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), reportGroup);
    // Giving the minimum of zero is what asks for empty files, although zero excludes nothing by
    // itself. The run before shows that they stay out when the option is not given.
    const ProgramRun withEmpty = Dupfind({"-q", "--match", "content", "--min-size", "0", "-o", results, searched});
    EXPECT_EQ(withEmpty.ExitStatus, 0);
    // Largest first; the last group ends the results without an empty line.
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)),
              reportGroup + GroupEnd + Record(0, InTree("empty.log")) + Record(0, InTree("old/empty.log")));
}

// The text results as the JSON results tell them, with an empty line after
// every group: where the text layout leaves out the last one is its own rule.
std::string TextOfJson(const JsonValue& document) {
    // Builds the records from the sizes and paths as the JSON reader returns them, keeping groups
    // and paths in their order. A difference from the text results is then one of content or
    // order, not of layout.
    std::string text;
    for (const JsonValue& group : document["groups"].Items) {
        for (const JsonValue& path : group["paths"].Items) text += Record(group["size"].Number, path.String);
        text += GroupEnd;
    }
    return text;
}

std::string WithFinalEmptyLine(std::string text) {
    // Evens out the one difference from TextOfJson. A text that ends with a record gets an empty
    // line; one that has it already, or an empty text, is returned as it is. Looking at the last
    // four characters needs a text of at least four, which any record has.
    if (!text.empty() && text.substr(text.size() - 4) != "\r\n\r\n") text += GroupEnd;
    return text;
}

std::string FiguresOf(const JsonValue& document) {
    std::string text;
    // Follows the order in which the reader holds the members, so the text compared fixes the
    // order of the figures as well as their names and values. Each is followed by a space, the
    // last one too.
    for (const auto& [name, value] : document["summary"].Members) {
        text += name + "=" + std::to_string(value.Number) + " ";
    }
    return text;
}

// The paths of the JSON results, read back into bytes, sorted.
std::vector<std::string> PathsOfJson(const JsonValue& document) {
    // Drops the division into groups and keeps only the paths, for tests where the order depends
    // on how the system lists the directories. The caller has to sort its expected paths in the
    // same way.
    std::vector<std::string> paths;
    for (const JsonValue& group : document["groups"].Items) {
        for (const JsonValue& path : group["paths"].Items) paths.push_back(path.String);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(CommandLineTest, TheJsonResultsHoldTheGroupsOfTheTextResultsInTheirOrderAndTheFigures) {
    // Both runs use a single thread because the orders of groups and paths are compared directly
    // below, without sorting.
    const ProgramRun text = DupfindByName({"-q", "-j1", "-o", results, searched});
    const ProgramRun json = DupfindByName({"-q", "-j1", "--format", "json", searched});
    ASSERT_EQ(json.ExitStatus, 0);
    EXPECT_EQ(WithoutSeconds(json.StandardError), Summary(8, 5, 2, "15 bytes", "10 bytes"));
    const std::optional<JsonValue> document = ReadJson(json.StandardOutput);
    // The document is used through the optional from here on, so the test has to stop if the
    // output could not be read as JSON; the output is shown to tell why.
    ASSERT_TRUE(document) << json.StandardOutput;
    EXPECT_EQ(TextOfJson(*document), WithFinalEmptyLine(ReadWholeFile(results)));
    EXPECT_EQ(FiguresOf(*document), "files=8 duplicates=5 duplicate_bytes=15 reclaimable_bytes=10 groups=2 skipped=0 ");
    EXPECT_EQ(text.ExitStatus, 0);

    const std::string jsonFile = output.TextOf("results.json");
    const ProgramRun toFile = DupfindByName({"-q", "-j1", "--format=json", "-o", jsonFile, searched});
    EXPECT_EQ(toFile.ExitStatus, 0);
    // The file and standard output must hold the same bytes. The JSON layout, unlike the text one,
    // is not passed through OnStandardOutput.
    EXPECT_EQ(ReadWholeFile(jsonFile), json.StandardOutput);

    // The four files directly in the directory hold no pair, and the status is still 0: finding no
    // duplicates among enough files is a success. The document is complete, with an empty list and
    // zero figures.
    const ProgramRun none = DupfindByName({"-q", "--format", "json", "--no-subdirs", searched});
    EXPECT_EQ(none.ExitStatus, 0);
    EXPECT_EQ(none.StandardOutput, "{\"groups\":[],\"summary\":{\"files\":4,\"duplicates\":0,\"duplicate_bytes\":0,"
                                   "\"reclaimable_bytes\":0,\"groups\":0,\"skipped\":0}}\n");
}

// Names that are not valid UTF-8, and names with what JSON must escape.
TEST(CommandLine, EveryPathComesBackFromTheJsonResultsAsItsExactBytes) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "Windows names are in the code page, and cannot hold these bytes";
    struct Case {
        std::string Name;
        std::string Json;  // as the results write it
    };
    const std::vector<Case> cases = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.txt", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.txt"},
        {"caf\xe9.txt", "caf\\udce9.txt"},
        {"q\"b\\s\t\x01\x1f\x7f.txt", "q\\\"b\\\\s\\t\\u0001\\u001f\x7f.txt"},
        {"bad\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80\xff\xe2\x82.txt",
         "bad\\udced\\udca0\\udc80\\udcc0\\udcaf\\udcf4\\udc90\\udc80\\udc80\\udcff\\udce2\\udc82.txt"},
    };
    const TemporaryDirectory tree;
    std::vector<std::string> paths;
    for (const Case& test : cases) {
        // Each name is written twice so that it has a partner and appears in the results. With the
        // same contents in each file, the eight of them make one group by contents.
        for (const std::string directory : {"x/", "y/"}) paths.push_back(tree.WriteFile(directory + test.Name, "same"));
    }
    std::sort(paths.begin(), paths.end());

    const ProgramRun run = Dupfind({"-q", "--format", "json", tree.Text()});
    ASSERT_EQ(run.ExitStatus, 0);
    const std::optional<JsonValue> document = ReadJson(run.StandardOutput);
    ASSERT_TRUE(document) << run.StandardOutput;
    EXPECT_EQ(PathsOfJson(*document), paths);
    for (const Case& test : cases) {
        // Reading the JSON back would accept other ways of escaping, so the written form is looked
        // for too, quotes included. One of the two directories is enough, since the name is the
        // same in both.
        EXPECT_NE(run.StandardOutput.find("\"" + tree.Text() + "x/" + test.Json + "\""), std::string::npos) << test.Json;
    }

    // Python's reader with os.fsencode agrees: the escape is the one it knows.
    const TemporaryDirectory scratch;
    const std::string document_file = scratch.WriteFile("results.json", run.StandardOutput);
    const std::string read_back = scratch.TextOf("paths.bin");
    // The script stands in single quotes for the shell and the two file names are appended without
    // quotes, so neither the script may hold a single quote nor the temporary paths a space. The
    // paths are sorted as bytes, as std::sort orders them here, and joined with NUL, which cannot
    // occur in a name.
    const std::string command = "python3 -c 'import json, os, sys\n"
                                "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
                                "p = sorted(os.fsencode(p) for g in d[\"groups\"] for p in g[\"paths\"])\n"
                                "open(sys.argv[2], \"wb\").write(b\"\\0\".join(p))' " +
                                document_file + " " + read_back;
    // Any status other than 0 skips the rest of the test; the expectations checked above still
    // count.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no python3";
    std::string joined;
    // The separator is built with an explicit length because a "\0" literal, taken as a C string,
    // would be empty.
    for (const std::string& path : paths) joined += (joined.empty() ? "" : std::string(1, '\0')) + path;
    EXPECT_EQ(ReadWholeFile(read_back), joined);
}

// A name can hold what would be a whole record of the text results.
TEST_F(CommandLineTest, ANameWithALineBreakForgesNoLineOfTheTextResultsAndTheJsonResultsCarryIt) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "Windows names cannot hold CR or LF";
    // The middle of the name is laid out exactly like a record: nine spaces and a "1" fill the ten
    // columns of the size, then come two spaces and a path. Printed as it is, it would look like a
    // file victim.txt of 1 byte.
    const std::string name = "n\r\n         1  victim.txt\r\n";
    const std::string first = tree.WriteFile("my files/x/" + name, "z");
    const std::string second = tree.WriteFile("my files/y/" + name, "z");

    const ProgramRun text = DupfindByName({"-j1", "-o", results, searched});
    EXPECT_EQ(text.ExitStatus, 0);
    // The new pair is missing here although it is a group like the others: the text layout has no
    // way to escape a line break, so it leaves such names out and says so on standard error.
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), EmptyLogGroup() + ReportGroup() + GroupEnd);
    // The warnings show CR and LF as backslash escapes, so the name cannot break up a line there
    // either.
    const std::string escaped = "n\\r\\n         1  victim.txt\\r\\n";
    const std::string warning = " has a line break in its name; left out of the results";
    // The two warnings come in the order the system lists the directories.
    const std::string x = "dupfind: warning: " + InTree("x/") + escaped + warning;
    const std::string y = "dupfind: warning: " + InTree("y/") + escaped + warning;
    const std::string totals = "dupfind: 2 entries were left out (2 names with line breaks).";
    EXPECT_TRUE(text.StandardError == StatusLines + Lines({x, y, totals}) ||
                text.StandardError == StatusLines + Lines({y, x, totals}))
        << text.StandardError;
    // The two files count as checked, 8 + 2 = 10, but the duplicates, groups and bytes are those
    // of the groups that were written.
    EXPECT_EQ(WithoutSeconds(text.StandardOutput), Summary(10, 5, 2, "15 bytes", "10 bytes"));

    const ProgramRun json = DupfindByName({"-q", "--format", "json", searched});
    EXPECT_EQ(json.ExitStatus, 0);
    // JSON can carry the name, so nothing is left out: two more duplicates of 1 byte make 7 in 3
    // groups, 17 bytes in all and 11 to be freed.
    EXPECT_EQ(WithoutSeconds(json.StandardError), Summary(10, 7, 3, "17 bytes", "11 bytes"));
    const std::optional<JsonValue> document = ReadJson(json.StandardOutput);
    ASSERT_TRUE(document) << json.StandardOutput;
    std::vector<std::string> expected = {first, second, InTree("empty.log"), InTree("old/empty.log"),
                                         InTree("copy/Report.txt"), InTree("old/REPORT.TXT"), InTree("report.txt")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PathsOfJson(*document), expected);
}

// The layouts other finders print, as the JSON results' groups give them.
std::string FdupesOfJson(const JsonValue& document, char end) {
    // Each path is followed by the end character and each group by one more, the last group
    // included. With LF, a group of a and b gives "a", "b" and an empty line; with NUL the same
    // places hold NUL, so a line break in a name does no harm.
    std::string text;
    for (const JsonValue& group : document["groups"].Items) {
        for (const JsonValue& path : group["paths"].Items) text += path.String + end;
        text += end;
    }
    return text;
}

std::string CsvOfJson(const JsonValue& document) {
    // A path is put in quotes only if it holds a comma, a quote, CR or LF, and quotes inside it
    // are doubled. So a,b.txt becomes "a,b.txt" in quotes, and plain.txt stays bare.
    const auto field = [](const std::string& path) {
        if (path.find_first_of(",\"\r\n") == std::string::npos) return path;
        std::string quoted = "\"";
        for (const char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string text = "group,size,path\r\n";
    // Groups are numbered from 1 in the order of the document, and the number is repeated on each
    // row of the group. That is how a reader of the flat table can tell which files belong
    // together.
    std::size_t number = 0;
    for (const JsonValue& group : document["groups"].Items) {
        ++number;
        for (const JsonValue& path : group["paths"].Items) {
            text += std::to_string(number) + "," + std::to_string(group["size"].Number) + "," + field(path.String) +
                    "\r\n";
        }
    }
    return text;
}

// Names with what would break a line or a field, kept exact by every layout
// but the text one.
TEST_F(CommandLineTest, TheFdupesAndCsvResultsHoldTheGroupsOfTheJsonResultsWithEveryPathExact) {
    std::vector<std::string> names = {"plain.txt", "comma, and more.txt"};
    // Windows names cannot hold these.
    if (!platform::UsesDrivePaths) names.insert(names.end(), {"\"quoted\", and \"\".txt", "line\r\nbreak.txt"});
    for (const std::string& name : names) {
        // The name is part of the contents, so the copies in x and y are equal to each other but
        // differ from those of the other names. Each name then makes a group of its own.
        tree.WriteFile("my files/x/" + name, "z" + name);
        tree.WriteFile("my files/y/" + name, "z" + name);
    }
    const ProgramRun json = DupfindByName({"-q", "-j1", "--format", "json", searched});
    ASSERT_EQ(json.ExitStatus, 0);
    const std::optional<JsonValue> document = ReadJson(json.StandardOutput);
    ASSERT_TRUE(document) << json.StandardOutput;
    // Two groups come from the fixture, the empty logs and the reports, and one from each name
    // added. Checked first, because the expected texts below are all built from this document and
    // would agree with an incomplete one.
    ASSERT_EQ(document->operator[]("groups").Items.size(), 2 + names.size());

    struct Case {
        Arguments Options;
        std::string Results;
    };
    // "-0" alone expects the same bytes as --format fdupes with --null: without a --format, it
    // chooses that layout itself.
    const std::vector<Case> cases = {
        {{"--format", "fdupes"}, FdupesOfJson(*document, '\n')},
        {{"--format=fdupes", "--null"}, FdupesOfJson(*document, '\0')},
        {{"-0"}, FdupesOfJson(*document, '\0')},
        {{"--format", "csv"}, CsvOfJson(*document)},
    };
    // The summary of the JSON run is expected from each layout, which shows that none of them
    // leaves out a name with a line break, as the text layout does.
    const std::string summary = WithoutSeconds(json.StandardError);
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Options));
        Arguments toStandardOutput = test.Options;
        toStandardOutput.insert(toStandardOutput.end(), {"-q", "-j1", searched});
        const ProgramRun run = DupfindByName(toStandardOutput);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.StandardOutput, test.Results);
        EXPECT_EQ(WithoutSeconds(run.StandardError), summary);

        Arguments toFile = test.Options;
        toFile.insert(toFile.end(), {"-q", "-j1", "-o", results, searched});
        const ProgramRun written = DupfindByName(toFile);
        EXPECT_EQ(written.ExitStatus, 0);
        EXPECT_EQ(ReadWholeFile(results), test.Results);
    }

    // Python's reader of CSV, which follows RFC 4180, reads back the groups.
    const ProgramRun csv = DupfindByName({"-q", "-j1", "--format", "csv", "-o", results, searched});
    ASSERT_EQ(csv.ExitStatus, 0);
    const TemporaryDirectory scratch;
    const std::string read_back = scratch.TextOf("groups.bin");
    // Opening the file with newline="" keeps Python from changing line breaks, so CR LF inside a
    // quoted path comes back as it was. The fields of a row are joined with "|" and the rows with
    // NUL, since a row may hold a line break itself.
    const std::string command = "python3 -c 'import csv, os, sys\n"
                                "r = list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))\n"
                                "open(sys.argv[2], \"wb\").write(b\"\\0\".join(os.fsencode(\"|\".join(f)) for f in r))' " +
                                results + " " + read_back;
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no python3";
    // The header is a row like the others to the reader, so the expected text begins with it and
    // each record is then added with a NUL in front.
    std::string expected = "group|size|path";
    std::size_t number = 0;
    for (const JsonValue& group : document->operator[]("groups").Items) {
        ++number;
        for (const JsonValue& path : group["paths"].Items) {
            expected += std::string(1, '\0') + std::to_string(number) + "|" + std::to_string(group["size"].Number) +
                        "|" + path.String;
        }
    }
    EXPECT_EQ(ReadWholeFile(read_back), expected);
}

// A tree whose two halves are searched as one set or one by one.
class CommandLineDirectoriesTest : public ::testing::Test {
protected:
    // Without .hidden there are seven files. Three a.txt of 1 byte and two b.txt of 2 bytes are
    // duplicates: 3 + 4 = 7 bytes, of which 2 + 2 = 4 would be freed. The two c.txt differ in
    // size, and being larger than the rest they account for the empty line after the last group by
    // name.
    CommandLineDirectoriesTest() {
        tree.WriteFile("all/one/a.txt", "1");
        tree.WriteFile("all/one/sub/a.txt", "1");
        tree.WriteFile("all/one/sub/b.txt", "22");
        tree.WriteFile("all/one/c.txt", "333");
        tree.WriteFile("all/one/.hidden/a.txt", "1");
        tree.WriteFile("all/two/a.txt", "1");
        tree.WriteFile("all/two/b.txt", "22");
        tree.WriteFile("all/two/c.txt", "4444");
    }
    std::string In(std::string_view relative) const { return tree.TextOf("all/" + std::string(relative)); }

    // Puts the directories last, in the order given, and uses one thread, so that tests can
    // compare the order of the paths as well as the groups.
    ProgramRun Search(const Arguments& options, const Arguments& directories) const {
        Arguments arguments = ByName(options);
        arguments.insert(arguments.end(), {"-q", "-j1", "-o", "-"});
        arguments.insert(arguments.end(), directories.begin(), directories.end());
        return Dupfind(arguments);
    }

    TemporaryDirectory tree;
};

TEST_F(CommandLineDirectoriesTest, SeveralDirectoriesAreSearchedAsOneSet) {
    // The parent of both directories, searched as one, is the measure: b.txt has its two copies in
    // different halves, so searching one and two separately would miss that group.
    const ProgramRun whole = Search({}, {In("")});
    for (const Arguments& directories : {Arguments{In("one"), In("two")}, Arguments{In("two"), In("one")}}) {
        SCOPED_TRACE(Joined(directories));
        const ProgramRun run = Search({}, directories);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput), WithGroupsInPathOrder(whole.StandardOutput));
        EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput),
                  OnStandardOutput(Record(1, In("one/a.txt")) + Record(1, In("one/sub/a.txt")) +
                                   Record(1, In("two/a.txt")) + GroupEnd + Record(2, In("one/sub/b.txt")) +
                                   Record(2, In("two/b.txt")) + GroupEnd));
        EXPECT_EQ(WithoutSeconds(run.StandardError),
                  Summary(7, 5, 2, "7 bytes", "4 bytes") +
                      Lines({"1 directory beginning with \".\" was not searched; --hidden searches it."}));
    }
    // One missing DIR stops the run before anything is searched, even though the other one exists.
    // The error is the only line on standard error.
    const ProgramRun missing = Search({}, {In("one"), In("three")});
    EXPECT_EQ(missing.ExitStatus, 1);
    EXPECT_EQ(missing.StandardError, Lines({"dupfind: " + In("three") + ": no such directory."}));
}

TEST_F(CommandLineDirectoriesTest, ADirectoryGivenAgainOrInsideAnotherIsSearchedOnce) {
    const std::string one = In("one");
    // Different ways to name a directory that the first argument covers already: the same text, a
    // separator at the end, spaces around it, a sub-directory, and a path with ".." in it. Were it
    // walked twice, its files would be counted twice or paired with themselves.
    const std::vector<Arguments> sameAsOne = {
        {one, one},
        {one, one + platform::PathSeparator},
        {one, " " + one + " "},
        {one, In("one/sub")},
        {one, In("one/sub/../sub")},
    };
    const ProgramRun alone = Search({}, {one});
    EXPECT_EQ(WithGroupsInPathOrder(alone.StandardOutput),
              OnStandardOutput(Record(1, In("one/a.txt")) + Record(1, In("one/sub/a.txt")) + GroupEnd));
    for (const Arguments& directories : sameAsOne) {
        SCOPED_TRACE(Joined(directories));
        const ProgramRun run = Search({}, directories);
        EXPECT_EQ(run.ExitStatus, 0);
        // Compared without sorting: the later DIR adds nothing, so even the order of the paths is
        // that of the search with one DIR.
        EXPECT_EQ(run.StandardOutput, alone.StandardOutput);
        EXPECT_EQ(WithoutSeconds(run.StandardError), WithoutSeconds(alone.StandardError));
    }
    // The DIRs are walked in the order given: the inner one first, and the
    // outer one's walk passes it over.
    for (const Arguments& directories : {Arguments{In("one/sub"), one}, Arguments{In("one/sub"), one, In("one/sub/")}}) {
        SCOPED_TRACE(Joined(directories));
        const ProgramRun run = Search({}, directories);
        EXPECT_EQ(run.ExitStatus, 0);
        // The path from sub now comes first, while the set of files and the summary stay the same.
        // The expected text is in walking order on purpose and is not passed through
        // WithGroupsInPathOrder.
        EXPECT_EQ(run.StandardOutput,
                  OnStandardOutput(Record(1, In("one/sub/a.txt")) + Record(1, In("one/a.txt")) + GroupEnd));
        EXPECT_EQ(WithoutSeconds(run.StandardError), WithoutSeconds(alone.StandardError));
    }
    if (!platform::UsesDrivePaths) {
        // The link leads to the same directory under a path that shares no beginning with the
        // other, so comparing the paths as text would not be enough to see that link/sub was
        // searched already.
        std::filesystem::create_directory_symlink(tree.Path() / "all" / "one", tree.Path() / "link");
        const ProgramRun run = Search({}, {one, tree.TextOf("link/sub")});
        EXPECT_EQ(run.StandardOutput, alone.StandardOutput);
    }

    // Directories the walk of another does not reach are searched too.
    struct Case {
        Arguments Options;
        Arguments Directories;
        std::string Results;
    };
    // In the first case --no-subdirs keeps the walk of one from reaching sub; in the second the
    // walk passes over .hidden, whose name begins with a dot. Named as a DIR, each is searched
    // nevertheless, and it must not be dropped for lying inside one.
    const std::vector<Case> searchedBoth = {
        {{"--no-subdirs"}, {one, In("one/sub")}, Record(1, In("one/a.txt")) + Record(1, In("one/sub/a.txt")) + GroupEnd},
        {{}, {one, In("one/.hidden")},
         Record(1, In("one/.hidden/a.txt")) + Record(1, In("one/a.txt")) + Record(1, In("one/sub/a.txt")) + GroupEnd},
    };
    for (const Case& test : searchedBoth) {
        SCOPED_TRACE(Joined(test.Directories));
        const ProgramRun run = Search(test.Options, test.Directories);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(WithGroupsInPathOrder(run.StandardOutput), OnStandardOutput(test.Results));
    }
}

TEST_F(CommandLineTest, WithoutADirectoryTheCurrentDirectoryIsSearched) {
    // No DIR is given and the program is started in the tree. The results are expected with full
    // paths, as if the current directory had been named in full.
    const ProgramStart start{.Arguments = {"--match", "name", "--output", results, "--filter", "*.log"}, .WorkingDirectory = searched};
    const ProgramRun run = RunDupfind(start);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)),
              Record(0, InTree("empty.log")) + Record(0, InTree("old/empty.log")));
    EXPECT_EQ(WithoutSeconds(run.StandardOutput), Summary(2, 2, 1, "0 bytes", "0 bytes"));
}

TEST_F(CommandLineTest, AnArgumentAfterTheEndOfOptionsIsTheDirectoryEvenWithADash) {
    // This directory lies beside "my files", not in it, and only it is searched. Its name is also
    // that of the option for excludes, so without the "--" it would be taken for one.
    tree.WriteFile("-x/a.txt", "1");
    tree.WriteFile("-x/sub/a.txt", "1");
    const ProgramStart start{.Arguments = {"--output", results, "--", "-x"}, .WorkingDirectory = tree.Text()};
    const ProgramRun run = RunDupfind(start);
    if (platform::UsesDrivePaths) {
        // A relative path starts at the root of the current drive.
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.StandardError, Lines({"dupfind: -x: no such directory."}));
        return;
    }
    EXPECT_EQ(run.ExitStatus, 0);
    // A relative DIR gives relative paths in the results. The two files are the only ones searched
    // and nothing larger follows, so no empty line comes after the group.
    EXPECT_EQ(WithGroupsInPathOrder(ReadWholeFile(results)), Record(1, "-x/a.txt") + Record(1, "-x/sub/a.txt"));
}

// Each DIR that cannot be searched is named, wherever it is; a search with
// too few files says so.
TEST(CommandLine, EarlyExitsSayWhyInOneLineAndEndWithTheirStatus) {
    struct Case {
        std::string Name;
        std::vector<std::string> Files;  // below the temporary directory; "x/" a directory
        Arguments Options;
        std::vector<std::string> Directories;  // below the temporary directory
        std::string StandardError;             // after "dupfind: DIR" when Named is given
        std::string Named = "";                // the DIR the message names, below the temporary directory
    };
    // A DIR that cannot be searched is reported before the first status line, and --quiet does not
    // hide the message. Too few files can only be known after the walk, so those cases show
    // "Searching the directories..." first, unless they are quiet.
    const std::vector<Case> cases = {
        {"missing directory", {}, {}, {"missing"}, ": no such directory.", "missing"},
        {"missing directory, quiet", {}, {"--quiet"}, {"missing"}, ": no such directory.", "missing"},
        {"a typo after a good DIR", {"photos/a.txt"}, {}, {"photos", "phtos"}, ": no such directory.", "phtos"},
        {"a typo inside another DIR", {"photos/a.txt", "photos/2041/a.txt"}, {}, {"photos", "photos/2042"},
         ": no such directory.", "photos/2042"},
        {"a file", {"notadir.txt"}, {}, {"notadir.txt"}, " is not a directory.", "notadir.txt"},
        {"empty directory", {"searched/sub/"}, {}, {"searched"},
         Lines({"Searching the directories...", "dupfind: no files were found, so there are no duplicates."})},
        {"one file", {"searched/a.txt"}, {}, {"searched"}, Lines({"Searching the directories...", "dupfind: only one file was found, so there are no duplicates."})},
        {"no matching file", {"searched/a.txt", "searched/b/a.txt"}, {"--filter", "*.doc", "--quiet"}, {"searched"},
         Lines({"dupfind: no files were found, so there are no duplicates."})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        const TemporaryDirectory temporary;
        const TemporaryDirectory output;
        // A name that ends in a slash makes an empty directory; any other becomes a file. The
        // contents are the same in each file, so where nothing is found the reason is the search
        // and not the files.
        for (const std::string& file : test.Files) {
            if (file.back() == '/') {
                temporary.MakeDirectory(file);
            } else {
                temporary.WriteFile(file, "same");
            }
        }
        const std::string results = output.TextOf("results.txt");
        Arguments arguments = test.Options;
        arguments.insert(arguments.end(), {"--output", results});
        for (const std::string& directory : test.Directories) arguments.push_back(temporary.TextOf(directory));
        const ProgramRun run = Dupfind(arguments);
        // Messages that name a DIR contain a temporary path known only now, so the table holds
        // just their ending. The other entries are complete texts and are used as they stand.
        const std::string expected =
            test.Named.empty() ? test.StandardError : Lines({"dupfind: " + temporary.TextOf(test.Named) + test.StandardError});
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.StandardError, expected);
        EXPECT_EQ(run.StandardOutput, "");
        // In none of these cases does the text results file appear, not even an empty one.
        EXPECT_FALSE(Exists(results));
    }
}

// A program reading the results finds them whenever the search ran; the
// text results keep the dialog's rule and are not written. Acting on the
// groups, standard output carries the actions' log: no results then.
TEST(CommandLine, WithFewerThanTwoFilesTheJsonFdupesAndCsvResultsAreWrittenWithoutGroups) {
    const auto json = [](unsigned files) {
        return "{\"groups\":[],\"summary\":{\"files\":" + std::to_string(files) +
               ",\"duplicates\":0,\"duplicate_bytes\":0,\"reclaimable_bytes\":0,\"groups\":0,\"skipped\":0}}\n";
    };
    struct Case {
        std::string Format;
        std::vector<std::string> Files;
        std::string Results;
    };
    // The third case has two equal files, but they are searched with a filter that fits neither,
    // so the count is 0 and not 2. For fdupes, no groups means no output at all, while CSV still
    // has its header.
    const std::vector<Case> cases = {
        {"json", {}, json(0)},
        {"json", {"a.txt"}, json(1)},
        {"json", {"a.txt", "b/a.txt"}, json(0)},  // none matches the filter
        {"fdupes", {"a.txt"}, ""},
        {"csv", {}, "group,size,path\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Format + " " + std::to_string(test.Files.size()));
        const TemporaryDirectory temporary;
        temporary.MakeDirectory("searched");
        for (const std::string& file : test.Files) temporary.WriteFile("searched/" + file, "same");
        // Only the case with more than one file gets the filter that matches nothing; the others
        // use one that lets a.txt through.
        const Arguments options = {"-q", "--format", test.Format, "--filter", test.Files.size() > 1 ? "*.doc" : "*.*"};

        Arguments toStandardOutput = options;
        toStandardOutput.push_back(temporary.TextOf("searched"));
        const ProgramRun run = Dupfind(toStandardOutput);
        // The status is 1 although the results are written: a program has to read the document and
        // cannot take the status alone as a sign that there is none.
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.StandardOutput, test.Results);
        const std::size_t found = test.Files.size() == 1 ? 1 : 0;  // none matches the filter
        const std::string nothingFound = Lines({found == 1 ? "dupfind: only one file was found, so there are no duplicates."
                                                           : "dupfind: no files were found, so there are no duplicates."});
        EXPECT_EQ(run.StandardError, nothingFound);

        // The same search with --remove added. Nothing is left to remove, and standard output must
        // stay empty in each of the formats.
        Arguments removing = options;
        removing.insert(removing.end(), {"--remove", temporary.TextOf("searched")});
        const ProgramRun acting = Dupfind(removing);
        EXPECT_EQ(acting.ExitStatus, 1);
        EXPECT_EQ(acting.StandardOutput, "");
        EXPECT_EQ(acting.StandardError, nothingFound);

        // Lies beside the searched directory, not in it, so writing it does not change the number
        // of files found.
        const std::string results = temporary.TextOf("results");
        Arguments toFile = options;
        toFile.insert(toFile.end(), {"-o", results, temporary.TextOf("searched")});
        const ProgramRun written = Dupfind(toFile);
        EXPECT_EQ(written.ExitStatus, 1);
        EXPECT_EQ(ReadWholeFile(results), test.Results);
    }
}

// Asked for the files without a copy, a program reads that list, whatever
// was found.
TEST(CommandLine, WithFewerThanTwoFilesTheUniqueFilesAreWrittenInTheirOwnLayout) {
    struct Case {
        std::string Format;
        std::vector<std::string> Files;
        std::string Results;
    };
    // A single file has no copy and is listed as unique, with the 4 bytes of "same". PATH stands
    // for its path, which is known only once the temporary directory exists. The JSON figures
    // differ from those of a search for groups, and CSV has no group column.
    const std::vector<Case> cases = {
        {"json", {}, "{\"unique\":[],\"summary\":{\"files\":0,\"unique\":0,\"unique_bytes\":0,\"skipped\":0}}\n"},
        {"json", {"a.txt"},
         "{\"unique\":[\n{\"size\":4,\"path\":\"PATH\"}\n],"
         "\"summary\":{\"files\":1,\"unique\":1,\"unique_bytes\":4,\"skipped\":0}}\n"},
        {"fdupes", {"a.txt"}, "PATH\n"},
        {"csv", {"a.txt"}, "size,path\r\n4,PATH\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Format + " " + std::to_string(test.Files.size()));
        const TemporaryDirectory temporary;
        temporary.MakeDirectory("searched");
        for (const std::string& file : test.Files) temporary.WriteFile("searched/" + file, "same");
        const ProgramRun run =
            Dupfind({"-q", "--match", "content", "--unique", "--format", test.Format, temporary.TextOf("searched")});
        EXPECT_EQ(run.ExitStatus, 1);
        std::string results = test.Results;
        // The case without files has no PATH, and its text is compared unchanged. Otherwise the
        // four characters are replaced by the real path, with each backslash doubled for JSON, as
        // its strings require.
        if (const std::size_t at = results.find("PATH"); at != std::string::npos) {
            std::string path;
            for (const char c : temporary.TextOf("searched/a.txt")) {
                if (c == '\\' && test.Format == "json") path += '\\';  // a Windows path in JSON
                path += c;
            }
            results.replace(at, 4, path);
        }
        EXPECT_EQ(run.StandardOutput, results);
    }
}

TEST(CommandLine, BadArgumentsGetOneLineThatNamesTheOptionAndTheFix) {
    // Holds a pair of equal files, so a bad argument that was let through would lead to a search
    // with results and a status of 0 instead of stopping early.
    const TemporaryDirectory temporary;
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("b/a.txt", "same");
    const std::string directory = temporary.Text();
    const std::string results = temporary.TextOf("results.txt");
    const std::string inMissingDirectory = temporary.TextOf("missing/results.txt");
    const std::string missingDirectory = temporary.TextOf("missing/");
    const std::string existingDirectory = temporary.TextOf("b");
    const std::string seeHelp = " is not an option; see 'dupfind --help' for the options.";
    // These endings are shared by several cases; the option and the rejected value are put in
    // front of them in the table, in quotes, just as they were typed.
    const std::string notASize = " is not a size; give a number of bytes with an optional K, M, G or T.";
    const std::string notThreads = " is not a thread count; give a whole number from 1 to 1024.";
    const std::string notReadDepth = " is not a number of reads; give a whole number from 1 to 1024.";
    const std::string noDirectory = " names no directory; give a directory, or . for the current one.";
    struct Case {
        Arguments Given;
        int ExitStatus;
        std::string Line;
    };
    // Status 2 means the command line is wrong, 1 that the place for the results is. A short
    // option is reported by its long name when its value is missing or bad. The numbers test the
    // edges: 1025 is one above the limit, 2K is 2048 and so larger than 2047, and 16777216T is
    // 2^24 times 2^40 bytes, 2^64, one more than 64 bits can hold.
    std::vector<Case> cases = {
        {{"--output", results, "--colour", directory}, 2, "dupfind: '--colour'" + seeHelp},
        {{"-Z", directory}, 2, "dupfind: '-Z'" + seeHelp},
        {{"-qZ", directory}, 2, "dupfind: '-Z'" + seeHelp},
        {{"--m", "1", directory}, 2,
         "dupfind: '--m' could be --min-size, --max-size, --match, --move-to or --machine; write the option out."},
        {{"--quiet=yes", directory}, 2, "dupfind: --quiet: takes no value; write --quiet alone."},
        {{directory, "--output"}, 2, "dupfind: --output: no value given; write --output FILE."},
        {{directory, "-o"}, 2, "dupfind: --output: no value given; write --output FILE."},
        {{"--output", results, directory, "--filter"}, 2, "dupfind: --filter: no value given; write --filter PATTERN."},
        {{directory, "-j"}, 2, "dupfind: --threads: no value given; write --threads N."},
        {{"--output", results, "--output", results, directory}, 2, "dupfind: --output: given twice; give it once."},
        {{"--output", "", directory}, 2,
         "dupfind: --output: the file name is empty; give a file name, or - for standard output."},
        {{"--output=", directory}, 2,
         "dupfind: --output: the file name is empty; give a file name, or - for standard output."},
        {{"--min-size", "12Q", directory}, 2, "dupfind: --min-size: '12Q'" + notASize},
        {{"--max-size=", directory}, 2, "dupfind: --max-size: ''" + notASize},
        {{"--max-size", "-1", directory}, 2, "dupfind: --max-size: '-1'" + notASize},
        {{"--min-size", "1.5K", directory}, 2, "dupfind: --min-size: '1.5K'" + notASize},
        {{"--min-size", "K", directory}, 2, "dupfind: --min-size: 'K'" + notASize},
        {{"--min-size", "16777216T", directory}, 2, "dupfind: --min-size: '16777216T'" + notASize},
        {{"--min-size", "2K", "--max-size", "2047", directory}, 2,
         "dupfind: --min-size: '2K' is larger than --max-size '2047'; give a minimum no larger than the maximum."},
        {{"--threads", "0", directory}, 2, "dupfind: --threads: '0'" + notThreads},
        {{"-j", "two", directory}, 2, "dupfind: --threads: 'two'" + notThreads},
        {{"-j1025", directory}, 2, "dupfind: --threads: '1025'" + notThreads},
        {{"--read-depth", "0", directory}, 2, "dupfind: --read-depth: '0'" + notReadDepth},
        {{"--read-depth=deep", directory}, 2, "dupfind: --read-depth: 'deep'" + notReadDepth},
        {{"--read-depth", "1025", directory}, 2, "dupfind: --read-depth: '1025'" + notReadDepth},
        {{directory, "--read-depth"}, 2, "dupfind: --read-depth: no value given; write --read-depth N."},
        {{"--format", "xml", directory}, 2,
         "dupfind: --format: 'xml' is not a format; give text, json, html, fdupes or csv."},
        {{"--null", "--format", "json", directory}, 2,
         "dupfind: --null: ends the paths of --format fdupes only; give --format fdupes, or no --format."},
        {{"--format=csv", "-0", directory}, 2,
         "dupfind: --null: ends the paths of --format fdupes only; give --format fdupes, or no --format."},
        {{"--match", "foo", directory}, 2, "dupfind: --match: 'foo' is not a rule; give name or content."},
        {{"--dirs=same", directory}, 2,
         "dupfind: --dirs: 'same' is not a sense; give tree or contents."},
        {{"--exclude", " ", directory}, 2,
         "dupfind: --exclude: the pattern is empty; give a name or a pattern such as '*.tmp'."},
        {{"--cache-file=", directory}, 2,
         "dupfind: --cache-file: the file name is empty; give a file name, or --cache for the default one."},
        {{directory, "--cache-file"}, 2, "dupfind: --cache-file: no value given; write --cache-file FILE."},
        {{"--ca", directory}, 2, "dupfind: '--ca' could be --cache or --cache-file; write the option out."},
        {{""}, 2, "dupfind: DIR: ''" + noDirectory},
        {{directory, "   "}, 2, "dupfind: DIR: '   '" + noDirectory},
        {{"--match", "content", "--max-size", "0", directory}, 2,
         "dupfind: --max-size: '0' leaves only empty files, which --match content compares only when asked; give "
         "--min-size 0 as well, or a larger --max-size."},
        {{"--output", inMissingDirectory, directory}, 1,
         "dupfind: The results could not be written to " + inMissingDirectory + ": the directory " +
             missingDirectory + " does not exist."},
        {{"--output", existingDirectory, directory}, 1,
         "dupfind: The results could not be written to " + existingDirectory + ": it is a directory."},
    };
    // Expected on each platform, so where there is no review on the terminal the clash of options
    // is still the message given, and not the missing review.
    cases.push_back({{"--review", "--link", directory}, 2,
                     "dupfind: --review: the action and the files kept are chosen on the screen; give --link without "
                     "--review, or --review without it."});
    cases.push_back({{"--review", "--keep", "oldest", directory}, 2,
                     "dupfind: --review: the action and the files kept are chosen on the screen; give --keep without "
                     "--review, or --review without it."});
    if (platform::UsesDrivePaths) {
        // The Windows console has no review on the terminal.
        cases.push_back({{"--review", directory}, 2,
                         "dupfind: --review: this build has no review on the terminal; use --format html for a page "
                         "to review in a browser."});
    }
    if (platform::UsesDrivePaths) {
        // The Windows builds keep no hash cache.
        for (const std::string& option : {std::string("--cache"), "--cache-file=" + temporary.TextOf("cache")}) {
            // Both options get the same line, which names --cache even if --cache-file was given.
            cases.push_back({{option, directory}, 2,
                             "dupfind: --cache: this build keeps no hash cache; search without --cache and "
                             "--cache-file."});
        }
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Line);
        const ProgramRun run = Dupfind(test.Given);
        EXPECT_EQ(run.ExitStatus, test.ExitStatus);
        EXPECT_EQ(run.StandardError, Lines({test.Line}));
        EXPECT_EQ(run.StandardOutput, "");
        // Neither a results file nor the directory missing from its path may have been made on the
        // way to the message.
        EXPECT_FALSE(Exists(results));
        EXPECT_FALSE(Exists(missingDirectory));
    }
}

// The results file's new file is made before the search: a place that
// cannot take it is told at once, with the system's reason, and nothing is
// searched.
TEST(CommandLine, AResultsDirectoryThatCannotTakeTheFileIsReportedBeforeTheSearch) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "/sys is a Linux file system that takes no new file";
    const TemporaryDirectory temporary;
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("b/a.txt", "same");
    // The new file is refused even to root; the message says the directory is why.
    const std::string writable =
        " must be writable: the results are written to a new file there, which then takes the old one's place.";
    struct Case {
        std::string ResultFile;
        std::string WorkingDirectory;
        std::string Line;
    };
    // The first path names its directory, which the message repeats. The second has no directory
    // part, so the message speaks of the current directory, which the run sets to /sys.
    const std::vector<Case> cases = {
        {"/sys/results.txt", "",
         "dupfind: The results could not be written to /sys/results.txt: Permission denied; the directory /sys/" +
             writable},
        {"results.txt", "/sys",
         "dupfind: The results could not be written to results.txt: Permission denied; the current directory" +
             writable},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.ResultFile);
        const ProgramRun run = RunDupfind(
            {.Arguments = {"--output", test.ResultFile, temporary.Text()}, .WorkingDirectory = test.WorkingDirectory});
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(run.StandardOutput, "");
        // The complete standard error is this one line. "Searching the directories..." is not in
        // it, which shows that the file is tried before the walk begins.
        EXPECT_EQ(run.StandardError, Lines({test.Line}));
    }
}

// Windows lets nobody write to a file that is open without sharing; POSIX
// has a device that is always full.
TEST(CommandLine, AResultsFileThatCannotBeWrittenIsReportedAfterTheSummaryWithStatusOne) {
    const TemporaryDirectory temporary;
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("b/a.txt", "same");
    const TemporaryDirectory output;
    // /dev/full can be opened but refuses each write for lack of space, so on POSIX the failure
    // comes while writing and not when the file is opened.
    const std::string target = platform::UsesDrivePaths ? output.TextOf("held.txt") : "/dev/full";
#ifdef _WIN32
    // Opened without sharing and kept open for the run.
    const win32::FileHandle holder(
        CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.IsValid());
#endif

    const ProgramRun run = DupfindByName({"--output", target, temporary.Text()});
    EXPECT_EQ(run.ExitStatus, 1);
    // The search itself succeeded, so its summary is printed as usual and the message about the
    // results follows it on the same stream. The status is 1 nevertheless.
    EXPECT_EQ(WithoutSeconds(run.StandardOutput),
              Summary(2, 2, 1, "8 bytes", "4 bytes") + Lines({"The results could not be written to " + target + "."}));
    EXPECT_EQ(run.StandardError, StatusLines);
}

TEST(CommandLine, ResultsOrASummaryThatCannotReachStandardOutputEndWithStatusOne) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "a device that is always full is a POSIX one";
    const TemporaryDirectory temporary;
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("b/a.txt", "same");
    const TemporaryDirectory output;
    struct Case {
        std::string ResultFile;
        std::string StandardError;
    };
    // Standard output is the full device in both cases. In the first it should carry the results,
    // so the summary still appears on standard error, followed by the reason. In the second the
    // results have a file of their own and what gets lost is the summary, which is reported as an
    // error.
    const std::vector<Case> cases = {
        {"-", StatusLines + Summary(2, 2, 1, "8 bytes", "4 bytes") + Lines({"The results could not be written to standard output."})},
        {output.TextOf("results.txt"), StatusLines + Lines({"dupfind: the summary could not be written."})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.ResultFile);
        const ProgramRun run = RunDupfind(
            {.Arguments = {"--match", "name", "--output", test.ResultFile, temporary.Text()}, .StandardOutputFile = "/dev/full"});
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_EQ(WithoutSeconds(run.StandardError), test.StandardError);
    }
}

// What users of fdupes, jdupes and rmlint type out of habit: each spelling
// of the table reaches the user as the real program says it, and none is an
// option of dupfind (which would not say it).
TEST(CommandLine, PeersSpellingsAreTakenWithANoteOrRefusedWithTheOptionMeant) {
    const TemporaryDirectory tree;
    tree.WriteFile("a/x.txt", "same");
    tree.WriteFile("b/x.txt", "same");
    // Goes through the program's own table, so a spelling added there is tested without a change
    // here, as long as its words are printed in one of the two forms below.
    for (const cli::PeerSpelling& peer : cli::PeerSpellings()) {
        const std::string spelling(peer.Spelling);
        SCOPED_TRACE(spelling);
        // Entries without a dash in front are words a user might type where dupfind expects a DIR.
        // They are put after the real directory, and an option before it.
        const bool isDirectory = spelling.front() != '-';
        const ProgramRun run = isDirectory ? Dupfind({"-q", "-o", "-", tree.Text(), spelling})
                                           : Dupfind({"-q", "-o", "-", spelling, tree.Text()});
        const std::string words(peer.Words);
        if (peer.Taken) {
            EXPECT_EQ(run.ExitStatus, 0);
            // Only the beginning is compared, because a run that accepts the spelling goes on to
            // print its summary on the same stream.
            EXPECT_EQ(run.StandardError.substr(0, ("dupfind: note: " + spelling + ": " + words + Eol).size()),
                      "dupfind: note: " + spelling + ": " + words + Eol);
        } else {
            EXPECT_EQ(run.ExitStatus, 2);
            EXPECT_EQ(run.StandardError, Lines({"dupfind: " + (isDirectory ? "DIR: '" + spelling + "': "
                                                                           : "'" + spelling + "' is not an option; ") +
                                                words}));
            EXPECT_EQ(run.StandardOutput, "");
        }
    }
    // A few in full, as a user reads them.
    struct Case {
        Arguments Given;
        int ExitStatus;
        std::string FirstLine;
    };
    const std::vector<Case> cases = {
        {{"-d", tree.Text()}, 2,
         "dupfind: '-d' is not an option; did you mean --remove? It keeps one file of each group; --dry-run shows "
         "first what it would do."},
        {{"--delete", "--dry-run", tree.Text()}, 2,
         "dupfind: '--delete' is not an option; did you mean --remove? It keeps one file of each group; --dry-run "
         "shows first what it would do."},
        {{"-rq", tree.Text()}, 0,
         "dupfind: note: -r: sub-directories are always searched (--no-subdirs leaves them out); for directories "
         "whose names begin with \".\", as rmlint -r searches them, give --hidden."},
        {{"--recurse", "-q", tree.Text()}, 0,
         "dupfind: note: --recurse: sub-directories are always searched (--no-subdirs leaves them out); for "
         "directories whose names begin with \".\", as rmlint -r searches them, give --hidden."},
        {{"-L", tree.Text()}, 2,
         "dupfind: '-L' is not an option; did you mean --link (jdupes -L) or --max-size SIZE (fdupes -L)?"},
        {{"--", "-d"}, 1, "dupfind: -d: no such directory."},
    };
    // These compare the first line with text written out here, whereas the loop above takes the
    // words from the same table as the program and would not notice a change in them.
    for (const Case& test : cases) {
        SCOPED_TRACE(Joined(test.Given));
        const ProgramRun run = Dupfind(test.Given);
        EXPECT_EQ(run.ExitStatus, test.ExitStatus);
        // Takes the first line with its line break. If there is none, npos + 1 wraps to 0 and the
        // text is empty, so the comparison fails as it should.
        EXPECT_EQ(run.StandardError.substr(0, run.StandardError.find('\n') + 1), Lines({test.FirstLine}));
    }
    // Taken, -r changes nothing.
    EXPECT_EQ(Dupfind({"-r", "-q", "-o", "-", tree.Text()}).StandardOutput,
              Dupfind({"-q", "-o", "-", tree.Text()}).StandardOutput);
}

// A screen: what most searches need, and examples.
TEST(CommandLine, HelpShowsTheCommonOptionsAndFourExamplesOnOneScreen) {
    // Help wins over the rest of the command line: in the last request an unknown option follows
    // it and the results file is named before it, yet the status is 0 and nothing is printed as an
    // error.
    const std::vector<Arguments> requests = {{"--help"}, {"-h"}, {"-qh"}, {"--output", "results.txt", "--help", "--bad"}};
    std::string firstHelp;
    for (const Arguments& arguments : requests) {
        SCOPED_TRACE(arguments.front());
        const ProgramRun run = Dupfind(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.StandardError, "");
        // The first request supplies the text, and the others are compared with it. The layout is
        // then checked once, below.
        if (firstHelp.empty()) firstHelp = run.StandardOutput;
        EXPECT_EQ(run.StandardOutput, firstHelp);
    }
    std::size_t lines = 0;
    std::size_t examples = 0;
    std::size_t start = 0;
    while (start < firstHelp.size()) {
        const std::size_t end = firstHelp.find('\n', start);
        std::string line = firstHelp.substr(start, end - start);
        // The CR of a Windows line ending is not part of the width, so it is taken off before the
        // line is measured against 79 columns.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 79u) << line;
        // An example is a line that begins with two spaces and the program's name. The search from
        // position 0 only matches at the start, so a mention of dupfind further along a line is
        // not counted.
        if (line.rfind("  dupfind ", 0) == 0) ++examples;
        ++lines;
        start = end + 1;
    }
    EXPECT_LE(lines, 50u);
    EXPECT_EQ(examples, 4u);
    for (const std::string part : {"-o, --output FILE", "-f, --filter PATTERN", "-x, --exclude PATTERN", "--min-size SIZE",
                                   "--match name", "--format FORMAT", "--verify", "--remove", "--link", "--keep RULE",
                                   "--protect DIR", "-n, --dry-run", "dupfind --help-all lists every option"}) {
        EXPECT_NE(firstHelp.find(part), std::string::npos) << part;
    }
    // The short help is a page of its own; asking for all the options has to give another text.
    const ProgramRun all = Dupfind({"--help-all"});
    EXPECT_NE(all.StandardOutput, firstHelp);
}

TEST(CommandLine, HelpAllDescribesTheUsageEveryOptionThePatternsTheOutputAndTheExitStatuses) {
    const std::vector<Arguments> requests = {{"--help-all"}, {"-q", "--help-all"}, {"--output", "results.txt", "--help-all", "--bad"}};
    std::string firstHelp;
    for (const Arguments& arguments : requests) {
        SCOPED_TRACE(arguments.front());
        const ProgramRun run = Dupfind(arguments);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_EQ(run.StandardError, "");
        if (firstHelp.empty()) firstHelp = run.StandardOutput;
        EXPECT_EQ(run.StandardOutput, firstHelp);
    }
    const std::string usage = "usage: dupfind [OPTION]... [DIR]...";
    // The usage line must come first and end right there, so the line break is part of the
    // comparison.
    EXPECT_EQ(firstHelp.substr(0, usage.size() + Eol.size()), usage + Eol);
    // Looks for pieces instead of comparing the whole text, which leaves the wording free. Spaces
    // inside the pieces matter: "--cache " with its space is not satisfied by --cache-file.
    for (const std::string part :
         {"-o, --output FILE", "-f, --filter PATTERN", "--no-subdirs", "-x, --exclude PATTERN", "--min-size SIZE",
          "--max-size SIZE", "K, M, G or T", "--format FORMAT", "fdupes", "csv", "-0, --null", "RFC 4180", "--match RULE", "--verify", "-H, --hardlinks",
          "-j, --threads N", "every core on every disk", "--read-depth N", "its queue depth", "--cache ", "--cache-file FILE", "-q, --quiet", "-h, --help", "-V, --version", "Patterns",
          "any run of characters", "exactly one character", "\\udcXX", "os.fsencode", "\"duplicate_bytes\"",
          "standard error", "any path length", "Unicode upper case", "redirected to a file or a pipe",
          "are UTF-8", "Exit status:", "  0  ",
          "  1  a DIR does not exist or is not a directory, fewer than two files", "  2  usage error",
          "--min-size 0", "--remove", "--link", "--symlink", "--clone", "--move-to DIR", "--keep RULE",
          "shortest-path", "--protect DIR", "-n, --dry-run", "--from REPORT", ".dupfind-PID-N.tmp",
          "compared once more"}) {
        EXPECT_NE(firstHelp.find(part), std::string::npos) << part;
    }
}

TEST(CommandLine, VersionIsTheProjectsVersion) {
    for (const std::string option : {"--version", "-V"}) {
        const ProgramRun run = Dupfind({option});
        EXPECT_EQ(run.ExitStatus, 0);
        // The version is a macro that holds a string literal; the compiler joins it to "dupfind "
        // before the line ending is added, so it must remain a literal.
        EXPECT_EQ(run.StandardOutput, "dupfind " DUPFINDER_VERSION_TEXT + Eol);
        EXPECT_EQ(run.StandardError, "");
    }
}

TEST_F(CommandLineTest, OnATerminalTheChecksumPassDrawsABarThatEndsComplete) {
    if (platform::UsesDrivePaths) GTEST_SKIP() << "a pseudo-terminal is a POSIX device";
    // Only standard error is a terminal here. The results go to a file and the summary to standard
    // output, so the drawings are not mixed with either.
    const ProgramStart start{.Arguments = {"--match", "name", "--output", results, searched}, .StandardErrorOnTerminal = true};
    const ProgramRun run = RunDupfind(start);
    EXPECT_EQ(run.ExitStatus, 0);
    // Five files of 27 bytes are read: the two empty ones need no checksum.
    // Whether the bar is redrawn between its first and last state depends
    // on the machine's speed.
    // The running count of files found is drawn in place while they are
    // collected, and at its final value when the walk ends; each drawing
    // clears what is left of the row.
    const std::string first = "Searching the directories...\n\rSearching the directories: 1 file\x1b[K";
    const std::string walked = "\rSearching the directories: 8 files\x1b[K\nComparing sizes and names...\n";
    // The five files read are the three reports of 5 bytes and the two notes of 6, 15 + 12 = 27
    // bytes. unique.bin shares its name and size with no other file, so it needs no checksum
    // either.
    const std::string bar = "\nComparing sizes and names...\nCalculating checksums...\n"
                            "\r[....................]   0%  0/5 files  0 B/27 B read\x1b[K";
    const std::string last = "\r[####################] 100%  5/5 files  27 B/27 B read\x1b[K\n"
                             "Sorting the duplicates...\nWriting the results...\n";
    // The texts before and after the bar are searched for anywhere, because the number of drawings
    // in between varies from run to run. Only the beginning and the end have fixed places.
    EXPECT_NE(run.StandardError.find(walked), std::string::npos) << run.StandardError;
    EXPECT_EQ(run.StandardError.substr(0, first.size()), first);
    EXPECT_NE(run.StandardError.find(bar), std::string::npos) << run.StandardError;
    // The next line subtracts one length from the other; with a shorter output the result would
    // wrap around, so the test has to stop here first.
    ASSERT_GE(run.StandardError.size(), last.size());
    EXPECT_EQ(run.StandardError.substr(run.StandardError.size() - last.size()), last);
    EXPECT_EQ(WithoutSeconds(run.StandardOutput), Summary(8, 5, 2, "15 bytes", "10 bytes"));
}

}  // namespace
}  // namespace dupfinder
