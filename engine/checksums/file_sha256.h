// A file's SHA-256, read right before it is acted on where its duplicate is
// on another machine: a 128-bit search key found the group, and only a
// cryptographic digest of both files, each read where it lies, can stand
// for a byte comparison that would move the contents. The digest comes from
// the system's libcrypto (native Linux builds); a build without it says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_actions.h"
#include "platform/file_system.h"

namespace dupfinder {

struct Sha256Digest {
    std::array<std::uint8_t, 32> Bytes{};
    bool operator==(const Sha256Digest&) const = default;
};

// The file as a report saw it: reading it fails as Changed unless it is still
// that file.
struct ExpectedFile {
    platform::FileIdentity Identity;
    std::uint64_t Size = 0;
    std::optional<std::int64_t> ModifiedTime;  // the system's units (nanoseconds on POSIX)
};

enum class Sha256State : std::uint8_t {
    Read,
    Changed,     // not the expected file, or written to while read
    Unreadable,  // could not be opened or read (Problem says why), or no SHA-256 in this build
};

struct FileSha256 {
    Sha256State State = Sha256State::Unreadable;
    Sha256Digest Digest;
    std::string Problem;
};

// The smallest scratch buffer Sha256OfFile reads through.
inline constexpr std::size_t Sha256ScratchBytes = 64 * 1024;

// Reads the regular file `file` whole (opened without following links,
// confirmed to be `expected` when opened and once read) and digests it.
// No exception leaves it.
FileSha256 Sha256OfFile(platform::EntryIn file, const ExpectedFile& expected, unsigned char* scratch,
                        std::size_t length);

// 64 lower-case hexadecimal digits, and back (false for anything else).
std::string Sha256Text(const Sha256Digest& digest);
bool ParseSha256Text(std::string_view text, Sha256Digest& digest);

}  // namespace dupfinder
