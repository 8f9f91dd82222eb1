// The floor of a cold content search's first pass: a reader that does
// nothing but open each candidate (every file whose size another file has),
// read its first 64 KiB and close it, in index-number order, on N threads
// that take the files one at a time from a shared counter.
//
//   floor_reader list DIR LIST     writes DIR's candidates to LIST, NUL-ended,
//                                  in index-number order (not timed)
//   floor_reader list-names DIR LIST  the same for the name rule's candidates:
//                                  every file whose size and name (in upper
//                                  case) another file has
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
#include <utility>
#include <vector>

namespace {

constexpr std::size_t FirstPart = 64 * 1024;

// The name as the name rule compares it: ASCII letters in upper case (the
// generated trees' names are ASCII).
std::string UpperCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

int List(const std::string& directory, const std::string& list, bool byName) {
    struct File {
        std::uint64_t Index;
        std::uint64_t Size;
        std::string Path;
    };
    std::vector<File> files;
    std::map<std::pair<std::uint64_t, std::string>, std::size_t> ofKey;
    const auto keyOf = [byName](std::uint64_t size, const std::filesystem::path& path) {
        return std::make_pair(size, byName ? UpperCase(path.filename().string()) : std::string());
    };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || status.st_size == 0) continue;
        files.push_back({static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_size),
                         entry.path().string()});
        ++ofKey[keyOf(files.back().Size, entry.path())];
    }
    std::vector<File> candidates;
    for (File& file : files) {
        if (ofKey[keyOf(file.Size, file.Path)] >= 2) candidates.push_back(std::move(file));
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
    if ((mode == "list" || mode == "list-names") && argc == 4) return List(argv[2], argv[3], mode == "list-names");
    if (mode == "read" && argc == 4) return Read(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
    std::cerr << "usage: floor_reader list|list-names DIR LIST | floor_reader read LIST THREADS\n";
    return 2;
}
