// Search, Exit and Save as...: the handlers bound to the dialog's buttons.
#include "ui/dialog_commands.h"

#include <cstddef>

#include "dialog_run/dialog_run.h"
#include "platform/file_system.h"
#include "ui/dialog_search_host.h"
#include "ui/main_dialog.h"

namespace dupfinder::ui {

static_assert(save_dialog::StructureSize == offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR));

SaveDialogFunction ShowSaveDialog = GetSaveFileNameA;

SearchParameters CurrentParameters;

std::int32_t SearchCommand(HWND, UINT, WPARAM, LPARAM) {
    DialogSearchHost host(MainDialog);
    RunDialogSearch(host, CurrentParameters);
    return 0;
}

std::int32_t ExitCommand(HWND dialog, UINT, WPARAM, LPARAM) {
    EndMainDialog(dialog);
    return 0;
}

std::int32_t SaveAsCommand(HWND, UINT, WPARAM, LPARAM) {
    std::uint32_t flags = save_dialog::Flags;
    AskSaveFileName(MainDialog, save_dialog::Title, CurrentParameters.ResultFile, "", save_dialog::Filter,
                    save_dialog::DefaultExtension, flags);
    SetWindowTextA(GetDlgItem(MainDialog, control::ResultFileField), CurrentParameters.ResultFile.c_str());
    return 0;
}

BOOL AskSaveFileName(HWND owner, std::string_view title, std::string& fileName, std::string_view initialDirectory,
                     std::string_view filter, std::string_view defaultExtension, std::uint32_t& flags) {
    // "a|b" becomes "a", NUL, "b", NUL, and the string's own NUL ends the list.
    std::string filterList(filter);
    for (char& c : filterList) {
        if (c == '|') c = '\0';
    }
    filterList += '\0';

    const std::string directory = initialDirectory.empty() ? platform::CurrentDirectory() : std::string(initialDirectory);

    if (fileName.size() > save_dialog::NameRoom) fileName.resize(save_dialog::NameRoom);
    // The name, a NUL, and spaces as room for the answer.
    std::string nameBuffer;
    const std::size_t nul = fileName.find('\0');
    if (nul != std::string::npos) {
        nameBuffer = fileName.substr(0, nul + 1) + std::string(save_dialog::NameRoom - (nul + 1), ' ');
    } else {
        nameBuffer = fileName + '\0' + std::string(save_dialog::NameRoom - fileName.size(), ' ');
    }
    // What the dialog shows as the initial name; kept for a cancel or failure.
    const std::string initialName = nameBuffer.substr(0, nameBuffer.find('\0'));

    char fileTitle[save_dialog::NameRoom] = {};
    const std::string titleText(title);
    const std::string extensionText(defaultExtension);

    OPENFILENAMEA request{};
    request.lStructSize = save_dialog::StructureSize;
    request.hwndOwner = owner;
    request.hInstance = nullptr;
    request.lpstrFilter = filterList.c_str();
    request.lpstrCustomFilter = nullptr;
    request.nMaxCustFilter = 0;
    request.nFilterIndex = 1;
    request.lpstrFile = nameBuffer.data();
    request.nMaxFile = static_cast<DWORD>(nameBuffer.size());
    request.lpstrFileTitle = fileTitle;
    request.nMaxFileTitle = sizeof fileTitle;
    request.lpstrInitialDir = directory.c_str();
    request.lpstrTitle = titleText.empty() ? nullptr : titleText.c_str();
    request.Flags = flags;
    request.lpstrDefExt = extensionText.empty() ? nullptr : extensionText.c_str();

    const BOOL confirmed = ShowSaveDialog(&request);
    if (confirmed) {
        const std::size_t end = nameBuffer.find('\0');
        fileName = end == std::string::npos ? std::string() : nameBuffer.substr(0, end);
    } else {
        // A failed dialog may have written into the buffer (e.g. the size it
        // would have needed); the name stays what it was.
        fileName = initialName;
    }
    flags = request.Flags;
    return confirmed;
}

}  // namespace dupfinder::ui
