// The hash cache of the command line: its parts, and what they do for the
// stages in one search.
#include "engine/cache/hash_cache.h"

#include <atomic>
#include <utility>

#include "engine/cache/batch_writer.h"
#include "engine/cache/cache_file.h"
#include "engine/cache/entry_bytes.h"
#include "engine/cache/loaded_entries.h"
#include "engine/cache/pruning.h"
#include "engine/cache/table_keys.h"
#include "engine/cache/trusted_devices.h"
#include "platform/file_system.h"
#include "platform/process_memory.h"
#include "platform/private_directory.h"

namespace dupfinder::cache {

// Ties the pieces of the cache together for one search. SearchStarting loads the entries below the
// start directories and then opens them to the walk through two flags. While the walk runs, Listed
// marks the slots of files whose entries still match; WalkEnded condenses what was loaded, and the
// stages then ask through RecallListed or Recall. New hashes go the other way, through Remember to
// the batch writer. SearchCompleted writes what waits before it drops entries of files that are
// gone. Exceptions inside these steps cost cached answers or kept hashes, not the search.
struct HashCache::State {
    // The path is copied for `file` and moved for `devices`, which works because members are built
    // in the order of their declaration: `file` comes before `devices`. Swapped, `file` would be
    // given an emptied path.
    State(std::string path, platform::PrivateDirectory place)
        : file(path, std::move(place), notices), devices(notices, std::move(path)), writer(file) {}

