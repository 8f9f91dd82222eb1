// The entries a search loads from the cache file, below its start
// directories, and the lookups of the stages and of the walk's paths in
// them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/cache_file.h"
#include "engine/cache/entry_bytes.h"
#include "engine/cache/hash_memory.h"
#include "engine/cache/table_keys.h"

namespace dupfinder::cache {

class LoadedEntries {
public:
    // Every entry below the roots, under the file's lock; the code of the
    // first failure, and none loaded then.
    int Load(CacheFile& file, const TableKeys& keys);
    void Clear();

    std::size_t Count() const { return count_; }
    // The slot of the entry of this key's hash, if any.
    std::optional<std::size_t> Find(std::uint64_t keyHash) const;
    std::optional<HashEntry> EntryAt(std::size_t slot) const;

    // The walk found the entry's file; from several threads at once.
    void MarkFound(std::size_t slot) const { marks_[slot].fetch_or(FoundMark, std::memory_order_relaxed); }
    bool WasFound(std::size_t slot) const { return (marks_[slot].load(std::memory_order_relaxed) & FoundMark) != 0; }
    // The walk listed the file as the entry has it, and may trust it.
    void MarkTrustedAsListed(std::size_t slot) const {
        marks_[slot].fetch_or(TrustedMark, std::memory_order_relaxed);
    }
    bool WasTrustedAsListed(std::size_t slot) const {
        return (marks_[slot].load(std::memory_order_relaxed) & TrustedMark) != 0;
    }
    // True when an entry's file was not found.
    bool AnyNotFound() const;

    // Once the walk has ended, alone: an entry trusted as the walk listed
    // its file keeps only what the stages use (its size and hashes); the
    // others stay whole.
    void KeepWhatTheStagesUse();

private:
    // An entry is kept as the table held it, after the 64-bit hash of its
    // path (its key) rather than the path, to keep a million of them small:
    // about the bytes of the table's value. Two paths of one hash could
    // only give each other's entry to a file whose every attribute (device
    // and inode included) equals the entry's: the same version of the same
    // file, whose hashes the entry holds. It is read when it is asked for,
    // on the thread that asks, so that the one thread that loads a million
    // of them only copies them. They fill blocks of a fixed size, which are
    // never copied as more come.
    static constexpr std::size_t BlockBytes = std::size_t{1} << 20;
    // Where an entry's hash starts: its block and the place in it, as one
    // number; slots of an open-addressing table hold them.
    using Place = std::uint32_t;
    static constexpr Place NoPlace = 0xFFFFFFFFu;
    static constexpr std::size_t MostBytes = std::size_t{NoPlace} - BlockBytes;

    // None when no more fit.
    std::optional<Place> Add(std::uint64_t keyHash, std::string_view entry);
    void AddDirectory(sqlite3_stmt* row, std::vector<NamedEntry>& files, std::string& key);
    void BuildIndex();
    const unsigned char* BytesAt(Place place) const;
    std::uint64_t KeyHashAt(Place place) const;
    std::optional<HashEntry> EntryAtPlace(Place place) const;

    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<std::size_t> ends_;  // of each block's entries
    std::size_t added_ = 0;          // entries in the blocks, some of one key
    bool full_ = false;
    std::vector<Place> slots_;
    std::size_t count_ = 0;
    static constexpr std::uint8_t FoundMark = 1;
    static constexpr std::uint8_t TrustedMark = 2;
    std::unique_ptr<std::atomic<std::uint8_t>[]> marks_;  // a slot each
};

}  // namespace dupfinder::cache
