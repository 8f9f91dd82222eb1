// The command line's words for what a search found and how far it is, as
// whole lines from given figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shell_quoting.h"
#include "cli/summary.h"
#include "cli/terminal_progress.h"

namespace dupfinder::cli {
namespace {

// Gives fixed figures to the functions that word dupfind's output and compares the complete text,
// so no file, clock or terminal takes part. Most tests are a table of rows run by one loop, with
// the rows placed on both sides of a limit where the wording changes. ReportOf and ProgressOf turn
// plain numbers into the structures that SummaryLines and ProgressLine read. The tests share no
// state and can run in any order.
TEST(CommandLineWords, SizesReadAsBytesBelowOneKibibyteAndInPowersOf1024Above) {
    struct Case {
        std::uint64_t Bytes;
        std::string Text;
        // Differs from Text only below 1 KiB, where the unit is "B" and the number has no
        // thousands separator.
        std::string Compact;  // in the progress line
    };
    // The unit has to be chosen after rounding: 1,048,575 bytes are 1023.999 KiB, which one
    // decimal would turn into 1024.0, so the next unit is used. The last row is the largest 64-bit
    // value, one byte short of 16 EiB, and shows that the top of the range neither overflows nor
    // runs out of units.
    const std::vector<Case> cases = {
        {0, "0 bytes", "0 B"},
        {1, "1 byte", "1 B"},
        {1023, "1,023 bytes", "1023 B"},
        {1024, "1.0 KiB", "1.0 KiB"},
        {1536, "1.5 KiB", "1.5 KiB"},
        {1048575, "1.0 MiB", "1.0 MiB"},  // not "1024.0 KiB"
        {2099200, "2.0 MiB", "2.0 MiB"},
        {3ull << 30, "3.0 GiB", "3.0 GiB"},
        {5ull << 40, "5.0 TiB", "5.0 TiB"},
        {~0ull, "16.0 EiB", "16.0 EiB"},
    };
    // The byte count is streamed into both checks because the rows have no name; it tells which
    // one failed.
    for (const Case& test : cases) {
        EXPECT_EQ(SizeText(test.Bytes), test.Text) << test.Bytes;
        EXPECT_EQ(ByteCountText(test.Bytes), test.Compact) << test.Bytes;
    }
}

TEST(CommandLineWords, TimesReadInSecondsToTheirWorth) {
    struct Case {
        double Seconds;
        std::string Text;
    };
    // Precision falls as the time grows: two decimals below 10, one below 100, none from there on.
    // The limit applies to the rounded value: 9.996 would read 10.00 with two decimals, so it
    // becomes 10.0, and 99.96 becomes 100. From 0.005 up a time rounds to at least 0.01; anything
    // less is put in words. Long times stay in seconds, without a separator.
    const std::vector<Case> cases = {
        {0.0, "less than 0.01 seconds"}, {0.004, "less than 0.01 seconds"}, {0.005, "0.01 seconds"},
        {0.122, "0.12 seconds"},         {1.0, "1.00 seconds"},            {9.994, "9.99 seconds"},
        {9.996, "10.0 seconds"},         {19.5, "19.5 seconds"},            {99.96, "100 seconds"},
        {3725.4, "3725 seconds"},
    };
    for (const Case& test : cases) EXPECT_EQ(SecondsText(test.Seconds), test.Text) << test.Seconds;
}

// Three counts of one type and two byte totals of another follow each other, so the compiler
// accepts swapped arguments; keep the order files, duplicates, groups, bytes, reclaimable. Fields
// not set here keep the defaults of SearchReport.
SearchReport ReportOf(SearchOutcome outcome, std::uint32_t files, std::uint32_t duplicates, std::uint32_t groups,
                      std::uint64_t bytes, std::uint64_t reclaimable, double seconds) {
    SearchReport report;
    report.Outcome = outcome;
    report.Figures.FilesCollected = files;
    report.Figures.DuplicateCount = duplicates;
    report.Figures.GroupCount = groups;
    report.Figures.DuplicateBytes = bytes;
    report.Figures.ReclaimableBytes = reclaimable;
    report.Figures.ElapsedSeconds = seconds;
    return report;
}

TEST(CommandLineWords, TheSummarySaysWhatWasCheckedFoundAndFreedInPlainWords) {
    struct Case {
        std::string Name;
        SearchReport Report;
        std::string Lines;
    };
    // Duplicates count every member of a group, the kept file too: two equal files of 4 bytes are
    // 2 duplicates with 8 bytes in all, of which 4 can be freed. The hard link row shows that the
    // freed size comes from its own figure, not from the total: 3.0 MiB of duplicates free
    // nothing. Without duplicates the third line is dropped, and a failed write adds a line after
    // the usual ones.
    const std::vector<Case> cases = {
        {"groups",
         ReportOf(SearchOutcome::Completed, 198000, 5032, 1204, 3435973837, 2254857830, 121.6),
         "Checked 198,000 files in 122 seconds.\n"
         "Found 5,032 duplicates in 1,204 groups, 3.2 GiB in all.\n"
         "Keeping one file of each group would free 2.1 GiB.\n"},
        {"one group", ReportOf(SearchOutcome::Completed, 2, 2, 1, 8, 4, 0.0012),
         "Checked 2 files in less than 0.01 seconds.\n"
         "Found 2 duplicates in 1 group, 8 bytes in all.\n"
         "Keeping one file of each group would free 4 bytes.\n"},
        {"hard links to one file", ReportOf(SearchOutcome::Completed, 3, 3, 1, 3145728, 0, 0.25),
         "Checked 3 files in 0.25 seconds.\n"
         "Found 3 duplicates in 1 group, 3.0 MiB in all.\n"
         "Keeping one file of each group would free 0 bytes.\n"},
        {"none", ReportOf(SearchOutcome::Completed, 1, 0, 0, 0, 0, 2.5),
         "Checked 1 file in 2.50 seconds.\nFound no duplicates.\n"},
        {"not written", ReportOf(SearchOutcome::ResultsNotWritten, 4, 2, 1, 2, 1, 0.01),
         "Checked 4 files in 0.01 seconds.\n"
         "Found 2 duplicates in 1 group, 2 bytes in all.\n"
         "Keeping one file of each group would free 1 byte.\n"
         "The results could not be written to out.txt.\n"},
    };
    // Every row is given the output name, so the completed rows also prove that it stays out of
    // the summary unless writing failed.
    for (const Case& test : cases) EXPECT_EQ(SummaryLines(test.Report, "out.txt"), test.Lines) << test.Name;
}

// All four arguments have one type: what is done comes before the total, and files come before
// bytes.
ReadProgress ProgressOf(std::uint64_t filesRead, std::uint64_t files, std::uint64_t bytesRead, std::uint64_t bytes) {
    ReadProgress progress;
    progress.FilesRead = filesRead;
    progress.FilesToRead = files;
    progress.BytesRead = bytesRead;
    progress.BytesToRead = bytes;
    return progress;
}

TEST(CommandLineWords, TheProgressLineShowsTheRateAndTheTimeLeftOnceTheyMeanSomething) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        std::string Name;
        ReadProgress Progress;
        double Elapsed;
        std::string Line;
    };
    // The rate is bytes read over elapsed time, and the time left is the remaining bytes over that
    // rate: 100 MiB in 2 s is 50 MiB/s, so the other 300 MiB take 6 s. In the hours row 99,990 MiB
    // at 1 MiB/s are 99,990 s, or 27 h 46 min. At 0.5 s both parts are missing, and once all is
    // read only the rate stays. The percentage follows the bytes, and the file count when there
    // are no bytes to read. The bar has 20 cells, so 25% fills 5.
    const std::vector<Case> cases = {
        {"at the start", ProgressOf(0, 5, 0, 27), 0.0, "[....................]   0%  0/5 files  0 B/27 B read"},
        {"too early for a rate", ProgressOf(1, 4, 100 * MiB, 400 * MiB), 0.5,
         "[#####...............]  25%  1/4 files  100.0 MiB/400.0 MiB read"},
        {"seconds left", ProgressOf(1, 4, 100 * MiB, 400 * MiB), 2.0,
         "[#####...............]  25%  1/4 files  100.0 MiB/400.0 MiB read  50.0 MiB/s  6 s left"},
        {"minutes left", ProgressOf(10, 100, 1024 * MiB, 10240 * MiB), 20.0,
         "[##..................]  10%  10/100 files  1.0 GiB/10.0 GiB read  51.2 MiB/s  3 min 00 s left"},
        {"hours left", ProgressOf(1, 1000, 10 * MiB, 100000 * MiB), 10.0,
         "[....................]   0%  1/1,000 files  10.0 MiB/97.7 GiB read  1.0 MiB/s  27 h 46 min left"},
        {"inside the first file, by its bytes", ProgressOf(0, 2, 512 * MiB, 2048 * MiB), 0.5,
         "[#####...............]  25%  0/2 files  512.0 MiB/2.0 GiB read"},
        {"all read", ProgressOf(4, 4, 400 * MiB, 400 * MiB), 8.0,
         "[####################] 100%  4/4 files  400.0 MiB/400.0 MiB read  50.0 MiB/s"},
        {"files without bytes", ProgressOf(1, 2, 0, 0), 0.0, "[##########..........]  50%  1/2 files  0 B/0 B read"},
    };
    for (const Case& test : cases) EXPECT_EQ(ProgressLine(test.Progress, test.Elapsed), test.Line) << test.Name;
}

