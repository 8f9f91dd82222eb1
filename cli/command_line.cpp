#include "cli/command_line.h"

#include <getopt.h>

#include <charconv>

#include "cli/peer_spellings.h"
#include "engine/start_path.h"
#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

// Values of the options without a short form; above every character.
enum LongOnly : int {
    NoSubdirs = 256,
    MinSize,
    MaxSize,
    Format,
    Match,
    Verify,
    OneFileSystem,
    Cache,
    CacheFile,
    Remove,
    Link,
    Symlink,
    Clone,
    MoveTo,
    Keep,
    Protect,
    From,
    Unique,
    Reference,
    Isolate,
    ListFiles,
    HashFiles,
    Machine,
    Review,
    Dirs,
    CopiesUnder,
    CopiesOver,
    LinkAnyOwner,
    HelpAll,
    ReadDepth,
    Sha256Files,
    KeptElsewhere,
};

struct OptionDefinition {
    const char* Name;
    int Value;               // the short option, or a LongOnly
    const char* ValueName;   // nullptr: takes no value
    bool Repeatable = false; // else a value may be given only once
};

// Every option, once: getopt's tables and the usage errors are made from it.
constexpr OptionDefinition Options[] = {
    {"output", 'o', "FILE"},
    {"filter", 'f', "PATTERN", true},
    {"no-subdirs", NoSubdirs, nullptr},
    {"exclude", 'x', "PATTERN", true},
    {"hidden", 'a', nullptr},
    {"one-file-system", OneFileSystem, nullptr},
    {"min-size", MinSize, "SIZE"},
    {"max-size", MaxSize, "SIZE"},
    {"format", Format, "text|json|html|fdupes|csv"},
    {"match", Match, "name|content"},
    {"verify", Verify, nullptr},
    {"cache", Cache, nullptr},
    {"cache-file", CacheFile, "FILE"},
    {"hardlinks", 'H', nullptr},
    {"threads", 'j', "N"},
    {"read-depth", ReadDepth, "N"},
    {"null", '0', nullptr},
    {"quiet", 'q', nullptr},
    {"remove", Remove, nullptr},
    {"link", Link, nullptr},
    {"link-any-owner", LinkAnyOwner, nullptr},
    {"symlink", Symlink, nullptr},
    {"clone", Clone, nullptr},
    {"move-to", MoveTo, "DIR"},
    {"keep", Keep, "first|oldest|newest|shortest-path"},
    {"protect", Protect, "DIR", true},
    {"dry-run", 'n', nullptr},
    {"from", From, "FILE"},
    {"unique", Unique, nullptr},
    {"reference", Reference, "DIR", true},
    {"isolate", Isolate, nullptr},
    {"list-files", ListFiles, nullptr},
    {"hash-files", HashFiles, "first|whole"},
    {"machine", Machine, "NAME"},
    {"sha256-files", Sha256Files, nullptr},
    {"kept-elsewhere", KeptElsewhere, nullptr},
    {"review", Review, nullptr},
    {"dirs", Dirs, nullptr},
    {"copies-under", CopiesUnder, "N"},
    {"copies-over", CopiesOver, "N"},
    {"help", 'h', nullptr},
    {"help-all", HelpAll, nullptr},
    {"version", 'V', nullptr},
};
constexpr std::size_t OptionCount = std::size(Options);

const OptionDefinition* DefinitionOf(int value) {
    for (const OptionDefinition& definition : Options) {
        if (definition.Value == value) return &definition;
    }
    return nullptr;
}

std::string LongName(const OptionDefinition& definition) { return std::string("--") + definition.Name; }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The short options for getopt: ':' first, so that a missing value is told
// apart from an unknown option.
std::string ShortOptions() {
    std::string text = ":";
    for (const OptionDefinition& definition : Options) {
        if (definition.Value >= 256) continue;
        text += static_cast<char>(definition.Value);
        if (definition.ValueName) text += ':';
    }
    return text;
}

