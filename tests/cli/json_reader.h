// A small reader of JSON documents, for what dupfind writes: objects,
// arrays, strings and whole numbers. Strings are read back into the bytes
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

namespace dupfinder::testing {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } Type = Kind::Null;
    std::uint64_t Number = 0;
    bool Boolean = false;
    std::string String;
    std::vector<JsonValue> Items;
    std::vector<std::pair<std::string, JsonValue>> Members;  // in document order

    // The member of that name; throws std::out_of_range when there is none.
    const JsonValue& operator[](std::string_view name) const;
};

// The document, or none when the text is not one JSON value (surrounding
// white space allowed).
std::optional<JsonValue> ReadJson(std::string_view text);

}  // namespace dupfinder::testing
