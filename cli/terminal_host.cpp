#include "cli/terminal_host.h"

#include <cstdio>

#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

void WriteLine(std::FILE* stream, std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\r') c = '\n';  // the dialog's line break
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string TerminalHost::ReadFieldText(int controlId) {
    switch (controlId) {
        case control::PathField: return inputs_.Directory;
        case control::FilterField: return inputs_.Filter;
        case control::ResultFileField: return inputs_.ResultFile;
        default: return {};
    }
}

std::int32_t TerminalHost::ReadCheckState(int controlId) {
    return controlId == control::SubdirectoriesCheck && inputs_.IncludeSubdirectories ? 1 : 0;
}

void TerminalHost::SetStatusText(std::string_view text) { WriteLine(stderr, text); }
void TerminalHost::SetProgressRange(std::uint32_t) {}
void TerminalHost::SetProgressPosition(std::uint32_t) {}

void TerminalHost::ShowMessage(std::string_view text, std::string_view title, std::uint32_t) {
    if (title.empty()) {
        // Only the summary comes without a title.
        completed_ = true;
        WriteLine(stdout, text);
        return;
    }
    std::string line(title);
    line += ": ";
    line += text;
    WriteLine(stderr, line);
}

void TerminalHost::FocusField(int) {}
std::string TerminalHost::CurrentDirectory() { return platform::CurrentDirectory(); }
bool TerminalHost::DirectoryExists(const std::string& path) { return platform::IsExistingDirectory(path); }
double TerminalHost::TimeOfDay() { return platform::LocalTimeOfDay(); }

}  // namespace dupfinder::cli
