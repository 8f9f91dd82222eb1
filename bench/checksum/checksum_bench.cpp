// The checksum pass against its floor and its plainest form, side by side.
//
// On one cached file: the byte-at-a-time checksum with 256-byte reads,
// FileChecksum, and plain reading of the same bytes; in memory: each CRC
// kernel. Prints Google Benchmark's table, then a summary in GB/s (10^9
// bytes per second, medians over repetitions) with the ratios that matter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/checksums/crc32.h"
#include "engine/checksums/file_crc32.h"
#include "platform/file_system.h"
#include "tests/support/crc_byte_table.h"
#include "tests/support/reference_checksum.h"

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t FileBytes = 256 * MiB;
// FileChecksum's read size; the block-size rows show whether it is the right one.
constexpr std::size_t EngineBlockSize = dupfinder::ChecksumReadBlockSize;
// The largest size must stay last, because ReadInBlocks sizes its buffer from BlockSizes.back().
// EngineBlockSize must stay in the list, because PrintSummary takes its ratios from the rows of
// that size.
const std::vector<std::size_t> BlockSizes = {64 * KiB, EngineBlockSize, 256 * KiB, 1 * MiB};
// InMemory reads this many bytes from the start of FileContents, so no entry may exceed FileBytes.
const std::vector<std::size_t> MemorySizes = {4 * KiB, EngineBlockSize, FileBytes};

// Both are set in main before the benchmarks run, and the benchmarks only read them. FileContents
// holds the same bytes as the file at FilePath, which lets ExpectChecksum work out the right
// answer without reading the file.
std::string FilePath;
std::vector<unsigned char> FileContents;

// Incompressible, reproducible contents (splitmix64).
std::vector<unsigned char> MakeContents(std::size_t length) {
    std::vector<unsigned char> bytes(length);
    std::uint64_t state = 0x5EEDu;
    // Each round yields eight bytes, lowest byte first. The test on i + k cuts the last word
    // short: for a length of 12 the second round starts at 8 and writes only four bytes. Shifting,
    // rather than copying the word, gives the same contents whatever the machine's byte order.
    for (std::size_t i = 0; i < length; i += 8) {
        // Only the addition changes the state; the mixing below works on the copy in z and never
        // feeds back.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < length; ++k) bytes[i + k] = static_cast<unsigned char>(z >> (8 * k));
    }
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the file only at this point.
    return std::fclose(file) == 0 && written;
}

// Called after the timed loop, when the iteration count is final. The library turns the total into
// the bytes_per_second counter that SummaryReporter looks up.
void CountBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytesPerIteration));
}

// The expected value is computed once, at the first call, from the contents in memory with the
// portable kernel, so FileContents must be filled by then. Callers use this after their timed
// loop, which keeps the work out of the measurement. On a mismatch the run is marked as failed and
// ReportRuns leaves its rate out of the summary.
void ExpectChecksum(benchmark::State& state, std::uint32_t checksum) {
    static const std::uint32_t expected = dupfinder::crc32::UpdatePortable(0xFFFFFFFFu, FileContents.data(), FileContents.size()) ^ 0xFFFFFFFFu;
    if (checksum != expected) state.SkipWithError("wrong checksum");
}

// ------------------------------------------------------------ file

void ReferenceFileChecksum(benchmark::State& state) {
    std::uint32_t checksum = 0;
    for (auto _ : state) benchmark::DoNotOptimize(checksum = dupfinder::testing::ReferenceFileChecksum(FilePath));
    ExpectChecksum(state, checksum);
    CountBytes(state, FileBytes);
}

void FileChecksum(benchmark::State& state) {
    std::uint32_t checksum = 0;
    // Static and built before the loop, so neither the allocation nor the first touch of its pages
    // is timed.
    static std::vector<unsigned char> buffer(dupfinder::ChecksumReadBlockSize);
    for (auto _ : state) benchmark::DoNotOptimize(checksum = dupfinder::FileChecksum(FilePath, buffer.data()).Checksum);
    ExpectChecksum(state, checksum);
    CountBytes(state, FileBytes);
}

