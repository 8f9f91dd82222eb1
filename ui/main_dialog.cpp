// The dialog is built at run time: an in-memory template for the window,
// then each control created and placed by hand in dialog units.
#include "ui/main_dialog.h"

#include <commctrl.h>

#include <vector>

#include "dialog_run/dialog_run.h"
#include "ui/common_controls.h"
#include "ui/dialog_commands.h"

namespace dupfinder::ui {

// Builds and runs a single modeless dialog whose controls and command routing both come from one
// table. RunProgram prepares the common controls, creates the hidden window from a template held
// in memory, adds icons and child controls, then shows it and pumps messages until the window is
// gone. A button press reaches DialogProcedure as WM_COMMAND, which looks up the control's id in
// the same table and calls its handler. The window must exist before the controls are placed,
// because their font and pixel sizes are taken from it.
HWND MainDialog = nullptr;
std::string_view WarningTitle;
std::string_view InformationTitle;

// A null handler marks a control whose WM_COMMAND messages are left to default processing. Text
// must be null-terminated; Notice.data() qualifies because that view spans a whole string literal.
const std::array<ControlDefinition, 13> DialogControls = {{
    {control::SearchButton, "BUTTON", "&Search", PushButtonStyle, 0, 27, 144, 80, 15, SearchCommand},
    {control::ExitButton, "BUTTON", "&Exit", PushButtonStyle, 0, 134, 144, 80, 15, ExitCommand},
    {control::PathLabel, "STATIC", "define initial path (from where to start search):", LabelStyle, 0, 14, 15, 158, 13,
     nullptr},
    {control::PathField, "EDIT", "", EditStyle, EditExStyle, 14, 28, 158, 13, nullptr},
    {control::FilterLabel, "STATIC", "define filter:", LabelStyle, 0, 186, 15, 40, 13, nullptr},
    {control::FilterField, "EDIT", "*.*", EditStyle, EditExStyle, 186, 28, 40, 13, nullptr},
    {control::SubdirectoriesCheck, "BUTTON", "&include sub directories", CheckBoxStyle, 0, 27, 44, 158, 13, nullptr},
    {control::ResultFileLabel, "STATIC", "save result file as:", LabelStyle, 0, 14, 64, 158, 13, nullptr},
    {control::ResultFileField, "EDIT", "", EditStyle, EditExStyle, 14, 77, 158, 13, nullptr},
    {control::SaveAsButton, "BUTTON", "&Save as...", PushButtonStyle, 0, 186, 77, 40, 13, SaveAsCommand},
    {control::ProgressBar, PROGRESS_CLASSA, "", ProgressStyle, 0, 14, 108, 212, 10, nullptr},
    {control::StatusLabel, "STATIC", "progress...", LabelStyle, 0, 14, 121, 212, 13, nullptr},
    {control::NoticeLabel, "STATIC", dialog_text::Notice.data(), LabelStyle, 0, 148, 167, 80, 13, nullptr},
}};

namespace {

// Writes one WORD per byte plus the terminator that template strings need. The cast to unsigned
// char stops sign extension: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead
// of 0x00E9.
void AppendWide(std::vector<WORD>& words, std::string_view text) {
    for (const char c : text) words.push_back(static_cast<unsigned char>(c));
    words.push_back(0);
}

// Low word first, matching a DWORD's layout in memory: 0x00CA0855 is stored as 0x0855, then
// 0x00CA.
void AppendDword(std::vector<WORD>& words, DWORD value) {
    words.push_back(LOWORD(value));
    words.push_back(HIWORD(value));
}

// A DLGTEMPLATE with no controls: the window's properties, no menu, the
// standard dialog class, the caption and the font.
std::vector<WORD> DialogTemplate() {
    std::vector<WORD> words;
    AppendDword(words, DialogStyle);
    AppendDword(words, DialogExStyle);
    words.push_back(0);                                        // no controls in the template
    words.push_back(static_cast<WORD>(-1));                    // x: centred (DS_CENTER)
    words.push_back(static_cast<WORD>(-1));                    // y
    words.push_back(static_cast<WORD>(DialogWidth));
    words.push_back(static_cast<WORD>(DialogHeight));
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    AppendWide(words, dialog_text::Caption);
    // Point size and face name are read only because DialogStyle contains the DS_SETFONT bit
    // (0x40); without it they must not follow the caption.
    words.push_back(dialog_text::FontPoints);
    AppendWide(words, dialog_text::FontFace);
    return words;
}

// Returns null both for an unknown id and for a control without a handler, so the caller treats
// the two alike.
CommandHandler HandlerOf(int controlId) {
    for (const ControlDefinition& definition : DialogControls) {
        if (definition.Id == controlId) return definition.Handler;
    }
    return nullptr;
}

void CreateControls(HWND dialog) {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE));
    const WPARAM font = static_cast<WPARAM>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    for (const ControlDefinition& definition : DialogControls) {
        // MapDialogRect converts edges, not sizes, so width and height are recovered by
        // subtraction afterwards. With a base unit 6 pixels wide, the path field's edges 14 and
        // 172 become 21 and 258, a width of 237.
        RECT rect{definition.X, definition.Y, definition.X + definition.Width, definition.Y + definition.Height};
        MapDialogRect(dialog, &rect);
        HWND control = CreateWindowExA(definition.ExStyle, definition.ClassName, definition.Text, definition.Style,
                                       rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(definition.Id)), instance, nullptr);
        if (control == nullptr) continue;  // a missing control is not reported
        // Controls made with CreateWindowExA don't inherit the dialog's font, so each one is given
        // it explicitly.
        SendMessageA(control, WM_SETFONT, font, TRUE);
        if (definition.Id == control::SubdirectoriesCheck) SendMessageA(control, BM_SETCHECK, BST_CHECKED, 0);
    }
}

}  // namespace

