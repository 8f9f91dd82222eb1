#include "engine/cache/cache_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "engine/cache/entry_bytes.h"
#include "platform/process_memory.h"

namespace dupfinder::cache {

namespace {

constexpr char Table[] = "directory_hashes";

// One row a directory: its absolute path, ending in '/', and the entries of
// the files in it (entry_bytes.h).
constexpr char CreateTable[] =
    "CREATE TABLE IF NOT EXISTS directory_hashes(directory BLOB PRIMARY KEY NOT NULL, entries BLOB NOT NULL) "
    "WITHOUT ROWID";

constexpr char PageSize[] = "PRAGMA page_size = 32768";

constexpr char SelectDirectory[] = "SELECT entries FROM directory_hashes WHERE directory = ?1";
// A run's batches are appended to a second table, in the order they are
// written: each batch writes a few pages at the end rather than the rows
// of its directories all over the table (the files a search reads come in
// no order of their paths, so every batch rewrote most of the table). A
// later run folds them into the directories' rows in one pass, in the
// table's order. Files made before it was there gain it.
constexpr char CreatePendingTable[] =
    "CREATE TABLE IF NOT EXISTS pending_hashes(directory BLOB NOT NULL, entries BLOB NOT NULL)";
constexpr char AppendToPending[] = "INSERT INTO pending_hashes VALUES(?1, ?2)";
constexpr char LastPending[] = "SELECT max(rowid) FROM pending_hashes";
constexpr char SelectPendingUpTo[] =
    "SELECT directory, entries FROM pending_hashes WHERE rowid <= ?1 ORDER BY directory, rowid";
constexpr char DeletePendingUpTo[] = "DELETE FROM pending_hashes WHERE rowid <= ?1";
constexpr char ReplaceDirectory[] = "INSERT OR REPLACE INTO directory_hashes VALUES(?1, ?2)";
constexpr char DeleteDirectory[] = "DELETE FROM directory_hashes WHERE directory = ?1";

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

// The log is folded into the file while a run writes only once it holds
// this many pages (a gibibyte of 32 KiB pages): every fold writes and
// syncs the file while the writer waits, and the next run folds in
// whatever is left while it walks.
constexpr int FoldLogAfterPages = 32768;

int CountLogPages(void* pages, sqlite3*, const char*, int count) {
    *static_cast<int*>(pages) = count;
    return SQLITE_OK;
}

}  // namespace

void NoticeList::Tell(NoticeKind kind, std::string file, std::string detail, std::string aside, std::string subject) {
    const std::lock_guard lock(mutex_);
    notices_.push_back(Notice{kind, std::move(file), std::move(aside), std::move(detail), std::move(subject)});
}

std::vector<Notice> NoticeList::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
}

std::string DirectoryOf(const std::string& file) {
    const std::size_t separator = file.rfind('/');
    if (separator == std::string::npos) return ".";
    return separator == 0 ? "/" : file.substr(0, separator);
}

