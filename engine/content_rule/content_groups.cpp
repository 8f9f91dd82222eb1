// Duplicates by content, whatever their names. Each stage prunes the groups
// the one before left, reading as little as it can: sizes seen once are
// never opened, a first part tells most files apart (and is the whole of a
// small file, which is then never opened again), then a last block, and
// only then the rest. Every stage reads in the read plan's order and opens
// a file once; the later stages leave out a file that is no longer the one
// the first stage read, so that no key is made of two contents.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cache/hash_memory.h"
#include "engine/content_rule/content_parts.h"
#include "engine/progress/read_meter.h"
#include "engine/read_plan/reading_pass.h"
#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

using content_parts::FirstPartSize;
using content_parts::Folded;
using content_parts::HashOf;
using content_parts::HashRange;
using content_parts::LastBlockSize;
using content_parts::XxhOf;

enum class ReadState : std::uint8_t { Good, Unreadable, Changed };

// A file still in the running, with what the stages so far know of it;
// the small fields last, so that it packs into 56 bytes.
struct Candidate {
    std::uint64_t Size = 0;
    platform::FileIdentity Identity;
    std::uint64_t Times = 0;  // its modification and status-change times as the first stage saw them, mixed
    XXH128_hash_t Key{};      // the hash of every part read so far
    std::uint32_t Record = 0;
    ReadState State = ReadState::Good;
};

std::uint64_t TimesOf(const platform::FileStamp& stamp) {
    return static_cast<std::uint64_t>(stamp.Modified) * 0x9E3779B97F4A7C15u ^
           static_cast<std::uint64_t>(stamp.StatusChanged);
}

using CandidateGroup = std::vector<Candidate>;

bool SameKey(const XXH128_hash_t& left, const XXH128_hash_t& right) { return XXH128_isEqual(left, right) != 0; }
bool KeyLess(const XXH128_hash_t& left, const XXH128_hash_t& right) {
    return left.high64 != right.high64 ? left.high64 < right.high64 : left.low64 < right.low64;
}

// The stages' use of a hash memory: what it knows of a file, and which
// files were read and which answered. Workers touch the marks of their own
// candidates' records only.
class KnownHashReads {
public:
    KnownHashReads(CachedHashes* cached, std::uint32_t n)
        : memory_(cached != nullptr ? cached->Memory : nullptr), marks_(cached != nullptr ? n : 0) {}

    // The trusted entry of a candidate's file, of the size it was listed with.
    std::optional<HashEntry> Known(const FileTable& files, const Candidate& candidate) const {
        std::optional<HashEntry> entry =
            TrustedEntry(memory_, files.Records[candidate.Record].Path(), WalkAttributesOf(files, candidate.Record));
        if (!entry || entry->Attributes.Size != candidate.Size) return std::nullopt;
        return entry;
    }
    void Answered(const Candidate& candidate) { Mark(candidate, AnsweredMark); }
    bool WasAnswered(const Candidate& candidate) const {
        return !marks_.empty() && (marks_[candidate.Record] & AnsweredMark) != 0;
    }
    void Read(const Candidate& candidate) { Mark(candidate, ReadMark); }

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
    std::vector<std::uint8_t> marks_;  // per record
};

// Opens a candidate for the first stage, taking its identity and times;
// false, with its state set, when it cannot be read as it was listed.
bool OpenFirst(Candidate& candidate, platform::ReadOnlyFile& file) {
    const std::optional<platform::FileStamp> stamp = file.Stamp();
    if (!stamp) {
        candidate.State = ReadState::Unreadable;
        return false;
    }
    if (stamp->Size != candidate.Size) {
        candidate.State = ReadState::Changed;
        return false;
    }
    candidate.Identity = stamp->Identity;
    candidate.Times = TimesOf(*stamp);
    return true;
}

// Opens a candidate for a later stage: false, with its state set, unless it
// is still the file the first stage read.
bool OpenAgain(Candidate& candidate, platform::ReadOnlyFile& file) {
    const std::optional<platform::FileStamp> stamp = file.Stamp();
    if (!stamp) {
        candidate.State = ReadState::Unreadable;
        return false;
    }
    if (stamp->Size != candidate.Size || stamp->Identity != candidate.Identity || TimesOf(*stamp) != candidate.Times) {
        candidate.State = ReadState::Changed;
        return false;
    }
    return true;
}

