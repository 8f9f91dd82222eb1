// The dialog's summary and the number texts it is made of.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "dialog_run/dialog_run.h"
#include "engine/grouped_thousands.h"

namespace dupfinder {

// Works on the digit string and a separate decimal exponent, so rounding happens in decimal and
// once only; the size of the exponent then picks plain, fractional or exponent form.
std::string NumberText(double value, int significantDigits) {
    const std::string sign = value < 0 ? "-" : " ";
    const double magnitude = std::fabs(value);
    // Zero has no leading digit to scale by, and infinities and NaN have no digits at all; they
    // come out as 0 too.
    if (magnitude == 0.0 || !std::isfinite(magnitude)) return sign + "0";

    // The exact decimal value of the double: 800 significant digits hold
    // every double's expansion whole, so nothing is rounded here.
    char buffer[1024];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 800);
    const std::string_view exact(buffer, static_cast<std::size_t>(converted.ptr - buffer));
    const std::size_t exponentMark = exact.find('e');
    std::string digits;
    for (const char c : exact.substr(0, exponentMark)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;  // digits before the decimal point
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(exact.data() + exponentMark + (exact[exponentMark + 1] == '+' ? 2 : 1), exact.data() + exact.size(),
                    exponent);
    exponent += 1;

    // Must be at least 1, since the rounding reads digits[d - 1].
    const auto d = static_cast<std::size_t>(significantDigits);
    if (digits.size() > d) {
        const int next = digits[d] - '0';
        const bool lastOdd = ((digits[d - 1] - '0') % 2) == 1;
        digits.resize(d);
        // The first dropped digit alone decides, and a 5 rounds up only after an odd digit: to
        // three digits, 2.125 gives 2.12 and 2.375 gives 2.38.
        if (next > 5 || (next == 5 && lastOdd)) {
            std::size_t position = d;
            while (position > 0 && digits[position - 1] == '9') {
                digits[position - 1] = '0';
                --position;
            }
            // Every kept digit was a 9: 999.75 to three digits becomes 1 with exponent 4, shown as
            // 1E+3.
            if (position == 0) {
                digits = "1";
                exponent += 1;
            } else {
                digits[position - 1] = static_cast<char>(digits[position - 1] + 1);
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    const int s = static_cast<int>(digits.size());
    const int e = exponent;
    if (e >= s && e <= significantDigits) return sign + digits + std::string(static_cast<std::size_t>(e - s), '0');
    // s - e is the number of decimal places: 0.05 gives .05, without a leading zero, but 0.0125
    // needs four and at three digits becomes 1.25E-2.
    if (e < s && s - e <= significantDigits) {
        if (e <= 0) return sign + "." + std::string(static_cast<std::size_t>(-e), '0') + digits;
        return sign + digits.substr(0, static_cast<std::size_t>(e)) + "." + digits.substr(static_cast<std::size_t>(e));
    }
    std::string text = sign + digits.substr(0, 1);
    if (s > 1) text += "." + digits.substr(1);
    text += 'E';
    text += (e - 1 >= 0) ? '+' : '-';
    text += std::to_string(std::abs(e - 1));
    return text;
}

std::string SummaryText(std::uint32_t fileCount, std::uint32_t duplicateCount, double elapsedMinutes,
                        std::uint64_t duplicateBytes) {
    std::string text = "Checked ";
    // Fifteen digits hold any 32-bit count whole. The sign place adds a second space after the
    // word.
    text += NumberText(fileCount, 15);
    text += " files.\rFound ";
    text += NumberText(duplicateCount, 15);
    text += " dublicates in ";
    text += NumberText(elapsedMinutes, 3);
    text += " minute(s).\rTotal file size of dublicates: ";
    // Stays an integer, as a double cannot hold every byte total above 2^53.
    text += GroupedThousands(duplicateBytes);
    text += " Bytes.";
    return text;
}

}  // namespace dupfinder
