// Paths as the review draws them: within their width, cut in the middle,
// and every byte shown as what it is.
#include <gtest/gtest.h>

#include <clocale>

#include "cli/review/shown_text.h"

namespace dupfinder::cli::review {
namespace {

// The path is 28 columns wide, so it fits whole at 28 and is cut at 27. The three dots leave 24
// columns, 12 for each end. At 10 they leave 7, and the odd column goes to the end: "pho", the
// dots, ".jpg". At 4 the start is shown without dots.
TEST(ReviewShownText, APathIsCutInTheMiddleAndNeverPastItsWidth) {
    struct Case {
        const char* Text;
        std::size_t Width;
        const char* Shown;
    };
    const Case cases[] = {
        {"photos/2024/summer/beach.jpg", 40, "photos/2024/summer/beach.jpg"},
        {"photos/2024/summer/beach.jpg", 28, "photos/2024/summer/beach.jpg"},
        {"photos/2024/summer/beach.jpg", 27, "photos/2024/...er/beach.jpg"},
        {"photos/2024/summer/beach.jpg", 10, "pho....jpg"},
        {"photos/2024/summer/beach.jpg", 4, "phot"},
        {"photos/2024/summer/beach.jpg", 0, ""},
        {"line\nbreak\x01\xff", 40, "line\\nbreak\\x01\\xff"},
        {"caf\xc3\xa9/\xe5\x86\x99\xe7\x9c\x9f.jpg", 40, "caf\xc3\xa9/\xe5\x86\x99\xe7\x9c\x9f.jpg"},
        // Wide characters take two columns; one is never cut in two.
        {"\xe5\x86\x99\xe7\x9c\x9f\xe5\x86\x99\xe7\x9c\x9f", 7, "\xe5\x86\x99...\xe7\x9c\x9f"},
    };
    // The locale is set first because the C library judges multibyte characters and their widths
    // by it; if the system has no C.UTF-8, the cases are not tried.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const ShownText shown = FitMiddle(c.Text, c.Width, true);
        EXPECT_EQ(shown.Bytes, c.Shown);
        EXPECT_LE(shown.Width, c.Width);
    }
}

// An escape is kept whole or left out: "\xc3" takes four columns, and after "caf" only two of the
// five are left.
TEST(ReviewShownText, ATerminalThatIsNotUtf8GetsEscapesForEveryOtherByte) {
    EXPECT_EQ(FitMiddle("caf\xc3\xa9", 40, false).Bytes, "caf\\xc3\\xa9");
    EXPECT_EQ(FitEnd("caf\xc3\xa9", 5, false).Bytes, "caf");
}

// Here the start is dropped, without dots, so the last characters typed stay in view.
TEST(ReviewShownText, TypedTextShowsItsEnd) {
    EXPECT_EQ(FitStart("/srv/attic/2024", 6, true).Bytes, "c/2024");
    EXPECT_EQ(FitStart("ab", 6, true).Bytes, "ab");
}

// Text without spaces is cut at the width, 4 + 4 + 2. Words break after a space, which stays at
// the end of its line: "three four" would take 10 columns, one more than there are.
TEST(ReviewShownText, LongLinesWrapWithinTheWidth) {
    const std::vector<ShownText> lines = Wrapped("abcdefghij", 4, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Bytes, "abcd");
    EXPECT_EQ(lines[2].Bytes, "ij");
    std::vector<std::string> words;
    for (const ShownText& line : Wrapped("one two three four", 9, true)) words.push_back(line.Bytes);
    EXPECT_EQ(words, (std::vector<std::string>{"one two ", "three ", "four"}));
}

}  // namespace
}  // namespace dupfinder::cli::review
