// The one place where the wide Win32 build turns its UTF-8 texts into the
// system's UTF-16 and back, and where a path gets the form that lets the
// wide calls take any length the file system allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dupfinder::win32 {

// UTF-16 of UTF-8 text. The three-byte forms of surrogates (what Utf8Of
// makes of a lone surrogate) give the surrogate back; a byte that is not
// part of a sequence becomes U+FFFD.
std::wstring WideOf(std::string_view utf8);

// UTF-8 of UTF-16 text. A lone surrogate, which a Windows name may hold,
// gets the three-byte form of its value, so that WideOf gives the same
// name back and the file can still be opened.
std::string Utf8Of(std::wstring_view wide);

// The length of the longest start of `utf8` that does not end inside a
// sequence, so that text written in pieces is converted whole.
std::size_t CompleteUtf8Length(std::string_view utf8);

// A full path with the prefix that turns off the system's length limit and
// its rewriting of the text: "C:\x" becomes "\\?\C:\x", "\\server\share\x"
// becomes "\\?\UNC\server\share\x"; a path that has a prefix ("\\?\",
// "\\.\", "\??\") stays as it is.
std::wstring LongPathForm(std::wstring_view fullPath);

// A path of the engine (UTF-8) as the wide calls take it: as it is while it
// is shorter than MAX_PATH, beyond that its full path in LongPathForm (made
// by GetFullPathNameW first when the text is relative or has "/", "." or
// ".." in it, which the prefix would keep as they are).
std::wstring SystemPathOf(std::string_view path);

}  // namespace dupfinder::win32
