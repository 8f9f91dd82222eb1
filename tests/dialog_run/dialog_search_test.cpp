// A whole search through a recording host: the order of every host call,
// the early exits, the progress and timing rules, and faults met on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <new>

#include "dialog_run/dialog_run.h"
#include "engine/search.h"
#include "engine/tables.h"
#include "platform/file_system.h"
#include "tests/support/crc_forging.h"
#include "tests/support/recording_host.h"
#include "tests/support/reference_checksum.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using testing::ReadWholeFile;
using testing::RecordingHost;
using testing::TemporaryDirectory;
using Calls = std::vector<std::string>;

// What the last run read, as the dialog keeps it for Save as....
SearchParameters LastParameters;

// Each run gets the same LastParameters, which outlives the test, so a check of it belongs after
// the run it is about and before the next one.
void SearchRun(RecordingHost& host) { RunDialogSearch(host, LastParameters); }

// Files to search go into temporary and results into output, so the results file is not among the
// files searched.
class SearchRunTest : public ::testing::Test {
protected:
    // A host searching `directory` with the results file inside the temporary directory.
    RecordingHost HostFor(const std::string& directory) {
        RecordingHost host;
        host.PathText = directory;
        host.ResultFileText = results;
        return host;
    }

    TemporaryDirectory temporary;
    TemporaryDirectory output;
    // Initialised from output, so it has to be declared after it: members are constructed in the
    // order of their declaration.
    std::string results = output.TextOf("results.txt");
};

TEST_F(SearchRunTest, AnEmptyResultFileNameStopsBeforeTheDirectoryIsLookedAt) {
    RecordingHost host;
    // A directory that does not exist would bring a warning of its own. The expected calls hold no
    // ReadCheckState and no DirectoryExists, which shows the run ended before getting that far.
    host.PathText = "no such directory";
    host.ResultFileText = "";
    SearchRun(host);
    EXPECT_EQ(host.Calls, (Calls{"ReadFieldText 301", "ReadFieldText 302", "ReadFieldText 303",
                                 "ShowMessage [Warning !] 0 Please provide the name of the result file, you want "
                                 "to write your results to.",
                                 "FocusField 303"}));
    EXPECT_EQ(LastParameters.ResultFile, "");
}

TEST_F(SearchRunTest, AMissingStartDirectoryEndsWithATaskModalWarning) {
    RecordingHost host = HostFor(temporary.TextOf("missing"));
    SearchRun(host);
    // The run adds the closing separator before it asks whether the directory exists, and keeps
    // the path in that form.
    const std::string startPath = temporary.TextOf("missing") + platform::PathSeparator;
    EXPECT_EQ(host.Calls, (Calls{"ReadFieldText 301", "ReadFieldText 302", "ReadFieldText 303", "ReadCheckState 501",
                                 "DirectoryExists " + startPath,
                                 "ShowMessage [Warning !] 8240 Directory does not exist !"}));
    EXPECT_EQ(LastParameters.StartPath, startPath);
}

TEST_F(SearchRunTest, AnEmptyDirectoryEndsWithNothingFoundAfterTheSearchBegan) {
    RecordingHost host = HostFor(temporary.Text());
    SearchRun(host);
    // The clock is read and the status set before the walk, so both show up though nothing is
    // found. There is no progress range and no second TimeOfDay.
    EXPECT_EQ(host.Calls, (Calls{"ReadFieldText 301", "ReadFieldText 302", "ReadFieldText 303", "ReadCheckState 501",
                                 "DirectoryExists " + temporary.Text(), "TimeOfDay", "SetStatusText Searching...",
                                 "ShowMessage [Information] 0 No files / dublicates found!"}));
}

TEST_F(SearchRunTest, ASingleFileEndsWithNothingFound) {
    temporary.WriteFile("only.txt", "x");
    RecordingHost host = HostFor(temporary.Text());
    SearchRun(host);
    EXPECT_EQ(host.Calls.back(), "ShowMessage [Information] 0 No files / dublicates found!");
    // "<missing>" is what ReadWholeFile gives for a file that is not there: with a single file the
    // run ends before it creates the results. Two files without duplicates do create them, empty.
    EXPECT_EQ(ReadWholeFile(results), "<missing>");
}

