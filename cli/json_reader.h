// A small reader of JSON documents, for the reports dupfind writes (and
// reads back with --from): objects, arrays, strings, true, false, null and
// numbers (those that are not whole and within 64 bits kept as their text,
// for the reader to name); nesting at most MostJsonDepth deep. Strings are read back into the bytes
// they stand for: code points as UTF-8, and a lone \udcXX as the byte XX
// (the surrogate escape).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::cli {

inline constexpr int MostJsonDepth = 64;

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } Type = Kind::Null;
    std::uint64_t Number = 0;
    // A number with a sign, a fraction or an exponent, or past 64 bits: its
    // text as written (Number is then 0); empty for a whole 64-bit number.
    std::string NotWhole;
    bool Boolean = false;
    std::string String;
    std::vector<JsonValue> Items;
    std::vector<std::pair<std::string, JsonValue>> Members;  // in document order

    // The member of that name; throws std::out_of_range when there is none.
    const JsonValue& operator[](std::string_view name) const;
    // The member of that name; null when there is none.
    const JsonValue* Find(std::string_view name) const;
    // How many members have that name.
    std::size_t Count(std::string_view name) const;
};

// The document, or none when the text is not one JSON value (surrounding
// white space allowed).
std::optional<JsonValue> ReadJson(std::string_view text);

}  // namespace dupfinder::cli
