// Fixed results for the tests of the layouts: records with names that are
// hard to write (quotes, commas, line breaks, control bytes, bytes that are
// not UTF-8), and the bytes a layout makes of groups of them.
#pragma once

#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "engine/search.h"
#include "engine/tables.h"
#include "tests/support/recording_observer.h"
#include "tests/support/search_tables.h"

namespace dupfinder::testing {

// The awkward names, one a record in this order; no file has them.
inline const std::vector<CollectedRecord> AwkwardRecords = {
    {"a/say \"hi\"\\.txt", 3},       // 0: a quote and a backslash
    {"b/tab\there,comma", 3},        // 1: a tab and a comma
    {"c/line\nbreak\r", 7},          // 2: LF and CR
    {"d/bell\x07\x1f\x7f", 7},       // 3: control bytes, and DEL
    {"e/caf\xc3\xa9 \xe2\x82\xac", 7},  // 4: valid UTF-8
    {"f/\xff\xfe lone \xe2\x82", 2},    // 5: bytes no UTF-8 has, and a cut sequence
    {"g/\xed\xa0\x80\r\xc0\xaf", 2},    // 6: an encoded surrogate, CR alone and an overlong slash
};

// Groups {0, 1} of 3 bytes, {2, 3, 4} of 7 and {5, 6} of 2, the last ending the table.
inline std::vector<DuplicateGroup> AwkwardGroups() {
    return {{{0, 1}, 3, false}, {{2, 3, 4}, 7, false}, {{5, 6}, 2, true}};
}

// One directory group with a comma and a quote in a member's name.
inline const std::vector<FoundDirectoryGroup> AwkwardDirectoryGroups = {
    {10, 2, {"x/dir,\"q\"/", "y/dir/"}, {}},
};

// Figures each of its own value, so that a figure written in another's
// place shows.
inline SearchFigures DistinctFigures() {
    SearchFigures figures;
    figures.FilesCollected = 11;
    figures.DuplicateCount = 7;
    figures.DuplicateBytes = 33;
    figures.ReclaimableBytes = 19;
    figures.GroupCount = 3;
    figures.EntriesSkipped = 2;
    figures.DirectoryGroupCount = 1;
    figures.DirectoryCopies = 4;
    figures.DirectoryCopyBytes = 10;
    figures.NearCopyDirectories = 5;
    figures.UniqueCount = 6;
    figures.UniqueBytes = 29;
    return figures;
}

// The whole output of `layout` for these groups (and directory groups, when given).
inline std::string LaidOut(ResultsLayout& layout, const std::vector<DuplicateGroup>& groups, const FileTable& files,
                           const SearchFigures& figures,
                           const std::vector<FoundDirectoryGroup>* directoryGroups = nullptr) {
    StringSink sink;
    WriteGroups(groups, files, figures, layout, sink, nullptr, directoryGroups);
    return sink.Bytes;
}

}  // namespace dupfinder::testing
