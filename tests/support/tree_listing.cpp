/*
 * Describes a directory tree as sorted text, one line per entry, so that two states of a tree can
 * be compared as strings. TreeListing walks the tree and tells links, directories and files apart.
 * Names, link targets and short contents go through Printable, which keeps each entry on one line;
 * longer contents are given by size and the digest from Sha256Of. The digest is computed here in
 * plain code, over a padded copy of the whole input in memory.
 */
#include "tests/support/tree_listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace dupfinder::testing {

namespace fs = std::filesystem;

namespace {

std::string Printable(const std::string& bytes) {
    std::string text;
    char escape[8];
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a real "\x0a" in a name cannot be mistaken for
        // an escaped line feed. An escape takes four characters and a null, which `escape` holds.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            text += c;
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
            text += escape;
        }
    }
    return text;
}

// Entry i is added in round i, so the order matters as much as the values.
constexpr std::array<std::uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `bits` must lie from 1 to 31: at 0 or 32 one of the shifts would be by the full width, which is
// undefined.
std::uint32_t Rotated(std::uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

}  // namespace

std::string Sha256Of(const std::string& bytes) {
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message = bytes;
    // Taken from `bytes`, as the padding below must not count towards the length.
    const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
    // One marker byte, then zeros until 8 bytes are left in the block for the length. A 3-byte
    // input grows to 4, 56 and then 64 bytes, one block; a 56-byte input has no room left and
    // grows to 128, two blocks.
    message += '\x80';
    while (message.size() % 64 != 56) message += '\0';
    // The length goes in highest byte first: 3 bytes are 24 bits, so the last byte is 0x18.
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((bitLength >> shift) & 0xFF);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> words{};
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t j = 0; j < 4; ++j) {
                // Words are read highest byte first whatever the machine's order. The cast keeps a
                // byte of 0x80 or more from being sign-extended over the bits already gathered.
                words[i] = (words[i] << 8) | static_cast<unsigned char>(message[block + i * 4 + j]);
            }
        }
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotated(words[i - 15], 7) ^ Rotated(words[i - 15], 18) ^ (words[i - 15] >> 3);
            const std::uint32_t s1 = Rotated(words[i - 2], 17) ^ Rotated(words[i - 2], 19) ^ (words[i - 2] >> 10);
            // Here and in the rounds, sums wrap at 32 bits, which the algorithm needs; the
            // unsigned type makes that well defined.
            words[i] = words[i - 16] + s0 + words[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = state;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotated(v[4], 6) ^ Rotated(v[4], 11) ^ Rotated(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t first = v[7] + s1 + choice + RoundConstants[i] + words[i];
            const std::uint32_t s0 = Rotated(v[0], 2) ^ Rotated(v[0], 13) ^ Rotated(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const std::uint32_t second = s0 + majority;
            // The braces build a whole new array before it is assigned, so each element is taken
            // from the old `v`. Assigning them one by one would read values already changed.
            v = {first + second, v[0], v[1], v[2], v[3] + first, v[4], v[5], v[6]};
        }
        // Each block's result is added to the state it began with, and the next block starts from
        // the sum.
        for (std::size_t i = 0; i < 8; ++i) state[i] += v[i];
    }
    std::string text;
    char digits[9];
    for (const std::uint32_t word : state) {
        // The width keeps leading zeros, so eight words give 64 digits; the ninth place in
        // `digits` holds the null.
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
        text += digits;
    }
    return text;
}

std::string TreeListing(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> lines;  // by path
    std::error_code error;
    // An error ends the walk, and the lines gathered so far are returned. A root that cannot be
    // opened gives empty text.
    for (auto entry = fs::recursive_directory_iterator(root, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error)) {
        std::string relative = entry->path().lexically_relative(root).generic_string();
        // symlink_status looks at the link itself, and the iterator does not enter linked
        // directories by default. A link to a directory is therefore listed as a link, and a loop
        // of links cannot trap the walk.
        const fs::file_status status = entry->symlink_status();
        std::string line = Printable(relative) + ": ";
        if (fs::is_symlink(status)) {
            line += "link to " + Printable(fs::read_symlink(entry->path()).string());
        } else if (fs::is_directory(status)) {
            line += "directory";
        } else {
            const std::string bytes = ReadWholeFile(entry->path().string());
            // The limit applies to the raw size, before escaping: 64 bytes are quoted, 65 are
            // given by size and digest.
            line += bytes.size() <= 64 ? "'" + Printable(bytes) + "'"
                                       : std::to_string(bytes.size()) + " bytes, SHA-256 " + Sha256Of(bytes);
        }
        lines.emplace_back(relative, line);
    }
    // The system's listing order varies, so the lines are sorted, by the raw path and not its
    // escaped form.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [path, line] : lines) text += line + "\n";
    return text;
}

}  // namespace dupfinder::testing
