// The builds without a hash cache (the Windows builds): every search reads
// every candidate.
#include "engine/cache/hash_cache.h"

namespace dupfinder::cache {

// Empty, but it has to be a complete type before the destructor below, where the unique_ptr
// deletes its State.
struct HashCache::State {};

HashCache::HashCache(std::unique_ptr<State> state) : state_(std::move(state)) {}
HashCache::~HashCache() = default;
std::vector<std::string> HashCache::OwnFiles() const { return {}; }
void HashCache::SearchStarting(const std::vector<std::string>&) {}
bool HashCache::MayAnswer() const { return false; }
// With false here, CheckWhatTheWalkKept passes over its loop of Listed calls and goes straight to
// WalkEnded.
bool HashCache::ChecksListings() const { return false; }
void HashCache::Listed(std::string_view, const platform::FileAttributes&) {}
void HashCache::WalkEnded() {}
std::optional<HashEntry> HashCache::RecallListed(std::string_view) const { return std::nullopt; }
// An empty optional is a plain miss, so the caller has to get the hashes from the file itself.
std::optional<HashEntry> HashCache::Recall(std::string_view) const { return std::nullopt; }
void HashCache::Remember(std::string_view, const HashEntry&) {}
void HashCache::KeepWriting() {}
void HashCache::StopWriting() {}
void HashCache::Found(std::string_view) {}
void HashCache::SearchCompleted(WorkerPool*) {}
void HashCache::Flush() {}
std::vector<Notice> HashCache::TakeNotices() { return {}; }
std::size_t HashCache::EntriesLoaded() const { return 0; }

// Neither argument is looked at and no file is touched: the caller gets an OpenedCache with its
// default members.
OpenedCache OpenHashCache(const std::string&, const std::string&) { return {}; }
std::string DefaultCacheFile(const char*, const char*) { return {}; }
std::string DefaultCacheHome(const char*, const char*) { return {}; }

}  // namespace dupfinder::cache
