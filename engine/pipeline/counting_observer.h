// What a run of the engine puts in front of the front end's observer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/search.h"

namespace dupfinder {

// Passes every event on and counts the entries that were skipped.
class CountingObserver final : public SearchObserver {
public:
    explicit CountingObserver(SearchObserver& inner) : inner_(inner) {}
    void StageEntered(SearchStage stage) override { inner_.StageEntered(stage); }
    void FilesFound(std::uint32_t count) override { inner_.FilesFound(count); }
    void CollectionFinished(std::uint32_t count) override { inner_.CollectionFinished(count); }
    void ChecksumsAdvanced(const ChecksumProgress& progress) override { inner_.ChecksumsAdvanced(progress); }
    void ReadsAdvanced(const ReadProgress& progress) override { inner_.ReadsAdvanced(progress); }
    void EntrySkipped(std::string_view path, SkipReason reason) override {
        ++skipped_;
        if (keepsUnread_ && (reason == SkipReason::FileUnreadable || reason == SkipReason::ChangedDuringSearch)) {
            unread_.emplace(path);
        }
        inner_.EntrySkipped(path, reason);
    }
    std::uint64_t Skipped() const { return skipped_; }
    // The files whose contents could not be read as listed, from here on.
    void KeepUnreadFiles() { keepsUnread_ = true; }
    bool WasUnread(std::string_view path) const { return unread_.count(std::string(path)) != 0; }
    const std::unordered_set<std::string>& Unread() const { return unread_; }

private:
    SearchObserver& inner_;
    std::uint64_t skipped_ = 0;
    bool keepsUnread_ = false;
    std::unordered_set<std::string> unread_;
};

}  // namespace dupfinder
