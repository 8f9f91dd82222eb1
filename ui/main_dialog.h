// The program's one window: the dialog, its thirteen controls, its window
// procedure, its modal loop and the program's start-up.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace dupfinder::ui {

// A control's command handler: called with the dialog's message as it came.
// 0 means "not handled": the dialog's default processing then runs.
using CommandHandler = std::int32_t (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

namespace dialog_text {
inline constexpr std::string_view Caption = "Viruzirad Idav Adezid V1.0";
inline constexpr std::string_view FontFace = "MS Sans Serif";
inline constexpr WORD FontPoints = 8;
// The caption of a message box whose title the search leaves empty: passed
// explicitly, so every platform shows the same text.
inline constexpr std::string_view DefaultMessageCaption = Caption;
inline constexpr std::string_view Notice = "(c) 2026 dupfinder team";
inline constexpr std::string_view IconName = "ICON1";
}  // namespace dialog_text

// The dialog template's window properties.
inline constexpr DWORD DialogStyle = 0x00CA0855;  // caption, system menu, minimize box, centred, font
inline constexpr DWORD DialogExStyle = WS_EX_CONTROLPARENT;
inline constexpr short DialogWidth = 240;
inline constexpr short DialogHeight = 180;

// Styles by kind of control.
inline constexpr DWORD PushButtonStyle = 0x50010000;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
inline constexpr DWORD CheckBoxStyle = 0x50010003;    // ... | BS_AUTOCHECKBOX
inline constexpr DWORD LabelStyle = 0x50000000;       // WS_CHILD | WS_VISIBLE | SS_LEFT
inline constexpr DWORD EditStyle = 0x50010080;        // WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL
inline constexpr DWORD EditExStyle = WS_EX_CLIENTEDGE;
inline constexpr DWORD ProgressStyle = 0x50000000;    // WS_CHILD | WS_VISIBLE

// One child control of the dialog; the rectangle is in dialog units.
struct ControlDefinition {
    int Id;
    const char* ClassName;
    const char* Text;
    DWORD Style;
    DWORD ExStyle;
    int X;
    int Y;
    int Width;
    int Height;
    CommandHandler Handler;
};

// The controls in creation order, which is also their tab order.
extern const std::array<ControlDefinition, 13> DialogControls;

// The process-wide values of the dialog, set at start-up.
extern HWND MainDialog;
extern std::string_view WarningTitle;
extern std::string_view InformationTitle;

// The two icons of the dialog, destroyed with their owner.
class DialogIcons {
public:
    DialogIcons() = default;
    ~DialogIcons();
    DialogIcons(const DialogIcons&) = delete;
    DialogIcons& operator=(const DialogIcons&) = delete;

    // Loads "ICON1" at 32 x 32 and 16 x 16 and sets them on the dialog; a
    // size that cannot be loaded is simply not set.
    void SetOn(HWND dialog, HINSTANCE instance);

private:
    HICON big_ = nullptr;
    HICON small_ = nullptr;
};

// The dialog, created hidden with its icons and all its controls, before
// it is shown and its message loop runs. Null when the window cannot be
// created. Also stored in MainDialog.
HWND BuildMainDialog(HINSTANCE instance, DialogIcons& icons);

// The dialog's window procedure (a dialog procedure).
INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Ends the dialog as Exit and the close box do: WM_CLOSE, then DestroyWindow.
void EndMainDialog(HWND dialog);

// Takes the thread's messages until the dialog window no longer exists.
void RunModalLoop(HWND dialog);

// The whole program: start-up, the dialog's life, and the exit code (0).
int RunProgram(HINSTANCE instance);

}  // namespace dupfinder::ui