constexpr std::size_t PageBytes = 4096;
// Where malloc puts a block of 128 KiB or more: just past its header on a
// fresh page. The kernel's copy into such a buffer runs far slower on some
// processors (the stores trail the loads by 16 bytes, modulo 4 KiB).
constexpr std::size_t MallocPlacement = 16;

// Reads the file through the engine's platform layer in blocks of
// `blockSize`, into a buffer `placement` bytes past a page boundary, handing
// each block to `consume`.
template <typename Consume>
void ReadInBlocks(std::size_t blockSize, std::size_t placement, Consume consume) {
    // Sized for the largest block plus one page, so a placement of up to a page still leaves room
    // for a full block. The sum, 1 MiB + 4 KiB, is a multiple of the alignment, as aligned_alloc
    // requires. Being static, it is allocated once for each type of Consume and reused by later
    // iterations.
    static const std::unique_ptr<unsigned char, decltype(&std::free)> pages(
        static_cast<unsigned char*>(std::aligned_alloc(PageBytes, BlockSizes.back() + PageBytes)), &std::free);
    unsigned char* buffer = pages.get() + placement;
    dupfinder::platform::ReadOnlyFile file(FilePath);
    for (;;) {
        // A read shorter than the block marks the end of the file. The file's length is a multiple
        // of the block sizes, so the end shows as a read of zero bytes after the last full one:
        // with 1 MiB blocks, 256 full reads and then an empty one. `consume` is called for that
        // empty block too and must accept a length of 0.
        const std::size_t got = file.Read(buffer, blockSize);
        consume(buffer, got);
        if (got < blockSize) break;
    }
}

// Arguments: block size, buffer placement.
void PlainRead(benchmark::State& state) {
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const auto placement = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        // Only the pointer is handed on and no byte is looked at, so the row shows the cost of
        // opening and reading alone.
        ReadInBlocks(blockSize, placement, [](const unsigned char* data, std::size_t) { benchmark::DoNotOptimize(data); });
    }
    CountBytes(state, FileBytes);
}

void ReadAndCrcUpdate(benchmark::State& state) {
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        // Restarted for each pass over the file, so that the value left after the loop is the
        // checksum of one whole pass. The closing inversion is applied once, after the loop.
        crc = 0xFFFFFFFFu;
        ReadInBlocks(blockSize, 0, [&crc](const unsigned char* data, std::size_t length) { crc = dupfinder::CrcUpdate(crc, data, length); });
        benchmark::DoNotOptimize(crc);
    }
    ExpectChecksum(state, crc ^ 0xFFFFFFFFu);
    CountBytes(state, FileBytes);
}

