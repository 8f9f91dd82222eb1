/*
 * Runs one reading pass: asks the hash memory about files, orders the rest, reads them on the
 * readers and hands each back on the calling thread. ReadFilesOnce wraps ReadInPlan for a pass
 * that holds its own directories, and its plan step fills them. ReadInPlan begins the meter, makes
 * the plan, then reads; hashes go to the memory from the reader itself, before the file is
 * delivered.
 */
#include "engine/read_plan/reading_pass.h"

#include "engine/cache/memory_lookups.h"
#include "engine/progress/read_meter.h"
#include "engine/read_plan/planned_map.h"

namespace dupfinder {

void AskMemory(const ReadingContext& context, std::size_t count, const std::function<void(std::size_t)>& ask) {
    // Cached is used unchecked here, so a caller must have one; LeaveOutAnswered returns early
    // when there is no memory.
    if (context.Cached->AwaitMemory) context.Cached->AwaitMemory();
    LookUpInChunks(context.Cached->Pool, count, ask);
}

IndexPlan PlanOfFiles(const ReadingContext& context, const PassFiles& files) {
    return PlanReads(PlacesOf(files.Count, files.PathOf, files.DirectoryOf, files.IndexHintOf, context.Disk,
                              context.Pool()),
                     files.BytesOf, context.Disk);
}

void ReadInPlan(const ReadingContext& context, const PassFiles& files, const std::function<IndexPlan()>& planned,
                ReadMeter* meter, const ReadOneFile& read, const std::function<void(std::size_t)>& delivered) {
    HashMemory* const memory = context.Memory();
    const Readers& reading = context.Readers;
    if (meter != nullptr) {
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < files.Count; ++k) bytes += files.BytesOf(k);
        meter->Begin(files.Count, bytes);
    }
    // Planning comes before any use of DirectoryOf in this function: ReadFilesOnce opens its
    // directories inside this call.
    const IndexPlan plan = planned();
    // The loop takes the admission and the plan by address, so both must stay alive until it
    // returns.
    const WorkerAdmission admission = reading.Admission();
    ForEachIndexInPlanOrder<WorkerBuffer>(
        reading.Pool, files.Count,
        [&](std::size_t k, WorkerBuffer& buffer) {
            // A table of its own spares a busy reader the shared table's lock; one
            // that mostly waits would only pay for copying it.
            if (reading.Pool != nullptr && !WorkingOnlyWhileWanted) platform::UseOwnDescriptorTable();
            // Begun before the open, so that what Waits is told covers opening the file as well as
            // reading it.
            const ReadWaits::Probe probe;
            const std::string_view path = files.PathOf(k);
            // The moment its entry will say it was read: right before the open.
            const std::int64_t readAt = memory != nullptr ? platform::WallClockNanoseconds() : 0;
            const ComputedHashes computed = read(FileToRead{k, path, files.DirectoryOf(k), buffer});
            if (reading.Waits != nullptr) reading.Waits->Took(probe, files.BytesOf(k));
            if (memory != nullptr && computed.ReadUnder) {
                memory->Remember(path, HashEntry{*computed.ReadUnder, readAt, computed.Hashes});
            }
        },
        [&](std::size_t k) {
            if (delivered) delivered(k);
            if (meter != nullptr) meter->FilesDone(1);
        },
        &plan, [&](std::size_t k, WorkerBuffer&) { AskAheadFor(files.DirectoryOf(k), files.PathOf(k)); },
        meter != nullptr ? std::function<void()>([meter] { meter->Tell(); }) : std::function<void()>(), &admission);
    if (meter != nullptr) meter->End();
}

void ReadFilesOnce(const ReadingContext& context, const PassFiles& files, ReadMeter* meter, const ReadOneFile& read,
                   const std::function<void(std::size_t)>& delivered) {
    FileDirectories directories;  // held once the meter is begun, before the plan
    PassFiles held = files;
    // Captures by reference: until the plan step has filled `directories`, its Of is empty and
    // For(k) would index past its end.
    held.DirectoryOf = [&directories](std::size_t k) { return directories.For(k); };
    ReadInPlan(
        context, held,
        [&] {
            // A null from For(k) is normal afterwards, as for a file alone in its directory; it is
            // then opened by its whole path.
            directories =
                HoldDirectoriesOf(files.Count, files.PathOf, [](std::size_t) { return true; }, context.Pool());
            return PlanOfFiles(context, held);
        },
        meter, read, delivered);
}

}  // namespace dupfinder
