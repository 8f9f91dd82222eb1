#include "engine/read_plan/read_plan.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/parallel/task_group.h"
#include "platform/path_text.h"

namespace dupfinder {

namespace {

// Files looked at to tell whether a pass's files are in memory: if as few as
// one in twenty were not, a sample this large would almost surely meet one.
constexpr std::size_t PlaceSample = 64;

// How much farther than one sweep across the sample's places the heads may
// travel, reading it in index order, for that order to be taken as the
// physical one.
constexpr double IndexOrderTravel = 1.25;

// What a sample spread over a pass's files tells of their places.
enum class SampleSays : std::uint8_t {
    InMemory,          // every file of it is in memory: no order costs a seek
    NoPlaces,          // no file of it told its place: the file system tells none
    IndexIsPhysical,   // in index order the heads would sweep across it about once
    AskEveryFile,      // the index order jumps about the disk
};

SampleSays LookAtSample(std::size_t count, const std::function<std::string_view(std::size_t)>& pathOf,
                        const std::function<const platform::OpenDirectory*(std::size_t)>& directoryOf,
                        const std::function<std::uint32_t(std::size_t)>& indexHintOf) {
    const std::size_t sample = std::min(count, PlaceSample);
    bool allInMemory = true;
    bool toldInMemory = false;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> places;  // index hint, physical offset
    for (std::size_t s = 0; s < sample; ++s) {
        const std::size_t k = (s * count + count / 2) / sample;
        const platform::ReadOnlyFile file(directoryOf(k), pathOf(k), platform::FileCheck::None);
        if (!file.IsOpen()) continue;  // gone: tells nothing of the others
        const std::optional<bool> inMemory = file.IsInMemory();
        if (!inMemory || !*inMemory) allInMemory = false;
        toldInMemory = toldInMemory || inMemory.has_value();
        if (const std::optional<std::uint64_t> offset = file.PhysicalOffset()) places.emplace_back(indexHintOf(k), *offset);
    }
    if (allInMemory && toldInMemory) return SampleSays::InMemory;
    if (places.size() < 2) return places.empty() ? SampleSays::NoPlaces : SampleSays::AskEveryFile;
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t travel = 0;
    std::uint64_t lowest = places.front().second;
    std::uint64_t highest = lowest;
    for (std::size_t s = 1; s < places.size(); ++s) {
        const std::uint64_t from = places[s - 1].second;
        const std::uint64_t to = places[s].second;
        travel += to > from ? to - from : from - to;
        lowest = std::min(lowest, to);
        highest = std::max(highest, to);
    }
    return static_cast<double>(travel) <= IndexOrderTravel * static_cast<double>(highest - lowest)
               ? SampleSays::IndexIsPhysical
               : SampleSays::AskEveryFile;
}

}  // namespace

FileDirectories HoldDirectoriesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathOf,
                                  const std::function<bool(std::size_t)>& wanted, WorkerPool* pool) {
    FileDirectories directories;
    const std::size_t room = platform::DirectoriesThatMayBeHeldOpen();
    constexpr auto None = static_cast<std::uint32_t>(-1);
    directories.Of.assign(count, None);
    if (room == 0) return directories;
    std::unordered_map<std::string_view, std::uint32_t> placeOf;
    std::vector<std::string_view> texts;
    std::vector<std::uint32_t> files;
    for (std::size_t k = 0; k < count; ++k) {
        if (!wanted(k)) continue;
        const std::string_view directory = platform::DirectoryPartOf(pathOf(k));
        if (directory.empty()) continue;
        const auto [found, added] = placeOf.try_emplace(directory, static_cast<std::uint32_t>(texts.size()));
        if (added) {
            texts.push_back(directory);
            files.push_back(0);
        }
        ++files[found->second];
        directories.Of[k] = found->second;
    }
    // The places of the directories held, in the order first met.
    std::vector<std::uint32_t> heldAt(texts.size(), None);
    std::vector<std::uint32_t> held;
    for (std::uint32_t d = 0; d < texts.size() && held.size() < room; ++d) {
        if (files[d] < 2) continue;
        heldAt[d] = static_cast<std::uint32_t>(held.size());
        held.push_back(d);
    }
    for (std::uint32_t& place : directories.Of) {
        if (place != None) place = heldAt[place];
    }
    directories.Held.resize(held.size());
    ForEachIndexInOrder<NoWorkerBuffer>(
        pool, held.size(),
        [&](std::size_t h, NoWorkerBuffer&) { directories.Held[h] = platform::OpenDirectory(std::string(texts[held[h]])); },
        {});
    return directories;
}

