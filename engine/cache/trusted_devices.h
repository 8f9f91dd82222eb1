// Which file systems an entry may be trusted on. An entry is compared with
// the file's status: it may stand for the file only on a file system whose
// status-change time follows every change and whose inode numbers stay with
// their files (FAT and exFAT have no such time, and number files anew after
// a remount). Known for the start directories' devices before the first
// lookup; for a device mounted below them when its first file comes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/cache_file.h"
#include "engine/cache/table_keys.h"

namespace dupfinder::cache {

class TrustedDevices {
public:
    // `cacheFile` names the cache in what is told.
    TrustedDevices(NoticeList& notices, std::string cacheFile);

    // Before the first lookup; an untrusted one is told.
    void FindStartDevices(const std::vector<Root>& roots);
    // From several threads at once; a new untrusted one is told.
    bool IsTrusted(std::uint64_t device, std::string_view walkPath) const;

private:
    struct DeviceTrust {
        std::uint64_t Device;
        bool Trusted;
    };

    NoticeList& notices_;
    const std::string cacheFile_;
    std::vector<DeviceTrust> startDevices_;  // then only read
    // Told apart from every other one of the process, for the threads'
    // last answers.
    const std::uint64_t number_;
    mutable std::mutex mutex_;
    mutable std::vector<DeviceTrust> otherDevices_;
};

}  // namespace dupfinder::cache
