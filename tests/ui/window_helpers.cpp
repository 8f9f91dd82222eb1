/*
 * Reads message boxes and other dialog windows, drives them with posted input, and waits on
 * conditions while pumping messages. A MessageBoxWatcher sets a thread timer; each tick lists the
 * thread's dialog windows, reads at most one new box and hands it to the next reaction. Whatever
 * message loop is running serves the timer, so this also works while the thread sits inside a
 * modal box. Create the watcher on the thread that opens the boxes, one at a time.
 */
#include "tests/ui/window_helpers.h"

#include <algorithm>

namespace dupfinder::testing {

namespace {

// The text static of a message box; the icon static's ID differs between
// Windows (20) and Wine (1088).
constexpr int MessageTextId = 0xFFFF;
constexpr int WindowsIconId = 20;
constexpr int WineIconId = 1088;

// A timer callback gets no user pointer, so Tick finds its watcher here. There is one slot, so two
// watchers must not overlap.
MessageBoxWatcher* activeWatcher = nullptr;

struct DialogSearch {
    HWND Except;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    if (window != search->Except && IsWindowVisible(window) && ClassNameOf(window) == "#32770") {
        search->Found.push_back(window);
    }
    return TRUE;
}

BOOL CALLBACK CollectButton(HWND window, LPARAM parameter) {
    // Tests the button's own style bit, which does not depend on whether the parent is visible.
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    if ((style & WS_VISIBLE) != 0 && ClassNameOf(window) == "button") {
        reinterpret_cast<std::vector<int>*>(parameter)->push_back(GetDlgCtrlID(window));
    }
    return TRUE;
}

}  // namespace

std::string WindowText(HWND window) {
    char buffer[4096] = {};
    const int length = GetWindowTextA(window, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ClassNameOf(HWND window) {
    char buffer[256] = {};
    const int length = GetClassNameA(window, buffer, sizeof buffer);
    std::string name(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Created as "BUTTON", read back as "Button": the case of a class name
    // is not part of it, so it is compared lower-cased.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return name;
}

void PrintTo(const MessageBoxReading& r, std::ostream* out) {
    *out << "{caption \"" << r.Caption << "\", text \"" << r.Text << "\", " << r.Buttons.size() << " buttons"
         << (r.ExclamationIcon ? ", exclamation" : "") << (r.DialogEnabled ? ", dialog enabled" : ", dialog disabled")
         << "}";
}

std::vector<HWND> DialogWindowsOf(DWORD threadId, HWND except) {
    DialogSearch search{except, {}};
    EnumThreadWindows(threadId, CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

MessageBoxReading ReadMessageBox(HWND box, HWND dialog) {
    MessageBoxReading reading;
    reading.Caption = WindowText(box);
    reading.Text = WindowText(GetDlgItem(box, MessageTextId));
    EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&reading.Buttons));
    // Enumeration follows the z-order; sorting keeps that order out of the comparison with an
    // expected reading.
    std::sort(reading.Buttons.begin(), reading.Buttons.end());
    // Loading a system icon returns a shared handle, so equal handles mean the same icon, and it
    // must not be destroyed.
    const HICON exclamation = LoadIconA(nullptr, IDI_EXCLAMATION);
    for (const int id : {WindowsIconId, WineIconId}) {
        HWND icon = GetDlgItem(box, id);
        if (icon != nullptr && IsWindowVisible(icon) &&
            reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0)) == exclamation) {
            reading.ExclamationIcon = true;
        }
    }
    reading.DialogEnabled = dialog != nullptr && IsWindowEnabled(dialog) != FALSE;
    return reading;
}

MessageBoxReading ExpectedBox(std::string caption, std::string text, bool exclamation, bool dialogEnabled) {
    MessageBoxReading reading;
    reading.Caption = std::move(caption);
    reading.Text = std::move(text);
    reading.Buttons = {IDOK};
    reading.ExclamationIcon = exclamation;
    reading.DialogEnabled = dialogEnabled;
    return reading;
}

// Posted, so a reaction returns to the box's message loop before the click is handled there.
void ClickButton(HWND parent, int id) { PostMessageA(GetDlgItem(parent, id), BM_CLICK, 0, 0); }

void PressKey(HWND window, WORD key) {
    // lParam holds repeat count 1 in bit 0 and the scan code from bit 16; key-up also sets bits 30
    // and 31. For Enter, scan code 0x1C, that gives 0x001C0001 and then 0xC01C0001.
    const UINT scan = MapVirtualKeyA(key, 0);
    PostMessageA(window, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageA(window, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
}

bool WaitUntil(const std::function<bool()>& ready, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!ready()) {
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The limit is not checked while a dispatched message runs a modal loop.
        if (GetTickCount() - start > milliseconds) return false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

MessageBoxWatcher::MessageBoxWatcher(HWND dialog, std::vector<Reaction> reactions, std::function<void()> finally,
                                     DWORD deadline)
    : dialog_(dialog), reactions_(std::move(reactions)), finally_(std::move(finally)), started_(GetTickCount()),
      deadline_(deadline) {
    activeWatcher = this;
    // Without a window the system picks the timer's ID, so the returned value is what KillTimer
    // needs.
    timer_ = SetTimer(nullptr, 0, 20, Tick);
}

MessageBoxWatcher::~MessageBoxWatcher() {
    KillTimer(nullptr, timer_);
    activeWatcher = nullptr;
}

MessageBoxWatcher::Reaction MessageBoxWatcher::PressOk() {
    return [](HWND box) { ClickButton(box, IDOK); };
}

void CALLBACK MessageBoxWatcher::Tick(HWND, UINT, UINT_PTR, DWORD) {
    // A tick already queued when the timer is killed can still arrive after the destructor, and
    // then finds null.
    if (activeWatcher != nullptr) activeWatcher->Look();
}

void MessageBoxWatcher::Look() {
    const std::vector<HWND> boxes = DialogWindowsOf(GetCurrentThreadId(), dialog_);
    // Forget boxes that have gone, so a reused handle counts as a new box.
    for (auto it = handled_.begin(); it != handled_.end();) {
        it = IsWindow(*it) ? std::next(it) : handled_.erase(it);
    }
    // Once the deadline has passed, later ticks stop here too, so neither reactions nor finally_
    // run any more.
    if (GetTickCount() - started_ > deadline_) {
        if (!timedOut_) {
            timedOut_ = true;
            for (HWND box : boxes) PostMessageA(box, WM_COMMAND, IDOK, 0);
            if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
        }
        return;
    }
    for (HWND box : boxes) {
        if (handled_.count(box) != 0) continue;
        if (next_ >= reactions_.size()) return;  // an unexpected box waits for the deadline
        // Marked before the reaction runs: if that pumps messages, a nested tick must not handle
        // the same box again. The return follows because the reaction may have made the list of
        // boxes stale.
        handled_.insert(box);
        readings_.push_back(ReadMessageBox(box, dialog_));
        reactions_[next_++](box);
        return;
    }
    if (boxes.empty() && next_ >= reactions_.size() && !finallyDone_) {
        // Set before the call, so a tick arriving while finally_ pumps messages cannot run it
        // twice.
        finallyDone_ = true;
        if (finally_) finally_();
    }
}

std::int64_t SystemFileHundredths(const std::string& name) {
    char directory[MAX_PATH] = {};
    GetSystemDirectoryA(directory, MAX_PATH);
    const std::string path = std::string(directory) + "\\" + name;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return 0;
    std::string buffer(size, '\0');
    GetFileVersionInfoA(path.c_str(), 0, size, buffer.data());
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    char root[] = "\\";
    if (!VerQueryValueA(buffer.data(), root, reinterpret_cast<void**>(&info), &length) || info == nullptr) return 0;
    // The high word is the major and the low word the minor version: 0x00050052 gives 100 * 5 + 82
    // = 582.
    return 100 * static_cast<std::int64_t>(HIWORD(info->dwFileVersionMS)) + LOWORD(info->dwFileVersionMS);
}

}  // namespace dupfinder::testing
