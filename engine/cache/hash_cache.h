// The hash cache of the command line: a HashMemory kept in one SQLite file
// across runs. Several runs may use one file at once; a run that is killed
// leaves it consistent. It knows nothing of what the user is told: what
// went wrong comes back as notices, which the front end words.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/hash_memory.h"

namespace dupfinder::cache {

enum class NoticeKind {
    // The cache file, its write-ahead log or its index (Path names which):
    SymbolicLink,      // a link stands where the file should be: refused, never followed
    OtherOwner,        // the file belongs to another user: refused
    WritableByOthers,  // its group or other users may write it: refused
    NotAFile,          // a directory or another kind of entry stands there: refused
    // Its directory (Subject names the directory, or the link on the way):
    DirectoryIsLink,              // a symbolic link on the way: refused, never followed
    DirectoryNotADirectory,       // something else on the way
    DirectoryOfOtherOwner,        // the directory belongs to another user
    DirectoryWritableByOthers,    // its group or other users may write it
    DirectoryInAnotherUsers,      // missing, and would be made in Subject, another user's directory
    HomeOfAnotherUser,            // the default place, below HOME (Subject), which is another user's
    CannotOpen,        // its directory or the file could not be made or opened: the run goes without
    SetAsideDamaged,   // not a database, truncated or corrupt: renamed aside, a new one made
    SetAsideOtherVersion,  // of another layout: renamed aside, a new one made
    SetAsideUnpairedLog,   // the write-ahead log beside it was another database's: renamed aside
    WritesFailed,      // this run's hashes could not all be kept (the reason in Detail)
    // A searched DIR (Subject) on a file system (Detail) whose status does
    // not show every change or whose inode numbers do not stay with their
    // files: its files were neither answered nor kept.
    UntrustedFileSystem,
};

struct Notice {
    NoticeKind Kind = NoticeKind::CannotOpen;
    std::string Path;       // the cache file (or its log or index, as the kind says)
    std::string AsidePath;  // where it was put, for the SetAside kinds
    std::string Detail;     // the system's or SQLite's words, when there are any
    std::string Subject;    // the directory the kind is about, when it is about one
};

// What the cache file's layout is, in PRAGMA user_version: 3 since a row
// holds a directory's entries, not one file's.
inline constexpr int SchemaVersion = 3;
// The names a file that cannot be used is renamed to: the path and these.
inline constexpr std::string_view DamagedSuffix = ".corrupt";
inline constexpr std::string_view OtherVersionSuffix = ".other-version";
// The name a write-ahead log of another database is renamed to: the log's
// and this.
inline constexpr std::string_view UnpairedLogSuffix = ".unpaired";
// Hashes are written a batch per transaction: once this many wait, or
// once this long has passed since the last batch while fewer came; the
// writer then takes whatever waits. A batch is appended as a value a
// directory to be folded into the directories' rows later, so that what
// waits stays small and the last one, which the search waits for, is
// written at once; larger batches repeat a directory's path in fewer
// values.
inline constexpr std::size_t RowsForABatch = 16384;
inline constexpr std::chrono::milliseconds BatchInterval{1000};
// How long a run waits for another's transaction before it gives up on writing.
inline constexpr int BusyTimeoutMilliseconds = 30000;

class HashCache final : public HashMemory {
public:
    ~HashCache() override;  // writes what is still pending
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    std::vector<std::string> OwnFiles() const override;
    void SearchStarting(const std::vector<std::string>& startDirectories) override;
    bool MayAnswer() const override;
    bool ChecksListings() const override;
    void Listed(std::string_view path, const platform::FileAttributes& listed) override;
    void WalkEnded() override;
    std::optional<HashEntry> RecallListed(std::string_view path) const override;
    std::optional<HashEntry> Recall(std::string_view path) const override;
    void Remember(std::string_view path, const HashEntry& read) override;
    void KeepWriting() override;
    void StopWriting() override;
    void Found(std::string_view path) override;
    void SearchCompleted(WorkerPool* pool) override;

    // Writes what is pending now.
    void Flush();
    // What went wrong since the last call, in order.
    std::vector<Notice> TakeNotices();
    // The entries read from the file for this search.
    std::size_t EntriesLoaded() const;

    struct State;
    explicit HashCache(std::unique_ptr<State> state);

private:
    void StartSearch(const std::vector<std::string>& startDirectories);
    std::optional<HashEntry> Find(std::string_view path) const;
    void Keep(std::string_view path, const HashEntry& read);
    void DropWhatTheWalkDidNotFind(WorkerPool* pool);

    std::unique_ptr<State> state_;
};

struct OpenedCache {
    std::unique_ptr<HashCache> Cache;  // none when the run goes without one
    std::vector<Notice> Notices;
};

// Opens the cache file, making it and its directory when missing (the
// directory with mode 0700, the file 0600). Its directory must be the
// user's and writable by the user alone, reached without a symbolic link,
// and made only inside directories of the user's own; the file, its
// write-ahead log and its index likewise. `home`, when given, is the home
// the file is below (the default place): nothing is made or used there
// when it is another user's.
OpenedCache OpenHashCache(const std::string& file, const std::string& home = {});

// Where the cache lives unless told otherwise: $XDG_CACHE_HOME/dupfind/
// hashes.sqlite, else ~/.cache/dupfind/hashes.sqlite; empty when neither is
// known. A relative XDG_CACHE_HOME is ignored, as the convention says.
std::string DefaultCacheFile(const char* xdgCacheHome, const char* home);
// The home that place is below: HOME when the place is, else empty.
std::string DefaultCacheHome(const char* xdgCacheHome, const char* home);

}  // namespace dupfinder::cache
