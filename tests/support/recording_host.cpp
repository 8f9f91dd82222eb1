/*
 * Answers the engine's host calls from fields the test has set and logs each call as one line in
 * Calls before answering. The log thus shows the order of calls, with arguments in the text, and
 * tests compare it whole or through CallsWithoutPositions. Positions and LastMessage keep two of
 * the arguments in a form that needs no parsing. Clock readings are handed out in turn through
 * nextTime_, so the fields should be set before the search runs.
 */
#include "tests/support/recording_host.h"

#include "platform/file_system.h"

namespace dupfinder::testing {

std::string RecordingHost::ReadFieldText(int controlId) {
    Calls.push_back("ReadFieldText " + std::to_string(controlId));
    switch (controlId) {
        case control::PathField: return PathText;
        case control::FilterField: return FilterText;
        case control::ResultFileField: return ResultFileText;
        // Any other control reads as empty text, though the call is still in the log.
        default: return {};
    }
}

std::int32_t RecordingHost::ReadCheckState(int controlId) {
    Calls.push_back("ReadCheckState " + std::to_string(controlId));
    return CheckState;
}

void RecordingHost::SetStatusText(std::string_view text) {
    Calls.push_back("SetStatusText " + std::string(text));
    // The hook runs after the line is recorded, so it finds its own status last in Calls.
    if (OnStatus) OnStatus(text);
}

void RecordingHost::SetProgressRange(std::uint32_t maximum) {
    Calls.push_back("SetProgressRange " + std::to_string(maximum));
}

void RecordingHost::SetProgressPosition(std::uint32_t position) {
    Calls.push_back("SetProgressPosition " + std::to_string(position));
    Positions.push_back(position);
}

void RecordingHost::ShowMessage(std::string_view text, std::string_view title, std::uint32_t style) {
    Calls.push_back("ShowMessage [" + std::string(title) + "] " + std::to_string(style) + " " + std::string(text));
    LastMessage = text;
}

void RecordingHost::FocusField(int controlId) { Calls.push_back("FocusField " + std::to_string(controlId)); }

std::string RecordingHost::CurrentDirectory() {
    Calls.push_back("CurrentDirectory");
    return CurrentDirectoryText;
}

bool RecordingHost::DirectoryExists(const std::string& path) {
    Calls.push_back("DirectoryExists " + path);
    return UseRealDirectories ? platform::IsExistingDirectory(path) : ExistingDirectory;
}

double RecordingHost::TimeOfDay() {
    Calls.push_back("TimeOfDay");
    // When the readings run out the last one repeats: with the two default times, a third call
    // gives 36003 again. Times must not be empty, as back() needs an element.
    const double time = nextTime_ < Times.size() ? Times[nextTime_] : Times.back();
    ++nextTime_;
    return time;
}

std::vector<std::string> RecordingHost::CallsWithoutPositions() const {
    std::vector<std::string> calls;
    for (const std::string& call : Calls) {
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        // "SetProgressRange" lines stay.
        if (call.rfind("SetProgressPosition", 0) != 0) calls.push_back(call);
    }
    return calls;
}

}  // namespace dupfinder::testing