    // First, since `file` and `devices` are handed it while they are built. `writer` stands last
    // for the same reason: it is built on `file`, and is destroyed before it.
    NoticeList notices;
    CacheFile file;
    TrustedDevices devices;
    TableKeys keys;
    LoadedEntries loaded;
    BatchWriter writer;
    // True until a load has shown that there is nothing to answer, so that a walk running beside
    // the load keeps its attributes for a later comparison.
    std::atomic<bool> mayAnswer{true};
    // Set once the loaded entries stay as they are, which the walk then reads.
    std::atomic<bool> checksListings{false};
};

HashCache::HashCache(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A destructor that lets an exception out ends the process, hence the catch around the last write.
HashCache::~HashCache() {
    try {
        Flush();
    } catch (...) {
        // what was pending is lost; the file stays consistent
    }
}

std::vector<std::string> HashCache::OwnFiles() const {
    const std::string& file = state_->file.Path();
    return {file, file + "-wal", file + "-shm"};
}

// A cache that cannot get memory is only slower: what throws is dropped,
// never passed to the stages.
void HashCache::SearchStarting(const std::vector<std::string>& startDirectories) {
    try {
        StartSearch(startDirectories);
    } catch (...) {
        // A load broken off halfway may leave entries without an index. Emptied, the count is 0
        // and both flags below turn false.
        state_->loaded.Clear();
    }
    const bool some = state_->loaded.Count() > 0;
    state_->mayAnswer.store(some, std::memory_order_relaxed);
    // The release pairs with the acquire in ChecksListings: a walking thread that reads true also
    // sees the finished index. It must come after the last change to the loaded entries.
    state_->checksListings.store(some, std::memory_order_release);
}

bool HashCache::MayAnswer() const { return state_->mayAnswer.load(std::memory_order_relaxed); }

bool HashCache::ChecksListings() const { return state_->checksListings.load(std::memory_order_acquire); }

void HashCache::Listed(std::string_view path, const platform::FileAttributes& listed) {
    const State& state = *state_;
    if (!ChecksListings()) return;
    try {
        const std::optional<std::uint64_t> hash = state.keys.KeyHashOf(path);
        if (!hash) return;
        const std::optional<std::size_t> slot = state.loaded.Find(*hash);
        if (!slot) return;
        // Marked before the comparison: a file that has changed is still there, and its entry must
        // not count as one of a file that is gone.
        state.loaded.MarkFound(*slot);
        const std::optional<HashEntry> entry = state.loaded.EntryAt(*slot);
        if (entry && IsTrusted(*entry, listed) && state.devices.IsTrusted(listed.Identity.Device, path)) {
            state.loaded.MarkTrustedAsListed(*slot);
        }
    } catch (...) {
        // not checked: the file is read
    }
}

void HashCache::WalkEnded() {
    if (!ChecksListings()) return;  // still loading, or none: the walk kept the attributes
    try {
        // Entries marked trusted shrink to their size and hashes: one with a CRC-32 and a first
        // block goes from 1+48+4+16 = 69 bytes to 1+8+4+16 = 29. The blocks are replaced and the
        // slots rewritten without a lock, so no other thread may be looking anything up.
        state_->loaded.KeepWhatTheStagesUse();
        // The whole entries' blocks were the loading thread's.
        platform::ReturnFreedMemory();
    } catch (...) {
        // The blocks may be half moved by now, with slots that point into freed ones, so nothing
        // of them may be used again.
        state_->loaded.Clear();
        state_->checksListings.store(false, std::memory_order_relaxed);
    }
}

std::optional<HashEntry> HashCache::RecallListed(std::string_view path) const {
    const State& state = *state_;
    if (!ChecksListings()) return std::nullopt;
    try {
        const std::optional<std::uint64_t> hash = state.keys.KeyHashOf(path);
        if (!hash) return std::nullopt;
        const std::optional<std::size_t> slot = state.loaded.Find(*hash);
        // The mark set by Listed stands in for a comparison of attributes, which is not made again
        // here: a condensed entry no longer has them.
        if (!slot || !state.loaded.WasTrustedAsListed(*slot)) return std::nullopt;
        return state.loaded.EntryAt(*slot);
    } catch (...) {
        return std::nullopt;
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
    if (state.loaded.Count() == 0) return;
    try {
        const std::optional<std::uint64_t> hash = state.keys.KeyHashOf(path);
        if (!hash) return;
        if (const std::optional<std::size_t> slot = state.loaded.Find(*hash)) state.loaded.MarkFound(*slot);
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

// The roots come first, as both the device check and the load work from them. The lock is held
// until the return, over the load and what follows it. When the load fails it has already cleared
// its entries, so the search goes on with none.
void HashCache::StartSearch(const std::vector<std::string>& startDirectories) {
    State& state = *state_;
    state.keys.Start(startDirectories);
    state.devices.FindStartDevices(state.keys.Roots());
    const auto lock = state.file.Lock();
    if (!state.file.Writable()) return;
    const int code = state.loaded.Load(state.file, state.keys);
    if (code == SQLITE_OK) {
        state.file.LogToFoldOnce();
        return;
    }
    state.file.GiveUpAfterReadFailed(code);
}

std::optional<HashEntry> HashCache::Find(std::string_view path) const {
    const State& state = *state_;
    if (state.loaded.Count() == 0) return std::nullopt;  // a first run: no path is worth its hash
    const std::optional<std::uint64_t> hash = state.keys.KeyHashOf(path);
    if (!hash) return std::nullopt;
    const std::optional<std::size_t> slot = state.loaded.Find(*hash);
    if (!slot) return std::nullopt;
    std::optional<HashEntry> entry = state.loaded.EntryAt(*slot);
    // The path comes without its present attributes, so the device recorded in the entry is the
    // one checked. Whether the file has changed since is left to TrustedEntry.
    if (entry && !state.devices.IsTrusted(entry->Attributes.Identity.Device, path)) return std::nullopt;
    return entry;
}

void HashCache::Keep(std::string_view path, const HashEntry& read) {
    State& state = *state_;
    std::optional<std::string> key = state.keys.KeyOf(path);
    // The name is what follows the last slash: "/a/b.txt" has 8 bytes and its last slash at 2, so
    // 8 - 3 = 5. Without a slash, npos + 1 wraps to 0 and the whole key counts. A longer name
    // would not fit the two-byte length in a directory's value.
    if (!key || key->size() - (key->rfind('/') + 1) > LongestName) return;
    if (!state.devices.IsTrusted(read.Attributes.Identity.Device, path)) return;
    state.writer.Hand(PendingEntry(*std::move(key), read));
}

void HashCache::KeepWriting() { state_->writer.KeepWriting(); }

void HashCache::StopWriting() { state_->writer.Stop(); }

void HashCache::DropWhatTheWalkDidNotFind(WorkerPool* pool) {
    State& state = *state_;
    // What this run still has waiting is written first, so that the drop works on a file that
    // holds it. If the write throws, nothing is dropped.
    state.writer.Flush();
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    cache::DropWhatTheWalkDidNotFind(state.file, state.keys, state.loaded, pool);
}

void HashCache::Flush() { state_->writer.Flush(); }

std::vector<Notice> HashCache::TakeNotices() { return state_->notices.Take(); }

std::size_t HashCache::EntriesLoaded() const { return state_->loaded.Count(); }

// ---------------------------------------------------------------- opening

OpenedCache OpenHashCache(const std::string& file, const std::string& home) {
    OpenedCache opened;
    // Gives back the result with one notice and no Cache, which tells the caller to run without
    // one. The explicit move is needed because `opened` is captured by reference, not a local of
    // the lambda.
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
    const bool connected = state->file.ConnectOrRebuild();
    // Taken before `state` is given away or, after a failed connection, destroyed along with its
    // notices. A connection that succeeded may have left some too, such as a damaged file set
    // aside.
    std::vector<Notice> notices = state->notices.Take();
    opened.Notices.insert(opened.Notices.end(), notices.begin(), notices.end());
    if (connected) opened.Cache = std::make_unique<HashCache>(std::move(state));
    return opened;
}

std::string DefaultCacheFile(const char* xdgCacheHome, const char* home) {
    constexpr std::string_view Below = "dupfind/hashes.sqlite";
    // "/x" gives "/x/dupfind/hashes.sqlite"; an empty or relative value falls through to HOME.
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') return std::string(xdgCacheHome) + "/" + std::string(Below);
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/" + std::string(Below);
    return {};
}

// Its first test must stay the same as DefaultCacheFile's. The result goes to OpenHashCache as
// `home`, where an empty one skips the check of who owns it.
std::string DefaultCacheHome(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') return {};
    return home != nullptr ? std::string(home) : std::string();
}

}  // namespace dupfinder::cache
