// The order a reading pass takes its files in, right on both kinds of disk:
// where the files lie on a disk that says it spins (the physical offset of
// each file's first extent), in index-number order elsewhere, which the
// listing gives for free and which a file system mostly allocates in. The
// readers take consecutive runs of that order, so the reads in flight form
// one narrow window moving across the disk. On a rotational disk the files a
// pass reads much of are read one at a time, after the others, with the next
// ones asked for ahead, so that two large files never make the heads seek
// between them, on a sweep back across the disk. Only the time depends on the plan: every result lands on its
// own record.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/read_plan/planned_map.h"
#include "platform/file_system.h"

namespace dupfinder {

class WorkerPool;

// What the disk of the start directory says it is.
enum class DiskKind : std::uint8_t { Solid, Rotational };

// A pass that reads more than this of a file reads it one at a time on a
// rotational disk; below it the cost of a file is its seek, not its bytes.
inline constexpr std::uint64_t LargeReadBytes = 1u << 20;

// The directories of a pass's files, each held open once for every file in
// it, so that a file is opened by its name alone. A directory of one file
// is not held (its open would cost as much as the one it spares), nor are
// more than the process may hold.
struct FileDirectories {
    std::vector<platform::OpenDirectory> Held;
    std::vector<std::uint32_t> Of;  // by file: its directory's place in Held, or past its end
    const platform::OpenDirectory* For(std::size_t k) const { return Of[k] < Held.size() ? &Held[Of[k]] : nullptr; }
};

// The directories of files 0 .. count-1 that `wanted(k)` holds true of,
// opened on the pool.
FileDirectories HoldDirectoriesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathOf,
                                  const std::function<bool(std::size_t)>& wanted, WorkerPool* pool);

// Where each of `count` files lies, as an order to read them in: on a
// rotational disk read with a pool, the physical offset of its first extent
// (one query each, on the pool, in index order); elsewhere, with one
// reader, where the file system cannot tell, or where a sample spread over
// the files shows them in memory or in physical order in index order
// already, its listing's index hint.
std::vector<std::uint64_t> PlacesOf(std::size_t count, const std::function<std::string_view(std::size_t)>& pathOf,
                                    const std::function<const platform::OpenDirectory*(std::size_t)>& directoryOf,
                                    const std::function<std::uint32_t(std::size_t)>& indexHintOf, DiskKind disk,
                                    WorkerPool* pool);

// The plan of a pass over files at `places` that reads `bytesOf(k)` of
// file k: place order (ties by index); on a rotational disk the large reads
// last, one at a time, in the opposite direction (the heads sweep back).
IndexPlan PlanReads(const std::vector<std::uint64_t>& places, const std::function<std::uint64_t(std::size_t)>& bytesOf,
                    DiskKind disk);

// Asks the system to start reading a file that is read soon.
void AskAheadFor(const platform::OpenDirectory* directory, std::string_view path);

}  // namespace dupfinder
