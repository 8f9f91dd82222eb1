// Collecting the files of a search: the directory walk and the FileTable.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/engine.h"
#include "platform/file_system.h"

namespace dupfinder {

FileTable CollectedFiles;

namespace {

// Path text is kept in blocks of this size; a longer path gets its own block.
constexpr std::size_t PathBlockSize = 256 * 1024;

// The table grows by this many records at a time, as seen from outside.
constexpr std::uint32_t GrowthStep = 1000;

}  // namespace

std::string_view PathStore::Store(std::string_view directory, std::string_view name) {
    const std::size_t length = directory.size() + name.size();
    if (blocks_.empty() || capacity_ - used_ < length) {
        const std::size_t size = std::max(length, PathBlockSize);
        blocks_.push_back(std::make_unique<char[]>(size));
        capacity_ = size;
        used_ = 0;
    }
    char* text = blocks_.back().get() + used_;
    std::memcpy(text, directory.data(), directory.size());
    std::memcpy(text + directory.size(), name.data(), name.size());
    used_ += length;
    bytesHeld_ += length;
    return {text, length};
}

void PathStore::Clear() {
    blocks_.clear();
    used_ = 0;
    capacity_ = 0;
    bytesHeld_ = 0;
}

void ResizeTables(SearchTables tables, std::uint32_t n) {
    const std::size_t elements = static_cast<std::size_t>(n) + GrowthStep + 1;
    if (n == 0) {
        // A new search: what an earlier one left behind is dropped, and the
        // storage it used is kept for reuse.
        tables.Files.Records.clear();
        tables.Files.Paths.Clear();
        tables.Keys.Entries.clear();
    }
    // std::vector grows its storage geometrically, so growing by 1000
    // elements at a time costs linear time overall.
    tables.Files.Records.resize(elements);
    tables.Keys.Entries.resize(elements);
}

namespace {

bool SameLetters(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; };
        if (fold(left[i]) != fold(right[i])) return false;
    }
    return true;
}

bool IsExcluded(const CollectionRules& rules, std::string_view name) {
    for (const std::string& pattern : rules.Excludes) {
        if (platform::WildcardMatch(pattern, name)) return true;
    }
    return false;
}

// The search's own files (the results and their new file) are never
// collected. Only entries of their names are looked at more closely, since
// an identity may cost a system call of its own.
bool IsOwnFile(const CollectionRules& rules, platform::DirectoryScan& scan) {
    if (rules.OwnFiles.empty()) return false;
    const std::string_view name = scan.Name();
    bool nameMatches = false;
    for (const std::string& ownName : rules.OwnFileNames) {
        nameMatches = nameMatches || (platform::UsesDrivePaths ? SameLetters(ownName, name) : ownName == name);
    }
    if (!nameMatches) return false;
    const std::optional<platform::FileIdentity> identity = scan.Identity();
    if (!identity) return false;
    return std::find(rules.OwnFiles.begin(), rules.OwnFiles.end(), *identity) != rules.OwnFiles.end();
}

std::string EntryPath(const std::string& directory, std::string_view name) {
    std::string path(directory);
    path.append(name);
    return path;
}

}  // namespace

void CollectFiles(const CollectionRules& rules, const std::string& directory, SearchTables tables,
                  SearchObserver& observer) {
    FileTable& table = tables.Files;
    const std::string& filter = rules.Filter;
    const bool includeSubdirectories = rules.IncludeSubdirectories;
    // A filter that matches every name lists the same entries, in the same
    // order, as the sub-directory pass: one enumeration then serves both.
    const bool oneScanServesBoth = includeSubdirectories && (filter == "*" || filter == "*.*");

    // Sub-directory names are taken first and the enumeration is closed
    // before descending, so the depth of a walk is not limited by the number
    // of handles a process may hold open; the order is the same.
    std::vector<std::string> subdirectories;
    const auto noteSubdirectory = [&](platform::DirectoryScan& scan) {
        // Links to directories are never followed, so every walk ends.
        if (scan.Kind() != platform::EntryKind::Directory) return;
        const std::string_view name = scan.Name();
        if (name.empty() || name.front() == '.') return;
        if (IsExcluded(rules, name)) return;
        subdirectories.emplace_back(name);
    };

    // File pass: the entries matching the filter that are files.
    {
        platform::DirectoryScan files(directory, filter);
        while (files.Next()) {
            if (files.Kind() != platform::EntryKind::File) {
                if (oneScanServesBoth) noteSubdirectory(files);
                continue;
            }
            if (!rules.Excludes.empty() && IsExcluded(rules, files.Name())) continue;
            const std::optional<std::uint64_t> size = files.Size();
            if (!size) {
                observer.EntrySkipped(EntryPath(directory, files.Name()), SkipReason::Vanished);
                continue;
            }
            if (*size < rules.MinimumSize || *size > rules.MaximumSize) continue;
            if (IsOwnFile(rules, files)) continue;
            const std::uint32_t n = table.Count;
            if (n == std::numeric_limits<std::uint32_t>::max()) return;
            if (n % GrowthStep == 0) ResizeTables(tables, n);
            const std::string_view path = table.Paths.Store(directory, files.Name());
            FileRecord& record = table.Records[n];
            record.PathBytes = path.data();
            record.PathLength = static_cast<std::uint32_t>(path.size());
            record.Size = *size;
            table.Count = n + 1;
            observer.FilesFound(table.Count);
        }
        if (files.Failed()) observer.EntrySkipped(directory, SkipReason::DirectoryUnreadable);
    }
    if (!includeSubdirectories) return;

    // Sub-directory pass: every entry, whatever the filter.
    if (!oneScanServesBoth) {
        platform::DirectoryScan entries(directory, "*");
        while (entries.Next()) noteSubdirectory(entries);
    }
    std::string child;
    for (const std::string& name : subdirectories) {
        child.assign(directory).append(name).push_back(platform::PathSeparator);
        CollectFiles(rules, child, tables, observer);
    }
}

// ---------------------------------------------------------------- the dialog's run
void ResizeTables(FileTable& table, std::uint32_t n) { ResizeTables(SearchTables{table, MatchKeys}, n); }

void CollectFiles(const std::string& directory, const std::string& filter, FileTable& table) {
    CollectionRules rules;
    rules.Filter = filter;
    rules.IncludeSubdirectories = CurrentParameters.IncludeSubdirectories != 0;
    SearchObserver quiet;
    CollectFiles(rules, directory, SearchTables{table, MatchKeys}, quiet);
}

}  // namespace dupfinder