std::vector<std::uint64_t> PlacesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathOf,
                                    const std::function<const platform::OpenDirectory*(std::size_t)>& directoryOf,
                                    const std::function<std::uint32_t(std::size_t)>& indexHintOf, DiskKind disk,
                                    WorkerPool* pool) {
    std::vector<std::uint64_t> places(count);
    for (std::size_t k = 0; k < count; ++k) places[k] = indexHintOf(k);
    // One reader keeps the index order: a query per file would cost it a
    // fifth of a warm search, which readers in parallel share out.
    if (disk != DiskKind::Rotational || pool == nullptr) return places;
    // Files already in memory cost no seek in any order: when every file
    // of a sample spread over the pass is, the queries are spared (on a
    // warm cache they would be most of a search's time). So they are where
    // the index order is the physical order already (a file system that
    // allocates in index order), which costs an open a file fewer.
    if (LookAtSample(count, pathOf, directoryOf, indexHintOf) != SampleSays::AskEveryFile) return places;
    std::vector<std::uint64_t> physical(count, 0);
    std::atomic<bool> told{false};
    // Asked in index order, the order of the tables that answer.
    const IndexPlan byIndex = PlanReads(places, [](std::size_t) { return std::uint64_t{0}; }, DiskKind::Solid);
    ForEachIndexInPlanOrder<NoWorkerBuffer>(
        pool, count,
        [&](std::size_t k, NoWorkerBuffer&) {
            platform::UseOwnDescriptorTable();
            const platform::ReadOnlyFile file(directoryOf(k), pathOf(k), platform::FileCheck::None);
            // A file without extents (empty, or held in its inode) costs no seek of its own.
            if (const std::optional<std::uint64_t> offset = file.PhysicalOffset()) {
                physical[k] = *offset;
                told.store(true, std::memory_order_relaxed);
            }
        },
        {}, &byIndex);
    // A file system that tells no file's place keeps the index order.
    if (told.load()) places = std::move(physical);
    return places;
}

IndexPlan PlanReads(const std::vector<std::uint64_t>& places, const std::function<std::uint64_t(std::size_t)>& bytesOf,
                    DiskKind disk) {
    IndexPlan plan;
    plan.Order.assign(places.size(), 0);
    std::iota(plan.Order.begin(), plan.Order.end(), 0u);
    std::stable_sort(plan.Order.begin(), plan.Order.end(),
                     [&places](std::uint32_t a, std::uint32_t b) { return places[a] < places[b]; });
    plan.SharedCount = plan.Order.size();
    if (disk == DiskKind::Rotational) {
        const auto small = std::stable_partition(plan.Order.begin(), plan.Order.end(),
                                                 [&bytesOf](std::uint32_t k) { return bytesOf(k) <= LargeReadBytes; });
        plan.SharedCount = static_cast<std::size_t>(small - plan.Order.begin());
        // The large ones on the way back, from where the small ones ended:
        // two sweeps across the disk, no jump back to its start.
        std::reverse(small, plan.Order.end());
    }
    return plan;
}

void AskAheadFor(const platform::OpenDirectory* directory, std::string_view path) {
    const platform::ReadOnlyFile file(directory, path, platform::FileCheck::None);
    file.AskForContents();
}

}  // namespace dupfinder
