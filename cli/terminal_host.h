// The SearchHost of the command line: the four inputs come from the
// arguments, texts go to the terminal.
#pragma once

#include <string>

#include "engine/engine.h"

namespace dupfinder::cli {

struct TerminalInputs {
    std::string Directory;
    std::string Filter;
    std::string ResultFile;
    bool IncludeSubdirectories = true;
};

class TerminalHost final : public SearchHost {
public:
    explicit TerminalHost(TerminalInputs inputs) : inputs_(std::move(inputs)) {}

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

    // True once the run showed its summary.
    bool Completed() const { return completed_; }

private:
    TerminalInputs inputs_;
    bool completed_ = false;
};

}  // namespace dupfinder::cli