std::string EndOfRange(std::string prefix) {
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

bool IsDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void BindBytes(sqlite3_stmt* statement, int place, std::string_view bytes) {
    sqlite3_bind_blob(statement, place, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::string_view ColumnBytes(sqlite3_stmt* row, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
    return bytes == nullptr ? std::string_view()
                            : std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
}

CacheFile::CacheFile(std::string file, platform::PrivateDirectory directory, NoticeList& notices)
    : path_(std::move(file)), name_(path_.substr(path_.rfind('/') + 1)), place_(std::move(directory)),
      notices_(notices) {}

void CacheFile::Tell(NoticeKind kind, std::string detail, std::string aside) {
    notices_.Tell(kind, path_, std::move(detail), std::move(aside));
}

// The file, its log and its index: each the user's and writable by the
// user alone, or missing (the file made then, as another run may make it
// at the same moment). False, told, when one is not.
bool CacheFile::FilesAreOwn() {
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
        const std::string file = name_ + std::string(suffix);
        platform::OwnFileState state = place_.StateOf(file);
        if (state == platform::OwnFileState::Missing && suffix.empty() && !place_.CreateFile(file)) {
            state = place_.StateOf(file);
            if (state == platform::OwnFileState::Missing) {
                Tell(NoticeKind::CannotOpen, "it could not be made");
                return false;
            }
        }
        const std::string shown = path_ + std::string(suffix);
        switch (state) {
            case platform::OwnFileState::Missing:
            case platform::OwnFileState::Own: continue;
            case platform::OwnFileState::SymbolicLink: notices_.Tell(NoticeKind::SymbolicLink, shown); break;
            case platform::OwnFileState::OtherOwner: notices_.Tell(NoticeKind::OtherOwner, shown); break;
            case platform::OwnFileState::WritableByOthers: notices_.Tell(NoticeKind::WritableByOthers, shown); break;
            case platform::OwnFileState::NotAFile: notices_.Tell(NoticeKind::NotAFile, shown); break;
            case platform::OwnFileState::Failed:
                notices_.Tell(NoticeKind::CannotOpen, shown, std::strerror(errno));
                break;
        }
        return false;
    }
    return true;
}

std::string CacheFile::Message() const {
    return connection_.IsValid() ? sqlite3_errmsg(connection_.Get()) : std::string();
}

int CacheFile::Execute(const char* sql) { return sqlite3_exec(connection_.Get(), sql, nullptr, nullptr, nullptr); }

int CacheFile::Prepare(const std::string& sql, ScopedStatement& statement) {
    sqlite3_stmt* made = nullptr;
    const int code =
        sqlite3_prepare_v2(connection_.Get(), sql.c_str(), static_cast<int>(sql.size()) + 1, &made, nullptr);
    statement.Reset(made);
    return code;
}

// The one integer a statement gives; `code` tells how it went.
std::int64_t CacheFile::SingleInteger(const char* sql, int& code) {
    ScopedStatement statement;
    code = Prepare(sql, statement);
    if (code != SQLITE_OK) return 0;
    code = sqlite3_step(statement.Get());
    if (code != SQLITE_ROW) return 0;
    code = SQLITE_OK;
    return sqlite3_column_int64(statement.Get(), 0);
}

// The switch to WAL needs the file to itself, which SQLite does not wait
// for: another run making the file at the same moment holds it for as long
// as that takes, so the switch is tried again meanwhile.
int CacheFile::UseWriteAheadLog() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMilliseconds);
    for (;;) {
        const int code = Execute("PRAGMA journal_mode=WAL");
        if ((code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The number the file names itself by, in its header as the file itself
// holds it (not as its log may have it): 0 when it has none.
std::uint32_t CacheFile::ApplicationIdInFile() const {
    constexpr std::string_view Magic{"SQLite format 3\0", 16};
    constexpr std::size_t ApplicationIdAt = 68;
    const std::string header = place_.FirstBytes(name_, 100);
    if (header.size() < 100 || !header.starts_with(Magic)) return 0;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < 4; ++i) id = id << 8 | static_cast<unsigned char>(header[ApplicationIdAt + i]);
    return id;
}

CacheFile::Connection CacheFile::Connect(int& code) {
    Disconnect();
    code = SQLITE_OK;
    if (!FilesAreOwn()) return Connection::Refused;
    identity_ = place_.IdentityOf(name_);
    logIdentity_ = place_.IdentityOf(name_ + "-wal");
    const std::uint32_t ownId = ApplicationIdInFile();
    sqlite3* opened = nullptr;
    code = sqlite3_open_v2(path_.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    connection_.Reset(opened);
    if (code != SQLITE_OK) return Connection::Failed;
    sqlite3_busy_timeout(connection_.Get(), BusyTimeoutMilliseconds);
    // The log is folded into the file by the writer between batches
    // (Checkpoint), never by the close, which the user would wait for
    // (its fsyncs cost more than the last batch), nor by a close before
    // the log is known to be the file's.
    code = sqlite3_db_config(connection_.Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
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
    if (!place_.StillThere()) {
        Tell(NoticeKind::CannotOpen, "its directory was replaced while it was opened");
        return Connection::Refused;
    }
    if (ownId != 0 && static_cast<std::uint32_t>(seenId) != ownId) return Connection::Unpaired;
    // Pages larger than the default: a fold rewrites the rows of the
    // directories, and on larger pages they take fewer pages and spill onto
    // no others. Pages a fold frees can be given back (FoldPendingOnce).
    // Both take effect in a new file only.
    code = Execute(PageSize);
    if (code == SQLITE_OK) code = Execute("PRAGMA auto_vacuum = INCREMENTAL");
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
    // 2 MiB of pages: the load and the fold read every page once, in the
    // table's order, and a batch writes a few new ones, so a larger cache
    // only holds the loaded table a second time (64 MiB cost a million
    // files 35 to 70 MB, 8 MiB the rest of what the cache cost a search).
    if (code == SQLITE_OK) code = Execute("PRAGMA cache_size=-2048");
    // Nor by the last batch (above).
    if (code == SQLITE_OK) code = Execute("PRAGMA wal_autocheckpoint=0");
    sqlite3_wal_hook(connection_.Get(), CountLogPages, &logPages_);
    if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
    const std::int64_t pendingTables = SingleInteger(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'pending_hashes'", code);
    if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::Failed;
    if (pendingTables == 0) {
        code = Execute("BEGIN IMMEDIATE");
        if (code == SQLITE_OK) code = Execute(CreatePendingTable);
        if (code == SQLITE_OK) code = Execute("COMMIT");
        if (code != SQLITE_OK) {
            Execute("ROLLBACK");
            return IsDamage(code) ? Connection::Damaged : Connection::Failed;
        }
    }
    for (const auto& [sql, statement] : {std::pair{SelectDirectory, &selectDirectory_},
                                         std::pair{AppendToPending, &appendPending_},
                                         std::pair{ReplaceDirectory, &replaceDirectory_},
                                         std::pair{DeleteDirectory, &deleteDirectory_}}) {
        code = Prepare(sql, *statement);
        if (code != SQLITE_OK) return IsDamage(code) ? Connection::Damaged : Connection::OtherVersion;
    }
    writable_ = true;
    return Connection::Ready;
}

void CacheFile::Disconnect() {
    selectDirectory_.Close();
    appendPending_.Close();
    replaceDirectory_.Close();
    deleteDirectory_.Close();
    connection_.Close();
    writable_ = false;
}

// Renames the file (and its write-ahead log) aside and makes a new one.
// Only the file that was opened is moved: another run may have put a
// new one in its place meanwhile.
bool CacheFile::SetAside(std::string_view suffix, std::string& aside) {
    Disconnect();
    aside = path_ + std::string(suffix);
    const std::string asideName = name_ + std::string(suffix);
    if (identity_ && place_.IdentityOf(name_) == identity_) {
        if (!place_.Rename(name_, asideName)) return false;
        place_.Rename(name_ + "-wal", asideName + "-wal");
        place_.Remove(name_ + "-shm");
    }
    return place_.CreateFile(name_) || place_.StateOf(name_) == platform::OwnFileState::Own;
}

// Renames the write-ahead log aside, the one that was found beside the
// file, and removes the index made from it; the file is kept.
bool CacheFile::SetLogAside(std::string& aside) {
    Disconnect();
    const std::string log = name_ + "-wal";
    aside = path_ + "-wal" + std::string(UnpairedLogSuffix);
    if (logIdentity_ && place_.IdentityOf(log) == logIdentity_) {
        if (!place_.Rename(log, log + std::string(UnpairedLogSuffix))) return false;
        place_.Remove(name_ + "-shm");
    }
    return true;
}

// Connects, setting a file that cannot be used aside once.
bool CacheFile::ConnectOrRebuild() {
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
bool CacheFile::Rebuild(bool damaged, const std::string& detail) {
    std::string aside;
    if (!SetAside(damaged ? DamagedSuffix : OtherVersionSuffix, aside)) {
        Tell(NoticeKind::CannotOpen, "it could not be renamed to " + aside);
        return false;
    }
    Tell(damaged ? NoticeKind::SetAsideDamaged : NoticeKind::SetAsideOtherVersion, detail, aside);
    return true;
}

// What the log holds beyond the file, folded in as far as readers
// allow, once it is large.
void CacheFile::Checkpoint() {
    const std::lock_guard lock(mutex_);
    if (!writable_ || logPages_ < FoldLogAfterPages) return;
    sqlite3_wal_checkpoint_v2(connection_.Get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    logPages_ = 0;
}

// The same, and the log emptied when no other run is using it: a log
// left whole is read back and folded in again by every later run, its
// pages written and synced each time, since a new connection counts
// none of it as folded. Another run's readers are never waited for.
void CacheFile::FoldAndEmptyLog() {
    const std::lock_guard lock(mutex_);
    if (!writable_ || !logToFold_) return;
    logToFold_ = false;
    sqlite3_busy_timeout(connection_.Get(), 0);
    sqlite3_wal_checkpoint_v2(connection_.Get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(connection_.Get(), BusyTimeoutMilliseconds);
}

// The value the table holds for a directory now, if any, in `value`.
int CacheFile::ReadDirectory(std::string_view directory, std::string& value) {
    sqlite3_stmt* statement = selectDirectory_.Get();
    sqlite3_reset(statement);
    BindBytes(statement, 1, directory);
    int code = sqlite3_step(statement);
    value.assign(code == SQLITE_ROW ? ColumnBytes(statement, 0) : std::string_view());
    if (code == SQLITE_ROW) code = sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

// Puts `value` in the directory's row; an empty one drops the row.
int CacheFile::WriteDirectory(std::string_view directory, std::string_view value) {
    sqlite3_stmt* statement = value.empty() ? deleteDirectory_.Get() : replaceDirectory_.Get();
    sqlite3_reset(statement);
    BindBytes(statement, 1, directory);
    if (!value.empty()) BindBytes(statement, 2, value);
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int CacheFile::AppendPending(std::string_view directory, std::string_view value) {
    sqlite3_stmt* statement = appendPending_.Get();
    sqlite3_reset(statement);
    BindBytes(statement, 1, directory);
    BindBytes(statement, 2, value);
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

void CacheFile::FoldPendingOnce() {
    const std::lock_guard lock(mutex_);
    if (!writable_ || !pendingToFold_) return;
    pendingToFold_ = false;
    // Nothing is written when nothing waits.
    int code = SQLITE_OK;
    if (SingleInteger(LastPending, code) <= 0 || code != SQLITE_OK) return;
    code = Begin();
    const std::int64_t last = code == SQLITE_OK ? SingleInteger(LastPending, code) : 0;
    if (code == SQLITE_OK && last > 0) code = FoldPendingUpTo(last);
    Finish(code);
    // The batches' pages, free once folded, are given back when they are
    // a large part of the file (a first run's): the file stays about the
    // size of its rows. Later batches fill the free pages of a file made
    // before it could give them back.
    if (!writable_ || code != SQLITE_OK) return;
    const std::int64_t free = SingleInteger("PRAGMA freelist_count", code);
    const std::int64_t pages = code == SQLITE_OK ? SingleInteger("PRAGMA page_count", code) : 0;
    if (code == SQLITE_OK && free > pages / 4) Execute("PRAGMA incremental_vacuum");
    // What the fold's sorting and values took stays with this thread's
    // arena unless it is given back.
    platform::ReturnFreedMemory();
}

// What the batches up to `last` hold, folded into the directories' rows,
// each row read and written once; then those batches are gone.
int CacheFile::FoldPendingUpTo(std::int64_t last) {
    ScopedStatement select;
    int code = Prepare(SelectPendingUpTo, select);
    if (code != SQLITE_OK) return code;
    sqlite3_bind_int64(select.Get(), 1, last);
    std::string directory;
    std::string value;
    bool any = false;
    while ((code = sqlite3_step(select.Get())) == SQLITE_ROW) {
        const std::string_view rowDirectory = ColumnBytes(select.Get(), 0);
        if (!any || rowDirectory != directory) {
            if (any && (code = WriteDirectory(directory, value)) != SQLITE_OK) return code;
            directory.assign(rowDirectory);
            if ((code = ReadDirectory(directory, value)) != SQLITE_OK) return code;
            any = true;
        }
        value = value.empty() ? std::string(ColumnBytes(select.Get(), 1))
                              : FoldedDirectory(value, ColumnBytes(select.Get(), 1));
    }
    if (code != SQLITE_DONE) return code;
    if (any && (code = WriteDirectory(directory, value)) != SQLITE_OK) return code;
    ScopedStatement remove;
    code = Prepare(DeletePendingUpTo, remove);
    if (code != SQLITE_OK) return code;
    sqlite3_bind_int64(remove.Get(), 1, last);
    code = sqlite3_step(remove.Get());
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int CacheFile::Begin() {
    const int code = Execute("BEGIN IMMEDIATE");
    return code == SQLITE_OK ? Execute(TouchHeader) : code;
}

void CacheFile::Finish(int code) {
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
    writable_ = false;
    if (!writesFailedTold_) {
        writesFailedTold_ = true;
        Tell(NoticeKind::WritesFailed, detail);
    }
}

void CacheFile::GiveUpAfterReadFailed(int code) {
    const std::string detail = Message();
    if (IsDamage(code)) {
        if (Rebuild(true, detail)) {
            int reconnected = SQLITE_OK;
            if (Connect(reconnected) == Connection::Ready) return;
            Tell(NoticeKind::CannotOpen, Message());
        }
        Disconnect();
        return;
    }
    Disconnect();
    Tell(NoticeKind::CannotOpen, detail);
}

}  // namespace dupfinder::cache
