// Text as the review draws it: every path shown exactly and within its
// width. A character the terminal cannot show (a control character, a byte
// that is not UTF-8, anything but ASCII when the terminal is not UTF-8) is
// shown as an escape: \n, \t, \xHH.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::cli::review {

// The bytes to draw and the columns they take.
struct ShownText {
    std::string Bytes;
    std::size_t Width = 0;
};

// The text in at most `width` columns, cut in the middle ("photos/.../a.jpg").
ShownText FitMiddle(std::string_view text, std::size_t width, bool utf8Terminal);

// The text in at most `width` columns, cut at the end.
ShownText FitEnd(std::string_view text, std::size_t width, bool utf8Terminal);

// The end of the text in at most `width` columns, cut at the start (what is
// being typed).
ShownText FitStart(std::string_view text, std::size_t width, bool utf8Terminal);

// The text in lines of at most `width` columns (at least one line).
std::vector<ShownText> Wrapped(std::string_view text, std::size_t width, bool utf8Terminal);

}  // namespace dupfinder::cli::review
