// dupfinder.exe started as a user starts it and driven from outside: its
// fields filled, its buttons pressed, its boxes read and answered.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/ui/program_path.h"
#include "tests/ui/window_helpers.h"

namespace dupfinder {
namespace {

using testing::ClickButton;
using testing::DialogWindowsOf;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;
using testing::WaitUntil;
using testing::WindowText;

const std::string Caption = "Viruzirad Idav Adezid V1.0";
constexpr DWORD Patience = 20000;  // ms for any step of the program

// The program, started with arguments it must ignore; ended by force only
// if a test failed to end it.
class RunningProgram {
public:
    RunningProgram() {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string commandLine = "\"" + testing::ProgramPath() + "\" --ignored \"argu ments\" /x";
        started_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process_) != FALSE;
        if (!started_) return;
        WaitForInputIdle(process_.hProcess, Patience);
        WaitUntil(
            [this] {
                for (HWND window : DialogWindowsOf(process_.dwThreadId, nullptr)) {
                    if (WindowText(window) == Caption) dialog_ = window;
                }
                return dialog_ != nullptr;
            },
            Patience);
    }
    ~RunningProgram() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, Patience);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    HWND Dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    // The next box the program opens besides its dialog.
    HWND WaitForBox() const {
        HWND box = nullptr;
        WaitUntil(
            [&] {
                const auto boxes = DialogWindowsOf(process_.dwThreadId, dialog_);
                box = boxes.empty() ? nullptr : boxes.front();
                return box != nullptr;
            },
            Patience);
        return box;
    }
    // The exit code, or STILL_ACTIVE when the program did not end in time.
    DWORD WaitForExit() const {
        if (WaitForSingleObject(process_.hProcess, Patience) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
    HWND dialog_ = nullptr;
};

// Puts text into a field of the program, as typing it would leave it.
void TypeInto(HWND field, const std::string& text) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, Patience,
                        &ignored);
}

class ProgramTest : public ::testing::Test {
protected:
    std::string MakeTree() {
        tree.WriteFile("docs/report.txt", "quarterly figures");
        tree.WriteFile("copy/REPORT.TXT", "quarterly figures");
        tree.WriteFile("copy/notes.txt", "notes");
        tree.WriteFile("old/report.txt", "last year's figures");
        tree.WriteFile("old/empty.log", "");
        tree.WriteFile("empty.log", "");
        return tree.Text();
    }
    TemporaryDirectory tree;
    TemporaryDirectory output;
};

TEST_F(ProgramTest, SearchesARealTreeThroughItsFieldsWritesTheResultsAndExitsWithZero) {
    const std::string start = MakeTree();
    const std::string results = output.TextOf("results.txt");
    RunningProgram program;
    ASSERT_NE(program.Dialog(), nullptr);
    TypeInto(program.Item(301), start);
    TypeInto(program.Item(303), results);
    ClickButton(program.Dialog(), 1);

    HWND box = program.WaitForBox();
    ASSERT_NE(box, nullptr);
    const testing::MessageBoxReading summary = testing::ReadMessageBox(box, program.Dialog());
    EXPECT_EQ(summary.Caption, Caption);
    EXPECT_TRUE(std::regex_match(summary.Text, std::regex("Checked  6 files\\.\rFound  4 dublicates in  [0-9.E+-]+ "
                                                          "minute\\(s\\)\\.\rTotal file size of dublicates: 34 Bytes\\.")))
        << summary.Text;
    EXPECT_EQ(summary.Buttons, std::vector<int>{IDOK});
    EXPECT_FALSE(summary.ExclamationIcon);
    EXPECT_TRUE(summary.DialogEnabled);
    EXPECT_EQ(WindowText(program.Item(202)), "writing results...");
    EXPECT_EQ(SendMessageA(program.Item(401), PBM_GETPOS, 0, 0), 5);
    // The thread is asked for while the box exists: the handle of a box that
    // is gone names no thread, and thread 0 would list other programs' boxes.
    const DWORD programThread = GetWindowThreadProcessId(box, nullptr);
    // A click that reaches the box before its own loop takes input is lost
    // on a busy machine; the click is repeated until the box is gone.
    DWORD lastClick = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (DialogWindowsOf(programThread, program.Dialog()).empty()) return true;
            if (GetTickCount() - lastClick > 2000) {
                ClickButton(box, IDOK);
                lastClick = GetTickCount();
            }
            return false;
        },
        Patience))
        << [&] {
               std::string open;
               for (HWND window : DialogWindowsOf(programThread, program.Dialog())) {
                   open += "[" + WindowText(window) + "|" + WindowText(GetDlgItem(window, 0xFFFF)) + "]";
               }
               return open;
           }();

    // Equal size, equal name without case, equal contents: the two reports
    // and the two empty logs; the last year's report differs in contents.
    EXPECT_EQ(ReadWholeFile(results), "         0  " + tree.TextOf("empty.log") + "\r\n" +
                                          "         0  " + tree.TextOf("old/empty.log") + "\r\n\r\n" +
                                          "        17  " + tree.TextOf("copy/REPORT.TXT") + "\r\n" +
                                          "        17  " + tree.TextOf("docs/report.txt") + "\r\n\r\n");
    ClickButton(program.Dialog(), 2);
    EXPECT_EQ(program.WaitForExit(), 0u);
}

