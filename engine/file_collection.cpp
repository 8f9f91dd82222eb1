// Collecting the files of a search: the directory walk and the FileTable.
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

void ResizeTables(FileTable& table, std::uint32_t n) {
    const std::size_t elements = static_cast<std::size_t>(n) + GrowthStep + 1;
    if (n == 0) {
        // A new search: what an earlier one left behind is dropped, and the
        // storage it used is kept for reuse.
        table.Records.clear();
        table.Paths.Clear();
        MatchKeys.Entries.clear();
    }
    // std::vector grows its storage geometrically, so growing by 1000
    // elements at a time costs linear time overall.
    table.Records.resize(elements);
    MatchKeys.Entries.resize(elements);
}

void CollectFiles(const std::string& directory, const std::string& filter, FileTable& table) {
    const bool includeSubdirectories = CurrentParameters.IncludeSubdirectories != 0;
    // A filter that matches every name lists the same entries, in the same
    // order, as the sub-directory pass: one enumeration then serves both.
    const bool oneScanServesBoth = includeSubdirectories && (filter == "*" || filter == "*.*");

    // Sub-directory names are taken first and the enumeration is closed
    // before descending, so the depth of a walk is not limited by the number
    // of handles a process may hold open; the order is the same.
    std::vector<std::string> subdirectories;
    const auto noteSubdirectory = [&subdirectories](platform::DirectoryScan& scan) {
        // Links to directories are never followed, so every walk ends.
        if (scan.Kind() != platform::EntryKind::Directory) return;
        const std::string_view name = scan.Name();
        if (name.empty() || name.front() == '.') return;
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
            const std::optional<std::uint64_t> size = files.Size();
            if (!size) continue;  // gone since it was listed
            const std::uint32_t n = table.Count;
            if (n == std::numeric_limits<std::uint32_t>::max()) return;
            if (n % GrowthStep == 0) ResizeTables(table, n);
            const std::string_view path = table.Paths.Store(directory, files.Name());
            FileRecord& record = table.Records[n];
            record.PathBytes = path.data();
            record.PathLength = static_cast<std::uint32_t>(path.size());
            record.Size = *size;
            table.Count = n + 1;
        }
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
        CollectFiles(child, filter, table);
    }
}

}  // namespace dupfinder
