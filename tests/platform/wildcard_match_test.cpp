#include <gtest/gtest.h>

#include <string_view>

#include "platform/file_system.h"

namespace dupfinder::platform {
namespace {

struct WildcardCase {
    std::string_view Pattern;
    std::string_view Name;
    bool Matches;
};

constexpr WildcardCase WildcardCases[] = {
    // A pattern ending in ".*" also matches the name without an extension.
    {"x.*", "x", true},
    {"x.*", "x.txt", true},
    {"x.*", "x.", true},
    {"x.*", "xy", false},
    {"*.*", "x", true},
    {"*.*", "x.y", true},
    {"*.*", ".x", true},
    {"*.*", "", true},
    {"*.txt", "x", false},
    // '?' is exactly one byte.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"??", "\xE4\xC4", true},
    // ASCII letters match without case; every other byte only itself.
    {"ABC.TXT", "abc.txt", true},
    {"abc.txt", "ABC.TXT", true},
    {"a", "b", false},
    {"\xE4", "\xE4", true},
    {"\xE4", "\xC4", false},
    {"\xC4", "\xE4", false},
    {"[", "{", false},
    {"@", "`", false},
    // A star backtracks to find the later matches.
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"*ab", "aab", true},
    {"*a*a*a", "aaa", true},
    {"*a*a*a", "aa", false},
    // Empty pattern, empty name.
    {"", "", true},
    {"", "x", false},
    {"x", "", false},
    {"*", "", true},
    // Patterns ending in "." and "*".
    {"x.", "x.", true},
    {"x.", "x", false},
    {"x.", "x.y", false},
    {"*.", "abc.", true},
    {"x*", "x", true},
    {"x*", "xyz", true},
    {"x*", "yx", false},
    {"*", "anything at all", true},
    {"**", "a", true},
};

TEST(WildcardMatchTest, EveryCaseOfTheTableMatchesAsWindowsWould) {
    for (const WildcardCase& c : WildcardCases) {
        EXPECT_EQ(WildcardMatch(c.Pattern, c.Name), c.Matches)
            << "pattern \"" << c.Pattern << "\", name \"" << c.Name << "\"";
    }
}

}  // namespace
}  // namespace dupfinder::platform