TEST_F(SearchRunTest, TwoDifferentFilesRunThroughEveryStageInOrder) {
    temporary.WriteFile("a.txt", "alpha");
    temporary.WriteFile("b.txt", "beta");
    RecordingHost host = HostFor(temporary.Text());
    SearchRun(host);
    // The range ends at 1, the index of the last of two files, and the bar is set to 0 and 1. The
    // clock is read again only after the results are written; .05 minutes is three seconds between
    // the two readings.
    EXPECT_EQ(host.Calls,
              (Calls{"ReadFieldText 301", "ReadFieldText 302", "ReadFieldText 303", "ReadCheckState 501",
                     "DirectoryExists " + temporary.Text(), "TimeOfDay", "SetStatusText Searching...",
                     "SetProgressRange 1", "SetStatusText eliminating non-dublicates...",
                     "SetStatusText calculating checksums...", "SetProgressPosition 0", "SetProgressPosition 1",
                     "SetStatusText final sorting...", "SetStatusText writing results...", "TimeOfDay",
                     "ShowMessage [] 0 Checked  2 files.\rFound  0 dublicates in  .05 minute(s).\r"
                     "Total file size of dublicates: 0 Bytes."}));
    EXPECT_EQ(ReadWholeFile(results), "");
}

TEST_F(SearchRunTest, SpacesAroundThePathAndFilterAreIgnoredButNotTabs) {
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("sub/a.txt", "same");
    temporary.WriteFile("a.log", "same");

    RecordingHost trimmed = HostFor("  " + temporary.Text() + "  ");
    trimmed.FilterText = " *.txt ";
    SearchRun(trimmed);
    EXPECT_EQ(LastParameters.StartPath, temporary.Text());
    EXPECT_EQ(LastParameters.Filter, "*.txt");
    // These are a.txt and sub/a.txt. The table is global and holds the files of the latest run, so
    // it is read before the next one.
    EXPECT_EQ(CollectedFiles.Count, 2u);

    RecordingHost blankFilter = HostFor(temporary.Text());
    // Spaces alone are trimmed to nothing, and the filter then becomes *.*, which takes in a.log
    // as the third file.
    blankFilter.FilterText = "   ";
    SearchRun(blankFilter);
    EXPECT_EQ(LastParameters.Filter, "*.*");
    EXPECT_EQ(CollectedFiles.Count, 3u);

    RecordingHost tabbed = HostFor("\t" + temporary.Text());
    SearchRun(tabbed);
    EXPECT_EQ(tabbed.Calls.back(), "ShowMessage [Warning !] 8240 Directory does not exist !");
}

TEST_F(SearchRunTest, AResultFileNameOfSpacesIsUsedAsTyped) {
    temporary.WriteFile("a.txt", "same");
    temporary.WriteFile("sub/a.txt", "same");
    // The results name is relative, so the current directory decides where the file goes: into the
    // output directory and not into the tree being searched.
    testing::ScopedCurrentDirectory inOutput(output.Path());
    RecordingHost host = HostFor(temporary.Text());
    host.ResultFileText = "  ";
    SearchRun(host);
    EXPECT_EQ(LastParameters.ResultFile, "  ");
    EXPECT_EQ(host.LastMessage.rfind("Checked  2 files.", 0), 0u);
#ifndef _WIN32
    // Windows drops spaces at the end of a file name, so the file is looked up under its typed
    // name only on other systems.
    EXPECT_EQ(ReadWholeFile(output.TextOf("  ")), "         4  " + temporary.TextOf("a.txt") + "\r\n         4  " +
                                                     temporary.TextOf("sub/a.txt") + "\r\n");
#endif
}

