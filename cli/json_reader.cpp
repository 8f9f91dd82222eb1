/*
 * Reads a JSON text into a tree of JsonValue and looks members up in it. ReadJson asks one Reader
 * for one value; the next character decides which method reads it, and objects and arrays call
 * back into Value for what they hold. The methods share one position in the text and return false
 * at the first error. ReadJson turns that into an empty result, so a half-filled value never gets
 * out.
 */
#include "cli/json_reader.h"

#include <limits>
#include <stdexcept>

#include "platform/utf8.h"

namespace dupfinder::cli {

// Searches in document order, so of a name given twice the first is found; Count shows whether
// there are more. The pointer leads into this value's own Members and is good only while they stay
// unchanged.
const JsonValue* JsonValue::Find(std::string_view name) const {
    for (const auto& [key, value] : Members) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::size_t JsonValue::Count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& member : Members) count += member.first == name ? 1U : 0U;
    return count;
}

const JsonValue& JsonValue::operator[](std::string_view name) const {
    if (const JsonValue* value = Find(name)) return *value;
    throw std::out_of_range("no member " + std::string(name));
}

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Expects a fresh value: the branches for false and null rely on the defaults of JsonValue and
    // do not reset its fields.
    bool Value(JsonValue& value) {
        SkipSpace();
        // Bounds the recursion. depth_ counts the objects and arrays now open, so 64 nested arrays
        // pass when the innermost is empty, but a number inside that one would be read at depth 64
        // and is refused.
        if (AtEnd() || depth_ >= MostJsonDepth) return false;
        const char c = text_[position_];
        if (c == '{') return Object(value);
        if (c == '[') return Array(value);
        if (c == '"') {
            value.Type = JsonValue::Kind::String;
            return String(value.String);
        }
        if ((c >= '0' && c <= '9') || c == '-') return Number(value);
        if (Word("true")) {
            value.Type = JsonValue::Kind::Boolean;
            value.Boolean = true;
            return true;
        }
        if (Word("false")) {
            value.Type = JsonValue::Kind::Boolean;
            return true;
        }
        return Word("null");
    }

    bool AtEndAfterSpace() {
        SkipSpace();
        return AtEnd();
    }

private:
    bool AtEnd() const { return position_ >= text_.size(); }
    void SkipSpace() {
        while (!AtEnd() && (text_[position_] == ' ' || text_[position_] == '\n' || text_[position_] == '\r' ||
                            text_[position_] == '\t')) {
            ++position_;
        }
    }
    bool Take(char c) {
        SkipSpace();
        if (AtEnd() || text_[position_] != c) return false;
        ++position_;
        return true;
    }
    // Compares the word's own letters only. In "truex" the word is taken and the x is refused
    // afterwards, where a comma, a closing bracket or the end is expected.
    bool Word(std::string_view word) {
        if (text_.substr(position_, word.size()) != word) return false;
        position_ += word.size();
        return true;
    }

    bool Object(JsonValue& value) {
        // Gives the level back at every return, the failing ones included, so siblings do not add
        // up.
        const Nesting nesting(depth_);
        value.Type = JsonValue::Kind::Object;
        ++position_;
        if (Take('}')) return true;
        do {
            SkipSpace();
            std::string key;
            JsonValue member;
            // String steps over the opening quote without looking at it, so the quote is checked
            // here. This also refuses a comma right before the closing brace.
            if (AtEnd() || text_[position_] != '"' || !String(key) || !Take(':') || !Value(member)) return false;
            value.Members.emplace_back(std::move(key), std::move(member));
        } while (Take(','));
        return Take('}');
    }

    bool Array(JsonValue& value) {
        const Nesting nesting(depth_);
        value.Type = JsonValue::Kind::Array;
        ++position_;
        if (Take(']')) return true;
        do {
            JsonValue item;
            if (!Value(item)) return false;
            value.Items.push_back(std::move(item));
        } while (Take(','));
        return Take(']');
    }

    bool Digits() {
        const std::size_t start = position_;
        while (!AtEnd() && text_[position_] >= '0' && text_[position_] <= '9') ++position_;
        return position_ > start;
    }

    bool Number(JsonValue& value) {
        value.Type = JsonValue::Kind::Number;
        const std::size_t start = position_;
        bool whole = !Take('-');
        const std::size_t digits = position_;
        if (!Digits()) return false;
        if (!AtEnd() && text_[position_] == '.') {
            ++position_;
            if (!Digits()) return false;
            whole = false;
        }
        if (!AtEnd() && (text_[position_] == 'e' || text_[position_] == 'E')) {
            ++position_;
            if (!AtEnd() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
            if (!Digits()) return false;
            whole = false;
        }
        for (std::size_t i = digits; whole && i < position_; ++i) {
            const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
            // Tests before multiplying, so nothing wraps. With 1844674407370955161 read so far, a
            // next digit 5 still fits (the largest 64-bit number), while for 6 the limit is
            // 1844674407370955160 and the number is kept as text.
            if (value.Number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) whole = false;
            else value.Number = value.Number * 10 + digit;
        }
        if (!whole) {
            // Drops the digits gathered before an overflow was met, so that Number is 0 whenever
            // NotWhole is set.
            value.Number = 0;
            value.NotWhole = std::string(text_.substr(start, position_ - start));
        }
        return true;
    }

    bool Hex4(std::uint32_t& unit) {
        if (text_.size() - position_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[position_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool String(std::string& bytes) {
        ++position_;
        for (;;) {
            if (AtEnd()) return false;
            const char c = text_[position_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                bytes += c;
                continue;
            }
            if (AtEnd()) return false;
            const char escape = text_[position_++];
            switch (escape) {
                case '"': case '\\': case '/': bytes += escape; break;
                case 'b': bytes += '\b'; break;
                case 'f': bytes += '\f'; break;
                case 'n': bytes += '\n'; break;
                case 'r': bytes += '\r'; break;
                case 't': bytes += '\t'; break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!Hex4(unit)) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(position_, 2) == "\\u") {
                        const std::size_t mark = position_;
                        position_ += 2;
                        std::uint32_t low = 0;
                        if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            platform::AppendUtf8(
                                static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), bytes);
                            break;
                        }
                        // The second escape was no low surrogate: go back so that the loop reads
                        // it again on its own.
                        position_ = mark;
                    }
                    if (unit >= 0xDC80 && unit <= 0xDCFF) {
                        bytes += static_cast<char>(static_cast<unsigned char>(unit - 0xDC00));
                    } else {
                        platform::AppendUtf8(static_cast<char32_t>(unit), bytes);
                    }
                    break;
                }
                default: return false;
            }
        }
    }

    // Counts one level of nesting while it lives.
    struct Nesting {
        explicit Nesting(int& depth) : level_(depth) { ++level_; }
        ~Nesting() { --level_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        int& level_;
    };

    std::string_view text_;
    std::size_t position_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<JsonValue> ReadJson(std::string_view text) {
    Reader reader(text);
    JsonValue value;
    // Anything but white space after the value, as in "1 2", refuses the whole document.
    if (!reader.Value(value) || !reader.AtEndAfterSpace()) return std::nullopt;
    return value;
}

}  // namespace dupfinder::cli
