// Matching: the keys, the two sorts and which files end up in one group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include "dialog_run/dialog_run.h"
#include "engine/checksums/file_crc32.h"
#include "engine/layouts/results_layout.h"
#include "engine/name_rule/match_keys.h"
#include "engine/names/name_text.h"
#include "engine/parallel/worker_pool.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "tests/support/crc_forging.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_observer.h"
#include "tests/support/reference_checksum.h"
#include "tests/support/search_tables.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::RecordingHost;
using testing::TemporaryDirectory;
using testing::Groups;

// Runs a whole search over `root` on `tables` and returns its groups, each
// group and the list of groups sorted, so that the enumeration order of the
// file system does not matter.
Groups SearchGroups(const TemporaryDirectory& root, testing::TestTables& tables) {
    SearchObserver quiet;
    const testing::SearchResults found = testing::SearchRoot(root, {}, quiet, &tables);
    EXPECT_EQ(found.Report.Outcome, SearchOutcome::Completed);
    return testing::GroupsBelow(found.Results, root, true);
}

Groups SearchGroups(const TemporaryDirectory& root) {
    testing::TestTables tables;
    return SearchGroups(root, tables);
}

// The stages of the name rule from the records of `tables`, and the results
// they write in the text layout.
std::string MatchAndWrite(testing::TestTables& tables, std::uint32_t n, SearchObserver& observer) {
    MatchByName(tables.View(), n, observer);
    const std::vector<DuplicateGroup> groups = FindGroups(tables.View(), n);
    SearchFigures figures;
    CountGroups(groups, tables.Files, figures);
    testing::StringSink sink;
    const std::unique_ptr<ResultsLayout> layout = MakeTextLayout(ResultsFileLineEnd);
    WriteGroups(groups, tables.Files, figures, *layout, sink);
    return sink.Bytes;
}

struct File {
    std::string path;
    std::string contents;
};

struct MatchingCase {
    const char* name;
    std::vector<File> files;
    Groups expected;
};

class MatchingCaseTest : public ::testing::TestWithParam<MatchingCase> {};

TEST_P(MatchingCaseTest, GroupsExactlyTheFilesOfEqualSizeNameAndContents) {
    TemporaryDirectory root;
    for (const File& file : GetParam().files) root.WriteFile(file.path, file.contents);
    EXPECT_EQ(SearchGroups(root), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, MatchingCaseTest,
    ::testing::Values(
        MatchingCase{"TwoEqualFilesFormOneGroup", {{"a/x.txt", "equal"}, {"b/x.txt", "equal"}}, {{"a/x.txt", "b/x.txt"}}},
        MatchingCase{"SameNameAndSizeWithOtherContentsIsNoGroup",
                     {{"a/x.txt", "alpha"}, {"b/x.txt", "omega"}, {"c/y.txt", "other"}},
                     {}},
        MatchingCase{"EqualContentsUnderOtherNamesIsNoGroup", {{"x.txt", "equal"}, {"y.txt", "equal"}}, {}},
        MatchingCase{"NamesDifferingOnlyInCaseFormOneGroup",
                     {{"one/X.TXT", "seven b"}, {"two/x.txt", "seven b"}},
                     {{"one/X.TXT", "two/x.txt"}}},
        MatchingCase{"EmptyFilesOfOneNameAreDuplicates",
                     {{"a/empty.log", ""}, {"b/empty.log", ""}, {"c/other.log", ""}},
                     {{"a/empty.log", "b/empty.log"}}},
        MatchingCase{"EveryFileInOneGroup",
                     {{"a/f", "same"}, {"b/f", "same"}, {"c/f", "same"}, {"d/f", "same"}},
                     {{"a/f", "b/f", "c/f", "d/f"}}},
        MatchingCase{"TwoGroupsSideBySide",
                     {{"a/f", "same"}, {"b/f", "same"}, {"a/g", "also"}, {"b/g", "also"}},
                     {{"a/f", "b/f"}, {"a/g", "b/g"}}},
        MatchingCase{"OnlyTheEqualMembersOfASizeAndNameGroupAreDuplicates",
                     {{"a/n.txt", "hello world"}, {"b/n.txt", "hello world"}, {"c/n.txt", "hello WORLD"}},
                     {{"a/n.txt", "b/n.txt"}}},
        MatchingCase{"ANameEndingInTheFillerIsNotTheNameWithoutIt",
                     {{"a.txt", "1234"}, {"a.txt_", "5678"}, {"a.txt.longer", "abcd"}},
                     {}},
        MatchingCase{"NamesEndingInTheFillerGroupOnlyWithTheirOwnName",
                     {{"a/a.txt", "1234"}, {"b/a.txt", "1234"}, {"a/a.txt_", "1234"}, {"b/a.txt_", "1234"},
                      {"a.txt__x", "1234"}},
                     {{"a/a.txt", "b/a.txt"}, {"a/a.txt_", "b/a.txt_"}}}),
    [](const ::testing::TestParamInfo<MatchingCase>& param) { return std::string(param.param.name); });

TEST(DuplicateMatching, NamesEndingInTheFillerStayApartWhereTheFinalSortMixesTheirEqualKeys) {
    // Collected in this order, the final sort leaves the five equal final
    // keys of "x" and "x_" as x_ x_ x x x_: only keeping the names apart
    // makes each a group of its own.
    TemporaryDirectory root;
    std::vector<testing::CollectedRecord> records;
    for (const char* relative : {"d0/x", "d1/x", "d2/x_", "d3/x_", "d4/x_", "d5/x__longer"}) {
        records.push_back({root.WriteFile(relative, "same"), 4});
    }
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), records);
    SearchObserver quiet;
    const std::string results = MatchAndWrite(tables, 6, quiet);
    const auto line = [&](const char* relative) { return "         4  " + root.TextOf(relative) + "\r\n"; };
    EXPECT_EQ(results,
              line("d1/x") + line("d0/x") + "\r\n" + line("d3/x_") + line("d2/x_") + line("d4/x_"));
}

