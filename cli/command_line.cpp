#include "cli/command_line.h"

#include <optional>

namespace dupfinder::cli {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The value of an option given as "--name VALUE" or "--name=VALUE".
struct OptionValue {
    std::optional<std::string_view> Value;
    bool Matched = false;
};

OptionValue ValueOf(std::string_view option, const std::vector<std::string_view>& arguments, std::size_t& index) {
    const std::string_view argument = arguments[index];
    if (argument == option) {
        if (index + 1 >= arguments.size()) return {std::nullopt, true};
        return {arguments[++index], true};
    }
    if (argument.size() > option.size() && argument.substr(0, option.size()) == option &&
        argument[option.size()] == '=') {
        return {argument.substr(option.size() + 1), true};
    }
    return {};
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& arguments) {
    ParsedCommandLine parsed;
    CommandLine& line = parsed.Line;
    bool outputGiven = false;
    bool filterGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            if (line.DirectoryGiven) {
                parsed.Error = "only one directory may be given, not both " + Quoted(line.Inputs.Directory) +
                               " and " + Quoted(argument) + ".";
                return parsed;
            }
            line.Inputs.Directory = argument;
            line.DirectoryGiven = true;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            line.Action = Request::Help;
            return parsed;
        }
        if (argument == "--version") {
            line.Action = Request::Version;
            return parsed;
        }
        if (argument == "--no-subdirs") {
            line.Inputs.IncludeSubdirectories = false;
            continue;
        }
        if (argument == "--quiet") {
            line.Quiet = true;
            continue;
        }
        bool known = false;
        for (const std::string_view option : {std::string_view("--output"), std::string_view("--filter")}) {
            const OptionValue value = ValueOf(option, arguments, i);
            if (!value.Matched) continue;
            known = true;
            bool& given = option == "--output" ? outputGiven : filterGiven;
            if (!value.Value) {
                parsed.Error = "option " + Quoted(option) + " needs a value.";
                return parsed;
            }
            if (given) {
                parsed.Error = "option " + Quoted(option) + " may be given only once.";
                return parsed;
            }
            given = true;
            if (option == "--output") {
                line.ResultsToStandardOutput = *value.Value == StandardOutputName;
                line.Inputs.ResultFile = *value.Value;
            } else {
                line.Inputs.Filter = *value.Value;
            }
            break;
        }
        if (!known) {
            parsed.Error = "unknown option " + Quoted(argument) + ".";
            return parsed;
        }
    }
    if (!outputGiven) parsed.Error = "the option '--output FILE' is required.";
    return parsed;
}

}  // namespace dupfinder::cli
