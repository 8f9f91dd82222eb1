// The hash cache in SQLite: one table of a row a directory, keyed by its
// absolute path, holding the entries of its files; in WAL mode so that runs
// read while another writes, written a batch per transaction so that a
// killed run loses at most its last batch and leaves the file consistent.
// A row a directory rather than a file: SQLite's one writer then writes a
// million entries in a tenth of the time, and a run loads them as fast.
#include "engine/cache/hash_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/cache/entry_bytes.h"
#include "engine/cache/sqlite_owners.h"
#include "engine/parallel/task_group.h"
#include "platform/file_system.h"
#include "platform/private_directory.h"

namespace dupfinder::cache {

namespace {

constexpr char Table[] = "directory_hashes";

// One row a directory: its absolute path, ending in '/', and the entries of
// the files in it (entry_bytes.h).
constexpr char CreateTable[] =
    "CREATE TABLE IF NOT EXISTS directory_hashes(directory BLOB PRIMARY KEY NOT NULL, entries BLOB NOT NULL) "
    "WITHOUT ROWID";

constexpr char PageSize[] = "PRAGMA page_size = 32768";

constexpr char SelectRange[] =
    "SELECT directory, entries FROM directory_hashes WHERE directory >= ?1 AND directory < ?2";
constexpr char SelectDirectory[] = "SELECT entries FROM directory_hashes WHERE directory = ?1";
// What another run may have written for a directory since this one loaded
// it is merged with this run's in the database itself, in the write's own
// transaction.
constexpr char MergeFunction[] = "merged_entries";
constexpr char MergeDirectory[] =
    "INSERT INTO directory_hashes VALUES(?1, ?2) ON CONFLICT(directory) DO UPDATE SET entries = "
    "merged_entries(entries, excluded.entries)";
constexpr char ReplaceDirectory[] = "INSERT OR REPLACE INTO directory_hashes VALUES(?1, ?2)";
constexpr char DeleteDirectory[] = "DELETE FROM directory_hashes WHERE directory = ?1";

// merged_entries(kept, read): a directory's value with the files of both;
// of a file in both, a version `kept` holds gains the parts `read` has, and
// any other gives way. `read` alone when `kept` holds no entries.
void MergedEntriesFunction(sqlite3_context* context, int, sqlite3_value** values) {
    const auto bytesOf = [](sqlite3_value* value) {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        return bytes == nullptr ? std::string_view()
                                : std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    };
    std::vector<NamedEntry> kept;
    std::vector<NamedEntry> read;
    if (!ReadDirectoryEntries(bytesOf(values[0]), kept) || !ReadDirectoryEntries(bytesOf(values[1]), read)) {
        sqlite3_result_value(context, values[1]);
        return;
    }
    std::string merged;
    merged.reserve(static_cast<std::size_t>(sqlite3_value_bytes(values[0])) +
                   static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
    std::size_t k = 0;
    for (const NamedEntry& file : read) {
        for (; k < kept.size() && kept[k].Name < file.Name; ++k) AppendNamedEntry(merged, kept[k].Name, kept[k].Entry);
        if (k < kept.size() && kept[k].Name == file.Name) {
            const std::optional<HashEntry> old = EntryOfBytes(kept[k].Entry.data(), kept[k].Entry.size());
            const std::optional<HashEntry> now = EntryOfBytes(file.Entry.data(), file.Entry.size());
            AppendNamedEntry(merged, file.Name, old && now ? MergedEntry(*old, *now) : *now);
            ++k;
        } else {
            AppendNamedEntry(merged, file.Name, file.Entry);
        }
    }
    for (; k < kept.size(); ++k) AppendNamedEntry(merged, kept[k].Name, kept[k].Entry);
    sqlite3_result_blob(context, merged.data(), static_cast<int>(merged.size()), SQLITE_TRANSIENT);
}

// A number of its own for a new file, which the header of every later
// version of the file holds (PRAGMA application_id).
std::string OwnNumberStatement() {
    std::random_device source;
    const std::uint32_t number = source() % 0x7FFFFFFEu + 1;
    return "PRAGMA application_id = " + std::to_string(number);
}

// Written in every transaction, so that each holds the header page (with
// the file's number) and a log tells the file it was written on.
constexpr char TouchHeader[] = "PRAGMA user_version = 3";
static_assert(SchemaVersion == 3, "TouchHeader writes the layout's version");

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
// same file, whose hashes the entry holds. Its bytes are kept as the table
// held them and read when it is asked for, on the thread that asks, so
// that the one thread that loads a million of them only copies them.
struct LoadedEntry {
    static constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::uint64_t PathHash = 0;
    std::size_t At = None;  // where its bytes start in the loaded bytes; None in an empty slot
};

// How many caches the process made so far.
std::atomic<std::uint64_t> cachesMade{0};

// Shards of the rows waiting for the writer; each thread takes the next.
constexpr std::size_t PendingShards = 64;
std::atomic<std::size_t> nextShard{0};

// The log is folded into the file while a run writes only once it holds
// this many pages (a gibibyte of 32 KiB pages): every fold writes and
// syncs the file while the writer waits, and the next run folds in
// whatever is left while it walks.
constexpr int FoldLogAfterPages = 32768;

int CountLogPages(void* pages, sqlite3*, const char*, int count) {
    *static_cast<int*>(pages) = count;
    return SQLITE_OK;
}

// The walk's path of a file below a root, as the table's key.
void AppendKey(std::string& key, const Root& root, std::string_view walkPath) {
    key.assign(root.Absolute);
    key.append(walkPath.substr(root.Given.size()));
}

std::uint64_t HashOfKey(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The first eight bytes of a name as a number that orders as the bytes do
// (a name holds no NUL, so a shorter one orders first).
std::uint64_t NamePrefixOf(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return prefix;
}

// A file's entry as it waits for the writer: the table's key of its path
// and the file as its directory's value holds it (entry_bytes.h), and the
// numbers the writer orders the rows by, all made by the thread that hands
// it over so that the one writer mostly writes.
struct PendingRow {
    PendingRow(std::string path, const HashEntry& file)
        : Bytes(std::move(path)), PathLength(static_cast<std::uint32_t>(Bytes.size())),
          NameStart(static_cast<std::uint32_t>(Bytes.rfind('/') + 1)), DirectoryHash(HashOfKey(Directory())),
          NamePrefix(NamePrefixOf(Name())), ReadAt(file.ReadAtNanoseconds) {
        thread_local std::string named;
        named.clear();
        AppendNamedEntry(named, Name(), file);
        Bytes.append(named);
    }

    std::string Bytes;        // the path, then the named entry
    std::uint32_t PathLength;
    std::uint32_t NameStart;  // after the last '/', which every key has
    std::uint64_t DirectoryHash;
    std::uint64_t NamePrefix;
    std::int64_t ReadAt;

    std::string_view Path() const { return std::string_view(Bytes).substr(0, PathLength); }
    std::string_view Directory() const { return std::string_view(Bytes).substr(0, NameStart); }
    std::string_view Name() const { return std::string_view(Bytes).substr(NameStart, PathLength - NameStart); }
    std::string_view Named() const { return std::string_view(Bytes).substr(PathLength); }
    std::optional<HashEntry> File() const {
        const std::string_view entry = Named().substr(2 + Name().size());
        return EntryOfBytes(entry.data(), entry.size());
    }
};

// The rows taken for one write, as the shards held them.
using PendingBatch = std::vector<std::vector<PendingRow>>;

// A batch's rows of one directory, in the order of their names, and rows of
// one name in the order they were read.
struct DirectoryRows {
    std::string_view Directory;
    const PendingRow* const* Rows = nullptr;
    std::size_t Count = 0;
};

void BindText(sqlite3_stmt* statement, int place, std::string_view bytes) {
    sqlite3_bind_blob(statement, place, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

}  // namespace

// ---------------------------------------------------------------- the state

struct HashCache::State {
    State(std::string file, platform::PrivateDirectory directory)
        : path(std::move(file)), name(path.substr(path.rfind('/') + 1)), place(std::move(directory)) {}

    const std::string path;
    const std::string name;  // in `place`
    // The directory, held open: what the cache does to its files it does
    // relative to it; SQLite is given the path, which is checked to lead
    // to it once the files are open.
    const platform::PrivateDirectory place;
    std::optional<platform::FileIdentity> identity;  // of the file that was opened
    std::optional<platform::FileIdentity> logIdentity;  // of its write-ahead log then, if any

    // The connection and its statements, used under `connectionMutex`.
    std::mutex connectionMutex;
    ScopedConnection connection;
    ScopedStatement selectDirectory;
    ScopedStatement mergeDirectory;
    ScopedStatement replaceDirectory;
    ScopedStatement deleteDirectory;
    bool writable = false;
    std::string written;  // a directory's value as it is made
    // Rows of a directory whose hash another one in the batch has: written
    // after the others.
    std::vector<const PendingRow*> strays;

    std::vector<Root> roots;
    // In the order loaded, then slots of an open-addressing table: the
    // hash a probe compares is in the slot itself.
    std::vector<LoadedEntry> entries;
    std::size_t entriesLoaded = 0;
    std::string loadedBytes;  // every loaded entry's bytes, back to back
    // Set for each slot whose file the walk found, by several threads.
    std::unique_ptr<std::atomic<bool>[]> seen;

    // What Remember hands over waits in shards, a thread to each as far as
    // they go, so that the threads that read never queue for one lock.
    struct PendingShard {
        std::mutex mutex;
        std::vector<PendingRow> rows;
    };
    std::array<PendingShard, PendingShards> shards;
    std::atomic<std::size_t> pendingRows{0};

    std::mutex pendingMutex;  // the writer's state
    std::condition_variable pendingChanged;
    std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
    std::atomic<bool> writerRunning{false};  // KeepWriting writes the batches; Remember only hands them over
    bool writerStopping = false;

    void Hand(PendingRow row) {
        thread_local const std::size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % PendingShards;
        const std::lock_guard lock(shards[shard].mutex);
        shards[shard].rows.push_back(std::move(row));
    }

    // Every row handed over so far, shard by shard; the rows of one path
    // are put back in the order they were read when they are merged.
    PendingBatch TakePending() {
        PendingBatch batch;
        for (PendingShard& shard : shards) {
            std::vector<PendingRow> taken;
            {
                const std::lock_guard lock(shard.mutex);
                taken.swap(shard.rows);
            }
            if (taken.empty()) continue;
            pendingRows.fetch_sub(taken.size(), std::memory_order_relaxed);
            batch.push_back(std::move(taken));
        }
        return batch;
    }

    // How many pages the write-ahead log holds, as its hook last said.
    int logPages = 0;
    // Earlier runs' last batches, left in the log, wait to be folded in by
    // the writer before it writes (or by the last flush): the search does
    // not wait for it.
    bool logToFold = false;

    mutable std::mutex noticesMutex;
    mutable std::vector<Notice> notices;
    bool writesFailedTold = false;

    void Tell(NoticeKind kind, std::string detail = {}, std::string aside = {}) {
        TellOf(kind, path, std::move(detail), std::move(aside));
    }

    void TellOf(NoticeKind kind, std::string file, std::string detail = {}, std::string aside = {},
                std::string subject = {}) const {
        const std::lock_guard lock(noticesMutex);
        notices.push_back(Notice{kind, std::move(file), std::move(aside), std::move(detail), std::move(subject)});
    }

    // The file, its log and its index: each the user's and writable by the
    // user alone, or missing (the file made then, as another run may
    // make it at the same moment). False, told, when one is not.
    bool FilesAreOwn() {
        for (const std::string_view suffix : {"", "-wal", "-shm"}) {
            const std::string file = name + std::string(suffix);
            platform::OwnFileState state = place.StateOf(file);
            if (state == platform::OwnFileState::Missing && suffix.empty() && !place.CreateFile(file)) {
                state = place.StateOf(file);
                if (state == platform::OwnFileState::Missing) {
                    TellOf(NoticeKind::CannotOpen, path, "it could not be made");
                    return false;
                }
            }
            const std::string shown = path + std::string(suffix);
            switch (state) {
                case platform::OwnFileState::Missing:
                case platform::OwnFileState::Own: continue;
                case platform::OwnFileState::SymbolicLink: TellOf(NoticeKind::SymbolicLink, shown); break;
                case platform::OwnFileState::OtherOwner: TellOf(NoticeKind::OtherOwner, shown); break;
                case platform::OwnFileState::WritableByOthers: TellOf(NoticeKind::WritableByOthers, shown); break;
                case platform::OwnFileState::NotAFile: TellOf(NoticeKind::NotAFile, shown); break;
                case platform::OwnFileState::Failed: TellOf(NoticeKind::CannotOpen, shown, std::strerror(errno)); break;
            }
            return false;
        }
        return true;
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

    // The switch to WAL needs the file to itself, which SQLite does not
    // wait for: another run making the file at the same moment holds it
    // for as long as that takes, so the switch is tried again meanwhile.
    int UseWriteAheadLog() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMilliseconds);
        for (;;) {
            const int code = Execute("PRAGMA journal_mode=WAL");
            if ((code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Refused: a file that is not the user's alone, told; Unpaired: the
    // write-ahead log beside the file was written on another database.
    enum class Connection { Ready, Damaged, OtherVersion, Failed, Refused, Unpaired };

    // The number the file names itself by, in its header as the file
    // itself holds it (not as its log may have it): 0 when it has none.
    std::uint32_t ApplicationIdInFile() const {
        constexpr std::string_view Magic{"SQLite format 3\0", 16};
        constexpr std::size_t ApplicationIdAt = 68;
        const std::string header = place.FirstBytes(name, 100);
        if (header.size() < 100 || !header.starts_with(Magic)) return 0;
        std::uint32_t id = 0;
        for (std::size_t i = 0; i < 4; ++i) id = id << 8 | static_cast<unsigned char>(header[ApplicationIdAt + i]);
        return id;
    }

    Connection Connect(int& code) {
        Disconnect();
        code = SQLITE_OK;
        if (!FilesAreOwn()) return Connection::Refused;
        identity = place.IdentityOf(name);
        logIdentity = place.IdentityOf(name + "-wal");
        const std::uint32_t ownId = ApplicationIdInFile();
        sqlite3* opened = nullptr;
        code = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
        connection.Reset(opened);
        if (code != SQLITE_OK) return Connection::Failed;
        sqlite3_busy_timeout(connection.Get(), BusyTimeoutMilliseconds);
        // The log is folded into the file by the writer between batches
        // (Checkpoint), never by the close, which the user would wait for
        // (its fsyncs cost more than the last batch), nor by a close before
        // the log is known to be the file's.
        code = sqlite3_db_config(connection.Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (code != SQLITE_OK) return Connection::Failed;
        // The first read opens the log and the index: the path must still
        // lead to the directory whose files were checked, and the log must
        // be this file's. SQLite's salts tie a log's frames to the log's
        // header, not the log to a database: it counts on the log going
        // with the last connection's close, which folds it in and removes
        // it, and the cache keeps it past the close (below), so a log stays
        // beside the file after every run, there for whatever file comes to
        // its name next. Every transaction writes the header page (below),
        // which holds the file's own number: read through the log, it is
        // the number of the file the log was written on.
        std::int64_t seenId = SingleInteger("PRAGMA application_id", code);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        if (!place.StillThere()) {
            TellOf(NoticeKind::CannotOpen, path, "its directory was replaced while it was opened");
            return Connection::Refused;
        }
        if (ownId != 0 && static_cast<std::uint32_t>(seenId) != ownId) return Connection::Unpaired;
        // Pages larger than the default: a batch rewrites the rows of the
        // directories it has files of, spread over the whole table, and on
        // larger pages they take fewer pages and spill onto no others. It
        // takes effect in a new file only.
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
                if (code == SQLITE_OK) code = Execute(OwnNumberStatement().c_str());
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
        // A file made before files had numbers gets one: in the log at
        // first, in the file once the log is folded in; until then there is
        // nothing to compare a log with.
        if (seenId == 0) {
            code = Execute("BEGIN IMMEDIATE");
            if (code == SQLITE_OK && SingleInteger("PRAGMA application_id", code) == 0 && code == SQLITE_OK) {
                code = Execute(OwnNumberStatement().c_str());
            }
            if (code == SQLITE_OK) code = Execute("COMMIT");
            if (code != SQLITE_OK) {
                Execute("ROLLBACK");
                return IsDamage(code) ? Connection::Damaged : Connection::Failed;
            }
        }
        // WAL: readers and one writer at once, and a killed writer's last
        // transaction simply never happened.
        code = UseWriteAheadLog();
        if (code == SQLITE_OK) code = Execute("PRAGMA synchronous=NORMAL");
        // 8 MiB of pages: the load reads every page once and a batch rewrites
        // its directories' pages, so a larger cache only holds the loaded
        // table a second time (64 MiB cost a million files 35 to 70 MB).
        if (code == SQLITE_OK) code = Execute("PRAGMA cache_size=-8192");
        // Nor by the last batch (above).
        if (code == SQLITE_OK) code = Execute("PRAGMA wal_autocheckpoint=0");
        sqlite3_wal_hook(connection.Get(), CountLogPages, &logPages);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        code = sqlite3_create_function_v2(connection.Get(), MergeFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                          nullptr, MergedEntriesFunction, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) return Connection::Failed;
        for (const auto& [sql, statement] : {std::pair{SelectDirectory, &selectDirectory},
                                             std::pair{MergeDirectory, &mergeDirectory},
                                             std::pair{ReplaceDirectory, &replaceDirectory},
                                             std::pair{DeleteDirectory, &deleteDirectory}}) {
            code = Prepare(sql, *statement);
            if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::OtherVersion;
        }
        writable = true;
        return Connection::Ready;
    }

    void Disconnect() {
        selectDirectory.Close();
        mergeDirectory.Close();
        replaceDirectory.Close();
        deleteDirectory.Close();
        connection.Close();
        writable = false;
    }

    // Renames the file (and its write-ahead log) aside and makes a new one.
    // Only the file that was opened is moved: another run may have put a
    // new one in its place meanwhile.
    bool SetAside(std::string_view suffix, std::string& aside) {
        Disconnect();
        aside = path + std::string(suffix);
        const std::string asideName = name + std::string(suffix);
        if (identity && place.IdentityOf(name) == identity) {
            if (!place.Rename(name, asideName)) return false;
            place.Rename(name + "-wal", asideName + "-wal");
            place.Remove(name + "-shm");
        }
        return place.CreateFile(name) || place.StateOf(name) == platform::OwnFileState::Own;
    }

    // Renames the write-ahead log aside, the one that was found beside the
    // file, and removes the index made from it; the file is kept.
    bool SetLogAside(std::string& aside) {
        Disconnect();
        const std::string log = name + "-wal";
        aside = path + "-wal" + std::string(UnpairedLogSuffix);
        if (logIdentity && place.IdentityOf(log) == logIdentity) {
            if (!place.Rename(log, log + std::string(UnpairedLogSuffix))) return false;
            place.Remove(name + "-shm");
        }
        return true;
    }

    // Connects, setting a file that cannot be used aside once.
    bool ConnectOrRebuild() {
        for (int attempt = 0;; ++attempt) {
            int code = SQLITE_OK;
            const Connection result = Connect(code);
            if (result == Connection::Ready) return true;
            if (result == Connection::Refused) {
                Disconnect();
                return false;
            }
            if (result == Connection::Unpaired && attempt == 0) {
                std::string aside;
                if (!SetLogAside(aside)) {
                    Tell(NoticeKind::CannotOpen, "its write-ahead log, another database's, could not be renamed to " +
                                                     aside);
                    return false;
                }
                Tell(NoticeKind::SetAsideUnpairedLog, {}, aside);
                continue;
            }
            const std::string detail = result == Connection::OtherVersion && code == SQLITE_OK ? std::string()
                                                                                                 : Message();
            if (result == Connection::Unpaired) {
                Disconnect();
                Tell(NoticeKind::CannotOpen, "its write-ahead log is another database's");
                return false;
            }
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

    // ------------------------------------------------------------ file systems

    // An entry is compared with the file's status: it may stand for the
    // file only on a file system whose status-change time follows every
    // change and whose inode numbers stay with their files (FAT and exFAT
    // have no such time, and number files anew after a remount). Known for
    // the start directories' devices before the first lookup; for a device
    // mounted below them when its first file comes.
    struct DeviceTrust {
        std::uint64_t Device;
        bool Trusted;
    };
    std::vector<DeviceTrust> startDevices;  // then only read
    // Told apart from every other cache of the process, for the threads'
    // last answers.
    const std::uint64_t number = cachesMade.fetch_add(1, std::memory_order_relaxed) + 1;
    mutable std::mutex devicesMutex;
    mutable std::vector<DeviceTrust> otherDevices;

    void FindStartDevices() {
        startDevices.clear();
        for (const Root& root : roots) {
            const std::optional<platform::FileIdentity> directory = platform::IdentityOf(root.Absolute);
            const std::optional<platform::FileSystemType> type = platform::FileSystemTypeOf(root.Absolute);
            if (!directory || !type) continue;
            const bool known = std::any_of(startDevices.begin(), startDevices.end(),
                                           [&](const DeviceTrust& start) { return start.Device == directory->Device; });
            if (!known) startDevices.push_back(DeviceTrust{directory->Device, type->KeepsStatusAndIdentity});
            if (!type->KeepsStatusAndIdentity) {
                TellOf(NoticeKind::UntrustedFileSystem, path, type->Name, {}, root.Given);
            }
        }
    }

    bool IsTrustedDevice(std::uint64_t device, std::string_view walkPath) const {
        for (const DeviceTrust& known : startDevices) {
            if (known.Device == device) return known.Trusted;
        }
        // The files of a mount come one after another: each thread keeps
        // its last answer rather than queue for the lock every time.
        struct LastAnswer {
            std::uint64_t Of = 0;  // the cache's number
            DeviceTrust Answer{};
        };
        thread_local LastAnswer last;
        if (last.Of == number && last.Answer.Device == device) return last.Answer.Trusted;
        const std::lock_guard lock(devicesMutex);
        for (const DeviceTrust& known : otherDevices) {
            if (known.Device == device) {
                last = LastAnswer{number, known};
                return known.Trusted;
            }
        }
        const std::string file(walkPath);
        const std::optional<platform::FileSystemType> type = platform::FileSystemTypeOfDevice(file, device);
        if (!type) return false;  // not on that device now: the entry cannot stand for it anyway
        otherDevices.push_back(DeviceTrust{device, type->KeepsStatusAndIdentity});
        last = LastAnswer{number, otherDevices.back()};
        if (!type->KeepsStatusAndIdentity) {
            TellOf(NoticeKind::UntrustedFileSystem, path, type->Name, {}, DirectoryOf(file) + "/");
        }
        return type->KeepsStatusAndIdentity;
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
        return HashOfKey(key);
    }


    // The slot of the entry of this hash, if any.
    std::optional<std::size_t> Find(std::uint64_t hash) const {
        if (entriesLoaded == 0) return std::nullopt;
        const std::size_t mask = entries.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
            const LoadedEntry& held = entries[slot];
            if (held.At == LoadedEntry::None) return std::nullopt;
            if (held.PathHash == hash) return slot;
        }
    }

    void BuildIndex() {
        const std::vector<LoadedEntry> loaded = std::move(entries);
        entriesLoaded = loaded.size();
        std::size_t size = 16;
        while (size < loaded.size() * 2) size *= 2;
        entries.assign(size, LoadedEntry{});
        const std::size_t mask = size - 1;
        for (const LoadedEntry& entry : loaded) {
            std::size_t slot = static_cast<std::size_t>(entry.PathHash) & mask;
            while (entries[slot].At != LoadedEntry::None) slot = (slot + 1) & mask;
            entries[slot] = entry;
        }
        seen = std::make_unique<std::atomic<bool>[]>(size);
    }

    // ------------------------------------------------------------ reading

    static void BindRange(sqlite3_stmt* statement, const std::string& start, const std::string& end) {
        BindText(statement, 1, start);
        BindText(statement, 2, end);
    }

    static std::string_view ColumnBytes(sqlite3_stmt* row, int column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
        return bytes == nullptr ? std::string_view()
                                : std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    }

    // Every entry below the roots; the code of the first failure.
    int Load() {
        entries.clear();
        loadedBytes.clear();
        ScopedStatement select;
        int code = Prepare(SelectRange, select);
        if (code != SQLITE_OK) return code;
        std::vector<NamedEntry> files;
        std::string key;
        for (const Root& root : roots) {
            if (IsInsideAnotherRoot(root)) continue;
            const std::string end = EndOfRange(root.Absolute);
            sqlite3_reset(select.Get());
            BindRange(select.Get(), root.Absolute, end);
            while ((code = sqlite3_step(select.Get())) == SQLITE_ROW) AddDirectory(select.Get(), files, key);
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

    // A row that holds no entries (written by something else) is left out.
    void AddDirectory(sqlite3_stmt* row, std::vector<NamedEntry>& files, std::string& key) {
        const std::string_view directory = ColumnBytes(row, 0);
        if (!ReadDirectoryEntries(ColumnBytes(row, 1), files)) return;
        key.assign(directory);
        for (const NamedEntry& named : files) {
            key.resize(directory.size());
            key.append(named.Name);
            entries.push_back(LoadedEntry{HashOfKey(key), loadedBytes.size()});
            loadedBytes.append(named.Entry);
        }
    }

    std::optional<HashEntry> FileOf(const LoadedEntry& entry) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(loadedBytes.data()) + entry.At;
        const std::optional<std::size_t> length = EntryLengthOf(*bytes);
        if (!length) return std::nullopt;
        return EntryOfBytes(bytes, *length);
    }

    // ------------------------------------------------------------ writing

    // The value the table holds for a directory now, if any, in `value`.
    int ReadDirectory(std::string_view directory, std::string& value) {
        sqlite3_stmt* statement = selectDirectory.Get();
        sqlite3_reset(statement);
        BindText(statement, 1, directory);
        int code = sqlite3_step(statement);
        value.assign(code == SQLITE_ROW ? ColumnBytes(statement, 0) : std::string_view());
        if (code == SQLITE_ROW) code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // Puts `value` in the directory's row; an empty one drops the row.
    int WriteDirectory(std::string_view directory, std::string_view value) {
        sqlite3_stmt* statement = value.empty() ? deleteDirectory.Get() : replaceDirectory.Get();
        sqlite3_reset(statement);
        BindText(statement, 1, directory);
        if (!value.empty()) BindText(statement, 2, value);
        const int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // A batch's rows of one directory, rows of one path merged in the order
    // they were read, merged into what the table holds for the directory.
    int WriteRowsOf(const DirectoryRows& directory) {
        written.clear();
        written.reserve(directory.Count * 128);
        for (std::size_t r = 0; r < directory.Count;) {
            const PendingRow& row = *directory.Rows[r++];
            if (row.Directory() != directory.Directory) {
                strays.push_back(&row);
                continue;
            }
            if (r == directory.Count || directory.Rows[r]->Path() != row.Path()) {
                written.append(row.Named());
                continue;
            }
            // Rows of one path: merged in the order the file was read.
            std::optional<HashEntry> file = row.File();
            for (; r < directory.Count && directory.Rows[r]->Path() == row.Path(); ++r) {
                const std::optional<HashEntry> next = directory.Rows[r]->File();
                if (file && next) file = MergedEntry(*file, *next);
            }
            if (file) AppendNamedEntry(written, row.Name(), *file);
        }
        if (written.empty()) return SQLITE_OK;
        sqlite3_stmt* statement = mergeDirectory.Get();
        sqlite3_reset(statement);
        BindText(statement, 1, directory.Directory);
        BindText(statement, 2, written);
        const int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // One transaction; under connectionMutex.
    template <typename Rows, typename WriteOne>
    void InTransaction(const Rows& rows, WriteOne writeOne) {
        if (!writable || rows.empty()) return;
        int code = Execute("BEGIN IMMEDIATE");
        if (code == SQLITE_OK) code = Execute(TouchHeader);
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

    void Write(const PendingBatch& batch) {
        std::vector<const PendingRow*> rows;
        for (const std::vector<PendingRow>& shard : batch) {
            for (const PendingRow& row : shard) rows.push_back(&row);
        }
        Write(rows);
    }

    // The rows by directory, and the directories in the table's order, so
    // that one batch touches each page once.
    void Write(const std::vector<const PendingRow*>& rows) {
        if (rows.empty()) return;
        // Ordered by numbers first: paths share their first fifty bytes,
        // and comparing them would visit every row's path many times. Rows
        // of one path in the order the file was read.
        struct Place {
            std::uint64_t DirectoryHash;
            std::uint64_t NamePrefix;
            std::int64_t ReadAt;
            std::uint32_t Row;
            bool operator<(const Place& other) const {
                return std::tie(DirectoryHash, NamePrefix, ReadAt, Row) <
                       std::tie(other.DirectoryHash, other.NamePrefix, other.ReadAt, other.Row);
            }
        };
        std::vector<Place> places(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            places[i] = Place{rows[i]->DirectoryHash, rows[i]->NamePrefix, rows[i]->ReadAt,
                              static_cast<std::uint32_t>(i)};
        }
        std::sort(places.begin(), places.end());
        std::vector<const PendingRow*> ordered(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) ordered[i] = rows[places[i].Row];

        // A run of one hash is a directory's rows (others of the hash are
        // told apart as they are written); names of one first eight bytes
        // are put in the order of their bytes.
        const auto byPath = [](const PendingRow* left, const PendingRow* right) {
            return std::pair(left->Directory(), left->Name()) < std::pair(right->Directory(), right->Name());
        };
        std::vector<DirectoryRows> directories;
        for (std::size_t run = 0; run < ordered.size();) {
            std::size_t end = run + 1;
            while (end < ordered.size() && ordered[end]->DirectoryHash == ordered[run]->DirectoryHash) ++end;
            const auto last = ordered.begin() + static_cast<std::ptrdiff_t>(end);
            for (auto same = ordered.begin() + static_cast<std::ptrdiff_t>(run); same != last;) {
                auto next = same + 1;
                while (next != last && (*next)->NamePrefix == (*same)->NamePrefix) ++next;
                if (next - same > 1) std::stable_sort(same, next, byPath);
                same = next;
            }
            directories.push_back(DirectoryRows{ordered[run]->Directory(), &ordered[run], end - run});
            run = end;
        }
        std::sort(directories.begin(), directories.end(),
                  [](const DirectoryRows& left, const DirectoryRows& right) { return left.Directory < right.Directory; });
        std::vector<const PendingRow*> others;
        {
            const std::lock_guard lock(connectionMutex);
            strays.clear();
            InTransaction(directories, [this](const DirectoryRows& directory) { return WriteRowsOf(directory); });
            others.swap(strays);
        }
        Write(others);
    }

    // What the log holds beyond the file, folded in as far as readers
    // allow, once it is large.
    void Checkpoint() {
        const std::lock_guard lock(connectionMutex);
        if (!writable || logPages < FoldLogAfterPages) return;
        sqlite3_wal_checkpoint_v2(connection.Get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        logPages = 0;
    }

    // The same, and the log emptied when no other run is using it: a log
    // left whole is read back and folded in again by every later run, its
    // pages written and synced each time, since a new connection counts
    // none of it as folded. Another run's readers are never waited for.
    void FoldAndEmptyLog() {
        const std::lock_guard lock(connectionMutex);
        if (!writable || !logToFold) return;
        logToFold = false;
        sqlite3_busy_timeout(connection.Get(), 0);
        sqlite3_wal_checkpoint_v2(connection.Get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(connection.Get(), BusyTimeoutMilliseconds);
    }

    void FlushPending() {
        FoldAndEmptyLog();
        {
            const std::lock_guard lock(pendingMutex);
            lastWrite = std::chrono::steady_clock::now();
        }
        Write(TakePending());
    }

    // ------------------------------------------------------------ pruning

    // A directory's entries to drop, each as it was read, so that one
    // written since stays.
    struct Dropped {
        std::string Directory;
        std::vector<std::pair<std::string, std::string>> Files;  // name, entry
    };

    // Entries of files the walk did not find, unless the file is still there
    // as it was (a narrower filter, an exclude or a size limit left it out).
    // Those of one directory are looked at in the directory opened once, by
    // their names alone, and directories at once on the pool's threads: a
    // narrow search of a large tree leaves most files to look at.
    std::vector<Dropped> EntriesToDrop(WorkerPool* pool) {
        std::vector<Dropped> dropped;
        // Taken a batch at a time, so that a narrow search of a million
        // files holds a batch of them, not all.
        constexpr std::size_t FilesABatch = 65536;
        std::vector<Dropped> toCheck;
        std::vector<std::vector<platform::FileAttributes>> asRead;
        std::size_t filesToCheck = 0;
        const auto check = [&] {
            std::vector<std::vector<bool>> gone(toCheck.size());
            constexpr std::size_t DirectoriesAPart = 16;
            ForEachPartInOrder(pool, toCheck.size(), DirectoriesAPart, [&](std::size_t, std::size_t begin,
                                                                           std::size_t end) {
                std::vector<std::string_view> names;
                for (std::size_t d = begin; d < end; ++d) {
                    names.clear();
                    for (const auto& file : toCheck[d].Files) names.push_back(file.first);
                    const std::vector<std::optional<platform::FileAttributes>> now =
                        platform::AttributesOfFilesIn(toCheck[d].Directory, names);
                    gone[d].resize(names.size());
                    for (std::size_t f = 0; f < names.size(); ++f) gone[d][f] = now[f] != asRead[d][f];
                }
            });
            for (std::size_t d = 0; d < toCheck.size(); ++d) {
                Dropped* inThisDirectory = nullptr;
                for (std::size_t f = 0; f < toCheck[d].Files.size(); ++f) {
                    if (!gone[d][f]) continue;
                    if (inThisDirectory == nullptr) {
                        inThisDirectory = &dropped.emplace_back(Dropped{toCheck[d].Directory, {}});
                    }
                    inThisDirectory->Files.push_back(std::move(toCheck[d].Files[f]));
                }
            }
            toCheck.clear();
            asRead.clear();
            filesToCheck = 0;
        };
        ScopedStatement select;
        if (Prepare(SelectRange, select) != SQLITE_OK) return dropped;
        std::vector<NamedEntry> files;
        std::string key;
        for (const Root& root : roots) {
            if (IsInsideAnotherRoot(root)) continue;
            const std::string end = EndOfRange(root.Absolute);
            sqlite3_reset(select.Get());
            BindRange(select.Get(), root.Absolute, end);
            while (sqlite3_step(select.Get()) == SQLITE_ROW) {
                const std::string_view directory = ColumnBytes(select.Get(), 0);
                if (!ReadDirectoryEntries(ColumnBytes(select.Get(), 1), files)) continue;
                Dropped* inThisDirectory = nullptr;
                for (const NamedEntry& named : files) {
                    key.assign(directory);
                    key.append(named.Name);
                    const std::optional<std::size_t> index = Find(HashOfKey(key));
                    if (!index || seen[*index].load(std::memory_order_relaxed)) continue;
                    const std::optional<HashEntry> file = EntryOfBytes(named.Entry.data(), named.Entry.size());
                    const std::optional<HashEntry> loaded = FileOf(entries[*index]);
                    if (!file || !loaded || file->ReadAtNanoseconds != loaded->ReadAtNanoseconds) continue;  // written since
                    if (inThisDirectory == nullptr) {
                        inThisDirectory = &toCheck.emplace_back(Dropped{std::string(directory), {}});
                        asRead.emplace_back();
                    }
                    inThisDirectory->Files.emplace_back(std::string(named.Name), std::string(named.Entry));
                    asRead.back().push_back(file->Attributes);
                    ++filesToCheck;
                }
                if (filesToCheck >= FilesABatch) check();
            }
        }
        check();
        return dropped;
    }

    // The directory's value without the dropped entries that are still as
    // they were read.
    int DropFrom(const Dropped& directory) {
        std::string kept;
        std::vector<NamedEntry> keptFiles;
        int code = ReadDirectory(directory.Directory, kept);
        if (code != SQLITE_OK || !ReadDirectoryEntries(kept, keptFiles)) return code;
        // Both in the order of the names.
        std::string rest;
        rest.reserve(kept.size());
        std::size_t d = 0;
        for (const NamedEntry& named : keptFiles) {
            while (d < directory.Files.size() && directory.Files[d].first < named.Name) ++d;
            const bool drop = d < directory.Files.size() && directory.Files[d].first == named.Name &&
                              directory.Files[d].second == named.Entry;
            if (!drop) AppendNamedEntry(rest, named.Name, named.Entry);
        }
        return rest.size() == kept.size() ? SQLITE_OK : WriteDirectory(directory.Directory, rest);
    }

    void Prune(WorkerPool* pool) {
        const std::lock_guard lock(connectionMutex);
        if (!writable) return;
        const std::vector<Dropped> dropped = EntriesToDrop(pool);
        InTransaction(dropped, [this](const Dropped& directory) { return DropFrom(directory); });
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
        state_->entriesLoaded = 0;
        state_->seen.reset();
    }
}

std::optional<HashEntry> HashCache::Recall(std::string_view path) const {
    try {
        return Find(path);
    } catch (...) {
        return std::nullopt;
    }
}

void HashCache::Remember(std::string_view path, const HashEntry& read) {
    try {
        Keep(path, read);
    } catch (...) {
        // not kept: the next run reads the file again
    }
}

void HashCache::Found(std::string_view path) {
    const State& state = *state_;
    if (state.entriesLoaded == 0) return;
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

void HashCache::SearchCompleted(WorkerPool* pool) {
    try {
        DropWhatTheWalkDidNotFind(pool);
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
    state.FindStartDevices();
    std::unique_lock lock(state.connectionMutex);
    if (!state.writable) return;
    const int code = state.Load();
    if (code == SQLITE_OK) {
        state.logToFold = true;
        return;
    }
    state.entries.clear();
    state.loadedBytes.clear();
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

std::optional<HashEntry> HashCache::Find(std::string_view path) const {
    const State& state = *state_;
    if (state.entriesLoaded == 0) return std::nullopt;  // a first run: no path is worth its hash
    const std::optional<std::uint64_t> hash = state.KeyHashOf(path);
    if (!hash) return std::nullopt;
    const std::optional<std::size_t> index = state.Find(*hash);
    if (!index) return std::nullopt;
    std::optional<HashEntry> file = state.FileOf(state.entries[*index]);
    if (file && !state.IsTrustedDevice(file->Attributes.Identity.Device, path)) return std::nullopt;
    return file;
}

void HashCache::Keep(std::string_view path, const HashEntry& read) {
    State& state = *state_;
    std::optional<std::string> key = state.KeyOf(path);
    if (!key || key->size() - (key->rfind('/') + 1) > LongestName) return;
    if (!state.IsTrustedDevice(read.Attributes.Identity.Device, path)) return;
    state.Hand(PendingRow(*std::move(key), read));
    const std::size_t waiting = state.pendingRows.fetch_add(1, std::memory_order_relaxed) + 1;
    if (state.writerRunning.load(std::memory_order_relaxed)) {
        if (waiting == RowsForABatch) {
            // Under the writer's lock, so that the writer cannot miss it
            // between looking at the count and waiting.
            { const std::lock_guard lock(state.pendingMutex); }
            state.pendingChanged.notify_one();
        }
        return;
    }
    {
        const std::lock_guard lock(state.pendingMutex);
        const auto now = std::chrono::steady_clock::now();
        if (waiting < RowsForABatch && now - state.lastWrite < BatchInterval) return;
        state.lastWrite = now;
    }
    state.Write(state.TakePending());
    state.Checkpoint();
}

void HashCache::KeepWriting() {
    State& state = *state_;
    try {
        state.FoldAndEmptyLog();
        std::unique_lock lock(state.pendingMutex);
        state.writerRunning = true;
        while (!state.writerStopping) {
            // What came while the last batch was written goes at once when
            // it is enough for a batch.
            state.pendingChanged.wait_until(lock, state.lastWrite + BatchInterval, [&state] {
                return state.writerStopping || state.pendingRows.load(std::memory_order_relaxed) >= RowsForABatch;
            });
            if (state.writerStopping) break;  // the rest goes below, without a checkpoint
            state.lastWrite = std::chrono::steady_clock::now();
            lock.unlock();
            const PendingBatch batch = state.TakePending();
            state.Write(batch);
            if (!batch.empty()) state.Checkpoint();
            lock.lock();
        }
        state.writerRunning = false;
        state.writerStopping = false;  // a stop asked before it began ends it at once
        lock.unlock();
        state.Write(state.TakePending());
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

void HashCache::DropWhatTheWalkDidNotFind(WorkerPool* pool) {
    State& state = *state_;
    state.FlushPending();
    for (std::size_t slot = 0; slot < state.entries.size(); ++slot) {
        if (state.entries[slot].At != LoadedEntry::None && !state.seen[slot].load(std::memory_order_relaxed)) {
            state.Prune(pool);
            return;
        }
    }
}

void HashCache::Flush() { state_->FlushPending(); }

std::vector<Notice> HashCache::TakeNotices() {
    const std::lock_guard lock(state_->noticesMutex);
    return std::exchange(state_->notices, {});
}

std::size_t HashCache::EntriesLoaded() const { return state_->entriesLoaded; }

// ---------------------------------------------------------------- opening

bool IsAvailable() { return true; }

OpenedCache OpenHashCache(const std::string& file, const std::string& home) {
    OpenedCache opened;
    const auto refuse = [&](NoticeKind kind, std::string subject, std::string detail = {}) {
        opened.Notices.push_back(Notice{kind, file, {}, std::move(detail), std::move(subject)});
        return std::move(opened);
    };
    // As sudo can leave it, HOME may be another user's home: what is made
    // there would be this user's, in the way of that user's own runs.
    if (!home.empty() && platform::BelongsToAnotherUser(home)) return refuse(NoticeKind::HomeOfAnotherUser, home);
    platform::PrivateDirectory place(DirectoryOf(file));
    switch (place.Problem()) {
        case platform::PlaceProblem::None: break;
        case platform::PlaceProblem::SymbolicLink: return refuse(NoticeKind::DirectoryIsLink, place.Where());
        case platform::PlaceProblem::NotADirectory: return refuse(NoticeKind::DirectoryNotADirectory, place.Where());
        case platform::PlaceProblem::OtherOwner: return refuse(NoticeKind::DirectoryOfOtherOwner, place.Where());
        case platform::PlaceProblem::WritableByOthers:
            return refuse(NoticeKind::DirectoryWritableByOthers, place.Where());
        case platform::PlaceProblem::InAnotherUsers: return refuse(NoticeKind::DirectoryInAnotherUsers, place.Where());
        case platform::PlaceProblem::Failed:
            return refuse(NoticeKind::CannotOpen, {}, place.Where() + ": " + place.Detail());
    }
    auto state = std::make_unique<HashCache::State>(file, std::move(place));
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

std::string DefaultCacheHome(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') return {};
    return home != nullptr ? std::string(home) : std::string();
}

}  // namespace dupfinder::cache
