// Duplicates by content, whatever their names. Each stage prunes the groups the one before left, reading
// as little as it can: sizes seen once are never opened, a first block
// tells most files apart, then a last block, and only then the rest.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/cache/hash_memory.h"
#include "engine/cache/memory_lookups.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

constexpr std::uint64_t BlockSize = 4096;

enum class ReadState : std::uint8_t { Good, Unreadable, Changed };

// A file still in the running, with what the stages so far know of it;
// the small fields last, so that it packs into 48 bytes.
struct Candidate {
    std::uint64_t Size = 0;
    platform::FileIdentity Identity;
    XXH128_hash_t Key{};  // the hash of every part read so far
    std::uint32_t Record = 0;
    ReadState State = ReadState::Good;
};

using CandidateGroup = std::vector<Candidate>;

bool SameKey(const XXH128_hash_t& left, const XXH128_hash_t& right) { return XXH128_isEqual(left, right) != 0; }
bool KeyLess(const XXH128_hash_t& left, const XXH128_hash_t& right) {
    return left.high64 != right.high64 ? left.high64 < right.high64 : left.low64 < right.low64;
}

// The key after `bytes`, folded into what it held.
XXH128_hash_t Folded(const XXH128_hash_t& key, const XXH128_hash_t& part) {
    const XXH128_hash_t both[2] = {key, part};
    return XXH3_128bits(both, sizeof both);
}

// Reads exactly `length` bytes at `offset` into `buffer`, hashing them.
bool HashRange(platform::ReadOnlyFile& file, std::uint64_t offset, std::uint64_t length, WorkerBuffer& buffer,
               XXH128_hash_t& hash) {
    if (!file.SeekTo(offset)) return false;
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    while (length > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, WorkerBufferSize));
        if (file.Read(buffer.Bytes, wanted) != wanted) return false;
        XXH3_128bits_update(&state, buffer.Bytes, wanted);
        length -= wanted;
    }
    hash = XXH3_128bits_digest(&state);
    return true;
}

Hash128 HashOf(const XXH128_hash_t& hash) { return Hash128{hash.low64, hash.high64}; }
XXH128_hash_t XxhOf(const Hash128& hash) { return XXH128_hash_t{hash.Low, hash.High}; }

// The stages' use of a hash memory: what it knows of a file, what they
// computed for it, and which files were read and which answered. Workers
// touch the marks of their own candidates' records only.
class KnownHashReads {
public:
    KnownHashReads(CachedHashes* cached, std::uint32_t n)
        : memory_(cached != nullptr ? cached->Memory : nullptr),
          askingPool_(cached != nullptr ? cached->Pool : nullptr),
          marks_(cached != nullptr ? n : 0) {}

    bool Asks() const { return memory_ != nullptr; }
    WorkerPool* AskingPool() const { return askingPool_; }

    // The trusted entry of a candidate's file, of the size it was listed with.
    std::optional<RememberedFile> Known(const std::string& path, const Candidate& candidate) const {
        std::optional<RememberedFile> entry = TrustedEntry(memory_, path);
        if (!entry || entry->Attributes.Size != candidate.Size) return std::nullopt;
        return entry;
    }
    void Answered(const Candidate& candidate) { Mark(candidate, AnsweredMark); }

    // Right before the file is opened: the moment its entry will say it was read.
    std::int64_t Reading(const Candidate& candidate) {
        Mark(candidate, ReadMark);
        return memory_ != nullptr ? platform::WallClockNanoseconds() : 0;
    }
    void Remember(const std::string& path, const platform::ReadOnlyFile& file, std::int64_t readAt,
                  const KnownHashes& computed) {
        if (memory_ == nullptr) return;
        if (const std::optional<platform::FileAttributes> attributes = file.Attributes()) {
            memory_->Remember(path, RememberedFile{*attributes, readAt, computed});
        }
    }

    // Adds the files read and those answered alone to the counts.
    void Count(CachedHashes* cached) const {
        if (cached == nullptr) return;
        for (const std::uint8_t mark : marks_) {
            if ((mark & ReadMark) != 0) {
                ++cached->FilesRead;
            } else if ((mark & AnsweredMark) != 0) {
                ++cached->FilesAnswered;
            }
        }
    }

private:
    static constexpr std::uint8_t ReadMark = 1;
    static constexpr std::uint8_t AnsweredMark = 2;
    void Mark(const Candidate& candidate, std::uint8_t mark) {
        if (!marks_.empty()) marks_[candidate.Record] |= mark;
    }

