// The floor reader's work (floor_reader.cpp: open each candidate, read its
// first 64 KiB, close it, in index-number order) through io_uring instead of
// threads: for each file an open into a slot of the ring's own descriptor
// table, a read from that slot and a close of it, linked, so that one
// submission carries the three; DEPTH files in flight, each finished file
// making room for the next, on THREADS threads (default 1) with a ring each
// and DEPTH / THREADS files in flight on each.
//
//   uring_reader read LIST DEPTH [THREADS]   reads LIST (floor_reader list's); prints the seconds taken
#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t FirstPart = 64 * 1024;

// What a completion belongs to: the slot and which of its three steps.
enum Step : std::uint64_t { Open = 0, Read = 1, Close = 2 };
std::uint64_t DataOf(unsigned slot, Step step) { return (static_cast<std::uint64_t>(slot) << 2) | step; }

struct Totals {
    std::atomic<std::uint64_t> Bytes{0};
    std::atomic<std::size_t> Failures{0};
};

// One ring's part: files taken from `next` one at a time.
int ReadOnRing(const std::vector<const char*>& paths, std::atomic<std::size_t>& taken, unsigned depth,
               Totals& totals) {
    io_uring ring{};
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
    if (const int failed = io_uring_queue_init_params(depth * 4, &ring, &params); failed < 0) {
        std::cerr << "io_uring_queue_init: " << std::strerror(-failed) << '\n';
        return 2;
    }
    if (const int failed = io_uring_register_files_sparse(&ring, depth); failed < 0) {
        std::cerr << "io_uring_register_files_sparse: " << std::strerror(-failed) << '\n';
        return 2;
    }
    // An open that must wait for the disk goes to the ring's kernel workers,
    // by default at most four a core: as many as files in flight.
    unsigned workers[2] = {depth, depth};
    if (const int failed = io_uring_register_iowq_max_workers(&ring, workers); failed < 0) {
        std::cerr << "io_uring_register_iowq_max_workers: " << std::strerror(-failed) << '\n';
    }
    std::vector<unsigned char> buffers(static_cast<std::size_t>(depth) * FirstPart);
    std::vector<unsigned> stepsLeft(depth, 0);
    std::size_t inFlight = 0;
    std::uint64_t bytes = 0;
    std::size_t failures = 0;
    const auto start = [&](unsigned slot) {
        const std::size_t k = taken.fetch_add(1);
        if (k >= paths.size()) return;
        const char* path = paths[k];
        io_uring_sqe* open = io_uring_get_sqe(&ring);
        // A direct descriptor is never inherited: no O_CLOEXEC (refused with it).
        io_uring_prep_openat_direct(open, AT_FDCWD, path, O_RDONLY, 0, slot);
        // Hard links: a failed open or a short read still leaves the
        // close to run, so that the slot is free again.
        open->flags |= IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(open, DataOf(slot, Open));
        io_uring_sqe* read = io_uring_get_sqe(&ring);
        io_uring_prep_read(read, static_cast<int>(slot), buffers.data() + static_cast<std::size_t>(slot) * FirstPart,
                           FirstPart, 0);
        read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(read, DataOf(slot, Read));
        io_uring_sqe* close = io_uring_get_sqe(&ring);
        io_uring_prep_close_direct(close, slot);
        io_uring_sqe_set_data64(close, DataOf(slot, Close));
        stepsLeft[slot] = 3;
        ++inFlight;
    };
    for (unsigned slot = 0; slot < depth; ++slot) start(slot);
    while (inFlight > 0) {
        io_uring_submit_and_wait(&ring, 1);
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0;
        unsigned seen = 0;
        std::vector<unsigned> freed;
        io_uring_for_each_cqe(&ring, head, cqe) {
            ++seen;
            const std::uint64_t data = io_uring_cqe_get_data64(cqe);
            const auto slot = static_cast<unsigned>(data >> 2);
            const auto step = static_cast<Step>(data & 3);
            if (step == Read && cqe->res > 0) bytes += static_cast<std::uint64_t>(cqe->res);
            if (step == Open && cqe->res < 0) ++failures;
            if (--stepsLeft[slot] == 0) freed.push_back(slot);
        }
        io_uring_cq_advance(&ring, seen);
        for (const unsigned slot : freed) {
            --inFlight;
            start(slot);
        }
    }
    io_uring_queue_exit(&ring);
    totals.Bytes += bytes;
    totals.Failures += failures;
    return 0;
}

int ReadAll(const std::string& list, unsigned depth, unsigned threads) {
    std::ifstream in(list, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<const char*> paths;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        paths.push_back(text.c_str() + start);
        start = end + 1;
    }
    std::atomic<std::size_t> taken{0};
    Totals totals;
    std::atomic<int> failed{0};
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> rings;
    for (unsigned t = 0; t < threads; ++t) {
        const unsigned own = depth / threads + (t < depth % threads ? 1 : 0);
        rings.emplace_back([&, own] {
            if (own > 0 && ReadOnRing(paths, taken, own, totals) != 0) failed = 1;
        });
    }
    for (std::thread& ring : rings) ring.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cerr << paths.size() << " files, " << totals.Bytes << " bytes, depth " << depth << " on " << threads
              << " rings, " << totals.Failures << " not opened\n";
    std::printf("%.3f\n", seconds);
    return failed != 0 || (totals.Failures == paths.size() && !paths.empty()) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "read") {
        const long depth = std::strtol(argv[3], nullptr, 10);
        const long threads = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 1;
        if (depth < 1 || depth > 4096 || threads < 1 || threads > depth) return 2;
        return ReadAll(argv[2], static_cast<unsigned>(depth), static_cast<unsigned>(threads));
    }
    std::cerr << "usage: uring_reader read LIST DEPTH [THREADS]\n";
    return 2;
}
