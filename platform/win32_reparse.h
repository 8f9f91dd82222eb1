// How a directory entry's attributes and reparse tag decide its part in the
// walk. Only name surrogates (symbolic links, mount points) lead elsewhere;
// a directory with any other reparse point (a cloud placeholder, a
// deduplicated or container directory) is an ordinary directory to the user.
#pragma once

#include <windows.h>

#include "platform/file_system.h"

namespace dupfinder::win32 {

// `reparseTag` is the find data's dwReserved0, which holds a tag only when
// the attributes include FILE_ATTRIBUTE_REPARSE_POINT.
constexpr platform::EntryKind EntryKindOf(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return platform::EntryKind::File;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag) != 0) {
        return platform::EntryKind::DirectoryLink;
    }
    return platform::EntryKind::Directory;
}

}  // namespace dupfinder::win32
