// The tables a search works on: a record per collected file, the path
// bytes they point to, and the match keys kept parallel to the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/search.h"
#include "platform/file_system.h"

namespace dupfinder {

struct FileRecord {
    const char* PathBytes = nullptr;  // held by the FileTable's path store
    std::uint32_t PathLength = 0;
    std::uint32_t Checksum = 0;
    std::uint64_t Size = 0;           // the whole size, 64-bit
    std::uint32_t IndexHint = 0;      // the listing's index number (low bits): an order to read in, nothing more
    std::uint8_t Candidate = 0;
    std::uint8_t Unreadable = 0;      // set when the checksum could not read the file as it was listed
    // 0 when the walk knows this path is the file's only one (a single
    // link, mounted nowhere else): no identity need be asked for.
    std::uint8_t MayHaveAnotherPath = 1;
    std::uint8_t InReference = 0;     // found by the walk of a reference tree

    std::string_view Path() const { return {PathBytes, PathLength}; }
};
static_assert(sizeof(FileRecord) <= 32, "a record a file: no more than half a cache line");

// The records whose contents matching reads: candidates of non-zero size.
inline bool IsReadForChecksum(const FileRecord& record) { return record.Candidate == 1 && record.Size > 0; }

// Stable storage for path bytes: text once stored never moves, so records
// can be exchanged without copying it.
class PathStore {
public:
    std::string_view Store(std::string_view directory, std::string_view name);
    void Clear();

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;       // bytes used in the last block
    std::size_t capacity_ = 0;   // size of the last block
};

// A key text kept in a MatchKeyTable's byte store.
struct MatchKey {
    std::uint64_t Offset = 0;
    std::uint32_t Length = 0;
    std::uint32_t SizeNameLength = 0;  // length of the record's SizeNameKey
};

struct MatchKeyTable {
    std::vector<MatchKey> Entries;  // parallel to the FileTable's records
    std::vector<char> Bytes;

    std::string_view operator[](std::size_t index) const {
        const MatchKey& key = Entries[index];
        return {Bytes.data() + key.Offset, key.Length};
    }
};

struct FileTable {
    // Element count follows the growth rule (n + 1001 at every n that is a
    // multiple of 1000); records 0 .. Count-1 are the current search's.
    std::vector<FileRecord> Records;
    std::uint32_t Count = 0;
    PathStore Paths;
    // Parallel to Records when the walk keeps each file's attributes as it
    // listed them (a search with a hash memory, which compares them with its
    // entries); empty otherwise. None where the listing could not give them.
    // They stay in the lists the listings made, which the table takes over,
    // so that the walk's one thread that fills the table copies no more
    // than a pointer a file.
    bool KeepsWalkAttributes = false;
    std::vector<const platform::FileAttributes*> WalkAttributes;
    std::vector<std::vector<platform::FileAttributes>> WalkAttributeLists;
};

// The attributes the walk listed record `index` with, when it kept them.
inline const platform::FileAttributes* WalkAttributesOf(const FileTable& table, std::size_t index) {
    return index < table.WalkAttributes.size() ? table.WalkAttributes[index] : nullptr;
}

// The two tables a search works on, kept parallel.
struct SearchTables {
    FileTable& Files;
    MatchKeyTable& Keys;
};

// The tables grow by this many records at a time, as seen from outside.
inline constexpr std::uint32_t TableGrowthStep = 1000;

// Sizes the tables to n + 1001 elements (the growth step taken before
// storing record n when n is a multiple of 1000); n = 0 starts afresh.
void ResizeTables(SearchTables tables, std::uint32_t n);

// Appends the record of the file `directory` + `name` of `size` bytes,
// growing the tables by the step; false, with nothing appended, once the
// table holds as many records as it can count.
bool AppendRecord(SearchTables tables, std::string_view directory, std::string_view name, std::uint64_t size,
                  bool mayHaveAnotherPath = true, std::uint32_t indexHint = 0,
                  const platform::FileAttributes* attributes = nullptr);

// A group of duplicates: the indices of its members, in results order, and
// what the stages learnt of each. A stage that makes a group of another's
// members takes each with AddMemberOf, so that every list stays beside the
// members.
struct DuplicateGroup {
    std::vector<std::uint32_t> Members;
    std::uint64_t Size = 0;
    bool EndsTable = false;  // its run of equal keys ends with the table's last record
    // The members' identities, parallel to Members, where the stage that
    // made the group read them (the content rule); empty elsewhere. Links
    // to one file free no space when all but one are removed.
    std::vector<platform::FileIdentity> Identities = {};
    // Parallel to Members once the groups are final, where the results or
    // the front end act on them (SeeMembers); empty elsewhere.
    std::vector<std::optional<SeenFile>> Seen = {};

    bool HasIdentities() const { return Identities.size() == Members.size(); }
    // The same group with no members yet: its size and place in the table.
    DuplicateGroup WithoutMembers() const;
    // A record the stage read from the file of `identity`.
    void AddMember(std::uint32_t record, const platform::FileIdentity& identity);
    // The member at `position` of `from`, with what `from` knows of it.
    void AddMemberOf(const DuplicateGroup& from, std::size_t position);
};

}  // namespace dupfinder
