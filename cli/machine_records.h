// A machine's part of a search spread over machines, as records that a
// program reads (the fleet's coordinator): the listing (--list-files) and
// the hashes of listed files (--hash-files first|whole). Each record ends in
// NUL, its fields are separated by TAB and a path, the last field, holds its
// exact bytes:
//   listing:  SIZE TAB DEVICE TAB INODE TAB PATH NUL   (decimal), then
//             end TAB FILES TAB SKIPPED TAB HIDDEN NUL once the walk is whole
//   hashes:   HASH TAB PATH NUL, one for each listing record read, in its
//             order (HASH: 32 hex digits, or "changed" or "unreadable"),
//             then end TAB READ TAB ANSWERED NUL
// The hashing mode reads listing records (its end record may stay) on
// standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/actions.h"
#include "engine/listed_files.h"
#include "engine/search.h"

namespace dupfinder::cli {

inline constexpr std::string_view EndRecord = "end";
inline constexpr std::string_view ChangedHash = "changed";
inline constexpr std::string_view UnreadableHash = "unreadable";

// The records of listed files, or why they are not records: the number of
// the first record that is not one (from 1), 0 when every one is.
struct ReadRecords {
    std::vector<ListedFile> Files;
    std::size_t BadRecord = 0;
};
ReadRecords ReadListingRecords(std::string_view bytes);

// A file's listing record, and a hash's record.
std::string ListingRecord(const ListedFile& file);
std::string HashRecord(const FileHash& hash, std::string_view path);

// The groups of a fleet report (dupfind-fleet --format json, paths
// NAME:PATH) that `machine` acts on: those whose kept file, the first, is on
// it, each with its members there, their paths without the name; a copy
// there whose kept file is on another machine is left and counted. Copies on
// other machines are theirs to act on.
struct MachineGroups {
    std::vector<FoundGroup> Groups;
    std::uint64_t CopiesLeft = 0;
    bool AnyPathOnMachine = false;
};
MachineGroups GroupsOnMachine(const std::vector<FoundGroup>& groups, std::string_view machine);

// --list-files over the request's start directories, and --hash-files of
// the records on standard input (with `hashes`, what it knows is used);
// both return the exit status.
int PrintListing(const SearchRequest& request);
int PrintHashes(const SearchRequest& request, HashedPart part, HashMemory* hashes);

}  // namespace dupfinder::cli