TEST_F(SearchRunTest, WithoutSubdirectoriesOnlyTheStartDirectoryIsSearched) {
    // The start directory itself holds no file, so this pair can be found only by entering
    // subdirectories.
    temporary.WriteFile("sub/a.txt", "same");
    temporary.WriteFile("other/a.txt", "same");
    RecordingHost host = HostFor(temporary.Text());
    host.CheckState = 0;
    SearchRun(host);
    EXPECT_EQ(host.Calls.back(), "ShowMessage [Information] 0 No files / dublicates found!");
}

struct ProgressCase {
    std::uint32_t files;
    std::uint32_t rangeMaximum;
    std::uint32_t step;
};

class ProgressRuleTest : public SearchRunTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressRuleTest, MovesTheBarAtEveryStepthEntryOfTheChecksumPass) {
    const ProgressCase& c = GetParam();
    for (std::uint32_t i = 0; i < c.files; ++i) temporary.WriteFile("f" + std::to_string(i), "");
    RecordingHost host = HostFor(temporary.Text());
    SearchRun(host);
    std::vector<std::uint32_t> expected;
    // The positions are 0, the step, twice the step and so on, below the file count. For 250 files
    // that is 0 to 248 in twos, so the bar is not set to its maximum of 249.
    for (std::uint32_t j = 0; j < c.files; j += c.step) expected.push_back(j);
    EXPECT_EQ(host.Positions, expected);
    EXPECT_NE(std::find(host.Calls.begin(), host.Calls.end(), "SetProgressRange " + std::to_string(c.rangeMaximum)),
              host.Calls.end());
}

INSTANTIATE_TEST_SUITE_P(FileCounts, ProgressRuleTest,
                         ::testing::Values(ProgressCase{2, 1, 1}, ProgressCase{99, 98, 1}, ProgressCase{250, 249, 2}));

TEST(ProgressStep, IsAHundredthOfTheFileCountAndAtLeastOne) {
    // The count is divided by 100 in whole numbers and raised to 1 when that gives 0: 2 / 100 is 0
    // and becomes 1, 199 / 100 is 1, and 250 / 100 is 2.
    EXPECT_EQ(ProgressStepFor(2), 1u);
    EXPECT_EQ(ProgressStepFor(199), 1u);
    EXPECT_EQ(ProgressStepFor(250), 2u);
    EXPECT_EQ(ProgressStepFor(70000), 700u);
}

// A reading one step of the double above another: the same millisecond.
const double AHairAfterTen = std::nextafter(36000.1, std::numeric_limits<double>::infinity());

TEST(ElapsedMinutes, CountsWholeMillisecondsPassesMidnightAndNeverGoesBack) {
    struct ElapsedCase {
        const char* name;
        double start;
        double end;
        double minutes;
    };
    // Readings are seconds since midnight. The first case goes from 86370 to 30 and counts 30
    // seconds on either side of midnight, one minute in all. An end 5 milliseconds before the
    // start is taken for no time, not for nearly a whole day.
    const ElapsedCase cases[] = {
        {"over midnight", 23 * 3600 + 59 * 60 + 30.0, 30.0, 1.0},
        {"half a second", 36000.0, 36000.5, 0.5 / 60},
        {"a clock that stepped back", 36000.250, 36000.245, 0.0},
        {"equal readings", 36000.0, 36000.0, 0.0},
        {"a hair apart", 36000.1, AHairAfterTen, 0.0},
        {"a hair apart, backwards", AHairAfterTen, 36000.1, 0.0},
    };
    for (const ElapsedCase& c : cases) {
        // No time at all is exactly zero; other values may carry the x87's
        // extra precision in the 32-bit build.
        if (c.minutes == 0.0) {
            EXPECT_EQ(ElapsedMinutesBetween(c.start, c.end), 0.0) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(ElapsedMinutesBetween(c.start, c.end), c.minutes) << c.name;
        }
    }
}

TEST_F(SearchRunTest, ARunWithinOneMillisecondTakesZeroMinutes) {
    temporary.WriteFile("a.txt", "alpha");
    temporary.WriteFile("b.txt", "beta");
    RecordingHost host = HostFor(temporary.Text());
    // The first reading is taken as the search begins, the second after the results are written.
    // Two files are needed, since a run with one ends before the second reading.
    host.Times = {36000.1, AHairAfterTen};
    SearchRun(host);
    EXPECT_EQ(host.LastMessage,
              "Checked  2 files.\rFound  0 dublicates in  0 minute(s).\rTotal file size of dublicates: 0 Bytes.");
}

