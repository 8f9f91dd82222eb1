// The dialog's three command handlers and the save-file dialog.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dialog_run/dialog_run.h"

namespace dupfinder::ui {

namespace save_dialog {
inline constexpr std::string_view Title = "Save File";
inline constexpr std::string_view Filter = "Text Files|*.txt|All Files|*.*";
inline constexpr std::string_view DefaultExtension = "txt";
// OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_LONGNAMES
inline constexpr std::uint32_t Flags = 0x00200806;
// The room for a name in the dialog's buffers.
inline constexpr std::size_t NameRoom = 260;
// OPENFILENAMEA without the members that later platforms appended.
inline constexpr DWORD StructureSize = 76;
}  // namespace save_dialog

// The platform's save dialog. The program always calls GetSaveFileNameA
// through this one pointer; only tests put a recorder in its place.
using SaveDialogFunction = BOOL(WINAPI*)(LPOPENFILENAMEA);
extern SaveDialogFunction ShowSaveDialog;

// The inputs of the last search, which Save as... starts from; every
// search overwrites them.
extern SearchParameters CurrentParameters;

std::int32_t SearchCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
std::int32_t ExitCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
std::int32_t SaveAsCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Asks for a file name to save to. `fileName` is the initial name and
// receives the answer; `flags` is the dialog's flags and receives what the
// platform left in them. Non-zero when the user confirmed a name.
BOOL AskSaveFileName(HWND owner, std::string_view title, std::string& fileName, std::string_view initialDirectory,
                     std::string_view filter, std::string_view defaultExtension, std::uint32_t& flags);

}  // namespace dupfinder::ui
