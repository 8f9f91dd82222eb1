/*
 * Turns raw text into printable bytes together with their width in terminal columns, cut or
 * wrapped to a given width. Text is first split into cells, each either one character or one
 * escape such as \n or \x1b, and the fitting functions then keep or drop whole cells. Because of
 * that, a cut can't land inside a multibyte character or an escape, and widths are summed per cell
 * instead of being taken from byte counts.
 */
#include "cli/review/shown_text.h"

#include <cwchar>
#include <vector>

#include "engine/names/name_text.h"

namespace dupfinder::cli::review {

namespace {

// Plain ASCII dots, so size() is also the column count, which FitMiddle relies on.
constexpr std::string_view Ellipsis = "...";

struct Cell {
    std::string Bytes;
    std::size_t Width = 0;
};

// Takes unsigned char because a negative char would make the shift index outside Digits. For
// example, 0x1b gives \x1b, four columns wide.
std::string ByteEscape(unsigned char byte) {
    constexpr char Digits[] = "0123456789abcdef";
    return std::string("\\x") + Digits[byte >> 4] + Digits[byte & 15];
}

// Control bytes become escapes, so newlines and tabs can't move the cursor and upset the column
// count. With utf8Terminal false, every byte from 0x80 up is escaped on its own.
std::vector<Cell> CellsOf(std::string_view text, bool utf8Terminal) {
    std::vector<Cell> cells;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string escape;
        if (byte == '\n') {
            escape = "\\n";
        } else if (byte == '\t') {
            escape = "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            escape = ByteEscape(byte);
        } else if (byte < 0x80) {
            cells.push_back({std::string(1, text[i]), 1});
            ++i;
            continue;
        } else if (utf8Terminal) {
            std::size_t end = i;
            char32_t codePoint = 0;
            if (DecodeUtf8(text, end, codePoint)) {
                // wcwidth depends on the LC_CTYPE locale and returns -1 for unprintable
                // characters. Those fall through to the escape below, which consumes one byte
                // only, so the next byte is examined afresh. Zero is accepted, so a combining mark
                // takes no columns.
                const int width = ::wcwidth(static_cast<wchar_t>(codePoint));
                if (width >= 0) {
                    cells.push_back({std::string(text.substr(i, end - i)), static_cast<std::size_t>(width)});
                    i = end;
                    continue;
                }
            }
            escape = ByteEscape(byte);
        } else {
            escape = ByteEscape(byte);
        }
        cells.push_back({escape, escape.size()});
        ++i;
    }
    return cells;
}

// The first cells that fit in `width` columns.
void AppendHead(const std::vector<Cell>& cells, std::size_t width, ShownText& shown) {
    for (const Cell& cell : cells) {
        // Stops at the first cell that doesn't fit instead of trying later, narrower ones, so the
        // result stays an unbroken prefix. Zero-width cells still fit once the width is used up,
        // which keeps combining marks with their base.
        if (shown.Width + cell.Width > width) break;
        shown.Bytes += cell.Bytes;
        shown.Width += cell.Width;
    }
}

ShownText Whole(const std::vector<Cell>& cells) {
    ShownText shown;
    for (const Cell& cell : cells) {
        shown.Bytes += cell.Bytes;
        shown.Width += cell.Width;
    }
    return shown;
}

std::size_t WidthOf(const std::vector<Cell>& cells) {
    std::size_t width = 0;
    for (const Cell& cell : cells) width += cell.Width;
    return width;
}

}  // namespace

ShownText FitMiddle(std::string_view text, std::size_t width, bool utf8Terminal) {
    const std::vector<Cell> cells = CellsOf(text, utf8Terminal);
    if (WidthOf(cells) <= width) return Whole(cells);
    ShownText shown;
    // With four columns or fewer, the dots would leave room for one character at most, so the
    // start is shown without them.
    if (width <= Ellipsis.size() + 1) {
        AppendHead(cells, width, shown);
        return shown;
    }
    const std::size_t room = width - Ellipsis.size();
    // At width 10, room is 7: the head gets 3 columns and the tail 4, so abcdefghijkl becomes
    // abc...ijkl.
    const std::size_t headRoom = room / 2;
    AppendHead(cells, headRoom, shown);
    // The tail: the last cells that fit in what is left.
    std::size_t tailWidth = 0;
    std::size_t tailStart = cells.size();
    // Measures from the head's actual width, not headRoom, so a column left over by a wide
    // character goes to the tail. Head and tail can't overlap, since the whole text is wider than
    // width.
    while (tailStart > 0 && shown.Width + Ellipsis.size() + tailWidth + cells[tailStart - 1].Width <= width) {
        --tailStart;
        tailWidth += cells[tailStart].Width;
    }
    shown.Bytes += Ellipsis;
    shown.Width += Ellipsis.size();
    for (std::size_t i = tailStart; i < cells.size(); ++i) {
        shown.Bytes += cells[i].Bytes;
        shown.Width += cells[i].Width;
    }
    return shown;
}

ShownText FitEnd(std::string_view text, std::size_t width, bool utf8Terminal) {
    ShownText shown;
    AppendHead(CellsOf(text, utf8Terminal), width, shown);
    return shown;
}

// Drops cells from the front and keeps the end, without dots: abcdef at width 3 gives def.
ShownText FitStart(std::string_view text, std::size_t width, bool utf8Terminal) {
    const std::vector<Cell> cells = CellsOf(text, utf8Terminal);
    std::size_t start = cells.size();
    std::size_t used = 0;
    while (start > 0 && used + cells[start - 1].Width <= width) used += cells[--start].Width;
    ShownText shown;
    for (std::size_t i = start; i < cells.size(); ++i) {
        shown.Bytes += cells[i].Bytes;
        shown.Width += cells[i].Width;
    }
    return shown;
}

// Empty text still yields one empty line. widths runs parallel to lines, and both must grow
// together.
std::vector<ShownText> Wrapped(std::string_view text, std::size_t width, bool utf8Terminal) {
    // Lines break after a space where there is one, else where the width ends.
    std::vector<std::vector<Cell>> lines(1);
    std::vector<std::size_t> widths(1, 0);
    for (Cell& cell : CellsOf(text, utf8Terminal)) {
        if (cell.Width > width) continue;  // wider than the screen: cannot be shown
        if (widths.back() + cell.Width > width) {
            std::vector<Cell>& full = lines.back();
            std::size_t cut = full.size();
            while (cut > 0 && full[cut - 1].Bytes != " ") --cut;
            // Breaks at the line's full end if it has no space, or if the incoming cell is itself
            // a space and so already ends a word.
            if (cut == 0 || cell.Bytes == " ") cut = full.size();
            // The unfinished word moves to the next line. At width 5, ab cdef overflows at e: cut
            // is 3, cd moves down, and the lines end as "ab " and "cdef".
            std::vector<Cell> rest(full.begin() + static_cast<std::ptrdiff_t>(cut), full.end());
            full.resize(cut);
            std::size_t restWidth = 0;
            for (const Cell& moved : rest) restWidth += moved.Width;
            widths.back() -= restWidth;
            // This may reallocate lines and leave full dangling, so full must not be used from
            // here on.
            lines.push_back(std::move(rest));
            widths.push_back(restWidth);
            if (cell.Bytes == " " && lines.back().empty()) continue;  // no line starts with the space it broke at
        }
        widths.back() += cell.Width;
        lines.back().push_back(std::move(cell));
    }
    std::vector<ShownText> shown;
    for (const std::vector<Cell>& line : lines) shown.push_back(Whole(line));
    return shown;
}

}  // namespace dupfinder::cli::review
