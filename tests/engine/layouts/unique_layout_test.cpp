// The files with no duplicate, in each layout that lists them: the whole
// output, awkward names written as each layout writes paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "tests/support/laid_out.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using namespace std::string_literals;

// WriteUniqueFiles() gets a list of record numbers and writes those files in one of the formats
// into a sink in memory, whose bytes are compared whole. The first test runs awkward names through
// every format, the second an empty list and a very long one. The figures come ready-made from
// DistinctFigures() and are not worked out from the list, so the summary's numbers need not match
// the files listed.
struct UniqueCase {
    const char* Name;
    ResultsFormat Format;
    // Matters to the text format; the CSV case passes "\n" and still expects "\r\n" after each
    // record.
    std::string_view LineEnd;
    bool NulTerminated;
    // Names the array in JSON and decides the summary's keys: "unique" gives "unique" and
    // "unique_bytes", while "files" gives "listed" and "listed_bytes". The other formats show
    // nothing of it.
    std::string_view ListName;
    std::string Expected;
};

TEST(UniqueLayout, WritesEachFileOnceInTheLayoutAskedForWithItsFiguresWhereTheLayoutHasThem) {
    // Shared by both JSON cases, as the list's name changes nothing inside the list.
    const std::string jsonList =
        "\n{\"size\":3,\"path\":\"a/say \\\"hi\\\"\\\\.txt\"},"
        "\n{\"size\":7,\"path\":\"c/line\\nbreak\\r\"},"
        "\n{\"size\":7,\"path\":\"e/caf\xc3\xa9 \xe2\x82\xac\"},"
        "\n{\"size\":2,\"path\":\"f/\\udcff\\udcfe lone \\udce2\\udc82\"}\n";
    // Each path gets one ending and no empty entry after it, since there are no groups to part.
    // The second name itself ends in "\r", hence "\r\r\n" in the results file. The NUL-ended text
    // needs the `s` suffix: without it the string would stop at its first NUL.
    const std::vector<UniqueCase> cases = {
        {"text, a results file", ResultsFormat::Text, "\r\n", false, "unique",
         "         3  a/say \"hi\"\\.txt\r\n         7  c/line\nbreak\r\r\n         7  e/caf\xc3\xa9 \xe2\x82\xac\r\n"
         "         2  f/\xff\xfe lone \xe2\x82\r\n"},
        {"text, standard output", ResultsFormat::Text, "\n", false, "unique",
         "         3  a/say \"hi\"\\.txt\n         7  c/line\nbreak\r\n         7  e/caf\xc3\xa9 \xe2\x82\xac\n"
         "         2  f/\xff\xfe lone \xe2\x82\n"},
        {"fdupes", ResultsFormat::Fdupes, "\n", false, "unique",
         "a/say \"hi\"\\.txt\nc/line\nbreak\r\ne/caf\xc3\xa9 \xe2\x82\xac\nf/\xff\xfe lone \xe2\x82\n"},
        {"fdupes, NUL-ended", ResultsFormat::Fdupes, "\n", true, "unique",
         "a/say \"hi\"\\.txt\0c/line\nbreak\r\0e/caf\xc3\xa9 \xe2\x82\xac\0f/\xff\xfe lone \xe2\x82\0"s},
        {"CSV", ResultsFormat::Csv, "\n", false, "unique",
         "size,path\r\n3,\"a/say \"\"hi\"\"\\.txt\"\r\n7,\"c/line\nbreak\r\"\r\n7,e/caf\xc3\xa9 \xe2\x82\xac\r\n"
         "2,f/\xff\xfe lone \xe2\x82\r\n"},
        {"JSON", ResultsFormat::Json, "\n", false, "unique",
         "{\"unique\":[" + jsonList +
             "],\"summary\":{\"files\":11,\"unique\":6,\"unique_bytes\":29,\"skipped\":2}}\n"},
        {"JSON, a list by number of copies", ResultsFormat::Json, "\n", false, "files",
         "{\"files\":[" + jsonList +
             "],\"summary\":{\"files\":11,\"listed\":6,\"listed_bytes\":29,\"skipped\":2}}\n"},
    };
    testing::TestTables tables;
    testing::LoadRecords(tables.View(), testing::AwkwardRecords);
    // Record numbers with sizes 3, 7, 7 and 2: four files of 19 bytes, whereas the JSON summary
    // shows the 6 and 29 of the fixed figures.
    const std::vector<std::uint32_t> unique = {0, 2, 4, 5};
    for (const UniqueCase& test : cases) {
        SCOPED_TRACE(test.Name);
        testing::StringSink sink;
        WriteUniqueFiles(unique, tables.Files, testing::DistinctFigures(), test.Format, test.LineEnd,
                         test.NulTerminated, sink, test.ListName);
        EXPECT_EQ(sink.Bytes, test.Expected);
    }
}

TEST(UniqueLayout, WritesNoFilesAsAnEmptyListAndManyAsTheSameBytesWhateverTheirPieces) {
    testing::TestTables tables;
    std::vector<testing::CollectedRecord> records;
    std::vector<std::uint32_t> many;
    std::string text;
    // Size and number in the name are both i, so a lost, repeated or swapped entry changes the
    // text. All lines together come to some 259,000 bytes, enough to show a fault where pieces of
    // output meet.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        records.push_back({"some/directory/of/many/files/file-" + std::to_string(i), i});
        many.push_back(i);
        text += SizeColumn(i) + "  some/directory/of/many/files/file-" + std::to_string(i) + "\r\n";
    }
    testing::LoadRecords(tables.View(), records);
    const SearchFigures figures = testing::DistinctFigures();
    const auto written = [&](const std::vector<std::uint32_t>& files, ResultsFormat format) {
        testing::StringSink sink;
        // The list name is left out here, and the JSON below shows that it is then "unique".
        WriteUniqueFiles(files, tables.Files, figures, format, "\r\n", false, sink);
        return sink.Bytes;
    };
    // A mismatch between texts this long would be printed in full by EXPECT_EQ.
    EXPECT_TRUE(testing::SameBytes(written(many, ResultsFormat::Text), text));
    EXPECT_EQ(written({}, ResultsFormat::Text), "");
    EXPECT_EQ(written({}, ResultsFormat::Fdupes), "");
    // With no files the CSV header stays, as does the JSON frame with its summary; text and fdupes
    // have nothing to write.
    EXPECT_EQ(written({}, ResultsFormat::Csv), "size,path\r\n");
    EXPECT_EQ(written({}, ResultsFormat::Json),
              "{\"unique\":[],\"summary\":{\"files\":11,\"unique\":6,\"unique_bytes\":29,\"skipped\":2}}\n");
}

}  // namespace
}  // namespace dupfinder
