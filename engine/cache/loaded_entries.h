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
    void MarkFound(std::size_t slot) const { found_[slot].store(true, std::memory_order_relaxed); }
    bool WasFound(std::size_t slot) const { return found_[slot].load(std::memory_order_relaxed); }
    // True when an entry's file was not found.
    bool AnyNotFound() const;

private:
    // An entry as the stages ask for it: keyed by the 64-bit hash of its
    // path rather than the path, to keep a million of them small. Two
    // paths of one hash could only give each other's entry to a file whose
    // every attribute (device and inode included) equals the entry's: the
    // same version of the same file, whose hashes the entry holds. Its
    // bytes are kept as the table held them and read when it is asked for,
    // on the thread that asks, so that the one thread that loads a million
    // of them only copies them.
    struct Slot {
        static constexpr std::size_t None = static_cast<std::size_t>(-1);
        std::uint64_t KeyHash = 0;
        std::size_t At = None;  // where its bytes start in bytes_; None in an empty slot
    };

    void AddDirectory(sqlite3_stmt* row, std::vector<NamedEntry>& files, std::string& key);
    void BuildIndex();
    std::optional<HashEntry> EntryAtByte(std::size_t at) const;

    // In the order loaded, then slots of an open-addressing table: the
    // hash a probe compares is in the slot itself.
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::string bytes_;  // every loaded entry's bytes, back to back
    std::unique_ptr<std::atomic<bool>[]> found_;
};

}  // namespace dupfinder::cache
