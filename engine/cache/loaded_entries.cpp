#include "engine/cache/loaded_entries.h"

namespace dupfinder::cache {

int LoadedEntries::Load(CacheFile& file, const TableKeys& keys) {
    slots_.clear();
    bytes_.clear();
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
    if (code != SQLITE_OK) {
        slots_.clear();
        bytes_.clear();
    }
    BuildIndex();
    return code;
}

void LoadedEntries::Clear() {
    slots_.clear();
    count_ = 0;
    found_.reset();
}

// A row that holds no entries (written by something else) is left out.
void LoadedEntries::AddDirectory(sqlite3_stmt* row, std::vector<NamedEntry>& files, std::string& key) {
    const std::string_view directory = ColumnBytes(row, 0);
    if (!ReadDirectoryEntries(ColumnBytes(row, 1), files)) return;
    key.assign(directory);
    for (const NamedEntry& named : files) {
        key.resize(directory.size());
        key.append(named.Name);
        slots_.push_back(Slot{HashOfKey(key), bytes_.size()});
        bytes_.append(named.Entry);
    }
}

void LoadedEntries::BuildIndex() {
    const std::vector<Slot> loaded = std::move(slots_);
    count_ = loaded.size();
    std::size_t size = 16;
    while (size < loaded.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (const Slot& entry : loaded) {
        std::size_t slot = static_cast<std::size_t>(entry.KeyHash) & mask;
        while (slots_[slot].At != Slot::None && slots_[slot].KeyHash != entry.KeyHash) slot = (slot + 1) & mask;
        if (slots_[slot].At == Slot::None) {
            slots_[slot] = entry;
            continue;
        }
        // A path of the directories' rows and of a batch, or of several
        // batches: the entry read later.
        --count_;
        const std::optional<HashEntry> held = EntryAt(slot);
        const std::optional<HashEntry> more = EntryAtByte(entry.At);
        if (!held || !more) {
            if (more) slots_[slot].At = entry.At;
            continue;
        }
        slots_[slot].At = bytes_.size();
        AppendEntryBytes(bytes_, LaterEntry(*held, *more));
    }
    found_ = std::make_unique<std::atomic<bool>[]>(size);
}

std::optional<std::size_t> LoadedEntries::Find(std::uint64_t keyHash) const {
    if (count_ == 0) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(keyHash) & mask;; slot = (slot + 1) & mask) {
        const Slot& held = slots_[slot];
        if (held.At == Slot::None) return std::nullopt;
        if (held.KeyHash == keyHash) return slot;
    }
}

std::optional<HashEntry> LoadedEntries::EntryAt(std::size_t slot) const { return EntryAtByte(slots_[slot].At); }

std::optional<HashEntry> LoadedEntries::EntryAtByte(std::size_t at) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(bytes_.data()) + at;
    const std::optional<std::size_t> length = EntryLengthOf(*bytes);
    if (!length) return std::nullopt;
    return EntryOfBytes(bytes, *length);
}

bool LoadedEntries::AnyNotFound() const {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].At != Slot::None && !WasFound(slot)) return true;
    }
    return false;
}

}  // namespace dupfinder::cache
