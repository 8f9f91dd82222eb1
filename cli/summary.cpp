#include "cli/summary.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cli/messages.h"

namespace dupfinder::cli {

namespace {

// A count with a sign place before it, as the summary has always shown them.
std::string CountText(std::uint64_t value) { return " " + std::to_string(value); }

// Minutes to three significant digits, a sign place before them, without
// trailing zeros; exponent form when three digits cannot show the value.
// The third digit is rounded by the one after it alone, half to even.
std::string MinutesText(double minutes) {
    constexpr std::size_t Significant = 3;
    if (!(minutes > 0.0) || !std::isfinite(minutes)) return " 0";
    // The exact decimal value of the double: 800 significant digits hold
    // every double's expansion whole.
    char buffer[1024];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, minutes, std::chars_format::scientific, 800);
    const std::string_view exact(buffer, static_cast<std::size_t>(converted.ptr - buffer));
    const std::size_t mark = exact.find('e');
    std::string digits;
    for (const char c : exact.substr(0, mark)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::from_chars(exact.data() + mark + (exact[mark + 1] == '+' ? 2 : 1), exact.data() + exact.size(), exponent);
    exponent += 1;  // digits before the decimal point
    if (digits.size() > Significant) {
        const int next = digits[Significant] - '0';
        const bool lastOdd = ((digits[Significant - 1] - '0') % 2) == 1;
        digits.resize(Significant);
        if (next > 5 || (next == 5 && lastOdd)) {
            std::size_t position = Significant;
            while (position > 0 && digits[position - 1] == '9') {
                digits[position - 1] = '0';
                --position;
            }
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
    const int most = static_cast<int>(Significant);
    if (e >= s && e <= most) return " " + digits + std::string(static_cast<std::size_t>(e - s), '0');
    if (e < s && s - e <= most) {
        if (e <= 0) return " ." + std::string(static_cast<std::size_t>(-e), '0') + digits;
        return " " + digits.substr(0, static_cast<std::size_t>(e)) + "." + digits.substr(static_cast<std::size_t>(e));
    }
    std::string result = " " + digits.substr(0, 1);
    if (s > 1) result += "." + digits.substr(1);
    result += 'E';
    result += (e - 1 >= 0) ? '+' : '-';
    result += std::to_string(std::abs(e - 1));
    return result;
}

}  // namespace

std::string GroupedThousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string SummaryLines(const SearchReport& report, MatchRule rule, const std::string& resultsName) {
    const SearchFigures& figures = report.Figures;
    // The steady clock to the millisecond, as minutes.
    const double minutes = std::round(figures.ElapsedSeconds * 1000.0) / 1000.0 / 60.0;
    std::string lines = "Checked " + CountText(figures.FilesCollected) + " files.\n";
    lines += "Found " + CountText(figures.DuplicateCount) + " dublicates in " + MinutesText(minutes) + " minute(s).\n";
    lines += "Total file size of dublicates: " + GroupedThousands(figures.DuplicateBytes) + " Bytes.\n";
    if (rule == MatchRule::Content) {
        // What deleting every copy but one would give back.
        lines += "Space taken by the copies beyond the first of each group: " +
                 GroupedThousands(figures.ReclaimableBytes) + " Bytes.\n";
    }
    if (report.Outcome != SearchOutcome::Completed) {
        lines += std::string(text::ResultsNotWritten) + resultsName + ".\n";
    }
    return lines;
}

}  // namespace dupfinder::cli
