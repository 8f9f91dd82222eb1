// The text of names: upper case by either rule, UTF-8, the name of a path.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dupfinder {

// The byte table of the system's single-byte code page.
inline constexpr std::array<unsigned char, 256> CodePageUpperCase = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    for (std::size_t c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 0x20);
    table[0x81] = 0x9A;
    table[0x82] = 0x90;
    table[0x84] = 0x8E;
    table[0x86] = 0x8F;
    table[0x87] = 0x80;
    table[0x94] = 0x99;
    table[0xA4] = 0xA5;
    return table;
}();


// What "the same name without case" means for names that are UTF-8: letters by their Unicode upper case,
// bytes of a name that is not valid UTF-8 by ASCII letters only.
std::string UpperCaseUtf8Text(std::string_view text);

// Decodes one UTF-8 sequence at `text[i]` and moves `i` past it; false when
// no valid sequence (shortest form, no surrogate, at most U+10FFFF) starts there.
bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint);

// Equal when letters a-z and A-Z are taken as the same; every other byte only
// equals itself.
bool EqualIgnoringAsciiCase(std::string_view left, std::string_view right);

// The part of a path after its last separator.
std::string_view FileNameOf(std::string_view path, char separator);

}  // namespace dupfinder
