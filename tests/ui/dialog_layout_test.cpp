// The dialog as start-up builds it, read back from the real windows.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "dialog_run/dialog_run.h"
#include "tests/ui/window_helpers.h"
#include "ui/common_controls.h"
#include "ui/main_dialog.h"

namespace dupfinder {
namespace {

using testing::ClassNameOf;
using testing::WindowText;

// Records, in order, every window created and the set-up messages sent
// while the dialog is built.
std::vector<std::string>* journal = nullptr;

// Turns a window into its journal tag. A window without a parent becomes "dialog" whatever its id,
// and a child becomes its control id, so the filter field yields "302".
std::string Name(HWND window) {
    const int id = GetDlgCtrlID(window);
    return GetParent(window) == nullptr ? "dialog" : std::to_string(id);
}

// The window is still being created when this hook runs, so its details come from the creation
// parameters and not from queries on the handle. For a child window the hMenu member carries the
// control id, which gives entries such as "create 201".
LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && journal != nullptr) {
        const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        const bool child = (create->style & WS_CHILD) != 0;
        // Only the dialog class counts among top-level windows: Wine makes
        // an input-method window of its own with a thread's first window.
        const bool dialogClass = reinterpret_cast<ULONG_PTR>(create->lpszClass) == 0x8002;
        if (child) journal->push_back("create " + std::to_string(reinterpret_cast<INT_PTR>(create->hMenu)));
        if (!child && dialogClass) journal->push_back("create dialog");
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs before the receiving window procedure and sees sent messages only, not posted ones. The
// cast of lParam is harmless for other codes because the pointer is read only under HC_ACTION. For
// BM_SETCHECK the entry includes the requested state, so checking the box gives "check 501 1".
LRESULT CALLBACK RecordMessage(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && journal != nullptr) {
        const HWND window = sent->hwnd;
        switch (sent->message) {
        case WM_SETFONT: journal->push_back("font " + Name(window)); break;
        case WM_SETICON: journal->push_back(sent->wParam == ICON_BIG ? "big icon" : "small icon"); break;
        case BM_SETCHECK: journal->push_back("check " + Name(window) + " " + std::to_string(sent->wParam)); break;
        default: break;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class DialogLayoutTest : public ::testing::Test {
protected:
    // The control classes are set up before the dialog is built, because a progress bar can only
    // be created once its class is registered. If the assertion fails, the test body is skipped
    // but TearDown still runs.
    void SetUp() override {
        INITCOMCTL32(ui::AllClassicControlClasses);
        dialog = ui::BuildMainDialog(GetModuleHandleA(nullptr), icons);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        // The check covers both a null handle from a failed build and a dialog the test already
        // destroyed. The window goes before the fixture's icons member does.
        if (IsWindow(dialog)) DestroyWindow(dialog);
    }

    // The rectangle is taken by value, so the caller's dialog units stay as they were. The
    // conversion depends on the dialog's own font, so it needs a dialog that was built.
    RECT DialogUnitsToPixels(RECT rect) const {
        MapDialogRect(dialog, &rect);
        return rect;
    }
    RECT PlaceOf(int id) const {
        RECT rect{};
        GetWindowRect(GetDlgItem(dialog, id), &rect);
        // GetWindowRect answers in screen coordinates, while the expected places are relative to
        // the dialog's client area. The rectangle is converted as two points, its top left and
        // bottom right corners.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    ui::DialogIcons icons;
    HWND dialog = nullptr;
};

// RECT has no equality operator, so rectangles are compared as text. A mismatch then prints all
// four edges, for example "(0,0)-(360,293)".
std::string Text(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

TEST_F(DialogLayoutTest, TheWindowIsAHiddenTopLevelDialogWithTheTemplatesPropertiesAndFont) {
    EXPECT_EQ(ClassNameOf(dialog), "#32770");
    EXPECT_EQ(WindowText(dialog), "Viruzirad Idav Adezid V1.0");
    // The system adds WS_CLIPSIBLINGS to every overlapped window.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS}, 0x00CA0855u);
    // WS_EX_WINDOWEDGE is masked out because the system adds it by itself to a window with a
    // caption.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)) & ~DWORD{WS_EX_WINDOWEDGE}, 0x00010000u);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_EQ(GetParent(dialog), nullptr);
    // GetParent reports an owner only for popup windows, so ownership has to be asked for
    // separately.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    EXPECT_EQ(GetMenu(dialog), nullptr);

    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
    HDC screen = GetDC(nullptr);
    // Eight points converted to pixels at the screen's resolution: at 96 dots per inch, 8 * 96 /
    // 72 rounds to 11, so the height is -11. The negative sign means character height rather than
    // cell height.
    EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(Text(client), Text(DialogUnitsToPixels(RECT{0, 0, 240, 180})));

    RECT window{};
    GetWindowRect(dialog, &window);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // One pixel of slack absorbs the halves lost when an odd sum is divided by two.
    EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

TEST_F(DialogLayoutTest, EveryControlHasItsClassTextStylesAndPlaceInDialogUnits) {
    // Units holds edges, not a position and size: the first row, from 27 to 107, is 80 units wide.
    struct Expected {
        int Id;
        const char* Class;
        const char* Text;
        DWORD Style;
        DWORD ExStyle;
        RECT Units;
    };
    // The seven rows with the WS_TABSTOP bit, 0x00010000, in Style are the ones the tab order test
    // expects. A change to that bit here must be matched there.
    const Expected controls[] = {
        {1, "button", "&Search", 0x50010000, 0, {27, 144, 107, 159}},
        {2, "button", "&Exit", 0x50010000, 0, {134, 144, 214, 159}},
        {201, "static", "define initial path (from where to start search):", 0x50000000, 0, {14, 15, 172, 28}},
        {301, "edit", "", 0x50010080, 0x200, {14, 28, 172, 41}},
        {203, "static", "define filter:", 0x50000000, 0, {186, 15, 226, 28}},
        {302, "edit", "*.*", 0x50010080, 0x200, {186, 28, 226, 41}},
        {501, "button", "&include sub directories", 0x50010003, 0, {27, 44, 185, 57}},
        {205, "static", "save result file as:", 0x50000000, 0, {14, 64, 172, 77}},
        {303, "edit", "", 0x50010080, 0x200, {14, 77, 172, 90}},
        {101, "button", "&Save as...", 0x50010000, 0, {186, 77, 226, 90}},
        {401, "msctls_progress32", "", 0x50000000, 0, {14, 108, 226, 118}},
        {202, "static", "progress...", 0x50000000, 0, {14, 121, 226, 134}},
        {204, "static", "(c) 2026 dupfinder team", 0x50000000, 0, {148, 167, 228, 180}},
    };
    for (const Expected& c : controls) {
        // Adds the control's id to each failure message, since the checks below are the same for
        // every row.
        SCOPED_TRACE(c.Id);
        HWND control = GetDlgItem(dialog, c.Id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), dialog);
        EXPECT_EQ(ClassNameOf(control), c.Class);
        EXPECT_EQ(WindowText(control), c.Text);
        // Styles are compared whole, with no bits masked out, so one extra or missing flag fails
        // the row.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)), c.Style);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE)), c.ExStyle);
        EXPECT_EQ(Text(PlaceOf(c.Id)), Text(DialogUnitsToPixels(c.Units)));
    }
    // The notice fits its label: one line of at most about 25 characters.
    EXPECT_LE(WindowText(GetDlgItem(dialog, 204)).size(), 25u);
}

// The layout test converts its expected places through the dialog itself, so a different font
// would shift both sides together and go unnoticed. Here the base units are written out instead:
// 64 * 13 / 8 is 104, and 27 * 6 / 4 is 40.5, which MulDiv rounds to 41.
TEST_F(DialogLayoutTest, TheDialogUnitsAreThoseOfMsSansSerif) {
    // 6 x 13 pixels of base unit: the result-file label at y = 64 units.
    EXPECT_EQ(PlaceOf(205).top, MulDiv(64, 13, 8));
    EXPECT_EQ(PlaceOf(1).top, MulDiv(144, 13, 8));
    EXPECT_EQ(PlaceOf(1).left, MulDiv(27, 6, 4));
}

TEST_F(DialogLayoutTest, ChildWindowsStandInCreationOrder) {
    std::vector<int> order;
    // Walks the children from the top of the Z order down. A new child goes to the bottom, so this
    // reproduces the order of creation, which the Tab key also follows.
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        order.push_back(GetDlgCtrlID(child));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 201, 301, 203, 302, 501, 205, 303, 101, 401, 202, 204}));
}

TEST_F(DialogLayoutTest, TabGoesThroughTheSevenTabStopsInCreationOrderAndAround) {
    std::vector<int> order;
    HWND control = GetDlgItem(dialog, 1);
    // Eight steps over seven stops, so the last entry shows the wrap from 101 back to 1.
    for (int i = 0; i < 8; ++i) {
        order.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(dialog, control, FALSE);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 301, 302, 501, 303, 101, 1}));
    // TRUE searches backwards, so the step before the first stop must be the last one.
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 1), TRUE)), 101);
}