// The icons are loaded without LR_SHARED, so this object owns them and has to free them.
DialogIcons::~DialogIcons() {
    if (big_ != nullptr) DestroyIcon(big_);
    if (small_ != nullptr) DestroyIcon(small_);
}

void DialogIcons::SetOn(HWND dialog, HINSTANCE instance) {
    big_ = static_cast<HICON>(LoadImageA(instance, dialog_text::IconName.data(), IMAGE_ICON, 32, 32, 0));
    small_ = static_cast<HICON>(LoadImageA(instance, dialog_text::IconName.data(), IMAGE_ICON, 16, 16, 0));
    // WM_SETICON doesn't transfer ownership: the window keeps using the handle, so this object
    // must outlive it.
    if (big_ != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_));
    if (small_ != nullptr) SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_));
}

HWND BuildMainDialog(HINSTANCE instance, DialogIcons& icons) {
    const std::vector<WORD> dialogTemplate = DialogTemplate();
    // Messages sent during creation reach DialogProcedure before MainDialog is assigned, which is
    // why the procedure works from its own window argument.
    MainDialog = CreateDialogIndirectParamA(instance, reinterpret_cast<LPCDLGTEMPLATEA>(dialogTemplate.data()),
                                            nullptr, DialogProcedure, 0);
    if (MainDialog == nullptr) return nullptr;
    icons.SetOn(MainDialog, instance);
    CreateControls(MainDialog);
    return MainDialog;
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int controlId = LOWORD(wParam);
        const CommandHandler handler = HandlerOf(controlId);
        // WM_COMMAND can arrive without a control behind it, as when IsDialogMessageA turns Enter
        // or Escape into IDOK or IDCANCEL, so the control must exist too.
        if (handler == nullptr || GetDlgItem(dialog, controlId) == nullptr) return FALSE;
        const std::int32_t result = handler(dialog, message, wParam, lParam);
        if (result == 0) return FALSE;
        // The handler may have destroyed the dialog, hence the IsWindow test. A nonzero result
        // already stored is kept.
        if (IsWindow(dialog) && GetWindowLongPtrA(dialog, DWLP_MSGRESULT) == 0) {
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
        }
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if (LOWORD(wParam) == SC_CLOSE) {
            EndMainDialog(dialog);
            // TRUE keeps default processing from acting on the close request again after the
            // window is destroyed.
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// DialogProcedure leaves WM_CLOSE to default dialog processing, which doesn't destroy the window,
// so DestroyWindow does the actual ending. The handle is invalid afterwards.
void EndMainDialog(HWND dialog) {
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    DestroyWindow(dialog);
}

// The loop ends when the window stops existing, so closing the dialog needs no WM_QUIT.
void RunModalLoop(HWND dialog) {
    while (dialog != nullptr && IsWindow(dialog)) {
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();  // nothing to do until the next message
            continue;
        }
        // IsDialogMessageA handles Tab and the & shortcuts and dispatches what it accepts;
        // dispatching again would deliver the message twice.
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

int RunProgram(HINSTANCE instance) {
    WarningTitle = text::WarningTitle;
    InformationTitle = text::InformationTitle;
    // Comes before the dialog is built because the progress bar's window class must be registered
    // before it can be created.
    INITCOMCTL32(AllClassicControlClasses);
    // Declared outside the loop's scope so the icons are destroyed only after the dialog has gone.
    DialogIcons icons;
    HWND dialog = BuildMainDialog(instance, icons);
    if (dialog != nullptr) {
        ShowWindow(dialog, SW_SHOW);
        RunModalLoop(dialog);
    }
    // The exit code is 0 even when the dialog could not be created.
    return 0;
}

}  // namespace dupfinder::ui