// The long options an abbreviation could stand for, when more than one.
std::string AmbiguityOf(std::string_view argument) {
    if (argument.substr(0, 2) != "--") return {};
    std::string_view typed = argument.substr(2);
    typed = typed.substr(0, typed.find('='));
    if (typed.empty()) return {};
    std::vector<std::string> candidates;
    for (const OptionDefinition& definition : Options) {
        if (std::string_view(definition.Name).substr(0, typed.size()) == typed) candidates.push_back(LongName(definition));
    }
    if (candidates.size() < 2) return {};
    std::string text;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) text += i + 1 == candidates.size() ? " or " : ", ";
        text += candidates[i];
    }
    return text;
}

std::string UnknownOption(std::string_view argument) {
    if (const std::string candidates = AmbiguityOf(argument); !candidates.empty()) {
        return Quoted(argument) + " could be " + candidates + "; write the option out.";
    }
    return Quoted(argument) + " is not an option; see 'dupfind --help' for the options.";
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string SizeError(const OptionDefinition& definition, std::string_view text) {
    return LongName(definition) + ": " + Quoted(text) +
           " is not a size; give a number of bytes with an optional K, M, G or T.";
}

// The options that choose an action, and what each does.
struct ActionOption {
    int Value;
    DuplicateAction Action;
    bool OnEverySystem;  // else the Windows console build has no such action
};
constexpr ActionOption ActionOptions[] = {
    {Remove, DuplicateAction::Remove, true},
    {Link, DuplicateAction::HardLink, true},
    {Symlink, DuplicateAction::SymbolicLink, false},
    {Clone, DuplicateAction::Clone, false},
    {MoveTo, DuplicateAction::MoveTo, true},
};

const ActionOption* ActionOptionOf(int value) {
    for (const ActionOption& option : ActionOptions) {
        if (option.Value == value) return &option;
    }
    return nullptr;
}

// The options that shape a search, which a saved report's groups do not have.
constexpr int SearchOptions[] = {'o', 'f', NoSubdirs, 'x', 'a', OneFileSystem, MinSize, MaxSize, Format, Match,
                                 Verify, 'H', '0', Cache, CacheFile, Unique, Reference, Isolate, Dirs,
                                 CopiesUnder, CopiesOver};

}  // namespace