TEST_F(SearchRunTest, RunningOutOfMemoryEndsTheRunWithAWarning) {
    temporary.WriteFile("a.txt", "x");
    RecordingHost host = HostFor(temporary.Text());
    host.OnStatus = [](std::string_view status) {
        // Thrown from inside the host's own status call, at the first status of the run. The
        // exception must not leave RunDialogSearch: it ends as a warning, the last call the host
        // sees.
        if (status == text::Searching) throw std::bad_alloc();
    };
    SearchRun(host);
    EXPECT_EQ(host.Calls.back(), "ShowMessage [Warning !] 8240 " + std::string(text::OutOfMemory));
}

// What could not be searched is told, entry by entry, with its reason.
TEST(SearchPipeline, ADirectoryThatCannotBeListedIsReportedAndTheRestSearched) {
    const TemporaryDirectory temporary;
    // The only file in the start directory itself, with no partner of its name. The other three
    // share name and contents in separate directories.
    temporary.WriteFile("first.txt", "x");
    temporary.WriteFile("gone/a.txt", "same");
    temporary.WriteFile("kept/a.txt", "same");
    temporary.WriteFile("more/a.txt", "same");
    class Recorder final : public SearchObserver {
    public:
        explicit Recorder(std::filesystem::path gone) : gone_(std::move(gone)) {}
        // Gone once the walk has taken the names of the start directory's
        // entries and before it enters them.
        void FilesFound(std::uint32_t) override { std::filesystem::remove_all(gone_); }
        void EntrySkipped(std::string_view path, SkipReason reason) override {
            // Path and reason go into one string, the reason as its number, so a single comparison
            // checks both and how often they were reported.
            Skips.push_back(std::string(path) + " " + std::to_string(static_cast<int>(reason)));
        }
        std::vector<std::string> Skips;

    private:
        std::filesystem::path gone_;
    } recorder(temporary.Path() / "gone");
    SearchRequest request;
    request.StartDirectories = {temporary.Text()};
    const TemporaryDirectory output;
    request.ResultFile = output.TextOf("results.txt");
    const SearchReport report = RunSearch(request, recorder);
    EXPECT_EQ(report.Outcome, SearchOutcome::Completed);
    EXPECT_EQ(recorder.Skips, (std::vector<std::string>{
                                  temporary.TextOf("gone") + platform::PathSeparator + " " +
                                  std::to_string(static_cast<int>(SkipReason::DirectoryUnreadable))}));
    EXPECT_EQ(report.Figures.EntriesSkipped, 1u);
    // kept/a.txt and more/a.txt both count: the figure is of the files in a group, not of the
    // copies beyond the first.
    EXPECT_EQ(report.Figures.DuplicateCount, 2u);
}

TEST_F(SearchRunTest, FilesThatVanishBeforeTheirChecksumAreNobodysDuplicates) {
    const std::string first = temporary.WriteFile("one/same.txt", "equal");
    const std::string second = temporary.WriteFile("two/same.txt", "equal");
    temporary.WriteFile("three/same.txt", "equal");
    RecordingHost host = HostFor(temporary.Text());
    host.OnStatus = [&](std::string_view status) {
        // This status is set after the walk and before the checksum pass, so all three files are
        // already listed when two of them go.
        if (status == text::Checksumming) {
            std::filesystem::remove(first);
            std::filesystem::remove(second);
        }
    };
    SearchRun(host);
    // The two files that can no longer be read must not match each other, and the one left has no
    // partner.
    EXPECT_EQ(ReadWholeFile(results), "");
    EXPECT_EQ(host.LastMessage,
              "Checked  3 files.\rFound  0 dublicates in  .05 minute(s).\rTotal file size of dublicates: 0 Bytes.");
}

