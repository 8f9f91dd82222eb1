#include "tests/support/unicode_names.h"

namespace dupfinder::testing {

namespace {

// 255 UTF-16 units, the longest name Windows file systems take. Under Wine
// the name is a Linux one, at most 255 bytes of UTF-8: so it is ASCII.
std::string LongestName() { return std::string(251, 'n') + ".txt"; }

// As many three-byte characters as a Linux name holds beside ".txt".
std::string LongestCjkName() {
    std::string name;
    for (int i = 0; i < 83; ++i) name += "長";
    return name + ".txt";
}

}  // namespace

const std::vector<NamePair>& UnicodeNamePairs() {
    static const std::vector<NamePair> pairs = {
        {"CJK", "日本語のファイル.txt", "日本語のファイル.txt"},
        {"Chinese", "重复文件.dat", "重复文件.dat"},
        {"Greek beyond the code page", "Ωμέγα ψ.txt", "Ωμέγα ψ.txt"},
        {"Cyrillic beyond the code page", "Привет, ёжик.txt", "Привет, ёжик.txt"},
        {"emoji outside the basic plane (surrogate pairs)", "émoji😀🎉.txt", "émoji😀🎉.txt"},
        {"combining marks", "e\xCC\x81te\xCC\x81 n\xCC\x83.txt", "e\xCC\x81te\xCC\x81 n\xCC\x83.txt"},
        {"case of A with diaeresis", "Äpfel.txt", "äpfel.txt"},
        {"case of sigma", "ΣΟΦΊΑ.txt", "σοφία.txt"},
        {"case of Cyrillic", "ДОМ.txt", "дом.txt"},
        {"255 UTF-16 units", LongestName(), LongestName()},
        {"a long name of three-byte characters", LongestCjkName(), LongestCjkName()},
    };
    return pairs;
}

}  // namespace dupfinder::testing
