/*
 * Carries out the search's requests on the dialog's controls and passes directory and time
 * questions to the platform functions. Each call looks its control up again by ID under dialog_,
 * so no control handle is kept between calls. SearchCommand creates a host for each search.
 */
#include "ui/dialog_search_host.h"

#include <commctrl.h>

#include "platform/file_system.h"
#include "ui/main_dialog.h"

namespace dupfinder::ui {

std::string DialogSearchHost::ReadFieldText(int controlId) {
    HWND field = GetDlgItem(dialog_, controlId);
    const int length = GetWindowTextLengthA(field);
    if (length <= 0) return {};
    // The extra byte is for the NUL that GetWindowTextA writes; the resize drops it again. A text
    // of 5 characters needs 6 bytes.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(field, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

std::int32_t DialogSearchHost::ReadCheckState(int controlId) {
    return static_cast<std::int32_t>(SendDlgItemMessageA(dialog_, controlId, BM_GETCHECK, 0, 0));
}

void DialogSearchHost::SetStatusText(std::string_view text) {
    SetWindowTextA(GetDlgItem(dialog_, control::StatusLabel), std::string(text).c_str());
}

void DialogSearchHost::SetProgressRange(std::uint32_t maximum) {
    // The 32-bit range message is not bound to the 16-bit limits of PBM_SETRANGE.
    SendDlgItemMessageA(dialog_, control::ProgressBar, PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum));
}

void DialogSearchHost::SetProgressPosition(std::uint32_t position) {
    SendDlgItemMessageA(dialog_, control::ProgressBar, PBM_SETPOS, position, 0);
}

void DialogSearchHost::ShowMessage(std::string_view text, std::string_view title, std::uint32_t style) {
    const std::string caption(title.empty() ? dialog_text::DefaultMessageCaption : title);
    // With no owner window the box leaves the dialog enabled, so its buttons still work meanwhile.
    MessageBoxA(nullptr, std::string(text).c_str(), caption.c_str(), style);
}

void DialogSearchHost::FocusField(int controlId) {
    // The dialog may be gone when a box closes after Exit was pressed in it.
    HWND field = GetDlgItem(dialog_, controlId);
    if (field != nullptr) SetFocus(field);
}

std::string DialogSearchHost::CurrentDirectory() { return platform::CurrentDirectory(); }

bool DialogSearchHost::DirectoryExists(const std::string& path) { return platform::IsExistingDirectory(path); }

double DialogSearchHost::TimeOfDay() { return platform::LocalTimeOfDay(); }

}  // namespace dupfinder::ui
