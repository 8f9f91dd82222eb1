// The exported functions called inside this process.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleauto.h>

#include <string>

#include "tests/ui/window_helpers.h"
#include "ui/common_controls.h"

namespace dupfinder {
namespace {

// The version of a file in the system directory, read here independently.
long double SystemFileVersion(const std::string& name) {
    return static_cast<long double>(testing::SystemFileHundredths(name)) / 100.0L;
}

// SysAllocStringByteLen copies the bytes as they are, with no conversion to UTF-16, so the BSTR
// holds the ANSI name and its length counts bytes.
BSTR ByteString(const std::string& text) {
    return SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
}

// The x87 control word sets the precision to which long double results are rounded; the precision
// test reads it here and loads it back with SetControlWord.
std::uint16_t ControlWord() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

void SetControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

TEST(GetSysFileVer, GivesMajorPlusMinorInHundredthsOfASystemLibrary) {
    const long double expected = SystemFileVersion("COMCTL32.DLL");
    ASSERT_GT(expected, 0.0L);
    EXPECT_EQ(GETSYSFILEVER(ByteString("COMCTL32.DLL")), expected);
    EXPECT_EQ(GETSYSFILEVER(ByteString("kernel32.dll")), SystemFileVersion("kernel32.dll"));
}

TEST(GetSysFileVer, IsZeroForAMissingFileAnEmptyNameAndANullName) {
    EXPECT_EQ(GETSYSFILEVER(ByteString("no-such-library.dll")), 0.0L);
    EXPECT_EQ(GETSYSFILEVER(ByteString("")), 0.0L);
    EXPECT_EQ(GETSYSFILEVER(nullptr), 0.0L);
}

TEST(InitComCtl32, RegistersTheProgressBarAndGivesTheLibrarysVersion) {
    const long double expected = SystemFileVersion("COMCTL32.DLL");
    for (const std::uint32_t classes : {255u, 0u, 0x20u}) {
        EXPECT_EQ(INITCOMCTL32(classes), expected) << classes;
        WNDCLASSA progress{};
        EXPECT_TRUE(GetClassInfoA(nullptr, PROGRESS_CLASSA, &progress));
    }
}

TEST(VersionNumber, DividesAtSixtyFourBitPrecisionWhateverTheCallersControlWord) {
    const std::uint16_t callers = ControlWord();
    const long double exact = static_cast<long double>(582) / 100.0L;  // computed at the test's own precision
    SetControlWord(0x27F);  // 53-bit mantissa, as some runtimes leave it
    const long double result = ui::VersionNumberFromHundredths(582);
    // The word is read before the caller's one is put back, and that happens before the checks, so
    // a failing check cannot leave the process at 53 bits.
    const std::uint16_t after = ControlWord();
    SetControlWord(callers);
    EXPECT_EQ(after, 0x27F);  // restored
    EXPECT_EQ(result, exact);
    // 5.82 rounded to a double and then widened keeps its 53-bit rounding, so it differs from 582
    // / 100 taken at 64 bits.
    EXPECT_NE(result, static_cast<long double>(5.82));  // not the double-precision quotient
}

TEST(VersionNumber, RoundsBackToTheCountOfHundredths) {
    // The second 600 comes from a minor number of 100: 5 + 100/100 carries into the major number
    // and reads back as 6.00.
    const struct {
        std::int64_t Hundredths;
        long double Number;
    } cases[] = {{582, 5.82L}, {600, 6.0L}, {610, 6.1L}, {600, 5.0L + 100.0L / 100.0L}, {0, 0.0L}};
    for (const auto& c : cases) {
        EXPECT_EQ(ui::HundredthsOfVersionNumber(c.Number), c.Hundredths);
        EXPECT_EQ(ui::VersionNumberFromHundredths(c.Hundredths), static_cast<long double>(c.Hundredths) / 100.0L);
    }
}

}  // namespace
}  // namespace dupfinder
