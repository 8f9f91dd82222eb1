#include "engine/cache/loaded_entries.h"

#include <cstring>

namespace dupfinder::cache {

namespace {

constexpr std::size_t KeyHashBytes = sizeof(std::uint64_t);

// What the stages use of an entry trusted as the walk listed its file: a
// first byte of StagesPart and the parts there (1 the CRC-32, 2 the first
// block, 4 the last block, 8 the rest), the size (8 bytes), then the CRC-32
// (4 bytes) and the 128-bit hashes (16 each) that are there, in that order.
// Never a first byte of a whole entry, whose high bit is clear.
constexpr unsigned char StagesPart = 0x80;
constexpr unsigned char HasCrc = 1, HasFirst = 2, HasLast = 4, HasRest = 8;

std::size_t StagesLengthOf(unsigned char first) {
    return std::size_t{1 + 8} + ((first & HasCrc) != 0 ? 4u : 0u) + ((first & HasFirst) != 0 ? 16u : 0u) +
           ((first & HasLast) != 0 ? 16u : 0u) + ((first & HasRest) != 0 ? 16u : 0u);
}

void AppendStagesPart(std::string& out, const HashEntry& entry) {
    const EntryHashes& hashes = entry.Hashes;
    out.push_back(static_cast<char>(StagesPart | (hashes.NameCrc32 ? HasCrc : 0) | (hashes.FirstBlock ? HasFirst : 0) |
                                    (hashes.LastBlock ? HasLast : 0) | (hashes.Rest ? HasRest : 0)));
    const auto put = [&out](const auto& value) {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(entry.Attributes.Size);
    if (hashes.NameCrc32) put(*hashes.NameCrc32);
    if (hashes.FirstBlock) put(*hashes.FirstBlock);
    if (hashes.LastBlock) put(*hashes.LastBlock);
    if (hashes.Rest) put(*hashes.Rest);
}

HashEntry StagesPartOf(const unsigned char* bytes) {
    const unsigned char first = *bytes++;
    const auto take = [&bytes](auto& value) {
        std::memcpy(&value, bytes, sizeof value);
        bytes += sizeof value;
    };
    HashEntry entry;
    take(entry.Attributes.Size);
    if ((first & HasCrc) != 0) take(entry.Hashes.NameCrc32.emplace());
    if ((first & HasFirst) != 0) take(entry.Hashes.FirstBlock.emplace());
    if ((first & HasLast) != 0) take(entry.Hashes.LastBlock.emplace());
    if ((first & HasRest) != 0) take(entry.Hashes.Rest.emplace());
    return entry;
}

}  // namespace

int LoadedEntries::Load(CacheFile& file, const TableKeys& keys) {
    Clear();
    ScopedStatement select;
    int code = file.Prepare(SelectRange, select);
    std::vector<NamedEntry> files;
    std::string key;
    // The directories' rows, then the batches not yet folded into them.
    ScopedStatement selectPending;
    if (code == SQLITE_OK) code = file.Prepare(SelectPendingRange, selectPending);
    for (sqlite3_stmt* const statement : {select.Get(), selectPending.Get()}) {
        for (const Root& root : keys.Roots()) {
            if (code != SQLITE_OK) break;
            if (keys.IsInsideAnotherRoot(root)) continue;
            const std::string end = EndOfRange(root.Absolute);
            sqlite3_reset(statement);
            BindBytes(statement, 1, root.Absolute);
            BindBytes(statement, 2, end);
            while ((code = sqlite3_step(statement)) == SQLITE_ROW) AddDirectory(statement, files, key);
            if (code == SQLITE_DONE) code = SQLITE_OK;
        }
    }
    if (code != SQLITE_OK) Clear();
    BuildIndex();
    return code;
}

void LoadedEntries::Clear() {
    blocks_.clear();
    ends_.clear();
    added_ = 0;
    full_ = false;
    slots_.clear();
    count_ = 0;
    marks_.reset();
}

std::optional<LoadedEntries::Place> LoadedEntries::Add(std::uint64_t keyHash, std::string_view entry) {
    const std::size_t length = KeyHashBytes + entry.size();
    if (blocks_.empty() || ends_.back() + length > BlockBytes) {
        // Past what a place can say, the rest are not loaded: their files
        // are read again.
        if (blocks_.size() * BlockBytes >= MostBytes) {
            full_ = true;
            return std::nullopt;
        }
        blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(BlockBytes));
        ends_.push_back(0);
    }
    const Place place = static_cast<Place>((blocks_.size() - 1) * BlockBytes + ends_.back());
    unsigned char* at = blocks_.back().get() + ends_.back();
    std::memcpy(at, &keyHash, KeyHashBytes);
    std::memcpy(at + KeyHashBytes, entry.data(), entry.size());
    ends_.back() += length;
    ++added_;
    return place;
}

// A row that holds no entries (written by something else) is left out.
void LoadedEntries::AddDirectory(sqlite3_stmt* row, std::vector<NamedEntry>& files, std::string& key) {
    if (full_) return;
    const std::string_view directory = ColumnBytes(row, 0);
    if (!ReadDirectoryEntries(ColumnBytes(row, 1), files)) return;
    key.assign(directory);
    for (const NamedEntry& named : files) {
        key.resize(directory.size());
        key.append(named.Name);
        if (!Add(HashOfKey(key), named.Entry)) return;
    }
}

const unsigned char* LoadedEntries::BytesAt(Place place) const {
    return blocks_[place / BlockBytes].get() + place % BlockBytes;
}

std::uint64_t LoadedEntries::KeyHashAt(Place place) const {
    std::uint64_t keyHash = 0;
    std::memcpy(&keyHash, BytesAt(place), KeyHashBytes);
    return keyHash;
}

std::optional<HashEntry> LoadedEntries::EntryAtPlace(Place place) const {
    const unsigned char* bytes = BytesAt(place) + KeyHashBytes;
    if ((*bytes & StagesPart) != 0) return StagesPartOf(bytes);
    const std::optional<std::size_t> length = EntryLengthOf(*bytes);
    if (!length) return std::nullopt;
    return EntryOfBytes(bytes, *length);
}

// The entries in the order loaded, each placed in the table; of a key
// loaded more than once (from the directories' rows and batches, or from
// several batches), the entry read later.
void LoadedEntries::BuildIndex() {
    std::size_t size = 16;
    while (size < added_ + added_ / 2) size *= 2;
    slots_.assign(size, NoPlace);
    count_ = 0;
    const std::size_t mask = size - 1;
    // The blocks as they were loaded: entries merged here go after them.
    const std::vector<std::size_t> loadedEnds = ends_;
    for (std::size_t b = 0; b < loadedEnds.size(); ++b) {
        for (std::size_t at = 0; at < loadedEnds[b];) {
            const Place place = static_cast<Place>(b * BlockBytes + at);
            const std::optional<std::size_t> length = EntryLengthOf(BytesAt(place)[KeyHashBytes]);
            if (!length) break;  // cannot be: only entries were added
            at += KeyHashBytes + *length;
            const std::uint64_t keyHash = KeyHashAt(place);
            std::size_t slot = static_cast<std::size_t>(keyHash) & mask;
            while (slots_[slot] != NoPlace && KeyHashAt(slots_[slot]) != keyHash) slot = (slot + 1) & mask;
            if (slots_[slot] == NoPlace) {
                slots_[slot] = place;
                ++count_;
                continue;
            }
            const std::optional<HashEntry> held = EntryAtPlace(slots_[slot]);
            const std::optional<HashEntry> more = EntryAtPlace(place);
            if (!held || !more) {
                if (more) slots_[slot] = place;
                continue;
            }
            std::string merged;
            AppendEntryBytes(merged, LaterEntry(*held, *more));
            if (const std::optional<Place> mergedPlace = Add(keyHash, merged)) slots_[slot] = *mergedPlace;
        }
    }
    marks_ = std::make_unique<std::atomic<std::uint8_t>[]>(size);
}

std::optional<std::size_t> LoadedEntries::Find(std::uint64_t keyHash) const {
    if (count_ == 0) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(keyHash) & mask;; slot = (slot + 1) & mask) {
        const Place held = slots_[slot];
        if (held == NoPlace) return std::nullopt;
        if (KeyHashAt(held) == keyHash) return slot;
    }
}

