// The search's events as lines of text, with a hook at each stage, and a
// results sink that keeps the bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "engine/search.h"

namespace dupfinder::testing {

class RecordingObserver : public SearchObserver {
public:
    // "stage Eliminating", "entry 3" (a move of the checksum pass), "skipped PATH REASON".
    std::vector<std::string> Events;
    std::function<void(SearchStage)> OnStage;

    void StageEntered(SearchStage stage) override;
    void ChecksumsAdvanced(const ChecksumProgress& progress) override;
    void EntrySkipped(std::string_view path, SkipReason reason) override;
};

std::string_view StageName(SearchStage stage);
std::string_view ReasonName(SkipReason reason);

class StringSink final : public ResultsSink {
public:
    std::string Bytes;
    bool Write(std::string_view bytes) override {
        Bytes.append(bytes);
        return true;
    }
};

}  // namespace dupfinder::testing
