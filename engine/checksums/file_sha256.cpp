// The text of a SHA-256 digest, in every build.
#include "engine/checksums/file_sha256.h"

namespace dupfinder {

// Turns a digest into hexadecimal text and back, the high half of each byte first: 0xA5 becomes
// "a5", and parsing that gives 10 * 16 + 5 again.
std::string Sha256Text(const Sha256Digest& digest) {
    constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.Bytes.size());
    for (const std::uint8_t byte : digest.Bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
    }
    return text;
}

// The length is checked first, so 2 * k + 1 stays inside `text`. Upper-case digits are refused; on
// a bad digit the bytes before it are already written.
bool ParseSha256Text(std::string_view text, Sha256Digest& digest) {
    if (text.size() != 2 * digest.Bytes.size()) return false;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t k = 0; k < digest.Bytes.size(); ++k) {
        const int high = value(text[2 * k]);
        const int low = value(text[2 * k + 1]);
        if (high < 0 || low < 0) return false;
        digest.Bytes[k] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace dupfinder
