// The stages' way to hashes kept across runs: what a search computed for a
// file, remembered with the attributes the file had when it was read, and
// given back only while the file still has every one of them. The stages
// know this interface alone; the store behind it is the front end's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dupfinder {

class WorkerPool;

// A 128-bit hash, as the content rule computes it.
struct Hash128 {
    std::uint64_t Low = 0;
    std::uint64_t High = 0;
    bool operator==(const Hash128&) const = default;
};

// What searches computed for one version of a file; each part is there
// only when a stage needed it.
struct EntryHashes {
    std::optional<std::uint32_t> NameCrc32;  // the name rule's CRC-32 of the whole file
    std::optional<Hash128> FirstBlock;       // the content rule's hash of its first part (64 KiB)
    std::optional<Hash128> LastBlock;        // ... of its last block, for files larger than the first part and that block
    std::optional<Hash128> Rest;             // ... of the bytes the first part and the last block leave unread
    bool operator==(const EntryHashes&) const = default;
};

// A file's entry: its attributes when it was read, the moment it was read,
// and the hashes.
struct HashEntry {
    platform::FileAttributes Attributes;
    std::int64_t ReadAtNanoseconds = 0;  // the wall clock right before the file was opened
    EntryHashes Hashes;
};

// A file written within this long before it was read may have been written
// again in the same tick of the file system's clock, keeping its times: its
// entry is not trusted, and the file is read again.
inline constexpr std::int64_t RacyWindowNanoseconds = 2'000'000'000;

// True when an entry may stand for the file whose attributes are now
// `current`: every attribute equal, and not written too close to its read.
inline bool IsTrusted(const HashEntry& entry, const platform::FileAttributes& current) {
    const std::int64_t trustedBefore = entry.ReadAtNanoseconds - RacyWindowNanoseconds;
    return entry.Attributes == current && entry.Attributes.ModifiedNanoseconds < trustedBefore &&
           entry.Attributes.ChangedNanoseconds < trustedBefore;
}

// The store behind the stages. Recall and Remember may be called from
// several threads at once.
class HashMemory {
public:
    virtual ~HashMemory() = default;
    // The files the memory keeps, which a search must not collect.
    virtual std::vector<std::string> OwnFiles() const = 0;
    // Before the first Recall: the start directories, as the walk's paths
    // begin. It may run on another thread while the walk runs.
    virtual void SearchStarting(const std::vector<std::string>& startDirectories) = 0;
    // False once the memory knows it holds no entry for this search (after
    // SearchStarting found none): the walk then keeps no attributes to
    // compare with entries. From any thread.
    virtual bool MayAnswer() const { return true; }
    // True once the walk may check each file against its entry as it lists
    // it (Listed) rather than keep its attributes for a lookup later: the
    // entries are loaded, and there are some. From any thread.
    virtual bool ChecksListings() const { return false; }
    // The attributes the walk listed the file at `path` with, while
    // ChecksListings; from several threads at once.
    virtual void Listed(std::string_view, const platform::FileAttributes&) {}
    // After the walk, before the stages ask, while nothing else uses the
    // memory: what only the walk's checks needed is let go.
    virtual void WalkEnded() {}
    // The entry of the file at `path` when the walk found it trusted as it
    // listed it (Listed); none otherwise. Of its attributes, only the size.
    virtual std::optional<HashEntry> RecallListed(std::string_view) const { return std::nullopt; }
    // The entry of the file at `path` (a path of the walk), if any; whether
    // it can be trusted is for IsTrusted to say.
    virtual std::optional<HashEntry> Recall(std::string_view path) const = 0;
    // What a stage computed for the file at `path`, read as `read` says. An
    // entry of the same attributes gains the parts; any other is replaced.
    virtual void Remember(std::string_view path, const HashEntry& read) = 0;
    // Writes what Remember is given, a batch at a time, on the calling thread
    // until StopWriting, so that the stages never wait for a write. Without
    // it, Remember writes on its caller's thread.
    virtual void KeepWriting() = 0;
    virtual void StopWriting() = 0;
    // After a search that completed, every path the walk found, from
    // several threads at once; then SearchCompleted, which drops the entries
    // below the start directories of files it did not find.
    virtual void Found(std::string_view path) = 0;
    // The files it looks at again are looked at on the pool, when given.
    virtual void SearchCompleted(WorkerPool* pool) = 0;
};

// What the stages call. The entry of the file at `path` when it may be
// trusted now, `listed` being the attributes the walk listed it with, or
// none where the walk kept none (it checked the file as it listed it, or
// could not): none without a memory, without an entry, or when the file
// has changed since it was read.
inline std::optional<HashEntry> TrustedEntry(const HashMemory* memory, std::string_view path,
                                             const platform::FileAttributes* listed) {
    if (memory == nullptr) return std::nullopt;
    if (listed == nullptr) return memory->RecallListed(path);
    std::optional<HashEntry> entry = memory->Recall(path);
    if (!entry || !IsTrusted(*entry, *listed)) return std::nullopt;
    return entry;
}

}  // namespace dupfinder
