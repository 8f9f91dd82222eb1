// UTF-16 of UTF-8 text by the system's own conversion, for tests that make
// wide calls of their own without the program's conversion.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace dupfinder::testing {

inline std::wstring WideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

}  // namespace dupfinder::testing