// The least useful parts go first: the rate, the files, the bar, the bytes,
// the time left; the percentage stays, and no line is wider than asked.
TEST(CommandLineWords, TheProgressLineFitsTheWidthDroppingTheLeastUsefulPartsFirst) {
    constexpr std::uint64_t MiB = 1 << 20;
    const ReadProgress progress = ProgressOf(10, 100, 1024 * MiB, 10240 * MiB);
    struct Case {
        std::size_t Width;
        std::string Line;
    };
    // Most widths sit right at a limit. The whole line has 93 characters, so 93 keeps it and 92
    // drops the rate. That leaves 81, so 80 drops the files, and then 67, so 66 drops the bar. The
    // next line has 43, too many for 39, and the one after it 20, so 19 leaves the percentage
    // alone. When the bar goes, the padding in front of the percentage goes with it.
    const std::vector<Case> cases = {
        {200, "[##..................]  10%  10/100 files  1.0 GiB/10.0 GiB read  51.2 MiB/s  3 min 00 s left"},
        {93, "[##..................]  10%  10/100 files  1.0 GiB/10.0 GiB read  51.2 MiB/s  3 min 00 s left"},
        {92, "[##..................]  10%  10/100 files  1.0 GiB/10.0 GiB read  3 min 00 s left"},
        {80, "[##..................]  10%  1.0 GiB/10.0 GiB read  3 min 00 s left"},
        {66, "10%  1.0 GiB/10.0 GiB read  3 min 00 s left"},
        {39, "10%  3 min 00 s left"},
        {19, "10%"},
        {3, "10%"},
    };
    for (const Case& test : cases) {
        const std::string line = ProgressLine(progress, 20.0, test.Width);
        EXPECT_EQ(line, test.Line) << test.Width;
        // These lines are plain ASCII, so the number of bytes is also the number of columns.
        EXPECT_LE(line.size(), test.Width);
    }
    EXPECT_EQ(FilesFoundLine(185367, 79), "Searching the directories: 185,367 files");
    // The full text has 40 characters, one more than fits here, so the words in front go and the
    // count stays. At width 5 the count's 13 characters do not fit either.
    EXPECT_EQ(FilesFoundLine(185367, 39), "185,367 files");
    EXPECT_EQ(FilesFoundLine(185367, 5), "files");
}