    HashMemory* memory_;
    WorkerPool* askingPool_;
    std::vector<std::uint8_t> marks_;  // per record
};

// Opens a candidate and checks that it still has the size it was listed with.
bool OpenAsListed(Candidate& candidate, platform::ReadOnlyFile& file) {
    if (!file.IsOpen()) {
        candidate.State = ReadState::Unreadable;
        return false;
    }
    if (file.Size() != candidate.Size) {
        candidate.State = ReadState::Changed;
        return false;
    }
    return true;
}

// Stage: files of equal size, largest size first, walk order within; sizes
// seen once are dropped without a read.
std::vector<CandidateGroup> GroupBySize(const FileTable& files, std::uint32_t n) {
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&files](std::uint32_t a, std::uint32_t b) { return files.Records[a].Size > files.Records[b].Size; });
    std::vector<CandidateGroup> groups;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        const std::uint64_t size = files.Records[order[start]].Size;
        while (end < order.size() && files.Records[order[end]].Size == size) ++end;
        if (end - start >= 2) {
            CandidateGroup group;
            for (std::size_t k = start; k < end; ++k) group.push_back(Candidate{size, {}, {}, order[k], ReadState::Good});
            groups.push_back(std::move(group));
        }
        start = end;
    }
    return groups;
}

// Runs `read` on every candidate of every group that `answer` (true when
// the hash memory answered it) leaves, on the pool; `progress(done)` counts
// the candidates answered or read.
template <typename Answer, typename Read>
void ReadCandidates(std::vector<CandidateGroup>& groups, WorkerPool* pool, WorkerPool* askingPool, bool askMemory,
                    Answer answer, Read read, const std::function<void(std::size_t)>& progress = {}) {
    std::vector<Candidate*> all;
    for (CandidateGroup& group : groups) {
        for (Candidate& candidate : group) all.push_back(&candidate);
    }
    std::size_t answered = 0;
    if (askMemory) {
        std::vector<std::uint8_t> known(all.size(), 0);
        LookUpInChunks(askingPool, all.size(), [&](std::size_t k) { known[k] = answer(*all[k]) ? 1 : 0; });
        std::size_t kept = 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (known[k] == 0) all[kept++] = all[k];
        }
        answered = all.size() - kept;
        all.resize(kept);
    }
    ForEachIndexInOrder<WorkerBuffer>(
        pool, all.size(), [&](std::size_t k, WorkerBuffer& buffer) { read(*all[k], buffer); },
        [&](std::size_t k) {
            if (progress) progress(answered + k + 1);
        });
}

// Drops what could not be read (telling the observer) and splits each group
// by key, keeping walk order; groups of one are dropped.
void PruneByKey(std::vector<CandidateGroup>& groups, const FileTable& files, SearchObserver& observer) {
    std::vector<CandidateGroup> pruned;
    for (CandidateGroup& group : groups) {
        // Taken out of the old list, so that only one copy of the candidates
        // is held at a time.
        CandidateGroup readable = std::move(group);
        std::size_t kept = 0;
        for (const Candidate& candidate : readable) {
            if (candidate.State == ReadState::Good) {
                readable[kept++] = candidate;
            } else {
                observer.EntrySkipped(files.Records[candidate.Record].Path(), candidate.State == ReadState::Changed
                                                                                   ? SkipReason::ChangedDuringSearch
                                                                                   : SkipReason::FileUnreadable);
            }
        }
        readable.resize(kept);
        // Equal keys together, each run in walk order (the stable sort keeps
        // it); the final order of the groups is set at the end.
        std::stable_sort(readable.begin(), readable.end(), [](const Candidate& left, const Candidate& right) {
            return KeyLess(left.Key, right.Key);
        });
        for (std::size_t start = 0; start < readable.size();) {
            std::size_t end = start + 1;
            while (end < readable.size() && SameKey(readable[end].Key, readable[start].Key)) ++end;
            if (end - start >= 2) {
                pruned.emplace_back(readable.begin() + static_cast<std::ptrdiff_t>(start),
                                    readable.begin() + static_cast<std::ptrdiff_t>(end));
            }
            start = end;
        }
    }
    groups = std::move(pruned);
}

