// What a directory tree holds, as one text to compare whole: a line per
// entry in path order, with a file's bytes, a link's text or "directory".
#pragma once

#include <filesystem>
#include <string>

namespace dupfinder::testing {

// Paths relative to `root`, written with "/"; bytes that are not printable
// ASCII as \xHH. Files of more than 64 bytes are told by size and SHA-256.
std::string TreeListing(const std::filesystem::path& root);

// The SHA-256 of some bytes, in hexadecimal.
std::string Sha256Of(const std::string& bytes);

}  // namespace dupfinder::testing