#ifndef _WIN32
// Names on POSIX are UTF-8 by convention: only a difference of letter case
// makes two names one, and a name that is not UTF-8 folds its ASCII letters
// alone.
TEST(DuplicateMatching, NamesOfUtf8LettersAreTheSameOnlyWhenTheyDifferInCase) {
    TemporaryDirectory root;
    for (const char* name : {"m\xC3\xA4.txt", "m\xC3\xA5.txt", "\xC3\x87.txt", "\xC3\x80.txt", "\xC3\x94.txt",
                             "\xC3\x99.txt", "\xC3\x82.txt", "\xC3\x90.txt", "x\x84.txt"}) {
        root.WriteFile(std::string("a/") + name, "equal");
    }
    root.WriteFile("b/M\xC3\x84.TXT", "equal");  // upper case of the first name
    root.WriteFile("b/x\x8E.txt", "equal");       // not UTF-8: the code-page pair is two names here
    root.WriteFile("b/X\x84.TXT", "equal");       // not UTF-8, differing in ASCII case only
    // Letters beyond the first 256 code points, one of them shorter in upper case.
    root.WriteFile("a/\xD0\xB6.txt", "equal");     // U+0436
    root.WriteFile("b/\xD0\x96.TXT", "equal");     // U+0416, its upper case
    root.WriteFile("a/\xE2\xB1\xA5.txt", "equal"); // U+2C65
    root.WriteFile("b/\xC8\xBA.TXT", "equal");     // U+023A, its upper case in two bytes
    EXPECT_EQ(SearchGroups(root), (Groups{{"a/m\xC3\xA4.txt", "b/M\xC3\x84.TXT"},
                                          {"a/x\x84.txt", "b/X\x84.TXT"},
                                          {"a/\xD0\xB6.txt", "b/\xD0\x96.TXT"},
                                          {"a/\xE2\xB1\xA5.txt", "b/\xC8\xBA.TXT"}}));
}
#endif

