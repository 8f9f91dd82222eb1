// The dialog's commands driven as a user drives them, through the real
// modal loop, with message boxes read and answered from inside their own
// loops.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <regex>
#include <string>
#include <vector>

#include "dialog_run/dialog_run.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"
#include "tests/ui/window_helpers.h"
#include "ui/common_controls.h"
#include "ui/dialog_commands.h"
#include "ui/main_dialog.h"

namespace dupfinder {
namespace {

using testing::ClickButton;
using testing::ExpectedBox;
using testing::MessageBoxReading;
using testing::MessageBoxWatcher;
using testing::PressKey;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;
using testing::WindowText;

// The title the summary box must carry; the warnings and the "nothing found" box have titles of
// their own.
const std::string Caption = "Viruzirad Idav Adezid V1.0";

// Each test gets a newly built, visible dialog and two temporary directories. The searched files
// go to `tree` and the result file to `output`, so a result file is not counted among the searched
// files. Controls are addressed by number: 1 Search, 2 Exit, 101 Save as..., 202 status line, 301
// path, 302 filter, 303 result file, 401 progress bar.
class DialogCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The control classes are registered first, because the dialog cannot create its progress
        // bar from a class that does not exist yet.
        INITCOMCTL32(ui::AllClassicControlClasses);
        // The parameters are global and outlive a dialog, so a result file name from an earlier
        // test would otherwise show up in the Save as... tests.
        ui::CurrentParameters = SearchParameters{};
        dialog = ui::BuildMainDialog(GetModuleHandleA(nullptr), icons);
        ASSERT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOW);
    }
    void TearDown() override {
        // Tests that run the modal loop to its end have already destroyed the dialog; the Save
        // as... tests that never start the loop leave it for this line.
        if (IsWindow(dialog)) DestroyWindow(dialog);
        // Some tests put a function of their own in this pointer; the platform's dialog must be
        // back before the next test runs.
        ui::ShowSaveDialog = GetSaveFileNameA;
    }

    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    void Type(int id, const std::string& text) const { SetWindowTextA(Item(id), text.c_str()); }

    // A tree with one group of two equal files and two files of their own.
    std::string MakeTree() {
        tree.WriteFile("a/same.txt", "equal");
        tree.WriteFile("b/same.txt", "equal");
        tree.WriteFile("b/other.txt", "different");
        // Same name and same length, five bytes, as the two equal files: only the content keeps
        // this one out of their group.
        tree.WriteFile("c/same.txt", "other");
        return tree.Text();
    }
    // A line is the size right-aligned in ten columns, two spaces and the path. Only the group is
    // listed; b/other.txt and c/same.txt do not appear.
    std::string ExpectedResults() const {
        // The group sorts first; the empty line after it ends the file.
        return "         5  " + tree.TextOf("a/same.txt") + "\r\n         5  " + tree.TextOf("b/same.txt") +
               "\r\n\r\n";
    }
    static bool IsSummaryOfTheTree(const MessageBoxReading& reading) {
        // The time taken differs from run to run, so it is matched as a number that may have an
        // exponent. The rest is fixed: four files checked, two duplicates because both members of
        // the pair count, and 5 + 5 = 10 bytes.
        static const std::regex summary(
            "Checked  4 files\\.\rFound  2 dublicates in  [0-9.E+-]+ minute\\(s\\)\\.\r"
            "Total file size of dublicates: 10 Bytes\\.");
        return reading.Caption == Caption && std::regex_match(reading.Text, summary) && !reading.ExclamationIcon &&
               reading.DialogEnabled && reading.Buttons == std::vector<int>{IDOK};
    }

    // Answers a box with OK after noting what the status line showed under it.
    MessageBoxWatcher::Reaction ReadStatusThenOk(std::string& status) const {
        // The reaction keeps a reference to `status` and the fixture's address, so both must
        // outlive the watcher. The text is read before the click, since the dialog may be gone
        // once the box is answered.
        return [this, &status](HWND box) {
            status = WindowText(Item(202));
            ClickButton(box, IDOK);
        };
    }

    // Runs the dialog's modal loop until the dialog is gone.
    void RunDialog(const MessageBoxWatcher& watcher) {
        // Blocks until the dialog has ended, so tests press their first button before calling
        // RunDialog and leave the later input to the watcher's reactions.
        ui::RunModalLoop(dialog);
        EXPECT_FALSE(watcher.TimedOut());
        // A reaction left over means that a box the test expected did not open.
        EXPECT_EQ(watcher.UnusedReactions(), 0u);
        EXPECT_FALSE(IsWindow(dialog));
    }
    std::function<void()> PressExit() const {
        // The handle is copied into the closure, which therefore does not depend on the fixture's
        // member when it runs.
        HWND d = dialog;
        return [d] { ClickButton(d, 2); };
    }

    ui::DialogIcons icons;
    HWND dialog = nullptr;
    TemporaryDirectory tree;
    TemporaryDirectory output;
};