std::optional<HashEntry> LoadedEntries::EntryAt(std::size_t slot) const { return EntryAtPlace(slots_[slot]); }

bool LoadedEntries::AnyNotFound() const {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot] != NoPlace && !WasFound(slot)) return true;
    }
    return false;
}

void LoadedEntries::KeepWhatTheStagesUse() {
    if (count_ == 0) return;
    const std::size_t mask = slots_.size() - 1;
    std::vector<std::unique_ptr<unsigned char[]>> blocks = std::move(blocks_);
    const std::vector<std::size_t> ends = std::move(ends_);
    blocks_.clear();
    ends_.clear();
    full_ = false;
    std::vector<Place> placed(slots_.size(), NoPlace);
    std::string kept;
    // Block by block, each freed once its entries are placed anew.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t at = 0; at < ends[b];) {
            const unsigned char* bytes = blocks[b].get() + at;
            const Place place = static_cast<Place>(b * BlockBytes + at);
            std::uint64_t keyHash = 0;
            std::memcpy(&keyHash, bytes, KeyHashBytes);
            const unsigned char first = bytes[KeyHashBytes];
            const std::size_t length =
                (first & StagesPart) != 0 ? StagesLengthOf(first) : EntryLengthOf(first).value_or(0);
            at += KeyHashBytes + length;
            if (length == 0) break;  // cannot be: only entries were added
            // The slot that holds this place; an entry a later one replaced
            // has none.
            std::size_t slot = static_cast<std::size_t>(keyHash) & mask;
            while (slots_[slot] != NoPlace && slots_[slot] != place) slot = (slot + 1) & mask;
            if (slots_[slot] == NoPlace) continue;
            kept.clear();
            const std::string_view whole(reinterpret_cast<const char*>(bytes) + KeyHashBytes, length);
            const std::optional<HashEntry> entry =
                WasTrustedAsListed(slot) && (first & StagesPart) == 0 ? EntryOfBytes(whole.data(), whole.size())
                                                                      : std::nullopt;
            if (entry) AppendStagesPart(kept, *entry);
            // No more bytes than before: it fits.
            placed[slot] = Add(keyHash, entry ? std::string_view(kept) : whole).value_or(NoPlace);
        }
        blocks[b].reset();
    }
    slots_ = std::move(placed);
}

}  // namespace dupfinder::cache