// Reading on this thread while a second one runs CrcUpdate over the blocks
// read before, through a ring of page-aligned buffers: what a FileChecksum
// that overlaps the two could reach.
void ReadAndCrcUpdateOverlapped(benchmark::State& state) {
    constexpr std::size_t Slots = 4;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    // aligned_alloc needs a size that is a multiple of the page size, so the block size passed in
    // must keep to that; 64 KiB blocks give a ring of 256 KiB.
    const std::unique_ptr<unsigned char, decltype(&std::free)> ring(
        static_cast<unsigned char*>(std::aligned_alloc(PageBytes, Slots * blockSize)), &std::free);
    // Plain integers, like the ring itself. They are safe to share only because an entry is
    // written before `filled` is raised and read after the other thread has seen the raise, and is
    // reused only once `consumed` has passed it.
    std::array<std::size_t, Slots> lengths{};
    const auto slot = [&](std::size_t block) { return ring.get() + (block % Slots) * blockSize; };
    std::uint32_t crc = 0;
    for (auto _ : state) {
        // The counters and the thread are made anew for each pass, so starting and joining the
        // thread is part of the measured time.
        std::atomic<std::size_t> filled{0};
        std::atomic<std::size_t> consumed{0};
        std::atomic<bool> finished{false};
        crc = 0xFFFFFFFFu;
        std::thread checksummer([&] {
            for (std::size_t block = 0;; ++block) {
                while (block == filled.load(std::memory_order_acquire)) {
                    // `filled` is loaded again after `finished` is seen. The reader may publish
                    // its last block and finish between the first load and this one; without the
                    // second look, that block would be left out of the checksum. The reader raises
                    // `filled` before `finished`, so an unchanged count here means that nothing
                    // more will come.
                    if (finished.load(std::memory_order_acquire) && block == filled.load(std::memory_order_acquire)) return;
                    std::this_thread::yield();
                }
                crc = dupfinder::CrcUpdate(crc, slot(block), lengths[block % Slots]);
                // Hands the slot back to the reader, so it must follow CrcUpdate; any earlier and
                // the bytes could be overwritten while still being read.
                consumed.store(block + 1, std::memory_order_release);
            }
        });
        dupfinder::platform::ReadOnlyFile file(FilePath);
        // The reader waits while all four slots hold blocks not yet consumed. With one block
        // consumed, block 4 may reuse slot 0 (4 - 1 = 3), but block 5 waits for a second (5 - 1 =
        // 4). `consumed` never passes `block`, so the unsigned difference cannot wrap.
        for (std::size_t block = 0;; ++block) {
            while (block - consumed.load(std::memory_order_acquire) >= Slots) std::this_thread::yield();
            const std::size_t got = file.Read(slot(block), blockSize);
            lengths[block % Slots] = got;
            // Publishes the block, so it must come after both the bytes and the length are stored.
            // The last block, short or empty, is published as well before the loop ends.
            filled.store(block + 1, std::memory_order_release);
            if (got < blockSize) break;
        }
        finished.store(true, std::memory_order_release);
        // The join makes the thread's last write to crc visible here, and keeps the counters alive
        // until the thread has stopped using them.
        checksummer.join();
    }
    ExpectChecksum(state, crc ^ 0xFFFFFFFFu);
    CountBytes(state, FileBytes);
}

// CrcUpdate straight over the page cache, through a mapping of the whole
// file: no copy at all.
void MapAndCrcUpdate(benchmark::State& state) {
    std::uint32_t crc = 0;
    for (auto _ : state) {
        const int descriptor = ::open(FilePath.c_str(), O_RDONLY | O_CLOEXEC);
        // The length must not exceed the file's: touching a mapped page wholly past the end raises
        // SIGBUS. The mapping is made and dropped in each iteration, so the page faults are part
        // of the measured time.
        void* mapping = ::mmap(nullptr, FileBytes, PROT_READ, MAP_PRIVATE, descriptor, 0);
        // A failed open ends up here too, since mmap rejects a descriptor of -1.
        if (mapping == MAP_FAILED) {
            ::close(descriptor);
            state.SkipWithError("cannot map the file");
            return;
        }
        ::madvise(mapping, FileBytes, MADV_SEQUENTIAL);
        crc = dupfinder::CrcUpdate(0xFFFFFFFFu, static_cast<const unsigned char*>(mapping), FileBytes);
        ::munmap(mapping, FileBytes);
        ::close(descriptor);
    }
    ExpectChecksum(state, crc ^ 0xFFFFFFFFu);
    CountBytes(state, FileBytes);
}

// ------------------------------------------------------------ memory

template <std::uint32_t (*Kernel)(std::uint32_t, const unsigned char*, std::size_t)>
void InMemory(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::uint32_t crc = 0xFFFFFFFFu;
    // Each call continues from the crc of the one before, so the calls depend on each other and
    // cannot be merged. The final value therefore depends on the iteration count and is not
    // compared with the expected checksum.
    for (auto _ : state) benchmark::DoNotOptimize(crc = Kernel(crc, FileContents.data(), length));
    CountBytes(state, length);
}

