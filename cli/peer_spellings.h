// What users of other duplicate finders (fdupes, jdupes, rmlint) type out of
// habit, and what dupfind says to it: a spelling that would change nothing
// here is taken with a note, the others are refused with the option meant.
#pragma once

#include <span>
#include <string_view>

namespace dupfinder::cli {

struct PeerSpelling {
    std::string_view Spelling;  // as typed: "-d", "--delete", or a DIR such as "//"
    std::string_view Words;     // the note, or what follows "is not an option; "
    bool Taken;                 // a no-op here, taken with the note
};

std::span<const PeerSpelling> PeerSpellings();

// The entry for an argument as typed, or nullptr.
const PeerSpelling* PeerSpellingOf(std::string_view argument);

}  // namespace dupfinder::cli