TEST_F(DialogLayoutTest, StartsWithEmptyFieldsTheDefaultFilterTheBoxCheckedAndAnEmptyBar) {
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 301)), "");
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 302)), "*.*");
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 303)), "");
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 202)), "progress...");
    EXPECT_EQ(SendDlgItemMessageA(dialog, 501, BM_GETCHECK, 0, 0), BST_CHECKED);
    PBRANGE range{};
    // The flag only selects which limit is returned as the result; the structure receives both.
    SendDlgItemMessageA(dialog, 401, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 401, PBM_GETPOS, 0, 0), 0);
    // The check box 501 is left out because its button type, 3, contains the BS_DEFPUSHBUTTON bit
    // although it is no push button.
    for (const int id : {1, 2, 101}) {
        EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE) & BS_DEFPUSHBUTTON, 0) << id;
    }
    // No limit was set on the fields: the edit control's own one stands.
    EXPECT_GE(SendDlgItemMessageA(dialog, 301, EM_GETLIMITTEXT, 0, 0), 30000);
}

TEST_F(DialogLayoutTest, BothIconsComeFromICON1AtTheirSizes) {
    const struct {
        WPARAM Kind;
        LONG Size;
    } sizes[] = {{ICON_BIG, 32}, {ICON_SMALL, 16}};
    for (const auto& icon : sizes) {
        const auto handle = reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, icon.Kind, 0));
        ASSERT_NE(handle, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(handle, &info));
        BITMAP mask{};
        GetObjectA(info.hbmMask, sizeof mask, &mask);
        // Only the width is compared, because the mask of an icon without a colour bitmap is twice
        // as high as the icon.
        EXPECT_EQ(mask.bmWidth, icon.Size);
        // GetIconInfo creates both bitmaps for the caller, who must delete them. The icon itself
        // still belongs to the dialog and is left alone.
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
}