// Stage: the hash of each file's first block (the whole file when it is no
// larger), and its identity. Links to one file are one file; with
// `hardLinksAreDuplicates` they stay, to be reported as each other's copies.
void HashFirstBlocks(std::vector<CandidateGroup>& groups, const FileTable& files, WorkerPool* pool,
                     bool hardLinksAreDuplicates, SearchObserver& observer, KnownHashReads& known) {
    const auto answer = [&files, &known](Candidate& candidate) {
        const std::optional<RememberedFile> entry = known.Known(std::string(files.Records[candidate.Record].Path()), candidate);
        if (!entry || !entry->Hashes.FirstBlock) return false;
        candidate.Identity = entry->Attributes.Identity;
        candidate.Key = XxhOf(*entry->Hashes.FirstBlock);
        known.Answered(candidate);
        return true;
    };
    ReadCandidates(groups, pool, known.AskingPool(), known.Asks(), answer, [&files, &known](Candidate& candidate, WorkerBuffer& buffer) {
        const std::string path(files.Records[candidate.Record].Path());
        const std::int64_t readAt = known.Reading(candidate);
        platform::ReadOnlyFile file(path);
        if (!OpenAsListed(candidate, file)) return;
        if (const std::optional<platform::FileIdentity> identity = file.Identity()) candidate.Identity = *identity;
        if (!HashRange(file, 0, std::min(candidate.Size, BlockSize), buffer, candidate.Key)) {
            candidate.State = ReadState::Unreadable;
            return;
        }
        KnownHashes computed;
        computed.FirstBlock = HashOf(candidate.Key);
        known.Remember(path, file, readAt, computed);
    });
    if (!hardLinksAreDuplicates) {
        for (CandidateGroup& group : groups) {
            // The link met first in the walk stands for the file.
            std::vector<std::size_t> order(group.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            const auto identityLess = [&group](std::size_t a, std::size_t b) {
                const platform::FileIdentity& left = group[a].Identity;
                const platform::FileIdentity& right = group[b].Identity;
                return left.Device != right.Device ? left.Device < right.Device : left.Index < right.Index;
            };
            std::stable_sort(order.begin(), order.end(), identityLess);
            std::vector<bool> link(group.size(), false);
            for (std::size_t k = 1; k < order.size(); ++k) {
                const Candidate& previous = group[order[k - 1]];
                const Candidate& current = group[order[k]];
                link[order[k]] = current.State == ReadState::Good && previous.State == ReadState::Good &&
                                 current.Identity == previous.Identity && current.Identity != platform::FileIdentity{};
            }
            CandidateGroup distinct;
            for (std::size_t k = 0; k < group.size(); ++k) {
                if (!link[k]) distinct.push_back(group[k]);
            }
            group = std::move(distinct);
        }
    }
    PruneByKey(groups, files, observer);
}

// Stage: the hash of the last block of files larger than two blocks.
void HashLastBlocks(std::vector<CandidateGroup>& groups, const FileTable& files, WorkerPool* pool,
                    SearchObserver& observer, KnownHashReads& known) {
    const auto answer = [&files, &known](Candidate& candidate) {
        if (candidate.Size <= 2 * BlockSize) return true;  // nothing to read
        const std::optional<RememberedFile> entry = known.Known(std::string(files.Records[candidate.Record].Path()), candidate);
        if (!entry || !entry->Hashes.LastBlock) return false;
        candidate.Key = Folded(candidate.Key, XxhOf(*entry->Hashes.LastBlock));
        known.Answered(candidate);
        return true;
    };
    ReadCandidates(groups, pool, known.AskingPool(), known.Asks(), answer, [&files, &known](Candidate& candidate, WorkerBuffer& buffer) {
        if (candidate.Size <= 2 * BlockSize) return;
        const std::string path(files.Records[candidate.Record].Path());
        const std::int64_t readAt = known.Reading(candidate);
        platform::ReadOnlyFile file(path);
        if (!OpenAsListed(candidate, file)) return;
        XXH128_hash_t last{};
        if (!HashRange(file, candidate.Size - BlockSize, BlockSize, buffer, last)) {
            candidate.State = ReadState::Unreadable;
            return;
        }
        candidate.Key = Folded(candidate.Key, last);
        KnownHashes computed;
        computed.LastBlock = HashOf(last);
        known.Remember(path, file, readAt, computed);
    });
    PruneByKey(groups, files, observer);
}

// Stage: the 128-bit hash of what the blocks left unread, so that every byte
// has been hashed once.
void HashContents(std::vector<CandidateGroup>& groups, const FileTable& files, WorkerPool* pool,
                  SearchObserver& observer, KnownHashReads& known) {
    ChecksumProgress progress;
    std::vector<const Candidate*> order;
    for (const CandidateGroup& group : groups) {
        for (const Candidate& candidate : group) {
            if (candidate.Size <= BlockSize) continue;
            ++progress.FilesToRead;
            progress.BytesToRead += candidate.Size;
        }
    }
    progress.Entries = progress.FilesToRead + 1;
    observer.ChecksumsAdvanced(progress);
    const auto answer = [&files, &known](Candidate& candidate) {
        if (candidate.Size <= BlockSize) return true;  // nothing to read
        const std::optional<RememberedFile> entry = known.Known(std::string(files.Records[candidate.Record].Path()), candidate);
        if (!entry || !entry->Hashes.Rest) return false;
        candidate.Key = Folded(candidate.Key, XxhOf(*entry->Hashes.Rest));
        known.Answered(candidate);
        return true;
    };
    ReadCandidates(
        groups, pool, known.AskingPool(), known.Asks(), answer,
        [&files, &known](Candidate& candidate, WorkerBuffer& buffer) {
            if (candidate.Size <= BlockSize) return;
            const std::string path(files.Records[candidate.Record].Path());
            const std::int64_t readAt = known.Reading(candidate);
            platform::ReadOnlyFile file(path);
            if (!OpenAsListed(candidate, file)) return;
            const std::uint64_t end = candidate.Size > 2 * BlockSize ? candidate.Size - BlockSize : candidate.Size;
            XXH128_hash_t middle{};
            if (!HashRange(file, BlockSize, end - BlockSize, buffer, middle)) {
                candidate.State = ReadState::Unreadable;
                return;
            }
            candidate.Key = Folded(candidate.Key, middle);
            KnownHashes computed;
            computed.Rest = HashOf(middle);
            known.Remember(path, file, readAt, computed);
        },
        [&](std::size_t done) {
            // Whole files in the order they were handed out; the figures only grow.
            const auto filesDone = static_cast<std::uint32_t>(std::min<std::size_t>(done, progress.FilesToRead));
            if (filesDone <= progress.FilesRead) return;
            progress.FilesRead = filesDone;
            progress.Entry = filesDone;
            progress.BytesRead = progress.BytesToRead * filesDone / std::max<std::uint32_t>(progress.FilesToRead, 1);
            observer.ChecksumsAdvanced(progress);
        });
    PruneByKey(groups, files, observer);
}

}  // namespace

