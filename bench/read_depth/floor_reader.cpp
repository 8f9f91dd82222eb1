// The floor of a cold content search's first pass: a reader that does
// nothing but open each candidate (every file whose size another file has),
// read its first 64 KiB and close it, in index-number order, on N threads
// that take the files one at a time from a shared counter.
//
//   floor_reader list DIR LIST     writes DIR's candidates to LIST, NUL-ended,
//                                  in index-number order (not timed)
//   floor_reader read LIST THREADS reads them; prints the seconds taken
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t FirstPart = 64 * 1024;

int List(const std::string& directory, const std::string& list) {
    struct File {
        std::uint64_t Index;
        std::uint64_t Size;
        std::string Path;
    };
    std::vector<File> files;
    std::map<std::uint64_t, std::size_t> ofSize;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || status.st_size == 0) continue;
        files.push_back({static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_size),
                         entry.path().string()});
        ++ofSize[files.back().Size];
    }
    std::vector<File> candidates;
    for (File& file : files) {
        if (ofSize[file.Size] >= 2) candidates.push_back(std::move(file));
    }
    std::sort(candidates.begin(), candidates.end(), [](const File& a, const File& b) { return a.Index < b.Index; });
    std::ofstream out(list, std::ios::binary);
    for (const File& file : candidates) out << file.Path << '\0';
    std::cerr << candidates.size() << " candidates\n";
    return out ? 0 : 1;
}

int Read(const std::string& list, unsigned threads) {
    std::ifstream in(list, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<const char*> paths;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        paths.push_back(text.c_str() + start);
        start = end + 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<char> buffer(FirstPart);
            std::uint64_t got = 0;
            for (std::size_t k; (k = next.fetch_add(1)) < paths.size();) {
                const int file = ::open(paths[k], O_RDONLY | O_CLOEXEC);
                if (file < 0) continue;
                const ssize_t n = ::read(file, buffer.data(), buffer.size());
                if (n > 0) got += static_cast<std::uint64_t>(n);
                ::close(file);
            }
            bytes += got;
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.3f\n", seconds);
    std::fprintf(stderr, "%zu files, %llu bytes, %u threads\n", paths.size(),
                 static_cast<unsigned long long>(bytes.load()), threads);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "list" && argc == 4) return List(argv[2], argv[3]);
    if (mode == "read" && argc == 4) return Read(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
    std::cerr << "usage: floor_reader list DIR LIST | floor_reader read LIST THREADS\n";
    return 2;
}