TEST(IconResource, IsOneGroupWithOne32By32ImageOf16Colours) {
#pragma pack(push, 1)
    // Packing makes an entry 14 bytes and starts the first one at offset 6, as stored in the
    // resource. With default alignment the DWORD would move it to offset 8 and every field would
    // be misread.
    struct GroupEntry {
        BYTE Width, Height, ColourCount, Reserved;
        WORD Planes, BitCount;
        DWORD BytesInResource;
        WORD Id;
    };
    struct Group {
        WORD Reserved, Type, Count;
        GroupEntry Entries[1];
    };
#pragma pack(pop)
    // A null module means the running test program, so the icon must be linked into it as well.
    HRSRC found = FindResourceA(nullptr, "ICON1", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(found, nullptr);
    const auto* group = static_cast<const Group*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Type, 1);
    // Stops the test here on a mismatch, because Entries is declared with room for a single image.
    ASSERT_EQ(group->Count, 1);
    EXPECT_EQ(group->Entries[0].Width, 32);
    EXPECT_EQ(group->Entries[0].Height, 32);
    EXPECT_EQ(group->Entries[0].ColourCount, 16);
    EXPECT_EQ(group->Entries[0].BitCount, 4);
}

TEST_F(DialogLayoutTest, CannotBeResizedOrMaximisedOnlyMinimised) {
    const LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    ShowWindow(dialog, SW_SHOW);
    RECT window{};
    GetWindowRect(dialog, &window);
    // The right and bottom edges lie just outside the window, so one is subtracted to hit its last
    // pixel.
    const LPARAM rightEdge = MAKELPARAM(window.right - 1, (window.top + window.bottom) / 2);
    const LPARAM bottomRight = MAKELPARAM(window.right - 1, window.bottom - 1);
    for (const LPARAM point : {rightEdge, bottomRight}) {
        const LRESULT hit = SendMessageA(dialog, WM_NCHITTEST, 0, point);
        // A sizing frame would answer HTRIGHT or HTBOTTOMRIGHT at these points.
        EXPECT_TRUE(hit == HTBORDER || hit == HTCLIENT) << hit;
    }
}

// Does without the fixture, whose SetUp would build the dialog before the hooks were in place.
TEST(DialogStartUp, CreatesTheDialogThenItsIconsThenEachControlWithItsFontAndChecksTheBoxRightAway) {
    INITCOMCTL32(ui::AllClassicControlClasses);
    std::vector<std::string> recorded;
    journal = &recorded;
    HHOOK creation = SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId());
    HHOOK messages = SetWindowsHookExA(WH_CALLWNDPROC, RecordMessage, nullptr, GetCurrentThreadId());
    ui::DialogIcons icons;
    HWND dialog = ui::BuildMainDialog(GetModuleHandleA(nullptr), icons);
    // The hooks are removed and the journal cleared before the first assertion, which may leave
    // the function. Otherwise later windows would be recorded into a vector that no longer exists.
    // It also keeps the destruction below out of the record.
    UnhookWindowsHookEx(messages);
    UnhookWindowsHookEx(creation);
    journal = nullptr;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog, ui::MainDialog);
    DestroyWindow(dialog);

    std::vector<std::string> expected = {"create dialog", "font dialog", "big icon", "small icon"};
    for (const int id : {1, 2, 201, 301, 203, 302, 501, 205, 303, 101, 401, 202, 204}) {
        expected.push_back("create " + std::to_string(id));
        expected.push_back("font " + std::to_string(id));
        // The check comes straight after the box's own font and before control 205 is created, so
        // moving it to the end of the build would fail the comparison.
        if (id == 501) expected.push_back("check 501 1");
    }
    EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace dupfinder
