// Tables of a test's own, filled as a search fills them, and one way to run
// a whole search over a directory and read back what it found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checksums/file_crc32.h"
#include "engine/search.h"
#include "engine/tables.h"

namespace dupfinder::testing {

class TemporaryDirectory;

struct TestTables {
    FileTable Files;
    MatchKeyTable Keys;
    SearchTables View() { return SearchTables{Files, Keys}; }
};

// Records with these paths and sizes, in this order, as a walk appends them.
struct CollectedRecord {
    std::string Path;
    std::uint64_t Size;
};
void LoadRecords(SearchTables tables, const std::vector<CollectedRecord>& records);

// Records whose keys are `keys`; record i's Size and its key's SizeNameLength
// both carry i, so that a sort's pairing of keys and records can be checked.
void LoadTaggedKeys(SearchTables tables, const std::vector<std::string>& keys);

// The paths of records 0 .. Count-1, in table order.
std::vector<std::string> RecordPaths(const FileTable& files);

// The paths the walk collects below `root` with this filter.
std::vector<std::string> CollectPaths(SearchTables tables, const std::string& root, std::string_view filter,
                                      bool subdirectories);

// A whole search and the results it wrote.
struct SearchResults {
    SearchReport Report;
    std::string Results;  // the results file's bytes; empty when none was written
};

// Searches `request.StartDirectories` (or `root` when there are none) with
// the results in a file of a directory of its own; on `tables` when given,
// which then keep the records.
SearchResults SearchRoot(const TemporaryDirectory& root, SearchRequest request, SearchObserver& observer,
                         TestTables* tables = nullptr);
SearchResults SearchRoot(const TemporaryDirectory& root, SearchRequest request = {});

// The engine's CRC-32 of a file, through a buffer of its own.
ChecksumResult FileChecksumOf(const std::string& path);

using Groups = std::vector<std::vector<std::string>>;

// The groups of text results as paths below `root` with "/", each group's
// members sorted (walk order is the system's listing order); the groups in
// their order, or sorted too with `sortGroups`.
Groups GroupsBelow(const std::string& results, const TemporaryDirectory& root, bool sortGroups = false);

// Groups as text to compare whole: a line a path, an empty line after each group.
std::string GroupsText(const Groups& groups);

}  // namespace dupfinder::testing
