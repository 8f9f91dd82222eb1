// dupfind: the duplicate search from the command line.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/terminal_host.h"
#include "engine/engine.h"
#include "platform/file_system.h"

namespace {

constexpr std::string_view Usage = "usage: dupfind [--filter PATTERN] [--no-subdirs] --output FILE [DIR]\n";

int UsageError(std::string_view message) {
    std::fprintf(stderr, "dupfind: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(Usage.size()), Usage.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dupfinder;
    cli::TerminalInputs inputs;
    inputs.Filter = std::string(text::DefaultFilter);
    bool haveOutput = false;
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--filter" || argument == "--output") && i + 1 < argc) {
            (argument == "--filter" ? inputs.Filter : inputs.ResultFile) = argv[++i];
            haveOutput = haveOutput || argument == "--output";
        } else if (argument == "--no-subdirs") {
            inputs.IncludeSubdirectories = false;
        } else if (!argument.empty() && argument.front() == '-' && argument != "-") {
            return UsageError("unknown option " + std::string(argument));
        } else if (!haveDirectory) {
            inputs.Directory = argument;
            haveDirectory = true;
        } else {
            return UsageError("more than one directory given");
        }
    }
    if (!haveOutput) return UsageError("--output FILE is required");
    if (!haveDirectory) inputs.Directory = platform::CurrentDirectory();

    BuildCrcTable();
    cli::TerminalHost host(std::move(inputs));
    SearchRun(host);
    return host.Completed() ? 0 : 1;
}
