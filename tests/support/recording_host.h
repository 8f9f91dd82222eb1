// A SearchHost for tests: the inputs are set by the test and every call the
// engine makes is recorded as a line of text, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dialog_run/dialog_run.h"

namespace dupfinder::testing {

class RecordingHost : public SearchHost {
public:
    std::string PathText;
    std::string FilterText = "*.*";
    std::string ResultFileText;
    std::int32_t CheckState = 1;
    std::string CurrentDirectoryText = "C:\\work";
    std::vector<double> Times = {36000.0, 36003.0};  // TimeOfDay readings, in turn
    bool UseRealDirectories = true;                 // DirectoryExists asks the system
    bool ExistingDirectory = true;                  // the answer otherwise

    // Called with each status text as it is set, to act at a stage boundary.
    std::function<void(std::string_view)> OnStatus;

    std::vector<std::string> Calls;
    std::vector<std::uint32_t> Positions;
    std::string LastMessage;

    std::string ReadFieldText(int controlId) override;
    std::int32_t ReadCheckState(int controlId) override;
    void SetStatusText(std::string_view text) override;
    void SetProgressRange(std::uint32_t maximum) override;
    void SetProgressPosition(std::uint32_t position) override;
    void ShowMessage(std::string_view text, std::string_view title, std::uint32_t style) override;
    void FocusField(int controlId) override;
    std::string CurrentDirectory() override;
    bool DirectoryExists(const std::string& path) override;
    double TimeOfDay() override;

    // The recorded calls without the progress positions.
    std::vector<std::string> CallsWithoutPositions() const;

private:
    std::size_t nextTime_ = 0;
};

}  // namespace dupfinder::testing
