// Reading and driving windows as a person sees and uses them, in this
// process or another one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace dupfinder::testing {

// The text of a window (works across processes).
std::string WindowText(HWND window);
// The class name of a window, lower-cased.
std::string ClassNameOf(HWND window);

// What a person sees of a message box.
struct MessageBoxReading {
    std::string Caption;
    std::string Text;
    std::vector<int> Buttons;     // IDs of the visible push buttons
    bool ExclamationIcon = false;
    bool DialogEnabled = true;    // the main dialog took input while the box was open
    bool operator==(const MessageBoxReading&) const = default;
};

void PrintTo(const MessageBoxReading& reading, std::ostream* out);

// The open dialog windows (message boxes, the save dialog) among the
// top-level windows of a thread, apart from `except`.
std::vector<HWND> DialogWindowsOf(DWORD threadId, HWND except);
MessageBoxReading ReadMessageBox(HWND box, HWND dialog);

// The reading a box of the search shows: OK only, with or without the
// exclamation icon, and whether the main dialog stays usable under it.
MessageBoxReading ExpectedBox(std::string caption, std::string text, bool exclamation, bool dialogEnabled);

// Presses a push button the way a click does (posted, handled by whatever
// message loop runs at the time).
void ClickButton(HWND parent, int id);
// Posts a key press to a window, as the keyboard would deliver it.
void PressKey(HWND window, WORD key);

// Waits, at most `milliseconds`, until `ready` holds, looking every 20 ms
// and pumping this thread's messages meanwhile.
bool WaitUntil(const std::function<bool()>& ready, DWORD milliseconds);

// Reacts to the message boxes (and other dialog windows) this thread opens, from inside their own
// message loops: a thread timer looks for a new box, reads it and hands it
// to the next reaction. When every reaction is used and no box is open,
// `finally` runs once. After `deadline` milliseconds everything still open
// is closed (and the dialog destroyed) so a test never hangs.
class MessageBoxWatcher {
public:
    using Reaction = std::function<void(HWND box)>;

    MessageBoxWatcher(HWND dialog, std::vector<Reaction> reactions, std::function<void()> finally = {},
                      DWORD deadline = 30000);
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    const std::vector<MessageBoxReading>& Readings() const { return readings_; }
    bool TimedOut() const { return timedOut_; }
    std::size_t UnusedReactions() const { return reactions_.size() - next_; }

    // The reaction of a person reading the box and pressing OK.
    static Reaction PressOk();

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Look();

    HWND dialog_;
    std::vector<Reaction> reactions_;
    std::function<void()> finally_;
    std::size_t next_ = 0;
    bool finallyDone_ = false;
    bool timedOut_ = false;
    DWORD started_;
    DWORD deadline_;
    UINT_PTR timer_ = 0;
    std::set<HWND> handled_;
    std::vector<MessageBoxReading> readings_;
};

// The file version of a library in the system directory in hundredths
// (100 x major + minor), read directly with the version calls.
std::int64_t SystemFileHundredths(const std::string& name);

}  // namespace dupfinder::testing