std::uint32_t ByteAtATime(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // The low byte of the crc, combined with the next data byte, picks the table entry, and the
    // remaining 24 bits move down. The caller does the inversions at both ends.
    for (std::size_t i = 0; i < length; ++i) crc = dupfinder::testing::CrcByteTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

// ------------------------------------------------------------ summary

// Keeps every repetition's rate, and prints the medians at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run has no meaningful rate; its row goes missing from the summary instead
            // of showing a wrong number.
            if (run.error_occurred) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            // Built from the function name and arguments only, without suffixes such as the
            // real-time mark, so that it equals the names PrintSummary asks for:
            // "File/PlainRead/65536/0", or just "File/FileChecksum" when there are no arguments.
            const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            // With --benchmark_report_aggregates_only only the aggregates come.
            if (run.run_type == Run::RT_Iteration) rates_[name].push_back(rate->second.value / 1e9);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = rate->second.value / 1e9;
        }
    }

    // Call it after the run has filled the maps. The names here must match those in RegisterAll
    // exactly; a name that differs gives a median of 0 and its row silently disappears.
    void PrintSummary() const {
        std::printf("\nGB/s (10^9 bytes/s), median of each row's repetitions; file: %zu MiB, cached;\n", FileBytes / MiB);
        std::printf("buffers page-aligned unless said otherwise\n");
        const double reference = Row("file: reference (256-byte reads, byte at a time)", "File/ReferenceFileChecksum");
        const double checksum = Row("file: FileChecksum", "File/FileChecksum");
        const std::string engineBlock = std::to_string(EngineBlockSize);
        Row("file: plain reading, 128 KiB blocks, malloc's placement", "File/PlainRead/" + engineBlock + "/" + std::to_string(MallocPlacement));
        for (const std::size_t size : BlockSizes) {
            const std::string block = std::to_string(size / KiB) + " KiB blocks";
            Row("file: plain reading, " + block, "File/PlainRead/" + std::to_string(size) + "/0");
            Row("file: reading + CrcUpdate, " + block, "File/ReadAndCrcUpdate/" + std::to_string(size));
            Row("file: reading, CrcUpdate on a second thread, " + block, "File/ReadAndCrcUpdateOverlapped/" + std::to_string(size));
        }
        const double mapped = Row("file: mapping the whole file + CrcUpdate", "File/MapAndCrcUpdate");
        const double plain = Median("File/PlainRead/" + engineBlock + "/0");
        const double overlapped = Median("File/ReadAndCrcUpdateOverlapped/" + engineBlock);
        const double readAndUpdate = Median("File/ReadAndCrcUpdate/" + engineBlock);
        for (const std::size_t size : MemorySizes) {
            const std::string suffix = "/" + std::to_string(size);
            const std::string where = size >= MiB ? std::to_string(size / MiB) + " MiB" : std::to_string(size / KiB) + " KiB";
            Row("memory " + where + ": byte at a time", "Memory/ByteAtATime" + suffix);
            Row("memory " + where + ": portable (slicing by 16)", "Memory/Portable" + suffix);
            Row("memory " + where + ": folding, 128-bit carry-less multiply", "Memory/Folding" + suffix);
            Row("memory " + where + ": wide folding, 256-bit carry-less multiply", "Memory/WideFolding" + suffix);
            Row("memory " + where + ": CrcUpdate", "Memory/CrcUpdate" + suffix);
        }
        // The medians are rates, so a speedup is new over old, while the time ratios below are
        // turned round: plain reading at 10 GB/s against 8 GB/s gives 10 / 8 = 1.25x the time. The
        // tests for > 0 skip a ratio when either side was not measured, as with a benchmark
        // filter, and avoid dividing by zero.
        if (reference > 0 && checksum > 0) std::printf("FileChecksum is %.1fx the reference (target: at least 6x)\n", checksum / reference);
        if (plain > 0 && checksum > 0) {
            std::printf("FileChecksum takes %.2fx the time of plain reading into a page-aligned buffer (target: at most 1.2x)\n", plain / checksum);
        }
        if (plain > 0 && readAndUpdate > 0) {
            std::printf("reading + CrcUpdate in the same blocks and buffer takes %.2fx the time of plain reading\n", plain / readAndUpdate);
        }
        if (plain > 0 && mapped > 0) {
            std::printf("mapping the file + CrcUpdate takes %.2fx the time of plain reading\n", plain / mapped);
        }
        if (plain > 0 && overlapped > 0) {
            std::printf("reading with CrcUpdate on a second thread takes %.2fx the time of plain reading\n", plain / overlapped);
        }
    }