// Each record's size and index, largest size first and walk order within:
// a stable sort of the sizes beside the indices, a byte at a time from the
// lowest, so that no record is visited more than once a pass; bytes every
// size shares take no pass.
std::vector<std::pair<std::uint64_t, std::uint32_t>> LargestFirst(const FileTable& files, std::uint32_t n) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(n);
    // The complement orders the largest first.
    for (std::uint32_t i = 0; i < n; ++i) order[i] = {~files.Records[i].Size, i};
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(n);
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<std::size_t, 257> start{};
        for (const auto& entry : order) ++start[((entry.first >> shift) & 0xFF) + 1];
        if (std::find(start.begin() + 1, start.end(), n) != start.end()) continue;  // one byte for all
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const auto& entry : order) sorted[start[(entry.first >> shift) & 0xFF]++] = entry;
        order.swap(sorted);
    }
    for (auto& entry : order) entry.first = ~entry.first;
    return order;
}

// Stage: files of equal size, largest size first, walk order within; sizes
// seen once are dropped without a read.
std::vector<CandidateGroup> GroupBySize(const FileTable& files, std::uint32_t n, bool onlyWithAReference) {
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> order = LargestFirst(files, n);
    std::vector<CandidateGroup> groups;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        const std::uint64_t size = order[start].first;
        while (end < order.size() && order[end].first == size) ++end;
        bool kept = end - start >= 2;
        if (kept && onlyWithAReference) {
            // A size no reference file has is never reported: not read.
            kept = false;
            for (std::size_t k = start; k < end && !kept; ++k) kept = files.Records[order[k].second].InReference != 0;
        }
        if (kept) {
            CandidateGroup group;
            group.reserve(end - start);
            for (std::size_t k = start; k < end; ++k) {
                group.push_back(Candidate{size, {}, 0, {}, order[k].second, ReadState::Good});
            }
            groups.push_back(std::move(group));
        }
        start = end;
    }
    return groups;
}

// What every stage reads by: the files, the search's reading context, the
// directories held for them all and each record's position in the first
// stage's plan (the order of the later ones).
struct ReadOrder {
    const FileTable& Files;
    ReadingContext Context;
    FileDirectories Directories;        // by record
    std::vector<std::uint32_t> RankOf;  // by record; set by the first stage
};

