#include "engine/cache/trusted_devices.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/file_system.h"

namespace dupfinder::cache {

namespace {

// How many were made in the process so far.
std::atomic<std::uint64_t> made{0};

}  // namespace

TrustedDevices::TrustedDevices(NoticeList& notices, std::string cacheFile)
    : notices_(notices), cacheFile_(std::move(cacheFile)), number_(made.fetch_add(1, std::memory_order_relaxed) + 1) {}

void TrustedDevices::FindStartDevices(const std::vector<Root>& roots) {
    startDevices_.clear();
    for (const Root& root : roots) {
        const std::optional<platform::FileIdentity> directory = platform::IdentityOf(root.Absolute);
        const std::optional<platform::FileSystemType> type = platform::FileSystemTypeOf(root.Absolute);
        if (!directory || !type) continue;
        const bool known = std::any_of(startDevices_.begin(), startDevices_.end(),
                                       [&](const DeviceTrust& start) { return start.Device == directory->Device; });
        if (!known) startDevices_.push_back(DeviceTrust{directory->Device, type->KeepsStatusAndIdentity});
        if (!type->KeepsStatusAndIdentity) {
            notices_.Tell(NoticeKind::UntrustedFileSystem, cacheFile_, type->Name, {}, root.Given);
        }
    }
}

bool TrustedDevices::IsTrusted(std::uint64_t device, std::string_view walkPath) const {
    for (const DeviceTrust& known : startDevices_) {
        if (known.Device == device) return known.Trusted;
    }
    // The files of a mount come one after another: each thread keeps its
    // last answer rather than queue for the lock every time.
    struct LastAnswer {
        std::uint64_t Of = 0;  // number_
        DeviceTrust Answer{};
    };
    thread_local LastAnswer last;
    if (last.Of == number_ && last.Answer.Device == device) return last.Answer.Trusted;
    const std::lock_guard lock(mutex_);
    for (const DeviceTrust& known : otherDevices_) {
        if (known.Device == device) {
            last = LastAnswer{number_, known};
            return known.Trusted;
        }
    }
    const std::string file(walkPath);
    const std::optional<platform::FileSystemType> type = platform::FileSystemTypeOfDevice(file, device);
    if (!type) return false;  // not on that device now: the entry cannot stand for it anyway
    otherDevices_.push_back(DeviceTrust{device, type->KeepsStatusAndIdentity});
    last = LastAnswer{number_, otherDevices_.back()};
    if (!type->KeepsStatusAndIdentity) {
        notices_.Tell(NoticeKind::UntrustedFileSystem, cacheFile_, type->Name, {}, DirectoryOf(file) + "/");
    }
    return type->KeepsStatusAndIdentity;
}

}  // namespace dupfinder::cache
