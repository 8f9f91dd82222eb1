// The cache's writer: the entries the stages hand over wait in shards and
// are written a batch per transaction, a value for each directory they are
// in, appended to the batches a later run folds in (cache_file.h), on the
// thread that keeps writing (KeepWriting) or else on the thread that hands
// one over once a batch is due.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/cache_file.h"
#include "engine/cache/hash_memory.h"

namespace dupfinder::cache {

// A file's entry as it waits for the writer: the table's key of its path
// and the entry as its directory's value holds it (entry_bytes.h), and the
// numbers the writer orders them by, all made by the thread that hands it
// over so that the one writer mostly writes.
struct PendingEntry {
    PendingEntry(std::string key, const HashEntry& entry);

    std::string Bytes;  // the key, then the named entry
    std::uint32_t KeyLength;
    std::uint32_t NameStart;  // after the last '/', which every key has
    std::uint64_t DirectoryHash;
    std::uint64_t NamePrefix;
    std::int64_t ReadAt;

    std::string_view Key() const { return std::string_view(Bytes).substr(0, KeyLength); }
    std::string_view Directory() const { return std::string_view(Bytes).substr(0, NameStart); }
    std::string_view Name() const { return std::string_view(Bytes).substr(NameStart, KeyLength - NameStart); }
    std::string_view Named() const { return std::string_view(Bytes).substr(KeyLength); }
    std::optional<HashEntry> Entry() const;
};

class BatchWriter {
public:
    explicit BatchWriter(CacheFile& file) : file_(file) {}

    // From several threads at once; writes a batch on the caller's thread
    // when one is due and no thread keeps writing.
    void Hand(PendingEntry entry);
    // Writes batches until Stop, then what is left.
    void KeepWriting();
    void Stop();
    // Writes what is pending now.
    void Flush();

private:
    // The entries taken for one write, as the shards held them.
    using Batch = std::vector<std::vector<PendingEntry>>;
    // A batch's entries of one directory, in the order of their names, and
    // entries of one key in the order they were read.
    struct DirectoryEntries {
        std::string_view Directory;
        const PendingEntry* const* Entries = nullptr;
        std::size_t Count = 0;
    };
    static constexpr std::size_t Shards = 64;
    struct Shard {
        std::mutex mutex;
        std::vector<PendingEntry> entries;
    };

    Batch TakePending();
    void Write(const Batch& batch);
    void Write(const std::vector<const PendingEntry*>& entries);
    int WriteDirectory(const DirectoryEntries& directory);

    CacheFile& file_;
    // What is handed over waits in shards, a thread to each as far as they
    // go, so that the threads that read never queue for one lock.
    std::array<Shard, Shards> shards_;
    std::atomic<std::size_t> pending_{0};

    std::mutex mutex_;  // the writer's state
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
    std::atomic<bool> running_{false};  // KeepWriting writes the batches; Hand only hands them over
    bool stopping_ = false;

    // Under the file's lock: a directory's value as it is made, and the
    // entries of a directory whose hash another one in the batch has,
    // written after the others.
    std::string written_;
    std::vector<const PendingEntry*> strays_;
};

}  // namespace dupfinder::cache