TEST(CommandLineWords, TheTimeLeftIsWholeSecondsRoundedUp) {
    EXPECT_EQ(TimeLeftText(0.0), "0 s left");
    EXPECT_EQ(TimeLeftText(0.2), "1 s left");
    EXPECT_EQ(TimeLeftText(59.0), "59 s left");
    // Rounding up comes before the choice of units: 59.5 becomes 60 and so reads as a minute,
    // never as "60 s".
    EXPECT_EQ(TimeLeftText(59.5), "1 min 00 s left");
    EXPECT_EQ(TimeLeftText(3599.0), "59 min 59 s left");
    EXPECT_EQ(TimeLeftText(3600.0), "1 h 00 min left");
    // The figure printed is that of 100,000,000,000 seconds: 27,777,777 hours leave 2,800 s, which
    // are 46 whole minutes. So a huge estimate is held at a limit and does not overflow an
    // integer.
    EXPECT_EQ(TimeLeftText(1e30), "27777777 h 46 min left");  // a rate of almost nothing
}

TEST(CommandLineWords, TheLeftOutLineCountsEachReasonInTheRightNumber) {
    SkippedEntries one;
    one.UnreadableFiles = 1;
    EXPECT_EQ(SkippedTotalsLine(one), "dupfind: 1 entry was left out (1 unreadable file).");
    SkippedEntries several;
    several.UnreadableDirectories = 1;
    several.UnreadableFiles = 2;
    several.AccessDenied = 1;
    several.Vanished = 1;
    several.Changed = 2;
    several.NamesWithLineBreaks = 1000;
    // The total is the sum of all the reasons, 1 + 2 + 1 + 1 + 2 + 1000 = 1,007, and each reason
    // takes its singular or plural from its own count.
    EXPECT_EQ(SkippedTotalsLine(several),
              "dupfind: 1,007 entries were left out (1 unreadable directory, 2 unreadable files, 1 file in a "
              "directory that cannot be entered, 1 file that vanished, 2 files that changed, 1,000 names with line "
              "breaks).");
    // With nothing left out there is no line at all, not one that counts zero.
    EXPECT_EQ(SkippedTotalsLine(SkippedEntries{}), "");
}

TEST(CommandLineWords, ABatchFileWordIsQuotedWithEveryPercentSignDoubledAndNothingElseChanged) {
    // In a batch file cmd expands percent signs even inside double quotes, and a doubled sign
    // stands for one literal sign. Without the doubling %PATH% would turn into the variable's
    // value and %1 into the script's argument, so the command would name another file. An empty
    // name still gets its pair of quotes, or the word would vanish from the command.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\photos\\plain.jpg", "\"C:\\photos\\plain.jpg\""},
        {"50%PATH%off.txt", "\"50%%PATH%%off.txt\""},
        {"%%", "\"%%%%\""},
        {"%~dp0 %1", "\"%%~dp0 %%1\""},
        // Inside double quotes cmd takes these as they are.
        {"a & b | c ^d (e) <f> !g!", "\"a & b | c ^d (e) <f> !g!\""},
        {"", "\"\""},
    };
    for (const auto& [name, word] : cases) EXPECT_EQ(CommandWord(name), word) << name;
}

}  // namespace
}  // namespace dupfinder::cli
