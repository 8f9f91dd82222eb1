// The engine's one way to the file system and the clock, in parts of one idea
// each. One implementation for POSIX (the *_posix.cpp files) and two for
// Win32, chosen when a program is linked: the dialog's through the ANSI calls,
// names in the system's code page (file_system_win32_ansi.cpp), and the
// console's through the wide calls, names and paths in UTF-8 of any length
// (file_system_win32_wide.cpp).
#pragma once

#include "platform/directory_listing.h"
#include "platform/file_facts.h"
#include "platform/file_identity.h"
#include "platform/file_reading.h"
#include "platform/interrupted_file_removal.h"
#include "platform/replacement_file.h"
#include "platform/standard_streams.h"
