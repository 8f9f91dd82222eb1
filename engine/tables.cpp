// The path store and the growth of the tables.
#include "engine/tables.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace dupfinder {

namespace {

// Path text is kept in blocks of this size; a longer path gets its own block.
constexpr std::size_t PathBlockSize = 256 * 1024;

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
    return {text, length};
}

void PathStore::Clear() {
    blocks_.clear();
    used_ = 0;
    capacity_ = 0;
}

void ResizeTables(SearchTables tables, std::uint32_t n) {
    const std::size_t elements = static_cast<std::size_t>(n) + TableGrowthStep + 1;
    if (n == 0) {
        // A new search: what an earlier one left behind is dropped, and the
        // storage it used is kept for reuse.
        tables.Files.Records.clear();
        tables.Files.Paths.Clear();
        tables.Keys.Entries.clear();
        tables.Files.WalkAttributes.clear();
    }
    // std::vector grows its storage geometrically, so growing by 1000
    // elements at a time costs linear time overall.
    tables.Files.Records.resize(elements);
    tables.Keys.Entries.resize(elements);
    if (tables.Files.KeepsWalkAttributes) tables.Files.WalkAttributes.resize(elements);
}

bool AppendRecord(SearchTables tables, std::string_view directory, std::string_view name, std::uint64_t size,
                  bool mayHaveAnotherPath, std::uint32_t indexHint,
                  const platform::FileAttributes* attributes) {
    FileTable& table = tables.Files;
    const std::uint32_t n = table.Count;
    if (n == std::numeric_limits<std::uint32_t>::max()) return false;
    if (n % TableGrowthStep == 0) ResizeTables(tables, n);
    const std::string_view path = table.Paths.Store(directory, name);
    FileRecord& record = table.Records[n];
    record.PathBytes = path.data();
    record.PathLength = static_cast<std::uint32_t>(path.size());
    record.Size = size;
    record.MayHaveAnotherPath = mayHaveAnotherPath ? 1 : 0;
    record.IndexHint = indexHint;
    if (table.KeepsWalkAttributes) table.WalkAttributes[n] = attributes;
    table.Count = n + 1;
    return true;
}

DuplicateGroup DuplicateGroup::WithoutMembers() const {
    DuplicateGroup group;
    group.Size = Size;
    group.EndsTable = EndsTable;
    return group;
}

void DuplicateGroup::AddMember(std::uint32_t record, const platform::FileIdentity& identity) {
    Members.push_back(record);
    Identities.push_back(identity);
}

void DuplicateGroup::AddMemberOf(const DuplicateGroup& from, std::size_t position) {
    Members.push_back(from.Members[position]);
    if (from.HasIdentities()) Identities.push_back(from.Identities[position]);
    if (from.Seen.size() == from.Members.size()) Seen.push_back(from.Seen[position]);
}

}  // namespace dupfinder
