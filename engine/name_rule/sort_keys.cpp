// The sorts of the name rule: the quicksort whose order of equal keys is
// part of the results, and the final sort that keeps names ending in the
// key's filler apart.
#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/name_rule/match_keys.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

void ExchangeEntries(SearchTables tables, std::size_t i, std::size_t j) {
    std::swap(tables.Keys.Entries[i], tables.Keys.Entries[j]);
    std::swap(tables.Files.Records[i], tables.Files.Records[j]);
    if (!tables.Files.WalkAttributes.empty()) std::swap(tables.Files.WalkAttributes[i], tables.Files.WalkAttributes[j]);
}

// Parts at least this long are sorted by a task of their own when there is
// a group to run it: large enough that a task costs nothing beside its work.
constexpr std::int64_t LeastPartForATask = 1 << 14;

// Hoare's quicksort over [lo, hi]. The smaller part is sorted by recursion
// and the larger by the loop, so the depth stays below log2(n); the two
// parts are disjoint, so the order of the work does not change the result,
// and with a group a large smaller part is sorted by a task while the loop
// goes on with the larger.
void SortRange(SearchTables tables, std::int64_t lo, std::int64_t hi, TaskGroup* group) {
    const MatchKeyTable& keys = tables.Keys;
    while (lo < hi) {
        const std::string_view pivot = keys[static_cast<std::size_t>(lo + (hi - lo) / 2)];
        std::int64_t i = lo;
        std::int64_t j = hi;
        while (i <= j) {
            while (KeyLess(keys[static_cast<std::size_t>(i)], pivot) && i < hi) ++i;
            while (KeyLess(pivot, keys[static_cast<std::size_t>(j)]) && j > lo) --j;
            if (i > j) break;
            if (i < j) ExchangeEntries(tables, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
            ++i;
            --j;
        }
        std::int64_t partLo = i;
        std::int64_t partHi = hi;
        if (j - lo < hi - i) {
            partLo = lo;
            partHi = j;
            lo = i;
        } else {
            hi = j;
        }
        if (partLo >= partHi) continue;
        if (group != nullptr && partHi - partLo + 1 >= LeastPartForATask) {
            try {
                group->Run([tables, partLo, partHi, group] { SortRange(tables, partLo, partHi, group); });
                continue;
            } catch (const std::bad_alloc&) {
                // no room to queue it: sorted here instead
            }
        }
        SortRange(tables, partLo, partHi, group);
    }
}

// The filler can end a real name: "x" padded with "_" and "x_" give equal
// final keys. Within such a run of equal keys the members are put in order of
// their SizeNameKey length, keeping their order otherwise, so that each name
// forms its own group. Runs of one name, and every other key, keep their
// order.
void SeparateNamesEndingInFiller(SearchTables tables, std::uint32_t n) {
    MatchKeyTable& keys = tables.Keys;
    std::vector<FileRecord>& records = tables.Files.Records;
    auto& walkAttributes = tables.Files.WalkAttributes;
    std::uint32_t start = 0;
    while (start < n) {
        std::uint32_t end = start + 1;
        bool mixed = false;
        while (end < n && keys[end] == keys[start]) {
            mixed = mixed || keys.Entries[end].SizeNameLength != keys.Entries[start].SizeNameLength;
            ++end;
        }
        if (mixed) {
            std::vector<std::uint32_t> order;
            for (std::uint32_t i = start; i < end; ++i) order.push_back(i);
            std::stable_sort(order.begin(), order.end(), [&keys](std::uint32_t left, std::uint32_t right) {
                return keys.Entries[left].SizeNameLength < keys.Entries[right].SizeNameLength;
            });
            const auto permute = [&order, start](auto& elements) {
                std::vector<std::decay_t<decltype(elements[0])>> run;
                for (const std::uint32_t i : order) run.push_back(elements[i]);
                for (std::size_t i = 0; i < run.size(); ++i) elements[start + i] = std::move(run[i]);
            };
            permute(keys.Entries);
            permute(records);
            if (!walkAttributes.empty()) permute(walkAttributes);
        }
        start = end;
    }
}

}  // namespace

void SortKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool) {
    if (n < 2) return;
    if (pool == nullptr || pool->Threads() < 2 || n < LeastPartForATask) {
        SortRange(tables, 0, static_cast<std::int64_t>(n) - 1, nullptr);
        return;
    }
    TaskGroup group(*pool);
    SortRange(tables, 0, static_cast<std::int64_t>(n) - 1, &group);
    group.Wait();
}

void SortFinalKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool) {
    SortKeys(tables, n, pool);
    SeparateNamesEndingInFiller(tables, n);
}

}  // namespace dupfinder