struct WayOut {
    const char* Name;
    void (*Take)(HWND dialog);
};

class ProgramEndTest : public ProgramTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ProgramEndTest, EndsWithExitCodeZero) {
    RunningProgram program;
    ASSERT_NE(program.Dialog(), nullptr);
    GetParam().Take(program.Dialog());
    EXPECT_EQ(program.WaitForExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ExitEscapeAndClose, ProgramEndTest,
    ::testing::Values(WayOut{"ExitButton", [](HWND d) { ClickButton(d, 2); }},
                      WayOut{"Escape", [](HWND d) { testing::PressKey(GetDlgItem(d, 301), VK_ESCAPE); }},
                      WayOut{"CloseBox", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const ::testing::TestParamInfo<WayOut>& way) { return std::string(way.param.Name); });

TEST_F(ProgramTest, ExitPressedUnderTheSummaryBoxEndsTheProgramOnceTheBoxIsAnswered) {
    const std::string start = MakeTree();
    RunningProgram program;
    ASSERT_NE(program.Dialog(), nullptr);
    TypeInto(program.Item(301), start);
    TypeInto(program.Item(303), output.TextOf("results.txt"));
    ClickButton(program.Dialog(), 1);
    HWND box = program.WaitForBox();
    ASSERT_NE(box, nullptr);
    ClickButton(program.Dialog(), 2);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(program.Dialog()); }, Patience));
    EXPECT_TRUE(IsWindow(box));
    ClickButton(box, IDOK);
    EXPECT_EQ(program.WaitForExit(), 0u);
}

// The version block, read from the program's file as any tool reads it.
TEST(ProgramFile, CarriesTheVersionBlock) {
    const std::string path = testing::ProgramPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    char root[] = "\\";
    ASSERT_TRUE(VerQueryValueA(block.data(), root, reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    auto text = [&](const std::string& name) {
        std::string key = "\\StringFileInfo\\040904E4\\" + name;
        char* value = nullptr;
        UINT valueLength = 0;
        if (!VerQueryValueA(block.data(), key.data(), reinterpret_cast<void**>(&value), &valueLength)) return std::string("<none>");
        return std::string(value);
    };
    EXPECT_EQ(text("FileVersion"), "01.00.0000");
    EXPECT_EQ(text("ProductVersion"), "01.00.0000");
    EXPECT_EQ(text("FileDescription"), "Deviruzirad Idav Adezid Program");
    EXPECT_EQ(text("Comments"), "Fast Viruzirad Idav Adezid");
    EXPECT_EQ(text("OriginalFilename"), "dupfinder.exe");
    for (const char* ours : {"CompanyName", "ProductName", "InternalName", "LegalCopyright"}) {
        EXPECT_NE(text(ours), "<none>") << ours;
        EXPECT_FALSE(text(ours).empty()) << ours;
    }
}

}  // namespace
}  // namespace dupfinder