private:
    double Median(const std::string& name) const {
        // The library's own median wins when it was reported; otherwise it is worked out from the
        // single repetitions.
        const auto reported = medians_.find(name);
        if (reported != medians_.end()) return reported->second;
        const auto found = rates_.find(name);
        if (found == rates_.end()) return 0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        // With an even count this takes the upper of the two middle values: index 2 of four.
        return values[values.size() / 2];
    }

    // Prints nothing for a median of 0, which stands for "not measured", but still returns it so
    // that the caller can test it.
    double Row(const std::string& label, const std::string& name) const {
        const double median = Median(name);
        if (median > 0) std::printf("  %-62s %7.2f\n", label.c_str(), median);
        return median;
    }

    std::map<std::string, std::vector<double>> rates_;
    std::map<std::string, double> medians_;
};

void RegisterAll() {
    // The file rows are measured in wall time: the CPU time of the main thread would leave out
    // waiting and the work done by the second thread.
    benchmark::RegisterBenchmark("File/ReferenceFileChecksum", ReferenceFileChecksum)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("File/FileChecksum", FileChecksum)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("File/MapAndCrcUpdate", MapAndCrcUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);
    const auto engineBlock = static_cast<std::int64_t>(EngineBlockSize);
    // This is the engine's block size at malloc's placement; the loop below registers the same
    // size again at placement 0.
    benchmark::RegisterBenchmark("File/PlainRead", PlainRead)
        ->Args({engineBlock, static_cast<std::int64_t>(MallocPlacement)})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const std::size_t size : BlockSizes) {
        const auto argument = static_cast<std::int64_t>(size);
        benchmark::RegisterBenchmark("File/PlainRead", PlainRead)->Args({argument, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("File/ReadAndCrcUpdate", ReadAndCrcUpdate)->Arg(argument)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("File/ReadAndCrcUpdateOverlapped", ReadAndCrcUpdateOverlapped)
            ->Arg(argument)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const std::size_t size : MemorySizes) {
        const auto argument = static_cast<std::int64_t>(size);
        benchmark::RegisterBenchmark("Memory/ByteAtATime", InMemory<ByteAtATime>)->Arg(argument);
        benchmark::RegisterBenchmark("Memory/Portable", InMemory<dupfinder::crc32::UpdatePortable>)->Arg(argument);
        // Registered only where the processor can run the kernel; otherwise the summary has no
        // such row.
        if (dupfinder::crc32::FoldingAvailable()) {
            benchmark::RegisterBenchmark("Memory/Folding", InMemory<dupfinder::crc32::UpdateFolding>)->Arg(argument);
        }
        if (dupfinder::crc32::WideFoldingAvailable()) {
            benchmark::RegisterBenchmark("Memory/WideFolding", InMemory<dupfinder::crc32::UpdateWideFolding>)->Arg(argument);
        }
        benchmark::RegisterBenchmark("Memory/CrcUpdate", InMemory<dupfinder::CrcUpdate>)->Arg(argument);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own options out of argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The process id keeps two runs at the same time from sharing a file.
    FilePath = (std::filesystem::temp_directory_path() / ("dupfinder-checksum-bench-" + std::to_string(getpid()) + ".bin")).string();
    FileContents = MakeContents(FileBytes);
    if (!WriteWholeFile(FilePath, FileContents)) {
        std::fprintf(stderr, "cannot write %s\n", FilePath.c_str());
        return 1;
    }
    // Into the page cache.
    {
        std::vector<unsigned char> buffer(dupfinder::ChecksumReadBlockSize);
        dupfinder::FileChecksum(FilePath, buffer.data());
    }

    RegisterAll();
    SummaryReporter reporter;
    // The file and its contents must be in place before this, and the file may be removed only
    // afterwards, since the benchmarks open it by path in every iteration.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();

    std::filesystem::remove(FilePath);
    return 0;
}
