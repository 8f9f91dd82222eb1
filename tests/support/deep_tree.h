// Directory trees too deep for a path to name them whole (POSIX): built and
// removed one level at a time relative to the last, so that no call ever
// takes more than one name. std::filesystem cannot remove them. On Win32
// the trees' paths pass MAX_PATH, and the wide calls with the "\\?\"
// prefix make and remove them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dupfinder::testing {

struct ChainFile {
    std::size_t Level = 0;  // 0: the base itself; k: inside the k-th directory of the chain
    std::string Name;
    std::string Contents;
};

// Makes the directories `chain` below `base`, each inside the last, and the
// files at their levels. False when any step failed.
bool MakeDirectoryChain(const std::string& base, const std::vector<std::string>& chain,
                        const std::vector<ChainFile>& files);

// The path text of a file of such a chain, as a walk from `base` finds it.
std::string ChainFilePath(const std::string& base, const std::vector<std::string>& chain, const ChainFile& file);

// Removes everything below `base`, holding one descriptor at a time. False
// when any entry could not be removed.
bool RemoveEverythingBelow(const std::string& base);

// Empties a directory when it ends, before its own owner removes it.
class ScopedDeepTreeRemoval {
public:
    explicit ScopedDeepTreeRemoval(std::string base) : base_(std::move(base)) {}
    ~ScopedDeepTreeRemoval() { RemoveEverythingBelow(base_); }
    ScopedDeepTreeRemoval(const ScopedDeepTreeRemoval&) = delete;
    ScopedDeepTreeRemoval& operator=(const ScopedDeepTreeRemoval&) = delete;

private:
    std::string base_;
};

}  // namespace dupfinder::testing