// One stage's reading pass over every candidate of every group that
// `reads(candidate)` gives bytes to: what the hash memory answers (`answer`
// true) is not read, the rest is read by `read` in the read plan's order.
template <typename Read, typename Reads, typename Answer>
void ReadCandidates(std::vector<CandidateGroup>& groups, ReadOrder& order, KnownHashReads& known, ReadMeter& meter,
                    Reads reads, Answer answer, Read read) {
    std::vector<Candidate*> all;
    for (CandidateGroup& group : groups) {
        for (Candidate& candidate : group) {
            if (reads(candidate) > 0) all.push_back(&candidate);
        }
    }
    LeaveOutAnswered<Candidate*>(order.Context, all, [&](Candidate* const& candidate) { return answer(*candidate); });
    const FileTable& files = order.Files;
    PassFiles pass;
    pass.Count = all.size();
    pass.PathOf = [&](std::size_t k) { return files.Records[all[k]->Record].Path(); };
    pass.DirectoryOf = [&](std::size_t k) { return order.Directories.For(all[k]->Record); };
    pass.IndexHintOf = [&](std::size_t k) { return files.Records[all[k]->Record].IndexHint; };
    pass.BytesOf = [&](std::size_t k) { return reads(*all[k]); };
    const auto planned = [&] {
        if (!order.RankOf.empty()) {
            std::vector<std::uint64_t> places(all.size());
            for (std::size_t k = 0; k < all.size(); ++k) places[k] = order.RankOf[all[k]->Record];
            return PlanReads(places, pass.BytesOf, order.Context.Disk);
        }
        IndexPlan plan = PlanOfFiles(order.Context, pass);
        order.RankOf.resize(files.Records.size());
        for (std::size_t p = 0; p < plan.Order.size(); ++p) {
            order.RankOf[all[plan.Order[p]]->Record] = static_cast<std::uint32_t>(p);
        }
        return plan;
    };
    ReadInPlan(order.Context, pass, planned, &meter, [&](const FileToRead& toRead) {
        Candidate& candidate = *all[toRead.Place];
        known.Read(candidate);
        platform::ReadOnlyFile file(toRead.Directory, toRead.Path, platform::FileCheck::Status);
        ComputedHashes computed;
        read(candidate, file, toRead.Buffer, computed.Hashes);
        if (candidate.State == ReadState::Good) computed.ReadUnder = file.Attributes();
        return computed;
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

// What the memory knows of each candidate's first part, its identity and
// times with it, taken before the stage (which reads the rest). Returns, by
// record, whether the first stage reads the file.
std::vector<std::uint8_t> AnswerFirstParts(std::vector<CandidateGroup>& groups, KnownHashReads& known,
                                           const ReadingContext& context, const FileTable& files, std::uint32_t n) {
    std::vector<Candidate*> all;
    for (CandidateGroup& group : groups) {
        for (Candidate& candidate : group) all.push_back(&candidate);
    }
    LeaveOutAnswered<Candidate*>(context, all, [&](Candidate* const& asked) {
        Candidate& candidate = *asked;
        const std::optional<HashEntry> entry = known.Known(files, candidate);
        if (!entry || !entry->Hashes.FirstBlock) return false;
        candidate.Identity = entry->Attributes.Identity;
        candidate.Times = TimesOf(platform::FileStamp{entry->Attributes.Identity, entry->Attributes.Size,
                                                      entry->Attributes.ModifiedNanoseconds,
                                                      entry->Attributes.ChangedNanoseconds});
        candidate.Key = XxhOf(*entry->Hashes.FirstBlock);
        known.Answered(candidate);
        return true;
    });
    std::vector<std::uint8_t> reads(n, 0);
    for (const Candidate* candidate : all) reads[candidate->Record] = 1;
    return reads;
}

// Stage: the hash of each file's first part (the whole file when it is no
// larger), and its identity and times. Links to one file are one file; with
// `hardLinksAreDuplicates` they stay, to be reported as each other's copies.
void HashFirstParts(std::vector<CandidateGroup>& groups, ReadOrder& order, bool hardLinksAreDuplicates,
                    SearchObserver& observer, KnownHashReads& known) {
    ReadMeter meter(observer, SearchStage::FirstBlocks);
    ReadCandidates(
        groups, order, known, meter,
        // An empty file is opened too: whether it opens, and its identity, count.
        [](const Candidate& candidate) { return std::max<std::uint64_t>(std::min(candidate.Size, FirstPartSize), 1); },
        // Asked before the stage (AnswerFirstParts).
        [&known](const Candidate& candidate) { return known.WasAnswered(candidate); },
        [&meter](Candidate& candidate, platform::ReadOnlyFile& file, WorkerBuffer& buffer, EntryHashes& computed) {
            if (!OpenFirst(candidate, file)) return;
            if (!HashRange(file, 0, std::min(candidate.Size, FirstPartSize), buffer, candidate.Key, &meter)) {
                candidate.State = ReadState::Unreadable;
                return;
            }
            computed.FirstBlock = HashOf(candidate.Key);
        });
    if (!hardLinksAreDuplicates) {
        std::vector<std::size_t> byIdentity;
        std::vector<bool> link;
        for (CandidateGroup& group : groups) {
            // The link met first in the walk stands for the file.
            byIdentity.resize(group.size());
            for (std::size_t k = 0; k < byIdentity.size(); ++k) byIdentity[k] = k;
            const auto identityLess = [&group](std::size_t a, std::size_t b) {
                return group[a].Identity < group[b].Identity;
            };
            std::stable_sort(byIdentity.begin(), byIdentity.end(), identityLess);
            link.assign(group.size(), false);
            bool anyLink = false;
            for (std::size_t k = 1; k < byIdentity.size(); ++k) {
                const Candidate& previous = group[byIdentity[k - 1]];
                const Candidate& current = group[byIdentity[k]];
                link[byIdentity[k]] = current.State == ReadState::Good && previous.State == ReadState::Good &&
                                 platform::SameFile(current.Identity, previous.Identity);
                anyLink = anyLink || link[byIdentity[k]];
            }
            if (!anyLink) continue;
            CandidateGroup distinct;
            for (std::size_t k = 0; k < group.size(); ++k) {
                if (!link[k]) distinct.push_back(group[k]);
            }
            group = std::move(distinct);
        }
    }
    PruneByKey(groups, order.Files, observer);
}

// Stage: the hash of the last block of files larger than the first part and
// that block together.
void HashLastBlocks(std::vector<CandidateGroup>& groups, ReadOrder& order, SearchObserver& observer,
                    KnownHashReads& known) {
    const FileTable& files = order.Files;
    ReadMeter meter(observer, SearchStage::LastBlocks);
    ReadCandidates(
        groups, order, known, meter,
        [](const Candidate& candidate) {
            return candidate.Size > FirstPartSize + LastBlockSize ? LastBlockSize : std::uint64_t{0};
        },
        [&files, &known](Candidate& candidate) {
            const std::optional<HashEntry> entry = known.Known(files, candidate);
            if (!entry || !entry->Hashes.LastBlock) return false;
            candidate.Key = Folded(candidate.Key, XxhOf(*entry->Hashes.LastBlock));
            known.Answered(candidate);
            return true;
        },
        [&meter](Candidate& candidate, platform::ReadOnlyFile& file, WorkerBuffer& buffer, EntryHashes& computed) {
            if (!OpenAgain(candidate, file)) return;
            XXH128_hash_t last{};
            if (!HashRange(file, candidate.Size - LastBlockSize, LastBlockSize, buffer, last, &meter)) {
                candidate.State = ReadState::Unreadable;
                return;
            }
            candidate.Key = Folded(candidate.Key, last);
            computed.LastBlock = HashOf(last);
        });
    PruneByKey(groups, order.Files, observer);
}

// The bytes between the first part and the last block (or the end).
std::uint64_t MiddleOf(const Candidate& candidate) { return content_parts::MiddleOf(candidate.Size); }

// Stage: the 128-bit hash of what the first part and the last block left
// unread, so that every byte has been hashed once.
void HashContents(std::vector<CandidateGroup>& groups, ReadOrder& order, SearchObserver& observer,
                  KnownHashReads& known) {
    const FileTable& files = order.Files;
    ReadMeter meter(observer, SearchStage::WholeContents);
    ReadCandidates(
        groups, order, known, meter, MiddleOf,
        [&files, &known](Candidate& candidate) {
            const std::optional<HashEntry> entry = known.Known(files, candidate);
            if (!entry || !entry->Hashes.Rest) return false;
            candidate.Key = Folded(candidate.Key, XxhOf(*entry->Hashes.Rest));
            known.Answered(candidate);
            return true;
        },
        [&meter](Candidate& candidate, platform::ReadOnlyFile& file, WorkerBuffer& buffer, EntryHashes& computed) {
            if (!OpenAgain(candidate, file)) return;
            XXH128_hash_t middle{};
            if (!HashRange(file, FirstPartSize, MiddleOf(candidate), buffer, middle, &meter)) {
                candidate.State = ReadState::Unreadable;
                return;
            }
            candidate.Key = Folded(candidate.Key, middle);
            computed.Rest = HashOf(middle);
        });
    PruneByKey(groups, order.Files, observer);
}

}  // namespace

std::vector<DuplicateGroup> FindContentGroups(const FileTable& files, std::uint32_t n, bool hardLinksAreDuplicates,
                                              WorkerPool* pool, SearchObserver& observer, CachedHashes* cached,
                                              DiskKind disk, bool onlyWithAReference, const Readers* readers) {
    observer.StageEntered(SearchStage::GroupingBySize);
    KnownHashReads known(cached, n);
    std::vector<CandidateGroup> groups = GroupBySize(files, n, onlyWithAReference);
    const ReadingContext context{readers != nullptr ? *readers : Readers{pool, nullptr, nullptr}, disk, cached};
    // The directories of the files the first stage reads: not those of
    // files whose first part the memory knows.
    std::vector<std::uint8_t> readFirst = AnswerFirstParts(groups, known, context, files, n);
    ReadOrder order{files, context,
                    HoldDirectoriesOf(
                        n, [&files](std::size_t k) { return files.Records[k].Path(); },
                        [&readFirst](std::size_t k) { return readFirst[k] != 0; }, context.Pool()),
                    {}};
    readFirst = {};
    observer.StageEntered(SearchStage::FirstBlocks);
    HashFirstParts(groups, order, hardLinksAreDuplicates, observer, known);
    observer.StageEntered(SearchStage::LastBlocks);
    HashLastBlocks(groups, order, observer, known);
    observer.StageEntered(SearchStage::WholeContents);
    HashContents(groups, order, observer, known);
    known.Count(cached);
    order.RankOf = {};
    order.Directories = {};

    // Largest files first, the most space to reclaim; ties in walk order.
    std::stable_sort(groups.begin(), groups.end(), [](const CandidateGroup& a, const CandidateGroup& b) {
        if (a.front().Size != b.front().Size) return a.front().Size > b.front().Size;
        return a.front().Record < b.front().Record;
    });
    std::vector<DuplicateGroup> result;
    for (const CandidateGroup& group : groups) {
        DuplicateGroup duplicate;
        duplicate.Size = group.front().Size;
        for (const Candidate& candidate : group) duplicate.AddMember(candidate.Record, candidate.Identity);
        result.push_back(std::move(duplicate));
    }
    if (!result.empty()) result.back().EndsTable = true;
    return result;
}

}  // namespace dupfinder