TEST(DuplicateMatching, NeverReadsFilesWhoseSizeAndNameAreUnique) {
    TemporaryDirectory root;
    root.WriteFile("x.txt", "equal");
    root.WriteFile("y.txt", "equal");
    testing::TestTables tables;
    SearchGroups(root, tables);
    ASSERT_EQ(tables.Files.Count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tables.Files.Records[i].Candidate, 0);
        EXPECT_EQ(tables.Files.Records[i].Checksum, 0u);
    }
}

TEST(DuplicateMatching, TellsLargeFilesApartByTheirWholeSizeAndContents) {
    TemporaryDirectory root;
    constexpr std::uint64_t large = 4294967296ull + 10;
    root.WriteFile("a/empty.bin", "");
    fs::resize_file(root.WriteFile("b/empty.bin", ""), 4294967296ull);
    const std::string first = root.WriteFile("a/big.bin", "");
    const std::string second = root.WriteFile("b/big.bin", "");
    fs::resize_file(first, large);
    fs::resize_file(second, large - 1);
    {
        std::FILE* file = std::fopen(second.c_str(), "ab");  // the last byte differs
        std::fputc(1, file);
        std::fclose(file);
    }
    EXPECT_EQ(SearchGroups(root), Groups{});
}

TEST(ForgedTail, GivesZerosAndTextTheChosenChecksum) {
    TemporaryDirectory root;
    for (const std::uint64_t zeros : {0ull, 1ull, 255ull, 4096ull, 3000001ull}) {
        for (const std::uint32_t checksum : {0u, 0x5EED5EEDu, 0xFFFFFFFFu}) {
            const std::string tail = testing::TailAfterZerosGivingChecksum(zeros, checksum);
            const std::string path = root.WriteFile("zeros", std::string(static_cast<std::size_t>(zeros), '\0') + tail);
            EXPECT_EQ(testing::FileChecksumOf(path).Checksum, checksum) << zeros << " " << checksum;
            EXPECT_EQ(testing::ReferenceCrc("prefix" + testing::TailGivingChecksum("prefix", checksum)), checksum);
        }
    }
}

// Hears whether the checksum pass means to read anything, and stops it
// before it does: reading eleven gigabytes would take minutes.
class ReadPlanObserver final : public SearchObserver {
public:
    std::vector<std::uint32_t> FilesToRead;
    void ChecksumsAdvanced(const ChecksumProgress& progress) override {
        FilesToRead.push_back(progress.FilesToRead);
        if (progress.FilesToRead != 0) throw std::runtime_error("the pass would read files");
    }
};

// Made sparse: zeros, then four bytes that give the file the checksum.
void WriteZerosWithChecksum(const std::string& path, std::uint64_t size, std::uint32_t checksum) {
    { std::ofstream create(fs::path(path), std::ios::binary); }
    fs::resize_file(path, size - 4);
    std::ofstream tail(fs::path(path), std::ios::binary | std::ios::app);
    tail << testing::TailAfterZerosGivingChecksum(size - 4, checksum);
}

TEST(DuplicateMatching, AnElevenDigitSizeAndANameNeverMakeTheKeyOfATenDigitSizeAndAnotherName) {
    // Ten digits each, both keys would read "10000000001A.BIN"; the contents
    // give both files one checksum, so only the keys tell them apart.
    constexpr std::uint64_t elevenDigits = 10000000001ull;
    constexpr std::uint64_t tenDigits = 1000000000ull;
    constexpr std::uint32_t checksum = 0x5EED5EEDu;
    TemporaryDirectory root;
#ifdef _WIN32
    // The files may not be sparse here.
    const std::uintmax_t available = fs::space(root.Path()).available;
    if (available < elevenDigits + tenDigits + 100000000ull) {
        GTEST_SKIP() << "the two files need 11 GB and " << available << " bytes are free";
    }
#endif
    WriteZerosWithChecksum(root.TextOf("a.bin"), elevenDigits, checksum);
    WriteZerosWithChecksum(root.TextOf("1a.bin"), tenDigits, checksum);
    ASSERT_EQ(fs::file_size(root.TextOf("a.bin")), elevenDigits);

    TemporaryDirectory output;
    SearchRequest request;
    request.StartDirectories = {root.Text()};
    request.ResultFile = output.TextOf("results.txt");
    FileTable files;
    MatchKeyTable keys;
    ReadPlanObserver observer;
    const SearchReport report = RunSearch(request, SearchTables{files, keys}, observer);
    EXPECT_EQ(report.Outcome, SearchOutcome::Completed);
    EXPECT_EQ(observer.FilesToRead, (std::vector<std::uint32_t>{0, 0}));
    ASSERT_EQ(files.Count, 2u);
    EXPECT_EQ(files.Records[0].Candidate + files.Records[1].Candidate, 0);
    EXPECT_EQ(ReadWholeFile(request.ResultFile), "");
}

