#include "engine/cache/batch_writer.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/cache/entry_bytes.h"
#include "engine/cache/table_keys.h"

namespace dupfinder::cache {

namespace {

// Each thread takes the next shard.
std::atomic<std::size_t> nextShard{0};

// The first eight bytes of a name as a number that orders as the bytes do
// (a name holds no NUL, so a shorter one orders first).
std::uint64_t NamePrefixOf(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return prefix;
}

}  // namespace

PendingEntry::PendingEntry(std::string key, const HashEntry& entry)
    : Bytes(std::move(key)), KeyLength(static_cast<std::uint32_t>(Bytes.size())),
      NameStart(static_cast<std::uint32_t>(Bytes.rfind('/') + 1)), DirectoryHash(HashOfKey(Directory())),
      NamePrefix(NamePrefixOf(Name())), ReadAt(entry.ReadAtNanoseconds) {
    thread_local std::string named;
    named.clear();
    AppendNamedEntry(named, Name(), entry);
    Bytes.append(named);
}

std::optional<HashEntry> PendingEntry::Entry() const {
    const std::string_view entry = Named().substr(2 + Name().size());
    return EntryOfBytes(entry.data(), entry.size());
}

void BatchWriter::Hand(PendingEntry entry) {
    {
        thread_local const std::size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % Shards;
        const std::lock_guard lock(shards_[shard].mutex);
        shards_[shard].entries.push_back(std::move(entry));
    }
    const std::size_t waiting = pending_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (running_.load(std::memory_order_relaxed)) {
        if (waiting == RowsForABatch) {
            // Under the writer's lock, so that the writer cannot miss it
            // between looking at the count and waiting.
            { const std::lock_guard lock(mutex_); }
            changed_.notify_one();
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (waiting < RowsForABatch && now - lastWrite_ < BatchInterval) return;
        lastWrite_ = now;
    }
    Write(TakePending());
    file_.Checkpoint();
}

void BatchWriter::KeepWriting() {
    try {
        file_.FoldAndEmptyLog();
        file_.FoldPendingOnce();
        std::unique_lock lock(mutex_);
        running_ = true;
        while (!stopping_) {
            // What came while the last batch was written goes at once when
            // it is enough for a batch.
            changed_.wait_until(lock, lastWrite_ + BatchInterval, [this] {
                return stopping_ || pending_.load(std::memory_order_relaxed) >= RowsForABatch;
            });
            if (stopping_) break;  // the rest goes below, without a checkpoint
            lastWrite_ = std::chrono::steady_clock::now();
            lock.unlock();
            const Batch batch = TakePending();
            Write(batch);
            if (!batch.empty()) file_.Checkpoint();
            lock.lock();
        }
        running_ = false;
        stopping_ = false;  // a stop asked before it began ends it at once
        lock.unlock();
        Write(TakePending());
    } catch (...) {
        // what it held is lost; Hand writes from here on
        const std::lock_guard lock(mutex_);
        running_ = false;
        stopping_ = false;
    }
}

void BatchWriter::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void BatchWriter::Flush() {
    file_.FoldAndEmptyLog();
    file_.FoldPendingOnce();
    {
        const std::lock_guard lock(mutex_);
        lastWrite_ = std::chrono::steady_clock::now();
    }
    Write(TakePending());
}

// Every entry handed over so far, shard by shard; the entries of one key
// are put back in the order they were read when they are merged.
BatchWriter::Batch BatchWriter::TakePending() {
    Batch batch;
    for (Shard& shard : shards_) {
        std::vector<PendingEntry> taken;
        {
            const std::lock_guard lock(shard.mutex);
            taken.swap(shard.entries);
        }
        if (taken.empty()) continue;
        pending_.fetch_sub(taken.size(), std::memory_order_relaxed);
        batch.push_back(std::move(taken));
    }
    return batch;
}

void BatchWriter::Write(const Batch& batch) {
    std::vector<const PendingEntry*> entries;
    for (const std::vector<PendingEntry>& shard : batch) {
        for (const PendingEntry& entry : shard) entries.push_back(&entry);
    }
    Write(entries);
}

// The entries by directory, a value a directory as the table holds them.
void BatchWriter::Write(const std::vector<const PendingEntry*>& entries) {
    if (entries.empty()) return;
    // Ordered by numbers first: paths share their first fifty bytes, and
    // comparing them would visit every entry's path many times. Entries of
    // one key in the order the file was read.
    struct Place {
        std::uint64_t DirectoryHash;
        std::uint64_t NamePrefix;
        std::int64_t ReadAt;
        std::uint32_t Entry;
        bool operator<(const Place& other) const {
            return std::tie(DirectoryHash, NamePrefix, ReadAt, Entry) <
                   std::tie(other.DirectoryHash, other.NamePrefix, other.ReadAt, other.Entry);
        }
    };
    std::vector<Place> places(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        places[i] = Place{entries[i]->DirectoryHash, entries[i]->NamePrefix, entries[i]->ReadAt,
                          static_cast<std::uint32_t>(i)};
    }
    std::sort(places.begin(), places.end());
    std::vector<const PendingEntry*> ordered(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) ordered[i] = entries[places[i].Entry];

    // A run of one hash is a directory's entries (others of the hash are
    // told apart as they are written); names of one first eight bytes are
    // put in the order of their bytes.
    const auto byKey = [](const PendingEntry* left, const PendingEntry* right) {
        return std::pair(left->Directory(), left->Name()) < std::pair(right->Directory(), right->Name());
    };
    std::vector<DirectoryEntries> directories;
    for (std::size_t run = 0; run < ordered.size();) {
        std::size_t end = run + 1;
        while (end < ordered.size() && ordered[end]->DirectoryHash == ordered[run]->DirectoryHash) ++end;
        const auto last = ordered.begin() + static_cast<std::ptrdiff_t>(end);
        for (auto same = ordered.begin() + static_cast<std::ptrdiff_t>(run); same != last;) {
            auto next = same + 1;
            while (next != last && (*next)->NamePrefix == (*same)->NamePrefix) ++next;
            if (next - same > 1) std::stable_sort(same, next, byKey);
            same = next;
        }
        directories.push_back(DirectoryEntries{ordered[run]->Directory(), &ordered[run], end - run});
        run = end;
    }
    std::sort(directories.begin(), directories.end(), [](const DirectoryEntries& left, const DirectoryEntries& right) {
        return left.Directory < right.Directory;
    });
    std::vector<const PendingEntry*> others;
    {
        const auto lock = file_.Lock();
        strays_.clear();
        file_.InTransaction(directories, [this](const DirectoryEntries& directory) { return WriteDirectory(directory); });
        others.swap(strays_);
    }
    Write(others);
}

// A batch's entries of one directory, entries of one key merged in the
// order they were read, appended as the batch's value of the directory.
int BatchWriter::WriteDirectory(const DirectoryEntries& directory) {
    written_.clear();
    written_.reserve(directory.Count * 128);
    for (std::size_t e = 0; e < directory.Count;) {
        const PendingEntry& entry = *directory.Entries[e++];
        if (entry.Directory() != directory.Directory) {
            strays_.push_back(&entry);
            continue;
        }
        if (e == directory.Count || directory.Entries[e]->Key() != entry.Key()) {
            written_.append(entry.Named());
            continue;
        }
        // Entries of one key: merged in the order the file was read.
        std::optional<HashEntry> merged = entry.Entry();
        for (; e < directory.Count && directory.Entries[e]->Key() == entry.Key(); ++e) {
            const std::optional<HashEntry> next = directory.Entries[e]->Entry();
            if (merged && next) merged = MergedEntry(*merged, *next);
        }
        if (merged) AppendNamedEntry(written_, entry.Name(), *merged);
    }
    if (written_.empty()) return SQLITE_OK;
    return file_.AppendPending(directory.Directory, written_);
}

}  // namespace dupfinder::cache