TEST_F(SearchRunTest, AFileThatShrankBeforeItsChecksumIsNotTheDuplicateOfTheFileItEqualledInSize) {
    // Shrunk, the second file holds other bytes of the first file's
    // checksum: only its size shows it is no longer the file that was listed.
    const std::string firstContents = "the bytes of the first file";
    const std::string kept = "what the second keeps";
    // kept is 21 bytes and the tail 4, chosen so that the checksum of all 25 equals that of the
    // first file. With "!!" added below, the file is listed at 27 bytes, the size of the first.
    const std::string shrunk = kept + testing::TailGivingChecksum(kept, testing::ReferenceCrc(firstContents));
    ASSERT_EQ(shrunk.size() + 2, firstContents.size());
    temporary.WriteFile("one/same.txt", firstContents);
    const std::string second = temporary.WriteFile("two/same.txt", shrunk + "!!");
    RecordingHost host = HostFor(temporary.Text());
    host.OnStatus = [&](std::string_view status) {
        if (status == text::Checksumming) std::filesystem::resize_file(second, shrunk.size());
    };
    SearchRun(host);
    // Makes sure the file really shrank to the forged bytes; otherwise the empty results would
    // prove nothing about the size.
    EXPECT_EQ(ReadWholeFile(second), shrunk);
    EXPECT_EQ(ReadWholeFile(results), "");
    EXPECT_EQ(host.LastMessage,
              "Checked  2 files.\rFound  0 dublicates in  .05 minute(s).\rTotal file size of dublicates: 0 Bytes.");
}

TEST_F(SearchRunTest, AResultsFileThatCannotBeCreatedIsReportedInTheSummary) {
    temporary.WriteFile("a/x.txt", "same");
    temporary.WriteFile("b/x.txt", "same");
    RecordingHost host = HostFor(temporary.Text());
    // The directory missing/ does not exist, so the file cannot be created. The duplicates are
    // counted all the same, 2 files of 4 bytes making 8, and the failure is one more line of the
    // summary.
    host.ResultFileText = output.TextOf("missing/results.txt");
    SearchRun(host);
    EXPECT_EQ(host.LastMessage, "Checked  2 files.\rFound  2 dublicates in  .05 minute(s).\r"
                                "Total file size of dublicates: 8 Bytes.\rThe results could not be written to " +
                                    host.ResultFileText + ".");
}

#ifndef _WIN32
TEST_F(SearchRunTest, AResultsFileOnAFullDeviceIsReportedInTheSummary) {
    temporary.WriteFile("a/x.txt", "same");
    temporary.WriteFile("b/x.txt", "same");
    RecordingHost host = HostFor(temporary.Text());
    // /dev/full can be opened like an ordinary file but fails writes for lack of space, so the
    // error comes up only when the results are written out.
    host.ResultFileText = "/dev/full";
    SearchRun(host);
    EXPECT_EQ(host.LastMessage, "Checked  2 files.\rFound  2 dublicates in  .05 minute(s).\r"
                                "Total file size of dublicates: 8 Bytes.\rThe results could not be written to "
                                "/dev/full.");
}
#endif

TEST_F(SearchRunTest, ASearchNeverChangesTheFilesItReads) {
    const std::string contents = testing::RandomBytes(70000, 7);
    const std::string first = temporary.WriteFile("a/data.bin", contents);
    const std::string second = temporary.WriteFile("b/data.bin", contents);
    // Taken before the run, so that a rewrite with the same bytes can show too.
    const auto firstTime = std::filesystem::last_write_time(first);
    RecordingHost host = HostFor(temporary.Text());
    SearchRun(host);
    EXPECT_EQ(ReadWholeFile(first), contents);
    EXPECT_EQ(ReadWholeFile(second), contents);
    EXPECT_EQ(std::filesystem::last_write_time(first), firstTime);
    const std::string written = ReadWholeFile(results);
    // The order in which the system lists a/ and b/ is its own, so either path may come first.
    EXPECT_TRUE(written == "     70000  " + first + "\r\n     70000  " + second + "\r\n" ||
                written == "     70000  " + second + "\r\n     70000  " + first + "\r\n")
        << written;
}

}  // namespace
}  // namespace dupfinder