TEST(DialogRun, ASecondRunOverAnotherTreeGivesTheResultsOfAFirstRunOnTheProcessTables) {
    TemporaryDirectory first;
    TemporaryDirectory second;
    for (int i = 0; i < 30; ++i) {
        first.WriteFile("d" + std::to_string(i % 3) + "/f" + std::to_string(i % 7), std::to_string(i % 2));
        second.WriteFile("e" + std::to_string(i % 4) + "/g" + std::to_string(i % 5), std::to_string(i % 3));
    }
    TemporaryDirectory output;
    const auto resultsOf = [&](const TemporaryDirectory& root) {
        RecordingHost host;
        host.PathText = root.Text();
        host.ResultFileText = output.TextOf("results.txt");
        SearchParameters parameters;
        RunDialogSearch(host, parameters);
        return ReadWholeFile(host.ResultFileText);
    };
    const std::string alone = resultsOf(second);
    resultsOf(first);
    EXPECT_EQ(resultsOf(second), alone);
    EXPECT_FALSE(alone.empty());
}

// Eight files that show every rule of the name rule at once: equal names in any
// case, an equal size and name with other contents, equal contents under
// another name, and empty files; collected in this order.
class EveryRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        if (fs::exists("C:\\Data")) GTEST_SKIP() << "C:\\Data exists already";
        base = "C:\\";
#else
        inRoot.emplace(root.Path());
        base = "C:/";
#endif
        const std::vector<std::pair<const char*, const char*>> files = {
            {"Data/Report.txt", "alpha"},     {"Data/notes.txt", "hello world"}, {"Data/empty.log", ""},
            {"Data/Old/report.TXT", "alpha"}, {"Data/Old/notes.txt", "hello WORLD"}, {"Data/Old/empty.log", ""},
            {"Data/Old/Report.txt.bak", "alpha"}, {"Data/Copy/REPORT.TXT", "alpha"}};
        std::vector<testing::CollectedRecord> records;
        for (const auto& [relative, contents] : files) {
            const std::string path = Native(relative);
            fs::create_directories(fs::path(path).parent_path());
            std::FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(contents, 1, std::char_traits<char>::length(contents), file);
            std::fclose(file);
            records.push_back({path, std::char_traits<char>::length(contents)});
            collectionOrder.push_back(path);
        }
        testing::LoadRecords(tables.View(), records);
    }

    void TearDown() override {
#ifdef _WIN32
        std::error_code error;
        fs::remove_all("C:\\Data", error);
#endif
    }

    // "Data/x" as this system writes it below the drive.
    std::string Native(std::string_view relative) const {
        std::string path = base;
        for (const char c : relative) path += c == '/' ? platform::PathSeparator : c;
        return path;
    }

    TemporaryDirectory root;
    std::optional<testing::ScopedCurrentDirectory> inRoot;
    std::string base;
    std::vector<std::string> collectionOrder;
    testing::TestTables tables;
};