TEST_F(DialogCommandsTest, TheSearchButtonRunsAWholeSearchFromTheFieldsToTheSummaryBox) {
    Type(301, MakeTree());
    const std::string results = output.TextOf("results.txt");
    Type(303, results);
    std::string status;
    LRESULT position = -1;
    // The reaction runs while the summary box is open, which is the last moment to see the status
    // line and the progress bar: after OK the watcher presses Exit and the controls are destroyed
    // with the dialog.
    MessageBoxWatcher watcher(dialog, {[&](HWND box) {
                                  status = WindowText(Item(202));
                                  position = SendMessageA(Item(401), PBM_GETPOS, 0, 0);
                                  ClickButton(box, IDOK);
                              }},
                              PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    ASSERT_EQ(watcher.Readings().size(), 1u);
    EXPECT_TRUE(IsSummaryOfTheTree(watcher.Readings()[0])) << ::testing::PrintToString(watcher.Readings()[0]);
    EXPECT_EQ(ReadWholeFile(results), ExpectedResults());
    // The summary does not replace the last status text, so the line still names the writing step
    // when the box opens.
    EXPECT_EQ(status, "writing results...");
    EXPECT_EQ(position, 3);  // N - 1 with 4 files
}

// The parameter is the number of the field that has the focus when Enter is pressed.
class EnterInAFieldTest : public DialogCommandsTest, public ::testing::WithParamInterface<int> {};

TEST_P(EnterInAFieldTest, StartsTheSameSearch) {
    Type(301, MakeTree());
    const std::string results = output.TextOf("results.txt");
    Type(303, results);
    MessageBoxWatcher watcher(dialog, {MessageBoxWatcher::PressOk()}, PressExit());
    // The focus is set as well as the key's target, as it would be for a user typing in that
    // field; the expected search is the one the Search button starts.
    SetFocus(Item(GetParam()));
    PressKey(Item(GetParam()), VK_RETURN);
    RunDialog(watcher);
    ASSERT_EQ(watcher.Readings().size(), 1u);
    EXPECT_TRUE(IsSummaryOfTheTree(watcher.Readings()[0])) << ::testing::PrintToString(watcher.Readings()[0]);
    EXPECT_EQ(ReadWholeFile(results), ExpectedResults());
}

INSTANTIATE_TEST_SUITE_P(PathFilterAndResultFile, EnterInAFieldTest, ::testing::Values(301, 302, 303));

// One way to end the dialog. The name becomes part of the test's name, where googletest takes only
// letters, digits and underscores. `Take` is a plain function pointer, so the lambdas below cannot
// capture anything and get the dialog as their argument.
struct WayOut {
    const char* Name;
    void (*Take)(HWND dialog);
};

class EndingTheDialogTest : public DialogCommandsTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(EndingTheDialogTest, EndsTheModalLoopWithoutAnyBox) {
    // The watcher has no reactions and no closing step, so the way out under test must end the
    // loop by itself, and a box that opened would show up in the readings.
    MessageBoxWatcher watcher(dialog, {});
    GetParam().Take(dialog);
    RunDialog(watcher);
    EXPECT_TRUE(watcher.Readings().empty());
}

INSTANTIATE_TEST_SUITE_P(
    ExitEscapeAndClose, EndingTheDialogTest,
    ::testing::Values(WayOut{"ExitButton", [](HWND d) { ClickButton(d, 2); }},
                      WayOut{"EscapeInTheFilterField",
                             [](HWND d) {
                                 SetFocus(GetDlgItem(d, 302));
                                 PressKey(GetDlgItem(d, 302), VK_ESCAPE);
                             }},
                      WayOut{"EscapeOnTheSearchButton",
                             [](HWND d) {
                                 SetFocus(GetDlgItem(d, 1));
                                 PressKey(GetDlgItem(d, 1), VK_ESCAPE);
                             }},
                      WayOut{"EnterOnTheExitButtonReachedByTab",
                             [](HWND d) {
                                 // From the path field: filter, check box, result file,
                                 // Save as..., Search, Exit.
                                 SetFocus(GetDlgItem(d, 301));
                                 // The count must match the six stops listed above: with a control
                                 // added to or taken from the tab order, Enter would land on
                                 // something other than Exit.
                                 for (int i = 0; i < 6; ++i) PressKey(GetDlgItem(d, 301), VK_TAB);
                                 PressKey(GetDlgItem(d, 301), VK_RETURN);
                             }},
                      WayOut{"AltE",
                             [](HWND d) {
                                 SetFocus(GetDlgItem(d, 301));
                                 // The low word is a repeat count of 1 and bit 29 says that Alt is
                                 // held, as in the message a real Alt+E produces.
                                 PostMessageA(GetDlgItem(d, 301), WM_SYSCHAR, 'e', static_cast<LPARAM>(1 | (1u << 29)));
                             }},
                      WayOut{"CloseBox", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
                      WayOut{"AltF4",
                             [](HWND d) {
                                 SetFocus(GetDlgItem(d, 301));
                                 // Sent to the field that has the focus, not to the dialog: the
                                 // default handling of Alt+F4 in a child window closes the
                                 // top-level window it belongs to.
                                 PostMessageA(GetDlgItem(d, 301), WM_SYSKEYDOWN, VK_F4,
                                              static_cast<LPARAM>(1 | (1u << 29)));
                             }}),
    [](const ::testing::TestParamInfo<WayOut>& way) { return std::string(way.param.Name); });

// Focus given to the result-file field after its box has closed.
HWND focusWatchedField = nullptr;
// A hook procedure has no parameter for data of its own, so the test and the hook share these
// globals, and the test must reset them before it sets the hook.
bool focusWatchedBoxClosed = false;
bool fieldFocusedAfterTheBox = false;

// A WH_CALLWNDPROC hook sees messages sent to windows of the thread before their window procedures
// do. WM_SETFOCUS is such a sent message, so it would not be found among the posted ones.
LRESULT CALLBACK WatchFocus(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<CWPSTRUCT*>(lParam);
    // The code is tested first because `sent` may be read only for HC_ACTION. The last condition
    // leaves out a focus the field got before the box was answered.
    if (code == HC_ACTION && sent->message == WM_SETFOCUS && sent->hwnd == focusWatchedField &&
        focusWatchedBoxClosed) {
        fieldFocusedAfterTheBox = true;
    }
    // The hook is passed on whatever was seen, so other hooks of the thread keep working; the
    // handle argument is ignored by the system and can be null.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(DialogCommandsTest, AnEmptyResultFileNameIsReportedAndTheFocusMovesToItsField) {
    // The start directory is missing too, yet only the file name is reported: the search checks
    // the result file name before it looks at the directory.
    Type(301, "Q:\\no\\such\\place");
    focusWatchedField = Item(303);
    focusWatchedBoxClosed = false;
    fieldFocusedAfterTheBox = false;
    // The focus starts in another field, so focus arriving at the result-file field must come from
    // the program.
    SetFocus(Item(301));
    // The hook covers this thread only and its procedure lies in this process, so no module handle
    // is needed.
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, WatchFocus, nullptr, GetCurrentThreadId());
    std::string status;
    MessageBoxWatcher watcher(dialog, {[&status, this](HWND box) {
                                  status = WindowText(Item(202));
                                  // The box is answered by its own loop; it is gone by the time
                                  // the search gets control back.
                                  focusWatchedBoxClosed = true;
                                  ClickButton(box, IDOK);
                              }},
                              PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    // The hook is removed as soon as the loop has ended, before the checks.
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(watcher.Readings(),
              std::vector<MessageBoxReading>{ExpectedBox(
                  "Warning !", "Please provide the name of the result file, you want to write your results to.", false,
                  true)});
    EXPECT_TRUE(fieldFocusedAfterTheBox);
    EXPECT_EQ(status, "progress...");
}

TEST_F(DialogCommandsTest, AMissingStartDirectoryIsReportedInATaskModalWarning) {
    Type(301, tree.TextOf("missing"));
    Type(303, output.TextOf("results.txt"));
    std::string status;
    MessageBoxWatcher watcher(dialog, {ReadStatusThenOk(status)}, PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    EXPECT_EQ(watcher.Readings(),
              std::vector<MessageBoxReading>{ExpectedBox("Warning !", "Directory does not exist !", true, false)});
    EXPECT_EQ(status, "progress...");
    // "<missing>" is the text for a file that does not exist: a search that stops at the directory
    // check creates no result file.
    EXPECT_EQ(ReadWholeFile(output.TextOf("results.txt")), "<missing>");
}

// A drive letter that names no drive stands for a drive without a medium:
// the search reports the missing directory and no system error box appears.
TEST_F(DialogCommandsTest, AStartDirectoryOnADriveWithoutAMediumShowsOnlyTheWarning) {
    // Bit 0 of the mask stands for A:, bit 25 for Z:. The loop goes down from Z to the first clear
    // bit, so with Y: and Z: in use it stops at X. It goes no lower than D:, and the assertion
    // then checks that the letter it stopped at is really free.
    const DWORD drives = GetLogicalDrives();
    char letter = 'Z';
    while (letter > 'D' && (drives & (1u << (letter - 'A'))) != 0) --letter;
    ASSERT_EQ(drives & (1u << (letter - 'A')), 0u);
    Type(301, std::string(1, letter) + ":\\data");
    Type(303, output.TextOf("results.txt"));
    // SetErrorMode is the way to read the mode here: it returns the previous one, so 0 is set for
    // a moment and the old value put back at once. The check at the end uses the same return
    // value.
    const UINT modeBefore = SetErrorMode(0);
    SetErrorMode(modeBefore);
    MessageBoxWatcher watcher(dialog, {MessageBoxWatcher::PressOk()}, PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    EXPECT_EQ(watcher.Readings(),
              std::vector<MessageBoxReading>{ExpectedBox("Warning !", "Directory does not exist !", true, false)});
    EXPECT_EQ(SetErrorMode(modeBefore), modeBefore);  // the mode was restored
}

TEST_F(DialogCommandsTest, ADirectoryWithoutMatchingFilesEndsWithNothingFound) {
    tree.WriteFile("only.log", "x");
    Type(301, tree.Text());
    // The pattern, with blanks around it, leaves out only.log, so no file is left to compare. The
    // status line then stops at "Searching..." and does not get as far as writing results.
    Type(302, " *.txt ");
    Type(303, output.TextOf("results.txt"));
    std::string status;
    MessageBoxWatcher watcher(dialog, {ReadStatusThenOk(status)}, PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    EXPECT_EQ(watcher.Readings(),
              std::vector<MessageBoxReading>{ExpectedBox("Information", "No files / dublicates found!", false, true)});
    EXPECT_EQ(status, "Searching...");
}

// The second search starts inside the message loop of the first search's box, so two searches are
// on the stack at once. Both must give the full summary, though they share the dialog, the
// parameters and the result file.
TEST_F(DialogCommandsTest, ASearchStartedAgainFromInsideTheSummaryBoxRunsAndBothBoxesClose) {
    Type(301, MakeTree());
    const std::string results = output.TextOf("results.txt");
    Type(303, results);
    HWND firstBox = nullptr;
    HWND d = dialog;
    MessageBoxWatcher watcher(dialog,
                              {[&firstBox, d](HWND box) {
                                   firstBox = box;
                                   ClickButton(d, 1);  // the dialog stays usable under the box
                               },
                               [&firstBox](HWND box) {
                                   // The inner box is answered first: its loop runs inside the
                                   // first box's loop, so the first call cannot return before the
                                   // second one has.
                                   ClickButton(box, IDOK);
                                   ClickButton(firstBox, IDOK);
                               }},
                              PressExit());
    ClickButton(dialog, 1);
    RunDialog(watcher);
    ASSERT_EQ(watcher.Readings().size(), 2u);
    EXPECT_TRUE(IsSummaryOfTheTree(watcher.Readings()[0]));
    EXPECT_TRUE(IsSummaryOfTheTree(watcher.Readings()[1]));
    // The second search writes the same file again, and the listing stands there once, not twice.
    EXPECT_EQ(ReadWholeFile(results), ExpectedResults());
}

// Sees the dialog's WM_DESTROY and whether the search's box is open then.
HWND watchedDialog = nullptr;
// Set by the timer procedure FindOpenBox and read by the hook WatchDestroy, both of which run on
// the test's own thread while a message loop turns.
HWND openBox = nullptr;
bool boxOpenWhenDialogEnded = false;

LRESULT CALLBACK WatchDestroy(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<CWPSTRUCT*>(lParam);
    // Child controls and the box get a WM_DESTROY too, so the window is compared. Without a box
    // found so far there is nothing to ask about.
    if (code == HC_ACTION && sent->message == WM_DESTROY && sent->hwnd == watchedDialog && openBox != nullptr) {
        boxOpenWhenDialogEnded = IsWindow(openBox) != FALSE;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs from the box's own message loop, since the search does not return while the box is open. It
// looks again at each tick until a dialog window other than the watched one exists, then stops its
// own timer by the id the system gave it.
void CALLBACK FindOpenBox(HWND, UINT, UINT_PTR id, DWORD) {
    const auto boxes = testing::DialogWindowsOf(GetCurrentThreadId(), watchedDialog);
    if (!boxes.empty()) {
        openBox = boxes.front();
        KillTimer(nullptr, id);
    }
}

class ExitDuringABoxTest : public DialogCommandsTest, public ::testing::WithParamInterface<bool> {};

// Exit pressed while a box of the search is open ends the dialog; the box
// stays until it is answered, and then the loop ends.
TEST_P(ExitDuringABoxTest, EndsTheDialogAndTheLoopOnceTheBoxIsAnswered) {
    // True types a tree and a result file, so the box is the summary. False leaves the fields as
    // built, and the box is then the complaint about the missing result file name.
    const bool summary = GetParam();
    if (summary) {
        Type(301, MakeTree());
        Type(303, output.TextOf("results.txt"));
    }
    HWND d = dialog;
    // Exit is pressed inside the reaction, while the box is open, so the watcher gets no closing
    // step to press it again.
    MessageBoxWatcher watcher(dialog, {[d](HWND box) {
                                  // Both clicks are taken by the box's own loop, in this order.
                                  ClickButton(d, 2);
                                  PostMessageA(box, WM_NULL, 0, 0);
                                  ClickButton(box, IDOK);
                              }});
    // The suite runs this test twice, so values left by the first run are cleared before the hook
    // can see a message.
    watchedDialog = dialog;
    openBox = nullptr;
    boxOpenWhenDialogEnded = false;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, WatchDestroy, nullptr, GetCurrentThreadId());
    ClickButton(dialog, 1);
    // The box is the one window of the thread besides the dialog when it opens.
    SetTimer(nullptr, 0, 5, FindOpenBox);
    RunDialog(watcher);
    UnhookWindowsHookEx(hook);
    ASSERT_EQ(watcher.Readings().size(), 1u);
    // This also fails if the timer never found a box, because the flag is set only when `openBox`
    // is known at the dialog's WM_DESTROY.
    EXPECT_TRUE(boxOpenWhenDialogEnded);
    if (summary) {
        EXPECT_TRUE(IsSummaryOfTheTree(watcher.Readings()[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(MissingNameAndSummary, ExitDuringABoxTest, ::testing::Bool());

// ------------------------------------------------------------ Save as...

// What the save dialog was given, copied while it was open.
struct SaveDialogCall {
    // A plain copy of the structure. Its pointers lead into the caller's buffers, which need not
    // exist after the call, so the texts are copied into the strings below and the copied pointers
    // are only compared with null.
    OPENFILENAMEA Request{};
    std::string Filter;          // up to and including the double NUL
    std::string FileBuffer;      // all nMaxFile bytes
    std::string FileTitleBuffer; // all nMaxFileTitle bytes
    std::string InitialDirectory;
    std::string Title;
    std::string DefaultExtension;
    bool OwnerEnabled = true;
};

std::vector<SaveDialogCall> saveCalls;
std::string saveAnswer;  // empty: the user cancels
// What RecordSaveDialog writes into the request's flags on its way out, to show whether the caller
// takes them over.
DWORD flagsLeft = 0;

// Takes the place of GetSaveFileNameA through ui::ShowSaveDialog and opens no window: it copies
// the request, then answers with `saveAnswer`, or as a cancel when that is empty.
BOOL WINAPI RecordSaveDialog(LPOPENFILENAMEA request) {
    SaveDialogCall call;
    call.Request = *request;
    const char* filter = request->lpstrFilter;
    // A filter holds NULs between its parts and ends with two, so strlen would stop too early. For
    // "A", NUL, "*.a", NUL, NUL the loop stops at index 5, and 5 + 2 gives the whole 7 bytes.
    std::size_t length = 0;
    while (filter[length] != '\0' || filter[length + 1] != '\0') ++length;
    call.Filter.assign(filter, length + 2);
    // The whole buffer is taken, not just the text up to its NUL, because the tests also check
    // what follows the name.
    call.FileBuffer.assign(request->lpstrFile, request->nMaxFile);
    call.FileTitleBuffer.assign(request->lpstrFileTitle, request->nMaxFileTitle);
    // The marker tells a null pointer from an empty text, which would otherwise look the same in a
    // string.
    call.InitialDirectory = request->lpstrInitialDir != nullptr ? request->lpstrInitialDir : "<null>";
    call.Title = request->lpstrTitle != nullptr ? request->lpstrTitle : "<null>";
    call.DefaultExtension = request->lpstrDefExt != nullptr ? request->lpstrDefExt : "<null>";
    saveCalls.push_back(call);
    // Written before the answer is chosen, so the flags change after a cancel as well.
    request->Flags = flagsLeft;
    if (saveAnswer.empty()) return FALSE;
    // The answer must be shorter than nMaxFile, to leave room for the NUL: with a buffer of 261
    // bytes, at most 260 characters.
    std::copy(saveAnswer.begin(), saveAnswer.end(), request->lpstrFile);
    request->lpstrFile[saveAnswer.size()] = '\0';
    return TRUE;
}

class SaveAsTest : public DialogCommandsTest {
protected:
    void SetUp() override {
        DialogCommandsTest::SetUp();
        saveCalls.clear();
        saveAnswer.clear();
        flagsLeft = 0;
        // The base SetUp comes first and its TearDown puts the platform's function back, so this
        // class needs no TearDown of its own.
        ui::ShowSaveDialog = RecordSaveDialog;
    }
    // Presses Save as... and lets the dialog handle it.
    void PressSaveAs() {
        ClickButton(dialog, 101);
        // The recorded call is made within the handling of the click, on this thread. Once the
        // wait sees it, that handling has finished, so the tests can read the field and the
        // parameters at once.
        testing::WaitUntil([] { return !saveCalls.empty(); }, 5000);
    }
};

TEST_F(SaveAsTest, OnAFreshStartOffersAnEmptyNameInTheCurrentDirectoryWithTextFilesFirst) {
    // Typing alone does not change the program's own name for the result file; a search takes the
    // text over from the field. That is why the dialog must still be offered an empty name.
    Type(303, "typed but not searched.txt");
    PressSaveAs();
    ASSERT_EQ(saveCalls.size(), 1u);
    const SaveDialogCall& call = saveCalls[0];
    // 76 bytes is the older form of the structure in a 32-bit process, without the three fields
    // later added at its end.
    EXPECT_EQ(call.Request.lStructSize, 76u);
    EXPECT_EQ(call.Request.hwndOwner, dialog);
    EXPECT_EQ(call.Request.hInstance, nullptr);
    // The length is given because the literal contains NULs: 11 + 6 + 10 + 4 bytes for the four
    // parts with their terminators, and one more NUL at the end, make 32.
    EXPECT_EQ(call.Filter, std::string("Text Files\0*.txt\0All Files\0*.*\0\0", 32));
    EXPECT_EQ(call.Request.lpstrCustomFilter, nullptr);
    EXPECT_EQ(call.Request.nMaxCustFilter, 0u);
    EXPECT_EQ(call.Request.nFilterIndex, 1u);
    EXPECT_EQ(call.Request.nMaxFile, 261u);
    EXPECT_EQ(call.FileBuffer, std::string(1, '\0') + std::string(260, ' '));
    EXPECT_EQ(call.Request.nMaxFileTitle, 260u);
    EXPECT_EQ(call.FileTitleBuffer, std::string(260, '\0'));
    EXPECT_EQ(call.InitialDirectory, platform::CurrentDirectory());
    EXPECT_EQ(call.Title, "Save File");
    EXPECT_EQ(call.Request.Flags, 0x00200806u);
    EXPECT_EQ(call.Request.nFileOffset, 0);
    EXPECT_EQ(call.Request.nFileExtension, 0);
    EXPECT_EQ(call.DefaultExtension, "txt");
    EXPECT_EQ(call.Request.lCustData, 0);
    EXPECT_EQ(call.Request.lpfnHook, nullptr);
    EXPECT_EQ(call.Request.lpTemplateName, nullptr);
    // Cancelled: the field shows the program's (empty) name, not what was typed.
    EXPECT_EQ(WindowText(Item(303)), "");
}

TEST_F(SaveAsTest, AfterASearchOffersTheSearchedNameAndCancelPutsItBack) {
    tree.WriteFile("only.log", "x");
    Type(301, tree.Text());
    Type(303, "first results.txt");
    {
        // The watcher lives only in this block, so it is gone before Save as... is pressed.
        MessageBoxWatcher watcher(dialog, {MessageBoxWatcher::PressOk()});
        // Sent, not posted: no modal loop runs in this test, and the call returns only when the
        // whole search, with its box answered, is over. By then the searched name is stored.
        SendMessageA(Item(1), BM_CLICK, 0, 0);
        EXPECT_FALSE(watcher.TimedOut());
    }
    Type(303, "typed afterwards.txt");
    PressSaveAs();
    ASSERT_EQ(saveCalls.size(), 1u);
    // 17 characters of the name, the NUL and 243 spaces add up to the 261 bytes of the buffer.
    EXPECT_EQ(saveCalls[0].FileBuffer, std::string("first results.txt") + '\0' + std::string(243, ' '));
    EXPECT_EQ(WindowText(Item(303)), "first results.txt");
    EXPECT_EQ(ui::CurrentParameters.ResultFile, "first results.txt");
}

TEST_F(SaveAsTest, AConfirmedNameBecomesTheResultFileAndFillsTheField) {
    // The answer must reach both places, the stored parameters and the visible field, since Save
    // as... keeps the two in step.
    saveAnswer = "C:\\chosen\\results.txt";
    PressSaveAs();
    EXPECT_EQ(ui::CurrentParameters.ResultFile, "C:\\chosen\\results.txt");
    EXPECT_EQ(WindowText(Item(303)), "C:\\chosen\\results.txt");
}

BOOL WINAPI FailWithRequiredSize(LPOPENFILENAMEA request) {
    // Read as a little-endian number, the two bytes are 0x0210, that is 528; taken for text, they
    // would become a two-character file name.
    request->lpstrFile[0] = '\x10';
    request->lpstrFile[1] = '\x02';
    // An empty record is enough: PressSaveAs waits until some call has been recorded.
    saveCalls.emplace_back();
    return FALSE;
}

// A dialog that fails may leave bytes of its own in the buffer (the size it
// would have needed); the name stays what it was.
TEST_F(SaveAsTest, AFailedDialogLeavesTheNameAsItWas) {
    // The name is set directly, without a search, so that a changed name can be told from an empty
    // one.
    ui::CurrentParameters.ResultFile = "kept.txt";
    ui::ShowSaveDialog = FailWithRequiredSize;
    PressSaveAs();
    EXPECT_EQ(ui::CurrentParameters.ResultFile, "kept.txt");
    EXPECT_EQ(WindowText(Item(303)), "kept.txt");
}

struct NameBufferCase {
    std::string Name;
    std::string Buffer;     // as handed to the dialog
    std::string Cancelled;  // the name after a cancel
};

TEST(AskSaveFileName, BuildsTheNameBufferOfSpacesAndKeepsTheNameOnCancel) {
    // A name is cut to 260 characters, and spaces fill the room after its NUL: "abc" takes 3 + 1 +
    // 257 bytes. The name of 300 characters is cut to 260 and leaves no room for spaces, and the
    // shorter name is what the caller has after a cancel. A name with a NUL inside counts only up
    // to it, so "ab" remains.
    const NameBufferCase cases[] = {
        {"", std::string(1, '\0') + std::string(260, ' '), ""},
        {"abc", "abc" + std::string(1, '\0') + std::string(257, ' '), "abc"},
        {std::string(260, 'n'), std::string(260, 'n') + std::string(1, '\0'), std::string(260, 'n')},
        {std::string(300, 'n'), std::string(260, 'n') + std::string(1, '\0'), std::string(260, 'n')},
        {std::string("ab\0cd", 5), std::string("ab\0", 3) + std::string(257, ' '), "ab"},
    };
    ui::ShowSaveDialog = RecordSaveDialog;
    for (const NameBufferCase& c : cases) {
        // The five names differ in length, so the length is enough to tell which case failed.
        SCOPED_TRACE(c.Name.size());
        saveCalls.clear();
        saveAnswer.clear();
        // A value unlike the flags passed in, so that the check below can tell a returned value
        // from an untouched one.
        flagsLeft = 0x12345678;
        std::string name = c.Name;
        std::uint32_t flags = 0x00200806;
        EXPECT_EQ(ui::AskSaveFileName(nullptr, "", name, "C:\\start", "A|*.a", "", flags), FALSE);
        ASSERT_EQ(saveCalls.size(), 1u);
        EXPECT_EQ(saveCalls[0].FileBuffer, c.Buffer);
        EXPECT_EQ(saveCalls[0].Request.nMaxFile, c.Buffer.size());
        // The caller separates the parts of a filter with "|"; each becomes a NUL, and the list is
        // closed with two.
        EXPECT_EQ(saveCalls[0].Filter, std::string("A\0*.a\0\0", 7));
        EXPECT_EQ(saveCalls[0].InitialDirectory, "C:\\start");
        // An empty title and an empty extension are passed on as null pointers, not as empty
        // texts.
        EXPECT_EQ(saveCalls[0].Title, "<null>");
        EXPECT_EQ(saveCalls[0].DefaultExtension, "<null>");
        EXPECT_EQ(name, c.Cancelled);
        EXPECT_EQ(flags, 0x12345678u);  // what the platform left
    }
    // This test has no fixture whose TearDown would put the function back.
    ui::ShowSaveDialog = GetSaveFileNameA;
}

// ------------------------------------------------------ the real save dialog

// The file-name field of the platform's save dialog.
HWND FileNameFieldOf(HWND saveDialog) {
    // Depending on its layout, the dialog takes the name in a combo box or in a plain edit field,
    // so the first of the two that exists is used.
    for (const int id : {0x47c /* cmb13 */, 0x480 /* edt1 */}) {
        if (HWND field = GetDlgItem(saveDialog, id)) return field;
    }
    return nullptr;
}

class RealSaveDialogTest : public DialogCommandsTest {
protected:
    void SetUp() override {
        DialogCommandsTest::SetUp();
        previous = std::filesystem::current_path();
        // The save dialog opens in the current directory, so a bare name typed there lands in
        // `output`, away from the directory the tests were started in.
        std::filesystem::current_path(output.Path());
    }
    void TearDown() override {
        // Windows does not remove a directory that is some process's current one. The process must
        // therefore leave it before the temporary directories are deleted, also when the test has
        // moved into a folder of `tree`.
        std::filesystem::current_path(previous);
        DialogCommandsTest::TearDown();
    }
    // Types a name into the save dialog and presses its Save button.
    static MessageBoxWatcher::Reaction TypeNameAndSave(std::string name, bool* ownerDisabled, HWND dialog) {
        // The name is copied into the closure, but the result goes through a pointer, so the flag
        // must live until the reaction has run.
        return [name, ownerDisabled, dialog](HWND saveDialog) {
            *ownerDisabled = IsWindowEnabled(dialog) == FALSE;
            SetWindowTextA(FileNameFieldOf(saveDialog), name.c_str());
            ClickButton(saveDialog, IDOK);
        };
    }
    std::filesystem::path previous;
};

TEST_F(RealSaveDialogTest, ANameWithoutExtensionComesBackAsAFullPathEndingInTxt) {
    bool ownerDisabled = false;
    std::string initialName = "<not read>";
    std::string filterShown = "<not read>";
    HWND d = dialog;
    MessageBoxWatcher watcher(dialog,
                              {[&](HWND saveDialog) {
                                  // The field and the filter are read before the name is typed,
                                  // which would overwrite what the dialog showed at first.
                                  initialName = WindowText(FileNameFieldOf(saveDialog));
                                  filterShown = WindowText(GetDlgItem(saveDialog, 0x470));  // cmb1
                                  // TypeNameAndSave only builds a reaction, so it is called here
                                  // at once with the same window.
                                  TypeNameAndSave("chosen", &ownerDisabled, d)(saveDialog);
                              }},
                              PressExit());
    ClickButton(dialog, 101);
    RunDialog(watcher);
    ASSERT_EQ(watcher.Readings().size(), 1u);
    EXPECT_EQ(watcher.Readings()[0].Caption, "Save File");
    EXPECT_EQ(initialName, "");
    EXPECT_EQ(filterShown, "Text Files");
    EXPECT_TRUE(ownerDisabled);
    // The request's default extension turns "chosen" into "chosen.txt", and the dialog adds the
    // folder it was opened in.
    EXPECT_EQ(ui::CurrentParameters.ResultFile, output.TextOf("chosen.txt"));
}

// Without OFN_NOCHANGEDIR the folder the user moves to in the dialog
// becomes the process's current directory.
TEST_F(RealSaveDialogTest, TheFolderTheUserMovesToBecomesTheCurrentDirectory) {
    const std::string folder = tree.MakeDirectory("picked");
    bool ownerDisabled = false;
    HWND d = dialog;
    MessageBoxWatcher watcher(dialog,
                              {[&](HWND saveDialog) {
                                  // A folder's name and Save: the dialog moves into it.
                                  SetWindowTextA(FileNameFieldOf(saveDialog), folder.c_str());
                                  // Sent so that the dialog has moved into the folder before the
                                  // next name is typed. A posted click would be handled only after
                                  // that name had replaced the folder's in the field.
                                  SendMessageA(GetDlgItem(saveDialog, IDOK), BM_CLICK, 0, 0);
                                  TypeNameAndSave("list", &ownerDisabled, d)(saveDialog);
                              }},
                              PressExit());
    ClickButton(dialog, 101);
    RunDialog(watcher);
    EXPECT_EQ(ui::CurrentParameters.ResultFile, tree.TextOf("picked/list.txt"));
    std::string expected = folder;
    // The current directory is reported without a backslash at its end, so one is taken off the
    // expected path if it has it.
    if (!expected.empty() && expected.back() == '\\') expected.pop_back();
    EXPECT_EQ(platform::CurrentDirectory(), expected);
}

TEST_F(RealSaveDialogTest, AnExistingFileIsReplacedOnlyAfterConfirmation) {
    output.WriteFile("existing.txt", "old");
    bool ownerDisabled = false;
    std::string question;
    // Two reactions for two windows in turn: the save dialog, then the question it asks on top of
    // itself because the file exists.
    MessageBoxWatcher watcher(dialog,
                              {TypeNameAndSave("existing.txt", &ownerDisabled, dialog),
                               [&question](HWND box) {
                                   // 0xFFFF is the number of a message box's text control. The
                                   // text depends on the system's language, so it is only printed
                                   // when the check of the buttons fails.
                                   question = WindowText(GetDlgItem(box, 0xFFFF));
                                   ClickButton(box, IDYES);
                               }},
                              PressExit());
    ClickButton(dialog, 101);
    RunDialog(watcher);
    ASSERT_EQ(watcher.Readings().size(), 2u);
    EXPECT_EQ(watcher.Readings()[1].Buttons, (std::vector<int>{IDYES, IDNO})) << question;
    EXPECT_EQ(ReadWholeFile(output.TextOf("existing.txt")), "old");  // chosen, not yet written
    EXPECT_EQ(ui::CurrentParameters.ResultFile, output.TextOf("existing.txt"));
}

TEST_F(RealSaveDialogTest, CancelLeavesTheNameAndTheFieldEmptyOnAFreshStart) {
    Type(303, "typed.txt");
    std::string field = "<not read>";
    HWND d = dialog;
    // The closing step reads the field after the save dialog is gone but before Exit destroys the
    // main dialog, which is the only time the restored text can be seen.
    MessageBoxWatcher watcher(dialog, {[](HWND saveDialog) { ClickButton(saveDialog, IDCANCEL); }}, [&field, d] {
        field = WindowText(GetDlgItem(d, 303));
        ClickButton(d, 2);
    });
    ClickButton(dialog, 101);
    RunDialog(watcher);
    EXPECT_EQ(ui::CurrentParameters.ResultFile, "");
    EXPECT_EQ(field, "");
}

}  // namespace
}  // namespace dupfinder
