// The two functions the program exports: common-controls initialisation and
// the file version of a file in the system directory.
//
// Another process may load the executable and call them without the C
// runtime's start-up having run: they use the Win32 API only, no global
// object, no runtime function that needs initialising.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

extern "C" {

// Registers the common-control classes in `classes` (0 means all classic
// ones, 255) and returns the version of COMCTL32.DLL, e.g. 5.82; 0 when the
// library cannot be loaded.
long double __stdcall INITCOMCTL32(std::uint32_t classes);

// The file version (major + minor / 100) of a file in the system directory.
// Takes over `fileName` and frees it; null stands for an empty name. 0 when
// the file does not exist or has no version information.
long double __stdcall GETSYSFILEVER(BSTR fileName);

}

namespace dupfinder::ui {

// A version as a count of hundredths (100 * major + minor), turned into the
// callers' floating-point form at 64-bit precision whatever the caller's
// FPU control word says.
long double VersionNumberFromHundredths(std::int64_t hundredths);
std::int64_t HundredthsOfVersionNumber(long double version);

inline constexpr std::uint32_t AllClassicControlClasses = 255;

}  // namespace dupfinder::ui
