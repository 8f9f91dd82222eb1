// What a front end asks of the engine when a search is spread over several
// machines: each machine lists its files with the walk of a search, and
// hashes the files it is then asked about. Only these values leave a
// machine; the grouping is done elsewhere. No exception leaves either call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cache/hash_memory.h"
#include "engine/search.h"
#include "platform/file_system.h"

namespace dupfinder {

// A file as the walk found it: two paths of one file share its identity.
struct ListedFile {
    std::string Path;
    std::uint64_t Size = 0;
    platform::FileIdentity Identity;  // zero where the system gives none
};

struct ListingReport {
    // Completed, MissingDirectory, OutOfMemory or Aborted.
    SearchOutcome Outcome = SearchOutcome::Aborted;
    std::vector<ListedFile> Files;  // in walk order
    std::uint64_t EntriesSkipped = 0;
    std::uint64_t HiddenDirectoriesPassed = 0;
    std::string MissingDirectory;
};

// The walk of `request` (its start directories, filters, excludes, hidden
// rule, size bounds, threads; its match rule, results and hashes are not
// used), reporting each skipped entry to the observer.
ListingReport ListFiles(const SearchRequest& request, SearchObserver& observer);

// What is hashed of each file: the content rule's first part (the whole of
// a small file), or its key of the whole contents (XXH3-128), the one the
// content rule groups by, so that equal keys mean equal contents there too.
enum class HashedPart { FirstPart, WholeContents };

enum class HashState : std::uint8_t {
    Hashed,
    Unreadable,  // could not be opened or read
    Changed,     // no longer the file listed: another size or identity
};

struct FileHash {
    HashState State = HashState::Unreadable;
    Hash128 Hash;
};

struct HashingReport {
    bool OutOfMemory = false;
    std::vector<FileHash> Hashes;  // parallel to the files asked about
    std::uint32_t FilesRead = 0;
    std::uint32_t FilesAnsweredByCache = 0;
};

// The hashes of `files` (each as ListFiles gave it), read in the read plan's
// order with `threads` (0: one per core; 1: this thread alone). With
// `hashes`, whose search has been started for the directories the files
// were listed below, what it knows of a file unchanged since is not read
// again, and what is read is given to it.
HashingReport HashListedFiles(const std::vector<ListedFile>& files, HashedPart part, unsigned threads,
                              HashMemory* hashes);

}  // namespace dupfinder
