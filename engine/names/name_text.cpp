/*
 * Decodes UTF-8 strictly, folds names to upper case and takes the file name from a path.
 * UpperCaseUtf8Text walks a name with DecodeUtf8, which moves the index itself, and falls back to
 * AsciiUpper for the whole name at the first sequence that fails. FileNameOf returns a view into
 * the path, so the path's text must outlive it.
 */
#include "engine/names/name_text.h"

#include "platform/file_system.h"
#include "platform/utf8.h"

namespace dupfinder {

bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Reads without a check, so the caller must keep `i` below the text's size.
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Refuses longer forms of a small value: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoint = value;
    i += length;
    return true;
}


namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (AsciiUpper(left[i]) != AsciiUpper(right[i])) return false;
    }
    return true;
}

std::string UpperCaseUtf8Text(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint = 0;
        if (!DecodeUtf8(text, i, codePoint)) {
            // Not UTF-8: only its ASCII letters are letters.
            result.assign(text);
            // Starts again from the original text, so letters beyond ASCII that were already
            // folded return to their own bytes.
            for (char& c : result) c = AsciiUpper(c);
            return result;
        }
        // The upper case may take more or fewer bytes than the letter, so the reserved size is
        // only a guess.
        platform::AppendUtf8(platform::UpperCaseLetter(codePoint), result);
    }
    return result;
}

std::string_view FileNameOf(std::string_view path, char separator) {
    const std::size_t last = path.rfind(separator);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace dupfinder