TEST_F(EveryRuleTest, SortsReadsAndOrdersTheEightFilesByTheirKeysChecksumsAndSortOrder) {
    testing::RecordingObserver observer;
    std::vector<std::size_t> firstSortOrder;
    observer.OnStage = [&](SearchStage stage) {
        if (stage != SearchStage::Checksumming) return;
        for (const std::string& path : testing::RecordPaths(tables.Files)) {
            firstSortOrder.push_back(static_cast<std::size_t>(
                std::find(collectionOrder.begin(), collectionOrder.end(), path) - collectionOrder.begin()));
        }
    };
    MatchByName(tables.View(), 8, observer);
    EXPECT_EQ(firstSortOrder, (std::vector<std::size_t>{2, 5, 7, 3, 0, 6, 4, 1}));

    std::vector<std::pair<std::string, std::string>> finalKeys;
    for (std::size_t i = 0; i < 8; ++i) {
        finalKeys.emplace_back(tables.Keys[i], tables.Files.Records[i].Path());
    }
    EXPECT_EQ(finalKeys, (std::vector<std::pair<std::string, std::string>>{
                             {"0000000000EMPTY.LOG_____00000000", Native("Data/Old/empty.log")},
                             {"0000000000EMPTY.LOG_____00000000", Native("Data/empty.log")},
                             {"0000000005REPORT.TXT.BAK00000000", Native("Data/Old/Report.txt.bak")},
                             {"0000000005REPORT.TXT____3504355690", Native("Data/Report.txt")},
                             {"0000000005REPORT.TXT____3504355690", Native("Data/Copy/REPORT.TXT")},
                             {"0000000005REPORT.TXT____3504355690", Native("Data/Old/report.TXT")},
                             {"0000000011NOTES.TXT_____222957957", Native("Data/notes.txt")},
                             {"0000000011NOTES.TXT_____4196324149", Native("Data/Old/notes.txt")}}));
    // Report.txt.bak shares no size and name with another file: never read.
    EXPECT_EQ(tables.Files.Records[2].Candidate, 0);
    EXPECT_EQ(observer.Events, (std::vector<std::string>{"stage Eliminating", "stage Checksumming", "entry 0",
                                                         "entry 1", "entry 2", "entry 3", "entry 4", "entry 5",
                                                         "entry 6", "entry 7", "stage FinalSorting"}));
}

TEST_F(EveryRuleTest, WritesTheGroupsOfTheEightFilesByteForByte) {
    SearchObserver quiet;
    const std::string results = MatchAndWrite(tables, 8, quiet);
    const std::string expected = "         0  " + Native("Data/Old/empty.log") + "\r\n" +
                                 "         0  " + Native("Data/empty.log") + "\r\n" + "\r\n" +
                                 "         5  " + Native("Data/Report.txt") + "\r\n" +
                                 "         5  " + Native("Data/Copy/REPORT.TXT") + "\r\n" +
                                 "         5  " + Native("Data/Old/report.TXT") + "\r\n" + "\r\n";
    EXPECT_EQ(results, expected);
}

struct KeyCase {
    std::uint64_t size;
    const char* path;
    const char* expected;
};

class SizeNameKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SizeNameKeyTest, IsTheZeroPaddedSizeAndTheUpperCasedTrimmedName) {
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), {{GetParam().path, GetParam().size}});
    EXPECT_EQ(SizeNameKey(tables.Files.Records[0], '\\'), GetParam().expected);
}

const KeyCase SizeNameKeyCases[] = {
                      KeyCase{5, "C:\\Data\\Report.txt", "0000000005REPORT.TXT"},
                      KeyCase{0, "no separator.txt", "0000000000NO SEPARATOR.TXT"},
                      KeyCase{12, "C:\\dir\\", "0000000012"},
                      KeyCase{7, "C:\\d\\  spaced name  ", "0000000007SPACED NAME"},
#ifdef _WIN32
                      KeyCase{1, "C:\\\x81\x82\x84\x86\x87\x94\xA4\xE4", "0000000001\x9A\x90\x8E\x8F\x80\x99\xA5\xE4"},
#else
                      KeyCase{1, "C:\\m\xC3\xA4\x84", "0000000001M\xC3\xA4\x84"},  // not UTF-8: ASCII only
                      KeyCase{1, "C:\\m\xC3\xA4", "0000000001M\xC3\x84"},
#endif
                      // Ten digits and more: a mark above the digits, then a fixed width.
                      KeyCase{9999999999ull, "C:\\big", "9999999999BIG"},
                      KeyCase{10000000000ull, "C:\\huge", ":00000000010000000000HUGE"},
                      KeyCase{12345678901ull, "C:\\huge", ":00000000012345678901HUGE"}};