std::vector<DuplicateGroup> FindContentGroups(const FileTable& files, std::uint32_t n, bool hardLinksAreDuplicates,
                                              WorkerPool* pool, SearchObserver& observer, CachedHashes* cached) {
    observer.StageEntered(SearchStage::GroupingBySize);
    KnownHashReads known(cached, n);
    std::vector<CandidateGroup> groups = GroupBySize(files, n);
    if (cached != nullptr && cached->Memory != nullptr && cached->AwaitMemory) cached->AwaitMemory();
    observer.StageEntered(SearchStage::FirstBlocks);
    HashFirstBlocks(groups, files, pool, hardLinksAreDuplicates, observer, known);
    observer.StageEntered(SearchStage::LastBlocks);
    HashLastBlocks(groups, files, pool, observer, known);
    observer.StageEntered(SearchStage::WholeContents);
    HashContents(groups, files, pool, observer, known);
    known.Count(cached);

    // Largest files first, the most space to reclaim; ties in walk order.
    std::stable_sort(groups.begin(), groups.end(), [](const CandidateGroup& a, const CandidateGroup& b) {
        if (a.front().Size != b.front().Size) return a.front().Size > b.front().Size;
        return a.front().Record < b.front().Record;
    });
    std::vector<DuplicateGroup> result;
    for (const CandidateGroup& group : groups) {
        DuplicateGroup duplicate;
        duplicate.Size = group.front().Size;
        for (const Candidate& candidate : group) {
            duplicate.Members.push_back(candidate.Record);
            duplicate.Identities.push_back(candidate.Identity);
        }
        result.push_back(std::move(duplicate));
    }
    if (!result.empty()) result.back().EndsTable = true;
    return result;
}

}  // namespace dupfinder
