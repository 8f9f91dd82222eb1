/*
 * Turns a name into one word of a command line, for a POSIX shell or a batch file. ShellWord tries
 * its forms from the plainest to the most escaped and takes the first that can hold the name.
 */
#include "cli/shell_quoting.h"

#include <cstdio>

#include "engine/names/name_text.h"

namespace dupfinder::cli {

namespace {

// A list of what may stand bare: any other byte, such as a space or `*`, gets the word quoted.
bool IsPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%' || c == '=';
}

// The length of the valid UTF-8 sequence that starts `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    std::size_t end = 0;
    char32_t codePoint = 0;
    return DecodeUtf8(text, end, codePoint) ? end : 0;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool NeedsEscapes(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = Utf8SequenceLength(bytes.substr(i));
        // A length of 0 has to return here: added to `i`, it would never move the loop on.
        if (length == 0 || (length == 1 && IsControl(static_cast<unsigned char>(bytes[i])))) return true;
        i += length;
    }
    return false;
}

}  // namespace

std::string ShellWord(std::string_view bytes) {
    if (bytes.empty()) return "''";
    bool plain = true;
    for (const char c : bytes) plain = plain && IsPlain(c);
    if (plain) return std::string(bytes);
    if (!NeedsEscapes(bytes)) {
        std::string word = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and
        // opens it again: it's becomes 'it'\''s'.
        for (const char c : bytes) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    std::string word = "$'";
    char escape[8];
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = Utf8SequenceLength(bytes.substr(i));
        const char c = bytes[i];
        // Copied whole, since its later bytes, looked at singly, would be taken as invalid and
        // escaped.
        if (length > 1) {
            word.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            word += '\\';
            word += c;
        } else if (c == '\n') {
            word += "\\n";
        } else if (c == '\t') {
            word += "\\t";
        } else if (length == 0 || IsControl(byte)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
            word += escape;
        } else {
            word += c;
        }
        ++i;
    }
    return word + "'";
}

std::string CommandWord(std::string_view bytes) {
    std::string word = "\"";
    for (const char c : bytes) {
        word += c;
        if (c == '%') word += '%';
    }
    return word + "\"";
}

}  // namespace dupfinder::cli