bool ParseSize(std::string_view text, std::uint64_t& size) {
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            case 'T': case 't': shift = 40; break;
            default: break;
        }
        if (shift > 0) text.remove_suffix(1);
    }
    for (const char c : text) {
        if (c < '0' || c > '9') return false;  // no sign, no spaces, no fractions
    }
    std::uint64_t number = 0;
    if (!ParseNumber(text, number)) return false;
    if (shift > 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    size = number << shift;
    return true;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CommandLine& line = parsed.Line;
    std::string& error = parsed.Error;

    // getopt takes argv as the C runtime gives it, and may reorder it.
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.emplace_back("dupfind");
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    option longOptions[OptionCount + 1] = {};
    for (std::size_t i = 0; i < OptionCount; ++i) {
        longOptions[i] = {Options[i].Name, Options[i].ValueName ? required_argument : no_argument, nullptr,
                          Options[i].Value};
    }
    const std::string shortOptions = ShortOptions();

    bool given[OptionCount] = {};
    const OptionDefinition* actionGiven = nullptr;
    const OptionDefinition* actionSettingGiven = nullptr;  // --keep, --protect, --dry-run or --from
    const OptionDefinition* searchOptionGiven = nullptr;
    const OptionDefinition* keepSettingGiven = nullptr;  // --keep, --protect or --dry-run
    std::string minimumText;
    std::string maximumText;
    bool formatGiven = false;
    bool uniqueGiven = false;
    const OptionDefinition* copiesGiven = nullptr;  // --copies-under or --copies-over
    const OptionDefinition* machineModeGiven = nullptr;  // --list-files or --hash-files
    opterr = 0;  // the messages are ours
    optind = 0;  // a fresh start, also for a second reading
    for (;;) {
        const int option = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions, nullptr);
        if (option == -1) break;
        if (option == ':' || option == '?') {
            // A known option here lacks its value, or was given one it does
            // not take (glibc tells the latter with '?', mingw-w64 with ':').
            const OptionDefinition* definition = optopt != 0 ? DefinitionOf(optopt) : nullptr;
            if (!definition) {
                // Another finder's spelling: taken when it changes nothing, else the option meant.
                std::string typed = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                : std::string(argv[static_cast<std::size_t>(optind - 1)]);
                typed = typed.substr(0, typed.find('='));
                if (const PeerSpelling* peer = PeerSpellingOf(typed)) {
                    if (peer->Taken) {
                        parsed.Notes.push_back(typed + ": " + std::string(peer->Words));
                        continue;
                    }
                    error = Quoted(typed) + " is not an option; " + std::string(peer->Words);
                    return parsed;
                }
            }
            if (definition && definition->ValueName) {
                error = LongName(*definition) + ": no value given; write " + LongName(*definition) + " " + definition->ValueName + ".";
            } else if (definition) {
                error = LongName(*definition) + ": takes no value; write " + LongName(*definition) + " alone.";
            } else if (optopt != 0) {
                error = UnknownOption(std::string("-") + static_cast<char>(optopt));
            } else {
                error = UnknownOption(argv[static_cast<std::size_t>(optind - 1)]);
            }
            return parsed;
        }
        const OptionDefinition* found = DefinitionOf(option);
        if (!found) continue;  // getopt returns only what the tables hold
        const OptionDefinition& definition = *found;
        const auto index = static_cast<std::size_t>(&definition - Options);
        if (definition.ValueName && !definition.Repeatable) {
            if (given[index]) {
                error = LongName(definition) + ": given twice; give it once.";
                return parsed;
            }
            given[index] = true;
        }
        const std::string_view value = definition.ValueName ? optarg : "";
        if (const ActionOption* action = ActionOptionOf(option)) {
            if (actionGiven) {
                error = LongName(definition) + ": one action at a time; " + LongName(*actionGiven) + " was given already.";
                return parsed;
            }
            if (!action->OnEverySystem && platform::UsesDrivePaths) {
                error = LongName(definition) + ": this system has no such action; use --remove, --link or --move-to.";
                return parsed;
            }
            actionGiven = &definition;
            line.ActOn = action->Action;
        }
        if (option == Keep || option == Protect || option == 'n' || option == From || option == Machine) actionSettingGiven = &definition;
        if (option == Keep || option == Protect || option == 'n') keepSettingGiven = &definition;
        for (const int searchOption : SearchOptions) {
            if (option == searchOption && !searchOptionGiven) searchOptionGiven = &definition;
        }
        switch (option) {
            case 'h': line.Action = Command::Help; return parsed;
            case HelpAll: line.Action = Command::HelpAll; return parsed;
            case 'V': line.Action = Command::Version; return parsed;
            case 'o':
                if (value.empty()) {
                    error = "--output: the file name is empty; give a file name, or - for standard output.";
                    return parsed;
                }
                line.ResultsToStandardOutput = value == StandardOutputName;
                line.ResultFile = line.ResultsToStandardOutput ? std::string() : std::string(value);
                break;
            case 'f': line.Search.Filters.emplace_back(value); break;
            case NoSubdirs: line.Search.IncludeSubdirectories = false; break;
            case 'a': line.Search.SearchHiddenDirectories = true; break;
            case OneFileSystem: line.Search.OneFileSystem = true; break;
            case 'x': {
                const std::string_view pattern = TrimSpaces(value);
                if (pattern.empty()) {
                    error = "--exclude: the pattern is empty; give a name or a pattern such as '*.tmp'.";
                    return parsed;
                }
                line.Search.Excludes.emplace_back(pattern);
                break;
            }
            case MinSize:
                if (!ParseSize(value, line.Search.MinimumSize)) {
                    error = SizeError(definition, value);
                    return parsed;
                }
                minimumText = value;
                break;
            case MaxSize:
                if (!ParseSize(value, line.Search.MaximumSize)) {
                    error = SizeError(definition, value);
                    return parsed;
                }
                maximumText = value;
                break;
            case Format:
                if (value == "text") {
                    line.Search.Format = ResultsFormat::Text;
                } else if (value == "json") {
                    line.Search.Format = ResultsFormat::Json;
                } else if (value == "html") {
                    line.Search.Format = ResultsFormat::Html;
                } else if (value == "fdupes") {
                    line.Search.Format = ResultsFormat::Fdupes;
                } else if (value == "csv") {
                    line.Search.Format = ResultsFormat::Csv;
                } else {
                    error = "--format: " + Quoted(value) + " is not a format; give text, json, html, fdupes or csv.";
                    return parsed;
                }
                formatGiven = true;
                break;
            case Match:
                if (value == "name") {
                    line.Search.Match = MatchRule::Name;
                } else if (value == "content") {
                    line.Search.Match = MatchRule::Content;
                } else {
                    error = "--match: " + Quoted(value) + " is not a rule; give name or content.";
                    return parsed;
                }
                break;
            case Verify: line.Search.Verify = true; break;
            case 'H': line.Search.HardLinksAreDuplicates = true; break;
            case 'j': {
                std::uint64_t threads = 0;
                if (!ParseNumber(value, threads) || threads < 1 || threads > MostThreads) {
                    error = "--threads: " + Quoted(value) + " is not a thread count; give a whole number from 1 to " +
                            std::to_string(MostThreads) + ".";
                    return parsed;
                }
                line.Search.Threads = static_cast<unsigned>(threads);
                break;
            }
            case ReadDepth: {
                std::uint64_t depth = 0;
                if (!ParseNumber(value, depth) || depth < 1 || depth > MostReadDepth) {
                    error = "--read-depth: " + Quoted(value) +
                            " is not a number of reads; give a whole number from 1 to " + std::to_string(MostReadDepth) +
                            ".";
                    return parsed;
                }
                line.Search.ReadDepth = static_cast<unsigned>(depth);
                break;
            }
            case '0': line.Search.NulTerminated = true; break;
            case 'q': line.Quiet = true; break;
            case Cache: line.UseCache = true; break;
            case CacheFile:
                if (value.empty()) {
                    error = "--cache-file: the file name is empty; give a file name, or --cache for the default one.";
                    return parsed;
                }
                line.UseCache = true;
                line.CacheFile = value;
                break;
            case MoveTo:
                if (TrimSpaces(value).empty()) {
                    error = "--move-to: the directory name is empty; give the directory the copies go to.";
                    return parsed;
                }
                line.MoveTarget = value;
                break;
            case Keep: {
                const KeepRuleName* rule = nullptr;
                for (const KeepRuleName& name : KeepRuleNames) {
                    if (name.Name == value) rule = &name;
                }
                if (!rule) {
                    error = "--keep: " + Quoted(value) + " is not a rule; give first, oldest, newest or shortest-path.";
                    return parsed;
                }
                line.Keep = rule->Rule;
                break;
            }
            case Protect:
                if (TrimSpaces(value).empty()) {
                    error = "--protect: the directory name is empty; give a directory.";
                    return parsed;
                }
                line.ProtectedDirectories.emplace_back(value);
                break;
            case Unique:
                line.Search.UniqueFiles = true;
                uniqueGiven = true;
                break;
            case Reference:
                if (TrimSpaces(value).empty()) {
                    error = "--reference: the directory name is empty; give a directory.";
                    return parsed;
                }
                line.ReferenceDirectories.emplace_back(value);
                break;
            case Isolate: line.Search.OnlyAcrossDirectories = true; break;
            case Dirs: line.Search.DirectoryGroups = true; break;
            case CopiesUnder:
            case CopiesOver: {
                std::uint64_t copies = 0;
                const bool under = option == CopiesUnder;
                if (!ParseNumber(value, copies) || copies > std::numeric_limits<std::uint32_t>::max() ||
                    (under && copies == 0)) {
                    error = LongName(definition) + ": " + Quoted(value) + " is not a number of copies; give a whole number" +
                            (under ? " from 1." : ".");
                    return parsed;
                }
                copiesGiven = &definition;
                if (under) {
                    line.Search.FewerCopiesThan = static_cast<std::uint32_t>(copies);
                } else {
                    line.Search.MoreCopiesThan = static_cast<std::uint32_t>(copies);
                }
                break;
            }
            case 'n': line.DryRun = true; break;
            case Review: line.Review = true; break;
            case LinkAnyOwner: line.LinkAnyOwner = true; break;
            case From:
                if (value.empty()) {
                    error = "--from: the file name is empty; give a report written by --format json.";
                    return parsed;
                }
                line.SavedReport = value;
                break;
            case KeptElsewhere: line.KeptElsewhere = true; break;
            case Machine:
                if (value.empty()) {
                    error = "--machine: the name is empty; give the machine's name in the fleet report.";
                    return parsed;
                }
                line.Machine = value;
                break;
            case ListFiles:
            case HashFiles:
            case Sha256Files: {
                if (line.Mode != MachineMode::None) {
                    error = LongName(definition) + ": one of --list-files, --hash-files and --sha256-files at a time.";
                    return parsed;
                }
                if (option == Sha256Files) {
                    line.Mode = MachineMode::Sha256Files;
                } else if (option == ListFiles) {
                    line.Mode = MachineMode::ListFiles;
                } else if (value == "first") {
                    line.Mode = MachineMode::HashFirstParts;
                } else if (value == "whole") {
                    line.Mode = MachineMode::HashWholeContents;
                } else {
                    error = "--hash-files: " + Quoted(value) + " is not a part; give first or whole.";
                    return parsed;
                }
                machineModeGiven = &definition;
                break;
            }
            default: break;
        }
    }
    for (int i = optind; i < argc; ++i) {
        const std::string_view directory = argv[static_cast<std::size_t>(i)];
        if (TrimSpaces(directory).empty()) {
            // An empty start path would mean the root of the file system.
            error = "DIR: " + Quoted(directory) + " names no directory; give a directory, or . for the current one.";
            return parsed;
        }
        if (const PeerSpelling* peer = PeerSpellingOf(directory); peer && directory.front() != '-') {
            error = "DIR: " + Quoted(directory) + ": " + std::string(peer->Words);
            return parsed;
        }
        line.Directories.emplace_back(directory);
    }
    if (line.Review) {
        // The review chooses its action and the kept files on the screen.
        if (actionGiven || keepSettingGiven) {
            const OptionDefinition& other = actionGiven ? *actionGiven : *keepSettingGiven;
            error = "--review: the action and the files kept are chosen on the screen; give " + LongName(other) +
                    " without --review, or --review without it.";
            return parsed;
        }
        actionSettingGiven = nullptr;
    }
    if (actionSettingGiven && !actionGiven) {
        error = LongName(*actionSettingGiven) +
                ": goes with an action; give one of --remove, --link, --symlink, --clone or --move-to DIR.";
        return parsed;
    }
    if (line.LinkAnyOwner && (!line.ActOn || *line.ActOn != DuplicateAction::HardLink)) {
        error = "--link-any-owner: goes with --link; give --link as well.";
        return parsed;
    }
    if (!line.SavedReport.empty()) {
        if (!line.Directories.empty()) {
            error = "--from: acts on the groups of a report, not on a search; give no DIR with it.";
            return parsed;
        }
        if (searchOptionGiven) {
            error = "--from: acts on the report's groups as they are; " + LongName(*searchOptionGiven) +
                    " shapes a search and does not go with it.";
            return parsed;
        }
    }
    if (copiesGiven) {
        const std::string name = LongName(*copiesGiven);
        if (uniqueGiven) {
            error = name + ": lists files by their copies, and --unique those without one; give one of them.";
            return parsed;
        }
        if (!line.ReferenceDirectories.empty()) {
            error = name + ": counts the copies in the whole search and does not go with --reference.";
            return parsed;
        }
        if (line.Search.MoreCopiesThan && given[static_cast<std::size_t>(DefinitionOf(CopiesUnder) - Options)] &&
            *line.Search.MoreCopiesThan + 1 >= line.Search.FewerCopiesThan) {
            error = "--copies-over: leaves no number of copies below --copies-under; give a smaller one.";
            return parsed;
        }
        if (!given[static_cast<std::size_t>(DefinitionOf(CopiesUnder) - Options)]) {
            line.Search.FewerCopiesThan = std::numeric_limits<std::uint32_t>::max();
        }
        line.Search.UniqueFiles = true;
    }
    if (line.Search.UniqueFiles && actionGiven) {
        error = LongName(*actionGiven) + ": acts on copies, and --unique lists the files that have none; give one of them.";
        return parsed;
    }
    if (line.Search.DirectoryGroups && actionGiven && platform::UsesDrivePaths) {
        error = LongName(*actionGiven) + ": this system does not act on whole directories; leave out --dirs.";
        return parsed;
    }
    if (line.Search.UniqueFiles && line.Search.DirectoryGroups) {
        error = "--dirs: reports copies, and --unique lists the files that have none; give one of them.";
        return parsed;
    }
    if (line.Search.UniqueFiles && line.Search.Format == ResultsFormat::Html) {
        error = "--unique: lists files one a line; give --format text, json, fdupes or csv.";
        return parsed;
    }
    if (!line.Machine.empty()) {
        if (line.SavedReport.empty()) {
            error = "--machine: picks this machine's groups of a fleet report; give it with --from REPORT.";
            return parsed;
        }
        if (line.Keep != KeepRule::First) {
            error = "--machine: a fleet group keeps its first file, the only one known here; give no --keep.";
            return parsed;
        }
    }
    if (line.KeptElsewhere) {
        // Records in, records out: the copies here of files kept on other machines.
        const char* other = machineModeGiven ? machineModeGiven->Name : nullptr;
        if (!line.SavedReport.empty()) other = "from";
        if (!line.Machine.empty()) other = "machine";
        if (given[static_cast<std::size_t>(DefinitionOf(Keep) - Options)]) other = "keep";
        if (!line.ProtectedDirectories.empty()) other = "protect";
        if (formatGiven) other = "format";
        if (!line.ResultsToStandardOutput) other = "output";
        if (searchOptionGiven) other = searchOptionGiven->Name;
        if (other) {
            error = std::string("--kept-elsewhere: reads its copies on standard input; --") + other +
                    " does not go with it.";
            return parsed;
        }
        if (!line.ActOn || (*line.ActOn != DuplicateAction::Remove && *line.ActOn != DuplicateAction::MoveTo)) {
            error = "--kept-elsewhere: a copy whose kept file is on another machine is removed or moved; give "
                    "--remove or --move-to DIR.";
            return parsed;
        }
    }
    if (machineModeGiven) {
        // Its records are its output; no action, saved report or layout goes with them.
        const char* other = actionGiven ? actionGiven->Name
                            : actionSettingGiven ? actionSettingGiven->Name
                            : formatGiven ? "format"
                            : !line.ResultsToStandardOutput ? "output"
                            : line.Search.Verify ? "verify"
                            : nullptr;
        if (other) {
            error = LongName(*machineModeGiven) + ": prints its records on standard output; --" + other +
                    " does not go with it.";
            return parsed;
        }
    }
    if (line.Search.MinimumSize > line.Search.MaximumSize) {
        error = "--min-size: " + Quoted(minimumText) + " is larger than --max-size " + Quoted(maximumText) +
                "; give a minimum no larger than the maximum.";
        return parsed;
    }
    // NUL ends paths in the list of paths only; -0 alone asks for that list.
    if (line.Search.NulTerminated) {
        if (formatGiven && line.Search.Format != ResultsFormat::Fdupes) {
            error = "--null: ends the paths of --format fdupes only; give --format fdupes, or no --format.";
            return parsed;
        }
        line.Search.Format = ResultsFormat::Fdupes;
    }
    // Empty files all have the same contents; by contents they are matched
    // only when asked for with --min-size 0.
    if (line.Search.Match == MatchRule::Content && minimumText.empty()) {
        if (line.Search.MaximumSize < ContentRuleDefaultMinimumSize) {
            error = "--max-size: " + Quoted(maximumText) +
                    " leaves only empty files, which --match content compares only when asked; give --min-size 0 "
                    "as well, or a larger --max-size.";
            return parsed;
        }
        line.Search.MinimumSize = ContentRuleDefaultMinimumSize;
    }
    return parsed;
}

}  // namespace dupfinder::cli