INSTANTIATE_TEST_SUITE_P(Paths, SizeNameKeyTest, ::testing::ValuesIn(SizeNameKeyCases));

TEST(ZeroPadded, FillsToTheWidthAndNeverCuts) {
    EXPECT_EQ(ZeroPadded(0, 8), "00000000");
    EXPECT_EQ(ZeroPadded(1234, 10), "0000001234");
    EXPECT_EQ(ZeroPadded(123456789, 8), "123456789");
    EXPECT_EQ(ZeroPadded(4294967295u, 10), "4294967295");
}

TEST(FinalKey, PutsTheChecksumAfterTheFillerAndOrdersNineDigitsBeforeEight) {
    EXPECT_EQ(FinalKey("0000000005AB", 14, 99999999), "0000000005AB__99999999");
    EXPECT_EQ(FinalKey("0000000005AB", 14, 100000000), "0000000005AB__100000000");
    EXPECT_TRUE(KeyLess(FinalKey("0000000005AB", 14, 100000000), FinalKey("0000000005AB", 14, 99999999)));
    EXPECT_EQ(FileNameOf("C:\\a\\b.txt", '\\'), "b.txt");
    EXPECT_EQ(FileNameOf("b.txt", '\\'), "b.txt");
    EXPECT_EQ(FileNameOf("C:\\a\\", '\\'), "");
}

// Tables whose `count` records have keys from `keyOf`; each record's Size
// and its key's SizeNameLength carry its first index, so that pairs can be
// checked after sorting.
testing::TestTables Tagged;

void LoadTaggedKeys(std::uint32_t count, const std::function<std::string(std::uint32_t)>& keyOf) {
    std::vector<std::string> keys(count);
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = keyOf(i);
    testing::LoadTaggedKeys(Tagged.View(), keys);
}

void SortKeys(std::uint32_t n) { dupfinder::SortKeys(Tagged.View(), n); }

void ExpectSortedAndPaired(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(Tagged.Files.Records[i].Size, Tagged.Keys.Entries[i].SizeNameLength) << i;
        if (i > 0) {
            ASSERT_FALSE(KeyLess(Tagged.Keys[i], Tagged.Keys[i - 1])) << i;
        }
    }
}

TEST(SortKeys, SortsAMillionEqualKeysKeepingEveryRecordWithItsKey) {
    LoadTaggedKeys(1000000, [](std::uint32_t) { return std::string("0000000001SAME"); });
    SortKeys(1000000);
    ExpectSortedAndPaired(1000000);
}

TEST(SortKeys, SortsUnfavourableOrdersWithoutDeepRecursion) {
    struct Order {
        std::uint32_t count;
        std::function<std::string(std::uint32_t)> keyOf;
    };
    // Keys rising to the middle and falling again make the middle pivot the
    // largest key of every range: the quicksort then needs n*n/4
    // comparisons, and a plain recursive one would nest n deep.
    constexpr std::uint32_t organPipe = 20000;
    constexpr std::uint32_t large = 200000;
    const std::vector<Order> orders = {
        {large, [](std::uint32_t i) { return ZeroPadded(i, 10); }},
        {large, [](std::uint32_t i) { return ZeroPadded(large - i, 10); }},
        {large, [](std::uint32_t i) { return ZeroPadded(i % 2 == 0 ? i : large - i, 10); }},
        {large, [](std::uint32_t i) { return ZeroPadded(i % 3, 10); }},
        {organPipe, [](std::uint32_t i) { return ZeroPadded(i < organPipe / 2 ? i : organPipe - i, 10); }},
    };
    for (const Order& order : orders) {
        LoadTaggedKeys(order.count, order.keyOf);
        SortKeys(order.count);
        ExpectSortedAndPaired(order.count);
    }
}

