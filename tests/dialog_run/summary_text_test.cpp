// The dialog's summary and the number texts it is made of (the grouped
// digits shared with the command line).
#include <gtest/gtest.h>

#include "dialog_run/dialog_run.h"
#include "engine/grouped_thousands.h"

namespace dupfinder {
namespace {

// Pins exact texts for three formatting functions, from the single numbers up to the whole
// message. GroupedThousands and NumberText are tried on their own first, so a wrong digit shows
// there before it shows in SummaryText, whose lines contain such texts. The largest grouped case
// is the highest unsigned 64-bit value, 20 digits in seven groups.
TEST(GroupedThousands, SeparatesGroupsOfThreeDigitsWithCommas) {
    EXPECT_EQ(GroupedThousands(0), "0");
    EXPECT_EQ(GroupedThousands(15), "15");
    EXPECT_EQ(GroupedThousands(999), "999");
    EXPECT_EQ(GroupedThousands(1000), "1,000");
    EXPECT_EQ(GroupedThousands(1234567890), "1,234,567,890");
    EXPECT_EQ(GroupedThousands(18446744073709551615ull), "18,446,744,073,709,551,615");
}

struct NumberCase {
    double value;
    int digits;
    const char* expected;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, RoundsTheExactDecimalValueToTheSignificantDigits) {
    EXPECT_EQ(NumberText(GetParam().value, GetParam().digits), GetParam().expected);
}

// A number that is not negative carries a space where the minus would stand. 999.6 rounded to 3
// digits becomes 1000, which needs four, so the exponent form appears; 0.05 fits as .05, but 1/60
// would need .0167 and becomes 1.67E-2.
INSTANTIATE_TEST_SUITE_P(
    Examples, NumberTextTest,
    ::testing::Values(NumberCase{0, 3, " 0"}, NumberCase{0.05, 3, " .05"}, NumberCase{0.1, 3, " .1"},
                      NumberCase{1.0 / 60, 3, " 1.67E-2"}, NumberCase{1.5, 3, " 1.5"},
                      NumberCase{607.0 / 60, 3, " 10.1"}, NumberCase{100, 3, " 100"}, NumberCase{999.6, 3, " 1E+3"},
                      NumberCase{1500, 3, " 1.5E+3"}, NumberCase{-2.5, 3, "-2.5"},
                      NumberCase{0.125, 2, " .12"}, NumberCase{0.375, 2, " .38"},  // exactly 5: to the even digit
                      NumberCase{0.0001234, 3, " 1.23E-4"}, NumberCase{8, 15, " 8"},
                      NumberCase{4294967295.0, 15, " 4294967295"}, NumberCase{999999999999999.0, 15, " 999999999999999"},
                      NumberCase{1e15, 15, " 1E+15"}));

TEST(SummaryText, JoinsTheThreeLinesWithCarriageReturns) {
    // Only the byte total is grouped: 70000 stays plain, and 1500 minutes reads 1.5E+3. The
    // doubled spaces come from the number's own sign place.
    EXPECT_EQ(SummaryText(70000, 1234, 1500, 5000000000ull),
              "Checked  70000 files.\rFound  1234 dublicates in  1.5E+3 minute(s).\r"
              "Total file size of dublicates: 5,000,000,000 Bytes.");
    EXPECT_EQ(SummaryText(2, 0, 1.0 / 60, 0),
              "Checked  2 files.\rFound  0 dublicates in  1.67E-2 minute(s).\rTotal file size of dublicates: 0 Bytes.");
}

}  // namespace
}  // namespace dupfinder
