// The search's way to the dialog and the system on Windows.
#pragma once

#include <windows.h>

#include "dialog_run/dialog_run.h"

namespace dupfinder::ui {

// Reaches the dialog's controls by their IDs.
class DialogSearchHost final : public SearchHost {
public:
    explicit DialogSearchHost(HWND dialog) : dialog_(dialog) {}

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

private:
    HWND dialog_;
};

}  // namespace dupfinder::ui
