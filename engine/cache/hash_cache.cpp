// The hash cache in SQLite: one table keyed by a file's absolute path, in
// WAL mode so that runs read while another writes, written a batch per
// transaction so that a killed run loses at most its last batch and leaves
// the file consistent.
#include "engine/cache/hash_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/cache/entry_bytes.h"
#include "engine/cache/sqlite_owners.h"
#include "platform/file_system.h"

namespace dupfinder::cache {

namespace {

constexpr char Table[] = "file_hashes";

// One row a file: its absolute path and its entry (entry_bytes.h).
constexpr char CreateTable[] =
    "CREATE TABLE IF NOT EXISTS file_hashes(path BLOB PRIMARY KEY NOT NULL, entry BLOB NOT NULL) WITHOUT ROWID";

constexpr char PageSize[] = "PRAGMA page_size = 16384";

constexpr char SelectRange[] = "SELECT path, entry FROM file_hashes WHERE path >= ?1 AND path < ?2";

constexpr char DeleteEntry[] = "DELETE FROM file_hashes WHERE path = ?1 AND entry = ?2";

// The entry another run may have written since ours was loaded is merged
// with ours in the database itself, in the write's own transaction.
constexpr char MergeFunction[] = "merged_entry";
constexpr char Upsert[] =
    "INSERT INTO file_hashes VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET entry = merged_entry(entry, excluded.entry)";

// merged_entry(kept, read): MergedEntry of the two, or `read` when `kept` is
// not an entry.
void MergedEntryFunction(sqlite3_context* context, int, sqlite3_value** values) {
    const std::optional<RememberedFile> kept =
        EntryOfBytes(sqlite3_value_blob(values[0]), static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    const std::optional<RememberedFile> read =
        EntryOfBytes(sqlite3_value_blob(values[1]), static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
    if (!read) {
        sqlite3_result_value(context, values[1]);
        return;
    }
    const std::string merged = EntryBytes(kept ? MergedEntry(*kept, *read) : *read);
    sqlite3_result_blob(context, merged.data(), static_cast<int>(merged.size()), SQLITE_TRANSIENT);
}

bool IsDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Everything up to the last '/'; "." for a bare name.
std::string DirectoryOf(const std::string& file) {
    const std::size_t separator = file.rfind('/');
    if (separator == std::string::npos) return ".";
    return separator == 0 ? "/" : file.substr(0, separator);
}

// The smallest text above every path that starts with `prefix` (which ends
// in '/', so its last byte can be raised).
std::string EndOfRange(std::string prefix) {
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

// ---------------------------------------------------------------- the entries of a search, in memory

// Where the walk's paths start, and the absolute directory they stand for.
struct Root {
    std::string Given;
    std::string Absolute;
};

// An entry as the stages ask for it: keyed by the 64-bit hash of its path
// rather than the path, to keep a million of them small. Two paths of one
// hash could only give each other's entry to a file whose every attribute
// (device and inode included) equals the entry's: the same version of the
// same file, whose hashes the entry holds.
struct LoadedEntry {
    std::uint64_t PathHash = 0;
    platform::FileAttributes Attributes;
    std::int64_t ReadAt = 0;
    std::uint32_t NameCrc32 = 0;
    std::uint32_t FirstHash = 0;  // its first 128-bit hash in the shared list
    std::uint8_t Parts = 0;
};

enum PartBit : std::uint8_t { HasCrc = 1, HasFirst = 2, HasLast = 4, HasRest = 8 };

// The walk's path of a file below a root, as the table's key.
void AppendKey(std::string& key, const Root& root, std::string_view walkPath) {
    key.assign(root.Absolute);
    key.append(walkPath.substr(root.Given.size()));
}

// Its entry's bytes are made by the thread that hands it over, so that the
// one writer only writes.
struct PendingRow {
    std::string Path;
    std::string Entry;
};

}  // namespace

// ---------------------------------------------------------------- the state

struct HashCache::State {
    explicit State(std::string file) : path(std::move(file)) {}

    const std::string path;
    std::optional<platform::FileIdentity> identity;  // of the file that was opened

    // The connection and its statements, used under `connectionMutex`.
    std::mutex connectionMutex;
    ScopedConnection connection;
    ScopedStatement upsert;
    bool writable = false;

    std::vector<Root> roots;
    std::vector<LoadedEntry> entries;
    // Set for each entry whose file the walk found, by several threads.
    std::unique_ptr<std::atomic<bool>[]> seen;
    std::vector<Hash128> hashes;
    std::vector<std::uint32_t> slots;  // open addressing: entry index + 1, 0 when empty

    std::mutex pendingMutex;
    std::condition_variable pendingChanged;
    std::vector<PendingRow> pending;
    std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
    bool writerRunning = false;  // KeepWriting writes the batches; Remember only hands them over
    bool writerStopping = false;

    std::mutex noticesMutex;
    std::vector<Notice> notices;
    bool writesFailedTold = false;

    void Tell(NoticeKind kind, std::string detail = {}, std::string aside = {}) {
        const std::lock_guard lock(noticesMutex);
        notices.push_back(Notice{kind, path, std::move(aside), std::move(detail)});
    }

    std::string Message() const { return connection.IsValid() ? sqlite3_errmsg(connection.Get()) : std::string(); }

    int Execute(const char* sql) { return sqlite3_exec(connection.Get(), sql, nullptr, nullptr, nullptr); }

    int Prepare(const std::string& sql, ScopedStatement& statement) {
        sqlite3_stmt* made = nullptr;
        const int code = sqlite3_prepare_v2(connection.Get(), sql.c_str(), static_cast<int>(sql.size()) + 1, &made,
                                            nullptr);
        statement.Reset(made);
        return code;
    }

    // The one integer a statement gives; `code` tells how it went.
    std::int64_t SingleInteger(const char* sql, int& code) {
        ScopedStatement statement;
        code = Prepare(sql, statement);
        if (code != SQLITE_OK) return 0;
        code = sqlite3_step(statement.Get());
        if (code != SQLITE_ROW) return 0;
        code = SQLITE_OK;
        return sqlite3_column_int64(statement.Get(), 0);
    }

    enum class Connection { Ready, Damaged, OtherVersion, Failed };

    Connection Connect(int& code) {
        Disconnect();
        identity = platform::IdentityOf(path);
        sqlite3* opened = nullptr;
        code = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
        connection.Reset(opened);
        if (code != SQLITE_OK) return Connection::Failed;
        sqlite3_busy_timeout(connection.Get(), BusyTimeoutMilliseconds);
        // Pages larger than the default: a batch's rows, spread over the
        // whole table, touch fewer of them. It takes effect in a new file only.
        code = Execute(PageSize);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        // Nothing is written before the file is known to be ours.
        std::int64_t version = SingleInteger("PRAGMA user_version", code);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        if (version == 0) {
            // A new file, or another program's. Another run may be making it
            // at this moment: it is looked at again under the write lock.
            code = Execute("BEGIN IMMEDIATE");
            if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
            version = SingleInteger("PRAGMA user_version", code);
            const std::int64_t objects =
                code == SQLITE_OK ? SingleInteger("SELECT count(*) FROM sqlite_schema", code) : 0;
            if (code == SQLITE_OK && version == 0 && objects == 0) {
                code = Execute(CreateTable);
                if (code == SQLITE_OK) {
                    code = Execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
                }
                version = SchemaVersion;
            }
            if (code == SQLITE_OK) code = Execute("COMMIT");
            if (code != SQLITE_OK) {
                Execute("ROLLBACK");
                return IsDamage(code) ? Connection::Damaged : Connection::Failed;
            }
        }
        if (version != SchemaVersion) return Connection::OtherVersion;
        const std::int64_t tables = SingleInteger(
            (std::string("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '") + Table + "'").c_str(),
            code);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        if (tables != 1) return Connection::Damaged;
        // WAL: readers and one writer at once, and a killed writer's last
        // transaction simply never happened.
        code = Execute("PRAGMA journal_mode=WAL");
        if (code == SQLITE_OK) code = Execute("PRAGMA synchronous=NORMAL");
        if (code == SQLITE_OK) code = Execute("PRAGMA cache_size=-65536");
        // The log is folded into the file by the writer between batches
        // (Checkpoint), never by the last batch or the close, which the
        // user would wait for: its fsyncs cost more than the batch.
        if (code == SQLITE_OK) code = Execute("PRAGMA wal_autocheckpoint=0");
        if (code == SQLITE_OK) {
            code = sqlite3_db_config(connection.Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        code = sqlite3_create_function_v2(connection.Get(), MergeFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                          nullptr, MergedEntryFunction, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) return Connection::Failed;
        code = Prepare(Upsert, upsert);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::OtherVersion;
        writable = true;
        return Connection::Ready;
    }

    void Disconnect() {
        upsert.Close();
        connection.Close();
        writable = false;
    }

    // Renames the file (and its write-ahead log) aside and makes a new one.
    // Only the file that was opened is moved: another run may have put a
    // new one in its place meanwhile.
    bool SetAside(std::string_view suffix, std::string& aside) {
        Disconnect();
        aside = path + std::string(suffix);
        if (identity && platform::IdentityOf(path) == identity) {
            if (!platform::RenameFile(path, aside)) return false;
            platform::RenameFile(path + "-wal", aside + "-wal");
            platform::RemoveFile(path + "-shm");
        }
        return platform::CreatePrivateFile(path) || platform::OwnFileStateOf(path) == platform::OwnFileState::Own;
    }

    // Connects, setting a file that cannot be used aside once.
    bool ConnectOrRebuild() {
        for (int attempt = 0;; ++attempt) {
            int code = SQLITE_OK;
            const Connection result = Connect(code);
            if (result == Connection::Ready) return true;
            const std::string detail = result == Connection::OtherVersion && code == SQLITE_OK ? std::string()
                                                                                                 : Message();
            if (result == Connection::Failed || attempt > 0) {
                Disconnect();
                Tell(NoticeKind::CannotOpen, detail);
                return false;
            }
            if (!Rebuild(result == Connection::Damaged, detail)) return false;
        }
    }

    // Sets the file aside, telling why, and makes a new one.
    bool Rebuild(bool damaged, const std::string& detail) {
        std::string aside;
        if (!SetAside(damaged ? DamagedSuffix : OtherVersionSuffix, aside)) {
            Tell(NoticeKind::CannotOpen, "it could not be renamed to " + aside);
            return false;
        }
        Tell(damaged ? NoticeKind::SetAsideDamaged : NoticeKind::SetAsideOtherVersion, detail, aside);
        return true;
    }

    // ------------------------------------------------------------ keys

    // The root a walk's path starts with, if any.
    const Root* RootOf(std::string_view walkPath) const {
        for (const Root& root : roots) {
            if (walkPath.starts_with(root.Given)) return &root;
        }
        return nullptr;
    }

    std::optional<std::string> KeyOf(std::string_view walkPath) const {
        const Root* root = RootOf(walkPath);
        if (root == nullptr) return std::nullopt;
        std::string key;
        AppendKey(key, *root, walkPath);
        return key;
    }

    // The hash of KeyOf(walkPath), made in a buffer of the thread's own.
    std::optional<std::uint64_t> KeyHashOf(std::string_view walkPath) const {
        const Root* root = RootOf(walkPath);
        if (root == nullptr) return std::nullopt;
        thread_local std::string key;
        AppendKey(key, *root, walkPath);
        return HashOfKey(key.data(), key.size());
    }

    static std::uint64_t HashOfKey(const void* bytes, std::size_t length) { return XXH3_64bits(bytes, length); }

    // The index of the entry of this hash, if any.
    std::optional<std::size_t> Find(std::uint64_t hash) const {
        if (slots.empty()) return std::nullopt;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots[slot];
            if (held == 0) return std::nullopt;
            if (entries[held - 1].PathHash == hash) return held - 1;
        }
    }

    void BuildIndex() {
        std::size_t size = 16;
        while (size < entries.size() * 2) size *= 2;
        slots.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            std::size_t slot = static_cast<std::size_t>(entries[index].PathHash) & mask;
            while (slots[slot] != 0) slot = (slot + 1) & mask;
            slots[slot] = static_cast<std::uint32_t>(index + 1);
        }
        seen = std::make_unique<std::atomic<bool>[]>(entries.size());
    }

    // ------------------------------------------------------------ reading

    static void BindRange(sqlite3_stmt* statement, const std::string& start, const std::string& end) {
        sqlite3_bind_blob(statement, 1, start.data(), static_cast<int>(start.size()), SQLITE_STATIC);
        sqlite3_bind_blob(statement, 2, end.data(), static_cast<int>(end.size()), SQLITE_STATIC);
    }

    // Every entry below the roots; the code of the first failure.
    int Load() {
        entries.clear();
        hashes.clear();
        ScopedStatement select;
        int code = Prepare(SelectRange, select);
        if (code != SQLITE_OK) return code;
        for (const Root& root : roots) {
            if (IsInsideAnotherRoot(root)) continue;
            const std::string end = EndOfRange(root.Absolute);
            sqlite3_reset(select.Get());
            BindRange(select.Get(), root.Absolute, end);
            while ((code = sqlite3_step(select.Get())) == SQLITE_ROW) AddRow(select.Get());
            if (code != SQLITE_DONE) return code;
        }
        BuildIndex();
        return SQLITE_OK;
    }

    bool IsInsideAnotherRoot(const Root& root) const {
        for (const Root& other : roots) {
            if (&other != &root && other.Absolute.size() < root.Absolute.size() &&
                root.Absolute.starts_with(other.Absolute)) {
                return true;
            }
        }
        return false;
    }

    // A row that holds no entry (written by something else) is left out.
    void AddRow(sqlite3_stmt* row) {
        const std::optional<RememberedFile> file =
            EntryOfBytes(sqlite3_column_blob(row, 1), static_cast<std::size_t>(sqlite3_column_bytes(row, 1)));
        if (!file) return;
        LoadedEntry entry;
        entry.PathHash = HashOfKey(sqlite3_column_blob(row, 0), static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
        entry.Attributes = file->Attributes;
        entry.ReadAt = file->ReadAtNanoseconds;
        const KnownHashes& known = file->Hashes;
        if (known.NameCrc32) {
            entry.Parts |= HasCrc;
            entry.NameCrc32 = *known.NameCrc32;
        }
        entry.FirstHash = static_cast<std::uint32_t>(hashes.size());
        const std::pair<std::uint8_t, const std::optional<Hash128>*> parts[] = {
            {HasFirst, &known.FirstBlock}, {HasLast, &known.LastBlock}, {HasRest, &known.Rest}};
        for (const auto& [bit, hash] : parts) {
            if (!*hash) continue;
            entry.Parts |= bit;
            hashes.push_back(**hash);
        }
        entries.push_back(entry);
    }

    RememberedFile FileOf(const LoadedEntry& entry) const {
        RememberedFile file;
        file.Attributes = entry.Attributes;
        file.ReadAtNanoseconds = entry.ReadAt;
        if ((entry.Parts & HasCrc) != 0) file.Hashes.NameCrc32 = entry.NameCrc32;
        std::size_t next = entry.FirstHash;
        if ((entry.Parts & HasFirst) != 0) file.Hashes.FirstBlock = hashes[next++];
        if ((entry.Parts & HasLast) != 0) file.Hashes.LastBlock = hashes[next++];
        if ((entry.Parts & HasRest) != 0) file.Hashes.Rest = hashes[next++];
        return file;
    }

    // ------------------------------------------------------------ writing

    int WriteRow(const PendingRow& row) {
        sqlite3_stmt* statement = upsert.Get();
        sqlite3_reset(statement);
        sqlite3_bind_blob(statement, 1, row.Path.data(), static_cast<int>(row.Path.size()), SQLITE_STATIC);
        sqlite3_bind_blob(statement, 2, row.Entry.data(), static_cast<int>(row.Entry.size()), SQLITE_STATIC);
        const int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // One transaction; under connectionMutex.
    template <typename Rows, typename WriteOne>
    void InTransaction(const Rows& rows, WriteOne writeOne) {
        if (!writable || rows.empty()) return;
        int code = Execute("BEGIN IMMEDIATE");
        for (auto row = rows.begin(); code == SQLITE_OK && row != rows.end(); ++row) code = writeOne(*row);
        if (code == SQLITE_OK) code = Execute("COMMIT");
        if (code == SQLITE_OK) return;
        const std::string detail = Message();
        Execute("ROLLBACK");
        if (IsDamage(code)) {
            // Kept from here on in a new file; what was found so far is lost.
            if (Rebuild(true, detail)) {
                int reconnected = SQLITE_OK;
                if (Connect(reconnected) == Connection::Ready) return;
            }
            Disconnect();
            return;
        }
        writable = false;
        if (!writesFailedTold) {
            writesFailedTold = true;
            Tell(NoticeKind::WritesFailed, detail);
        }
    }

    // In the table's order, so that one batch touches each page once. The
    // order of rows of one path stays, so that its parts add up in turn.
    void Write(const std::vector<PendingRow>& rows) {
        // The rows stay where they are: only their places are sorted.
        std::vector<const PendingRow*> ordered;
        ordered.reserve(rows.size());
        for (const PendingRow& row : rows) ordered.push_back(&row);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const PendingRow* left, const PendingRow* right) { return left->Path < right->Path; });
        const std::lock_guard lock(connectionMutex);
        InTransaction(ordered, [this](const PendingRow* row) { return WriteRow(*row); });
    }

    // What the log holds beyond the file, folded in as far as readers allow.
    void Checkpoint() {
        const std::lock_guard lock(connectionMutex);
        if (writable) sqlite3_wal_checkpoint_v2(connection.Get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    // The same, and the log emptied when no other run is using it: a log
    // left whole is read back and folded in again by every later run, its
    // pages written and synced each time, since a new connection counts
    // none of it as folded. Another run's readers are never waited for.
    void FoldAndEmptyLog() {
        const std::lock_guard lock(connectionMutex);
        if (!writable) return;
        sqlite3_busy_timeout(connection.Get(), 0);
        sqlite3_wal_checkpoint_v2(connection.Get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(connection.Get(), BusyTimeoutMilliseconds);
    }

    void FlushPending() {
        std::vector<PendingRow> rows;
        {
            const std::lock_guard lock(pendingMutex);
            rows.swap(pending);
            lastWrite = std::chrono::steady_clock::now();
        }
        Write(rows);
    }

    // ------------------------------------------------------------ pruning

    struct Dropped {
        std::string Path;
        std::string Entry;  // as it was read, so that one written since stays
    };

    // Entries of files the walk did not find, unless the file is still there
    // as it was (a narrower filter, an exclude or a size limit left it out).
    std::vector<Dropped> EntriesToDrop() {
        std::vector<Dropped> dropped;
        ScopedStatement select;
        if (Prepare(SelectRange, select) != SQLITE_OK) return dropped;
        for (const Root& root : roots) {
            if (IsInsideAnotherRoot(root)) continue;
            const std::string end = EndOfRange(root.Absolute);
            sqlite3_reset(select.Get());
            BindRange(select.Get(), root.Absolute, end);
            while (sqlite3_step(select.Get()) == SQLITE_ROW) {
                const auto* key = static_cast<const char*>(sqlite3_column_blob(select.Get(), 0));
                const std::size_t keyLength = static_cast<std::size_t>(sqlite3_column_bytes(select.Get(), 0));
                const std::optional<std::size_t> index = Find(HashOfKey(key, keyLength));
                if (!index || seen[*index].load(std::memory_order_relaxed)) continue;
                const auto* entry = static_cast<const char*>(sqlite3_column_blob(select.Get(), 1));
                const std::size_t entryLength = static_cast<std::size_t>(sqlite3_column_bytes(select.Get(), 1));
                const std::optional<RememberedFile> file = EntryOfBytes(entry, entryLength);
                if (!file || file->ReadAtNanoseconds != entries[*index].ReadAt) continue;  // written since
                std::string filePath(key, keyLength);
                if (platform::AttributesOf(filePath) == file->Attributes) continue;
                dropped.push_back(Dropped{std::move(filePath), std::string(entry, entryLength)});
            }
        }
        return dropped;
    }

    void Prune() {
        const std::lock_guard lock(connectionMutex);
        if (!writable) return;
        const std::vector<Dropped> dropped = EntriesToDrop();
        ScopedStatement remove;
        if (dropped.empty() || Prepare(DeleteEntry, remove) != SQLITE_OK) return;
        sqlite3* const connected = connection.Get();
        for (std::size_t start = 0; start < dropped.size() && connection.Get() == connected;
             start += MostRowsPerBatch) {
            const std::vector<Dropped> batch(dropped.begin() + static_cast<std::ptrdiff_t>(start),
                                             dropped.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(dropped.size(), start + MostRowsPerBatch)));
            InTransaction(batch, [&remove](const Dropped& entry) {
                sqlite3_reset(remove.Get());
                sqlite3_bind_blob(remove.Get(), 1, entry.Path.data(), static_cast<int>(entry.Path.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_blob(remove.Get(), 2, entry.Entry.data(), static_cast<int>(entry.Entry.size()),
                                  SQLITE_STATIC);
                const int code = sqlite3_step(remove.Get());
                sqlite3_reset(remove.Get());
                return code == SQLITE_DONE ? SQLITE_OK : code;
            });
        }
    }
};

// ---------------------------------------------------------------- the cache

HashCache::HashCache(std::unique_ptr<State> state) : state_(std::move(state)) {}

HashCache::~HashCache() {
    try {
        Flush();
    } catch (...) {
        // what was pending is lost; the file stays consistent
    }
}

std::vector<std::string> HashCache::OwnFiles() const {
    const std::string& file = state_->path;
    return {file, file + "-wal", file + "-shm"};
}

// A cache that cannot get memory is only slower: what throws is dropped,
// never passed to the stages.
void HashCache::SearchStarting(const std::vector<std::string>& startDirectories) {
    try {
        StartSearch(startDirectories);
    } catch (...) {
        state_->entries.clear();
        state_->slots.clear();
        state_->seen.reset();
    }
}

std::optional<RememberedFile> HashCache::Recall(std::string_view path) const {
    try {
        return Find(path);
    } catch (...) {
        return std::nullopt;
    }
}

void HashCache::Remember(std::string_view path, const RememberedFile& read) {
    try {
        Keep(path, read);
    } catch (...) {
        // not kept: the next run reads the file again
    }
}

void HashCache::Found(std::string_view path) {
    const State& state = *state_;
    try {
        const std::optional<std::uint64_t> hash = state.KeyHashOf(path);
        if (!hash) return;
        if (const std::optional<std::size_t> index = state.Find(*hash)) {
            state.seen[*index].store(true, std::memory_order_relaxed);
        }
    } catch (...) {
        // not marked: an entry of a file that is there is kept all the same
    }
}

void HashCache::SearchCompleted() {
    try {
        DropWhatTheWalkDidNotFind();
    } catch (...) {
        // kept: entries of files that are gone are never trusted
    }
}

void HashCache::StartSearch(const std::vector<std::string>& startDirectories) {
    State& state = *state_;
    state.roots.clear();
    for (const std::string& directory : startDirectories) {
        std::optional<std::string> absolute = platform::ResolvedPath(directory);
        if (!absolute || directory.empty()) continue;  // its files are neither looked up nor kept
        if (absolute->back() != '/') absolute->push_back('/');
        std::string given = directory;
        if (given.back() != '/') given.push_back('/');
        state.roots.push_back(Root{std::move(given), *std::move(absolute)});
    }
    std::unique_lock lock(state.connectionMutex);
    if (!state.writable) return;
    const int code = state.Load();
    if (code == SQLITE_OK) {
        // The last batches of earlier runs, folded in while the walk runs.
        lock.unlock();
        state.FoldAndEmptyLog();
        return;
    }
    state.entries.clear();
    state.hashes.clear();
    state.BuildIndex();
    const std::string detail = state.Message();
    if (IsDamage(code)) {
        if (state.Rebuild(true, detail)) {
            int reconnected = SQLITE_OK;
            if (state.Connect(reconnected) == State::Connection::Ready) return;
            state.Tell(NoticeKind::CannotOpen, state.Message());
        }
        state.Disconnect();
        return;
    }
    state.Disconnect();
    state.Tell(NoticeKind::CannotOpen, detail);
}

std::optional<RememberedFile> HashCache::Find(std::string_view path) const {
    const State& state = *state_;
    const std::optional<std::uint64_t> hash = state.KeyHashOf(path);
    if (!hash) return std::nullopt;
    const std::optional<std::size_t> index = state.Find(*hash);
    if (!index) return std::nullopt;
    return state.FileOf(state.entries[*index]);
}

void HashCache::Keep(std::string_view path, const RememberedFile& read) {
    State& state = *state_;
    std::optional<std::string> key = state.KeyOf(path);
    if (!key) return;
    std::string entry = EntryBytes(read);
    std::vector<PendingRow> batch;
    {
        const std::lock_guard lock(state.pendingMutex);
        state.pending.push_back(PendingRow{*std::move(key), std::move(entry)});
        if (state.writerRunning) {
            if (state.pending.size() == MostRowsPerBatch) state.pendingChanged.notify_one();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (state.pending.size() < MostRowsPerBatch && now - state.lastWrite < BatchInterval) return;
        state.lastWrite = now;
        batch.swap(state.pending);
    }
    state.Write(batch);
    state.Checkpoint();
}

void HashCache::KeepWriting() {
    State& state = *state_;
    try {
        std::unique_lock lock(state.pendingMutex);
        state.writerRunning = true;
        while (!state.writerStopping) {
            // The interval counts from the last batch taken: what came while
            // that one was written goes at once.
            state.pendingChanged.wait_until(lock, state.lastWrite + BatchInterval, [&state] {
                return state.writerStopping || state.pending.size() >= MostRowsPerBatch;
            });
            if (state.writerStopping) break;  // the rest goes below, without a checkpoint
            std::vector<PendingRow> batch;
            batch.swap(state.pending);
            state.lastWrite = std::chrono::steady_clock::now();
            lock.unlock();
            state.Write(batch);
            if (!batch.empty()) state.Checkpoint();
            lock.lock();
        }
        std::vector<PendingRow> rest;
        rest.swap(state.pending);
        state.writerRunning = false;
        state.writerStopping = false;  // a stop asked before it began ends it at once
        lock.unlock();
        state.Write(rest);
    } catch (...) {
        // what it held is lost; Remember writes from here on
        const std::lock_guard lock(state.pendingMutex);
        state.writerRunning = false;
        state.writerStopping = false;
    }
}

void HashCache::StopWriting() {
    State& state = *state_;
    {
        const std::lock_guard lock(state.pendingMutex);
        state.writerStopping = true;
    }
    state.pendingChanged.notify_all();
}

void HashCache::DropWhatTheWalkDidNotFind() {
    State& state = *state_;
    state.FlushPending();
    for (std::size_t index = 0; index < state.entries.size(); ++index) {
        if (!state.seen[index].load(std::memory_order_relaxed)) {
            state.Prune();
            return;
        }
    }
}

void HashCache::Flush() { state_->FlushPending(); }

std::vector<Notice> HashCache::TakeNotices() {
    const std::lock_guard lock(state_->noticesMutex);
    return std::exchange(state_->notices, {});
}

std::size_t HashCache::EntriesLoaded() const { return state_->entries.size(); }

// ---------------------------------------------------------------- opening

bool IsAvailable() { return true; }

OpenedCache OpenHashCache(const std::string& file) {
    OpenedCache opened;
    const auto refuse = [&](NoticeKind kind, std::string detail = {}) {
        opened.Notices.push_back(Notice{kind, file, {}, std::move(detail)});
        return std::move(opened);
    };
    switch (platform::OwnFileStateOf(file)) {
        case platform::OwnFileState::SymbolicLink: return refuse(NoticeKind::SymbolicLink);
        case platform::OwnFileState::OtherOwner: return refuse(NoticeKind::OtherOwner);
        case platform::OwnFileState::NotAFile: return refuse(NoticeKind::NotAFile);
        case platform::OwnFileState::Missing:
            if (!platform::MakePrivateDirectories(DirectoryOf(file))) {
                return refuse(NoticeKind::CannotOpen, "its directory " + DirectoryOf(file) + " could not be made");
            }
            // Another run may make it at the same moment: then it is there.
            if (!platform::CreatePrivateFile(file) && platform::OwnFileStateOf(file) != platform::OwnFileState::Own) {
                return refuse(NoticeKind::CannotOpen, "it could not be made");
            }
            break;
        case platform::OwnFileState::Own: break;
    }
    auto state = std::make_unique<HashCache::State>(file);
    const bool connected = state->ConnectOrRebuild();
    std::vector<Notice> notices = std::exchange(state->notices, {});
    opened.Notices.insert(opened.Notices.end(), notices.begin(), notices.end());
    if (connected) opened.Cache = std::make_unique<HashCache>(std::move(state));
    return opened;
}

std::string DefaultCacheFile(const char* xdgCacheHome, const char* home) {
    constexpr std::string_view Below = "dupfind/hashes.sqlite";
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') return std::string(xdgCacheHome) + "/" + std::string(Below);
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/" + std::string(Below);
    return {};
}

}  // namespace dupfinder::cache
