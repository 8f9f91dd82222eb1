/*
 * Fills the engine's tables with chosen records and keys, runs a walk or a whole search over a
 * directory, and turns what was found into values a test can compare. The loaders replace what the
 * tables held, and LoadTaggedKeys builds on LoadRecords. The results text from SearchRoot goes
 * through GroupsBelow, then GroupsText, to become independent of where the temporary directory
 * lies.
 */
#include "tests/support/search_tables.h"

#include <algorithm>

#include "engine/stages.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::testing {

void LoadRecords(SearchTables tables, const std::vector<CollectedRecord>& records) {
    tables.Files.Count = 0;
    for (const CollectedRecord& record : records) AppendRecord(tables, record.Path, "", record.Size);
}

void LoadTaggedKeys(SearchTables tables, const std::vector<std::string>& keys) {
    const auto count = static_cast<std::uint32_t>(keys.size());
    // The loop below writes Entries and Records by index, so both need count places first; "p" and
    // 0 are fillers.
    LoadRecords(tables, std::vector<CollectedRecord>(count, CollectedRecord{"p", 0}));
    tables.Keys.Bytes.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string& key = keys[i];
        // The offset is read before the key's bytes are appended: "ab" and "c" give offsets 0 and
        // 2, lengths 2 and 1.
        tables.Keys.Entries[i] = MatchKey{tables.Keys.Bytes.size(), static_cast<std::uint32_t>(key.size()), i};
        tables.Keys.Bytes.insert(tables.Keys.Bytes.end(), key.begin(), key.end());
        tables.Files.Records[i].Size = i;
    }
}

std::vector<std::string> RecordPaths(const FileTable& files) {
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < files.Count; ++i) paths.emplace_back(files.Records[i].Path());
    return paths;
}

std::vector<std::string> CollectPaths(SearchTables tables, const std::string& root, std::string_view filter,
                                      bool subdirectories) {
    SearchRequest request;
    request.StartDirectories = {root};
    request.Filters = {std::string(filter)};
    request.IncludeSubdirectories = subdirectories;
    SearchObserver quiet;
    tables.Files.Count = 0;
    CollectFiles(request, OwnFiles{}, tables, quiet);
    return RecordPaths(tables.Files);
}

SearchResults SearchRoot(const TemporaryDirectory& root, SearchRequest request, SearchObserver& observer,
                         TestTables* tables) {
    // Keeps the results file out of root. It is removed on return, so the results have to be read
    // into found before that.
    const TemporaryDirectory output;
    if (request.StartDirectories.empty()) request.StartDirectories = {root.Text()};
    request.Destination = ResultsDestinationKind::File;
    request.ResultFile = output.TextOf("results.txt");
    SearchResults found;
    found.Report = tables != nullptr ? RunSearch(request, tables->View(), observer) : RunSearch(request, observer);
    // Without this check, a search that wrote no file would give the text "<missing>" and not an
    // empty string.
    if (found.Report.Outcome == SearchOutcome::Completed) found.Results = ReadWholeFile(request.ResultFile);
    return found;
}

SearchResults SearchRoot(const TemporaryDirectory& root, SearchRequest request) {
    SearchObserver quiet;
    return SearchRoot(root, std::move(request), quiet);
}

ChecksumResult FileChecksumOf(const std::string& path) {
    std::vector<unsigned char> buffer(ChecksumReadBlockSize);
    return FileChecksum(path, buffer.data());
}

Groups GroupsBelow(const std::string& results, const TemporaryDirectory& root, bool sortGroups) {
    Groups groups;
    for (const std::vector<std::string>& paths : ResultsFileGroups(results)) {
        std::vector<std::string>& group = groups.emplace_back();
        for (const std::string& path : paths) group.push_back(RelativePath(path, root));
        std::sort(group.begin(), group.end());
    }
    // Has to follow the sorting of members, because groups compare by their first paths: {c, a}
    // must become {a, c} to go before {b, d}.
    if (sortGroups) std::sort(groups.begin(), groups.end());
    return groups;
}

// The empty line keeps groupings apart: {a, b} gives "a\nb\n\n", while {a}, {b} gives
// "a\n\nb\n\n".
std::string GroupsText(const Groups& groups) {
    std::string text;
    for (const std::vector<std::string>& group : groups) {
        for (const std::string& path : group) text += path + "\n";
        text += "\n";
    }
    return text;
}

}  // namespace dupfinder::testing