TEST(SortKeys, ExchangesEqualKeysAsTheQuicksortDoes) {
    // Two equal keys are exchanged once: the order of equal keys is part of
    // the results file.
    LoadTaggedKeys(2, [](std::uint32_t) { return std::string("K"); });
    SortKeys(2);
    EXPECT_EQ(Tagged.Files.Records[0].Size, 1u);
    EXPECT_EQ(Tagged.Files.Records[1].Size, 0u);
}

// The quicksort as plainly as it can be written, on copies of the keys: the
// order it leaves equal keys in is the order of the results.
using TaggedKey = std::pair<std::string, std::uint32_t>;

void PlainQuicksort(std::vector<TaggedKey>& entries, std::int64_t lo, std::int64_t hi) {
    const std::string pivot = entries[static_cast<std::size_t>(lo + (hi - lo) / 2)].first;
    std::int64_t i = lo;
    std::int64_t j = hi;
    const auto key = [&](std::int64_t k) -> const std::string& { return entries[static_cast<std::size_t>(k)].first; };
    while (i <= j) {
        while (key(i) < pivot && i < hi) ++i;
        while (pivot < key(j) && j > lo) --j;
        if (i <= j) {
            if (i < j) std::swap(entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(j)]);
            ++i;
            --j;
        }
    }
    if (lo < j) PlainQuicksort(entries, lo, j);
    if (i < hi) PlainQuicksort(entries, i, hi);
}

TEST(SortKeys, LeavesEqualKeysInTheOrderOfThePlainQuicksort) {
    // Few distinct keys, many equal, of varying lengths and sharing
    // prefixes, so that equal keys meet in every way a partition can.
    for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
        std::mt19937 random(seed);
        const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
        std::vector<std::string> distinct(1 + below(6));
        for (std::string& key : distinct) {
            key.resize(below(5));
            for (char& c : key) c = "AB_"[below(3)];
        }
        const std::uint32_t count = 2 + below(seed % 10 == 0 ? 2000 : 60);
        std::vector<TaggedKey> expected;
        for (std::uint32_t i = 0; i < count; ++i) expected.emplace_back(distinct[below(static_cast<std::uint32_t>(distinct.size()))], i);
        LoadTaggedKeys(count, [&](std::uint32_t i) { return expected[i].first; });
        SortKeys(count);
        PlainQuicksort(expected, 0, static_cast<std::int64_t>(count) - 1);
        std::vector<TaggedKey> sorted;
        for (std::uint32_t i = 0; i < count; ++i) {
            sorted.emplace_back(Tagged.Keys[i], static_cast<std::uint32_t>(Tagged.Files.Records[i].Size));
        }
        ASSERT_EQ(sorted, expected) << "seed " << seed;
    }
}

TEST(SortKeys, OnSeveralThreadsLeavesEveryRecordWhereOneThreadLeavesIt) {
    // Many equal keys among unique ones, in runs and scattered, so that the
    // parts handed to other threads hold equal keys in every arrangement.
    constexpr std::uint32_t Count = 300000;
    std::mt19937 random(5);
    std::vector<std::string> keys(Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        const std::uint32_t kind = static_cast<std::uint32_t>(random() % 4);
        keys[i] = kind == 0   ? ZeroPadded(static_cast<std::uint32_t>(random()), 10)
                  : kind == 1 ? ZeroPadded(static_cast<std::uint32_t>(random() % 50), 10) + "SAME"
                  : kind == 2 ? ZeroPadded(i / 1000, 10)
                              : std::string("0000000007SAME");
    }
    const auto sortedTags = [&](WorkerPool* pool) {
        testing::LoadTaggedKeys(Tagged.View(), keys);
        dupfinder::SortKeys(Tagged.View(), Count, pool);
        std::vector<std::uint64_t> tags;
        for (std::uint32_t i = 0; i < Count; ++i) tags.push_back(Tagged.Files.Records[i].Size);
        return tags;
    };
    const std::vector<std::uint64_t> oneThread = sortedTags(nullptr);
    for (const unsigned threads : {2u, 3u, 8u}) {
        WorkerPool pool(threads);
        EXPECT_EQ(sortedTags(&pool), oneThread) << threads << " threads";
    }
    ExpectSortedAndPaired(Count);
}

}  // namespace
}  // namespace dupfinder
