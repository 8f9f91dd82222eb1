// The hash cache's SQLite file and its rules: where it may be (the user's
// own files alone), how it is opened, its layout, what is done with a file
// that cannot be used, and the transactions that write it. One table of a
// row a directory, keyed by its absolute path, holding the entries of its
// files (entry_bytes.h), and one of the batches runs appended since, a
// value a directory each, until one folds them in; in WAL mode so that runs
// read while another writes, written a batch per transaction so that a
// killed run loses at most its last batch and leaves the file consistent.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/hash_cache.h"
#include "engine/cache/sqlite_owners.h"
#include "platform/file_system.h"
#include "platform/private_directory.h"

namespace dupfinder::cache {

// What went wrong, kept for the front end in order; told from any thread.
class NoticeList {
public:
    void Tell(NoticeKind kind, std::string file, std::string detail = {}, std::string aside = {},
              std::string subject = {});
    std::vector<Notice> Take();

private:
    std::mutex mutex_;
    std::vector<Notice> notices_;
};

// Everything up to the last '/'; "." for a bare name.
std::string DirectoryOf(const std::string& file);

// The smallest text above every path that starts with `prefix` (which ends
// in '/', so its last byte can be raised).
std::string EndOfRange(std::string prefix);

bool IsDamage(int code);

void BindBytes(sqlite3_stmt* statement, int place, std::string_view bytes);
std::string_view ColumnBytes(sqlite3_stmt* row, int column);

// The rows of the directories in [start, end), in the table's order.
inline constexpr char SelectRange[] =
    "SELECT directory, entries FROM directory_hashes WHERE directory >= ?1 AND directory < ?2";
// The batches appended for them and not yet folded in, in the order written.
inline constexpr char SelectPendingRange[] =
    "SELECT directory, entries FROM pending_hashes WHERE directory >= ?1 AND directory < ?2 ORDER BY rowid";

class CacheFile {
public:
    CacheFile(std::string file, platform::PrivateDirectory directory, NoticeList& notices);

    const std::string& Path() const { return path_; }

    // Connects, setting a file that cannot be used aside once; false, told,
    // when the run goes without the file.
    bool ConnectOrRebuild();
    // After a read of the table failed with `code`: a damaged
    // file is set aside and a new one connected, anything else ends the
    // connection; told either way.
    void GiveUpAfterReadFailed(int code);

    // Everything below is under Lock(), but for the log, which locks itself.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    bool Writable() const { return writable_; }
    std::string Message() const;
    int Prepare(const std::string& sql, ScopedStatement& statement);

    // The value the table holds for a directory now, if any, in `value`.
    int ReadDirectory(std::string_view directory, std::string& value);
    // Puts `value` in the directory's row; an empty one drops the row.
    int WriteDirectory(std::string_view directory, std::string_view value);
    // Appends a batch's `value` of a directory to the batches waiting to
    // be folded into the directories' rows.
    int AppendPending(std::string_view directory, std::string_view value);

    // One transaction of writeOne for each of `items`; a failure is told
    // once, and a damaged file set aside (what was found so far is lost).
    template <typename Items, typename WriteOne>
    void InTransaction(const Items& items, WriteOne writeOne) {
        if (!writable_ || items.empty()) return;
        int code = Begin();
        for (auto item = items.begin(); code == SQLITE_OK && item != items.end(); ++item) code = writeOne(*item);
        Finish(code);
    }

    // What the log holds beyond the file, folded in as far as readers
    // allow, once it is large.
    void Checkpoint();
    // Earlier runs' last batches, left in the log, wait to be folded in
    // before this run writes (or by its last flush): the search does not
    // wait for it.
    void LogToFoldOnce() { logToFold_ = true; }
    // The same, and the log emptied when no other run is using it.
    void FoldAndEmptyLog();
    // The batches earlier runs (and this one, so far) appended, folded into
    // the directories' rows once a run, in a transaction of its own.
    void FoldPendingOnce();

private:
    // Refused: a file that is not the user's alone, told; Unpaired: the
    // write-ahead log beside the file was written on another database.
    enum class Connection { Ready, Damaged, OtherVersion, Failed, Refused, Unpaired };

    void Tell(NoticeKind kind, std::string detail = {}, std::string aside = {});
    bool FilesAreOwn();
    int Execute(const char* sql);
    std::int64_t SingleInteger(const char* sql, int& code);
    int UseWriteAheadLog();
    std::uint32_t ApplicationIdInFile() const;
    Connection Connect(int& code);
    void Disconnect();
    bool SetAside(std::string_view suffix, std::string& aside);
    bool SetLogAside(std::string& aside);
    bool Rebuild(bool damaged, const std::string& detail);
    int Begin();
    int FoldPendingUpTo(std::int64_t last);
    void Finish(int code);

    const std::string path_;
    const std::string name_;  // in `place_`
    // The directory, held open: what the cache does to its files it does
    // relative to it; SQLite is given the path, which is checked to lead
    // to it once the files are open.
    const platform::PrivateDirectory place_;
    NoticeList& notices_;
    std::optional<platform::FileIdentity> identity_;     // of the file that was opened
    std::optional<platform::FileIdentity> logIdentity_;  // of its write-ahead log then, if any

    std::mutex mutex_;
    ScopedConnection connection_;
    ScopedStatement selectDirectory_;
    ScopedStatement appendPending_;
    ScopedStatement replaceDirectory_;
    ScopedStatement deleteDirectory_;
    bool writable_ = false;
    bool writesFailedTold_ = false;
    // How many pages the write-ahead log holds, as its hook last said.
    int logPages_ = 0;
    bool logToFold_ = false;
    bool pendingToFold_ = true;
};

}  // namespace dupfinder::cache
