// A reading pass: what the memory answers is not read; the rest is read
// once each, delivered in place order, and what was computed of a file is
// remembered with the attributes it was read under, on one thread or four.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/read_plan/reading_pass.h"
#include "engine/stages.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

// A memory that keeps what it is given and knows nothing before.
class KeptHashes final : public HashMemory {
public:
    std::vector<std::string> OwnFiles() const override { return {}; }
    void SearchStarting(const std::vector<std::string>&) override {}
    std::optional<HashEntry> Recall(std::string_view) const override { return std::nullopt; }
    void Remember(std::string_view path, const HashEntry& read) override {
        const std::lock_guard lock(mutex_);
        kept_[std::string(path)] = read;
    }
    void KeepWriting() override {}
    void StopWriting() override {}
    void Found(std::string_view) override {}
    void SearchCompleted(WorkerPool*) override {}

    std::map<std::string, HashEntry> Kept() const {
        const std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, HashEntry> kept_;
};

TEST(ReadingPass, ReadsWhatTheMemoryDoesNotAnswerOnceDeliversInPlaceOrderAndRemembersItAsItWasRead) {
    const testing::TemporaryDirectory root;
    std::vector<std::string> paths;
    for (const char* name : {"a/1", "a/2", "a/3", "b/4", "b/5", "c/6"}) paths.push_back(root.WriteFile(name, name));
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<WorkerPool> pool;
        if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
        KeptHashes memory;
        CachedHashes cached;
        cached.Memory = &memory;
        cached.Pool = pool.get();
        const ReadingContext context{Readers{pool.get(), nullptr, nullptr}, DiskKind::Solid, &cached};

        // The memory answers the second and the fifth file.
        std::vector<std::uint32_t> toRead = {0, 1, 2, 3, 4, 5};
        LeaveOutAnswered<std::uint32_t>(context, toRead, [](const std::uint32_t& k) { return k == 1 || k == 4; });
        ASSERT_EQ(toRead, (std::vector<std::uint32_t>{0, 2, 3, 5}));

        PassFiles files;
        files.Count = toRead.size();
        files.PathOf = [&](std::size_t i) { return std::string_view(paths[toRead[i]]); };
        // The plan reads them backwards; the deliveries come in place order all the same.
        files.IndexHintOf = [&](std::size_t i) { return static_cast<std::uint32_t>(100 - i); };
        files.BytesOf = [](std::size_t) { return std::uint64_t{3}; };
        std::vector<int> reads(files.Count, 0);
        std::vector<std::size_t> delivered;
        ReadFilesOnce(
            context, files, nullptr,
            [&](const FileToRead& file) {
                ++reads[file.Place];
                platform::ReadOnlyFile opened(file.Directory, file.Path, platform::FileCheck::Status);
                ComputedHashes computed;
                computed.ReadUnder = opened.Attributes();
                computed.Hashes.NameCrc32 = static_cast<std::uint32_t>(file.Place);
                return computed;
            },
            [&](std::size_t i) { delivered.push_back(i); });
        EXPECT_EQ(reads, std::vector<int>(files.Count, 1));
        EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3}));

        // Win32 builds tell no attributes, and so remember nothing.
        const std::map<std::string, HashEntry> kept = memory.Kept();
        if (!platform::ReadOnlyFile(paths[0]).Attributes()) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_EQ(kept.size(), files.Count);
        for (std::size_t i = 0; i < files.Count; ++i) {
            const std::string& path = paths[toRead[i]];
            SCOPED_TRACE(path);
            ASSERT_EQ(kept.count(path), 1u);
            EXPECT_EQ(kept.at(path).Attributes, platform::ReadOnlyFile(path).Attributes().value());
            EXPECT_EQ(kept.at(path).Hashes.NameCrc32, i);
            EXPECT_GT(kept.at(path).ReadAtNanoseconds, 0);
        }
    }
}

}  // namespace
}  // namespace dupfinder
