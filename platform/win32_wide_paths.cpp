/*
 * Converts paths between the program's UTF-8 and the UTF-16 of the wide calls, and gives long
 * paths the prefixed form that lifts the MAX_PATH limit. SystemPathOf decodes a path with WideOf
 * and, only when it is too long, has it made full and prefixed by LongPathForm. Utf8Of takes the
 * way back for names the system returns. CompleteUtf8Length lets a caller hold back a sequence cut
 * off at the end of a block, which WideOf would turn into replacement characters. No state is kept
 * between calls.
 */
#include "platform/win32_wide_paths.h"

#include <windows.h>

#include "platform/utf8.h"

namespace dupfinder::win32 {

namespace {

constexpr wchar_t Replacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of bytes of the sequence a lead byte starts; 0 for a byte
// that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms, so two-byte sequences need no such check later.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}


bool StartsWith(std::wstring_view text, std::wstring_view start) { return text.substr(0, start.size()) == start; }

bool HasPrefix(std::wstring_view path) {
    return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\??\\");
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A full path that the prefix may be put before as it is: "C:\..." or
// "\\server\share\...", with backslashes only, no empty, "." or ".."
// component.
bool IsPlainFullPath(std::wstring_view path) {
    std::size_t start = 0;
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        start = 3;
    } else if (StartsWith(path, L"\\\\") && !HasPrefix(path)) {
        start = 2;
    } else {
        return false;
    }
    // Behind the prefix the system neither turns slashes round nor resolves dots, so these paths
    // must go through GetFullPathNameW first.
    if (path.find(L'/') != std::wstring_view::npos) return false;
    while (start < path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos) end = path.size();
        const std::wstring_view component = path.substr(start, end - start);
        // A final separator ends the loop before an empty component is seen.
        if (component.empty() || component == L"." || component == L"..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::wstring WideOf(std::string_view utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = SequenceLength(lead);
        bool whole = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = IsContinuation(static_cast<unsigned char>(utf8[i + k]));
        }
        if (!whole) {
            wide += Replacement;
            // Only one byte is skipped, so what follows a broken lead survives: E2 41 gives U+FFFD
            // and "A".
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: for E2 82 AC it is 0x0F, and 2 grows to 0x82,
        // then 0x20AC.
        char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) codePoint = (codePoint << 6) | (utf8[i + k] & 0x3F);
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || codePoint > 0x10FFFF) {
            wide += Replacement;
            ++i;
            continue;
        }
        if (codePoint >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            codePoint -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(codePoint);  // a surrogate of its own included
        }
        i += length;
    }
    return wide;
}

std::string Utf8Of(std::wstring_view wide) {
    std::string utf8;
    // Three bytes for each unit is the most needed; a pair takes four for two units.
    utf8.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = wide[i];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        if (pair) {
            platform::AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00), utf8);
            ++i;
        } else {
            // A lone surrogate becomes three bytes that WideOf turns back into the same unit.
            platform::AppendUtf8(unit, utf8);
        }
    }
    return utf8;
}

std::size_t CompleteUtf8Length(std::string_view utf8) {
    // Only the last three bytes can belong to a sequence still to be completed.
    for (std::size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
        const auto byte = static_cast<unsigned char>(utf8[utf8.size() - back]);
        if (IsContinuation(byte)) continue;
        const std::size_t length = SequenceLength(byte);
        // Text ending in E2 82 finds the lead at back 2 with length 3, so the cut falls before E2.
        return length > back ? utf8.size() - back : utf8.size();
    }
    return utf8.size();
}

std::wstring LongPathForm(std::wstring_view fullPath) {
    if (HasPrefix(fullPath)) return std::wstring(fullPath);
    // \\server\share becomes \\?\UNC\server\share.
    if (StartsWith(fullPath, L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2));
    return L"\\\\?\\" + std::wstring(fullPath);
}

std::wstring SystemPathOf(std::string_view path) {
    std::wstring wide = WideOf(path);
    // MAX_PATH counts the final null and size() does not, hence the strict comparison.
    if (wide.size() < MAX_PATH || HasPrefix(wide)) return wide;
    if (IsPlainFullPath(wide)) return LongPathForm(wide);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;  // the call itself then tells what is wrong
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // Success gives a length without the null, so below `needed`; more means the full path grew
    // between the calls.
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    return LongPathForm(full);
}

}  // namespace dupfinder::win32
