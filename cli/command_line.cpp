/*
 * Turns the words typed after the program's name into a CommandLine, or into the message of the
 * first mistake found. ParseCommandLine builds getopt's tables from Options(), lets getopt_long
 * split the words, maps each value it returns back to a table entry and stores what the option
 * asks for. The remaining words become start directories, and SettleRequest then gets the request
 * as a whole, with the options in the order given. getopt keeps its position in global variables,
 * so two readings must not run at once.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <charconv>

#include "cli/option_table.h"
#include "cli/peer_spellings.h"
#include "cli/request_checks.h"
#include "engine/keep/keep_rules.h"
#include "engine/layouts/layout_names.h"
#include "engine/start_path.h"

namespace dupfinder::cli {

namespace {

// getopt's value of an option: its short name, or a number above every character.
constexpr int LongOnlyValues = 256;

// The long table and the way back in OptionOfValue both use this number. The cast keeps a short
// name within 0 to 255, so it can be neither -1, getopt's end mark, nor a long-only value: an
// option at index 3 without a short name gets 256 + 3 = 259.
int GetoptValueOf(const Option& option, std::size_t index) {
    return option.Short ? static_cast<unsigned char>(option.Short) : LongOnlyValues + static_cast<int>(index);
}

// Computes each option's number again until one fits. The pointer leads into the span from
// Options(), which ParseCommandLine relies on to get the option's index; it is null when no option
// has the number.
const Option* OptionOfValue(int value) {
    const std::span<const Option> options = Options();
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (GetoptValueOf(options[i], i) == value) return &options[i];
    }
    return nullptr;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The short options for getopt: ':' first, so that a missing value is told
// apart from an unknown option.
std::string ShortOptions() {
    std::string text = ":";
    for (const Option& option : Options()) {
        if (!option.Short) continue;
        text += option.Short;
        if (!option.Argument.empty()) text += ':';
    }
    return text;
}

// The long options an abbreviation could stand for, when more than one.
std::string AmbiguityOf(std::string_view argument) {
    // Works on the part between the dashes and a "=": "--m=x" is looked up as "m", which begins
    // both move-to and machine. The result is empty for a short option, a bare "--" or fewer than
    // two matches, and UnknownOption then says that there is no such option.
    if (argument.substr(0, 2) != "--") return {};
    std::string_view typed = argument.substr(2);
    typed = typed.substr(0, typed.find('='));
    if (typed.empty()) return {};
    std::vector<std::string> candidates;
    for (const Option& option : Options()) {
        if (option.Name.substr(0, typed.size()) == typed) candidates.push_back(LongName(option));
    }
    if (candidates.size() < 2) return {};
    return Listed(candidates, ", ", " or ");
}

std::string UnknownOption(std::string_view argument) {
    if (const std::string candidates = AmbiguityOf(argument); !candidates.empty()) {
        return Quoted(argument) + " could be " + candidates + "; write the option out.";
    }
    return Quoted(argument) + " is not an option; see 'dupfind --help' for the options.";
}

// Takes decimal digits alone: from_chars accepts no leading space or plus sign, and for an
// unsigned type no minus. It stops at the first other character, so "12x" fails on `end` although
// value is already 12; a number too large for 64 bits fails on `error`. Use value just after a
// true result.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string SizeError(const Option& option, std::string_view text) {
    return LongName(option) + ": " + Quoted(text) + " is not a size; give a number of bytes with an optional K, M, G or T.";
}

std::string NotAChoice(const Option& option, std::string_view value, std::string_view what) {
    return LongName(option) + ": " + Quoted(value) + " is not " + std::string(what) + "; give " +
           ChoicesInWords(option) + ".";
}

// What each action option does.
DuplicateAction ActionOf(OptionId id) {
    // The default stands for OptionId::Remove. The caller asks just for options marked Acts, so a
    // new acting option needs its own case here, or it would count as removal.
    switch (id) {
        case OptionId::Link: return DuplicateAction::HardLink;
        case OptionId::Symlink: return DuplicateAction::SymbolicLink;
        case OptionId::Clone: return DuplicateAction::Clone;
        case OptionId::MoveTo: return DuplicateAction::MoveTo;
        default: return DuplicateAction::Remove;
    }
}

}  // namespace

// The suffix becomes a power of two: "3K" gives shift 10 and 3 << 10 = 3072. The size is written
// on success alone, so a failed call leaves the caller's value as it was.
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
        // A lone "K" leaves an empty text here, which passes the loop below and is refused by
        // ParseNumber.
        if (shift > 0) text.remove_suffix(1);
    }
    for (const char c : text) {
        if (c < '0' || c > '9') return false;  // no sign, no spaces, no fractions
    }
    std::uint64_t number = 0;
    if (!ParseNumber(text, number)) return false;
    // Compares before shifting, as the shift would drop the high bits unnoticed: with T the limit
    // is 2^24 - 1, so 16777215T passes and 16777216T, which is 2^64 bytes, does not.
    if (shift > 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    size = number << shift;
    return true;
}

// Stops at the first mistake with Error set and Line filled halfway, so look at Error before Line.
// Help, HelpAll and Version return at once too, without reading later words or calling
// SettleRequest; a mistake met before them still wins.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CommandLine& line = parsed.Line;
    std::string& error = parsed.Error;

    // getopt takes argv as the C runtime gives it, and may reorder it.
    std::vector<std::string> texts;
    // getopt starts at the second entry, so the first holds a program name.
    texts.reserve(arguments.size() + 1);
    texts.emplace_back("dupfind");
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of texts, which must not grow from here on; getopt
    // reorders the pointers and not the strings.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    const std::span<const Option> options = Options();
    std::vector<std::string> longNames;
    // Without the reserve, growing the vector could move the strings and leave the c_str()
    // pointers in longOptions dangling. The names are copied to give getopt text that ends in a
    // NUL.
    longNames.reserve(options.size());
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < options.size(); ++i) {
        longNames.emplace_back(options[i].Name);
        const int argument = options[i].Argument.empty()   ? no_argument
                             : options[i].ArgumentOptional ? optional_argument
                                                           : required_argument;
        longOptions.push_back({longNames.back().c_str(), argument, nullptr, GetoptValueOf(options[i], i)});
    }
    // The all-zero entry tells getopt_long where the table ends.
    longOptions.push_back({});
    const std::string shortOptions = ShortOptions();

    std::vector<bool> valueGiven(options.size(), false);
    GivenOptions given;
    opterr = 0;  // the messages are ours
    optind = 0;  // a fresh start, also for a second reading
    for (;;) {
        const int value = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (value == -1) break;
        if (value == ':' || value == '?') {
            // A known option here lacks its value, or was given one it does
            // not take (glibc tells the latter with '?', mingw-w64 with ':').
            const Option* known = optopt != 0 ? OptionOfValue(optopt) : nullptr;
            if (!known) {
                // Another finder's spelling: taken when it changes nothing, else the option meant.
                std::string typed = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                : std::string(argv[static_cast<std::size_t>(optind - 1)]);
                // The peer table is asked for the spelling alone, so "--name=value" is looked up
                // without its value.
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
            // A known option with an Argument is the one whose value is missing; one without an
            // Argument was given a value after "=".
            if (known && !known->Argument.empty()) {
                error = LongName(*known) + ": no value given; write " + LongName(*known) + " " + ValueWords(*known) + ".";
            } else if (known) {
                error = LongName(*known) + ": takes no value; write " + LongName(*known) + " alone.";
            } else if (optopt != 0) {
                error = UnknownOption(std::string("-") + static_cast<char>(optopt));
            } else {
                // optopt is 0 for a long option that getopt does not know or finds ambiguous;
                // optind has already moved past that word.
                error = UnknownOption(argv[static_cast<std::size_t>(optind - 1)]);
            }
            return parsed;
        }
        const Option* found = OptionOfValue(value);
        if (!found) continue;  // getopt returns only what the tables hold
        const Option& option = *found;
        if (!option.Argument.empty() && !option.Repeatable) {
            // The option refers into the array behind options, so the difference of the addresses
            // is its index. Options without a value skip this check and may be repeated.
            const auto index = static_cast<std::size_t>(&option - options.data());
            if (valueGiven[index]) {
                error = LongName(option) + ": given twice; give it once.";
                return parsed;
            }
            valueGiven[index] = true;
        }
        given.InOrder.push_back(option.Id);
        // optarg is null when an optional value was left out, and a string_view must not be made
        // from a null pointer.
        const std::string_view text = option.Argument.empty() || optarg == nullptr ? std::string_view() : std::string_view(optarg);
        // The first acting option decides ActOn; a later one is left just in given.InOrder, which
        // SettleRequest gets.
        if (option.Acts && !line.ActOn) line.ActOn = ActionOf(option.Id);
        switch (option.Id) {
            case OptionId::Help: line.Action = Command::Help; return parsed;
            case OptionId::HelpAll: line.Action = Command::HelpAll; return parsed;
            case OptionId::Version: line.Action = Command::Version; return parsed;
            case OptionId::Output:
                if (text.empty()) {
                    error = "--output: the file name is empty; give a file name, or - for standard output.";
                    return parsed;
                }
                line.ResultsToStandardOutput = text == StandardOutputName;
                line.ResultFile = line.ResultsToStandardOutput ? std::string() : std::string(text);
                break;
            case OptionId::Filter: line.Search.Filters.emplace_back(text); break;
            case OptionId::NoSubdirs: line.Search.IncludeSubdirectories = false; break;
            case OptionId::Hidden: line.Search.SearchHiddenDirectories = true; break;
            case OptionId::OneFileSystem: line.Search.OneFileSystem = true; break;
            case OptionId::Exclude: {
                const std::string_view pattern = TrimSpaces(text);
                if (pattern.empty()) {
                    error = "--exclude: the pattern is empty; give a name or a pattern such as '*.tmp'.";
                    return parsed;
                }
                line.Search.Excludes.emplace_back(pattern);
                break;
            }
            case OptionId::MinSize:
                if (!ParseSize(text, line.Search.MinimumSize)) {
                    error = SizeError(option, text);
                    return parsed;
                }
                given.MinimumSizeText = text;
                break;
            case OptionId::MaxSize:
                if (!ParseSize(text, line.Search.MaximumSize)) {
                    error = SizeError(option, text);
                    return parsed;
                }
                given.MaximumSizeText = text;
                break;
            case OptionId::Format:
                if (const ResultsFormatName* format = Named(ResultsFormatNames, text)) {
                    line.Search.Format = format->Value;
                } else {
                    error = NotAChoice(option, text, "a format");
                    return parsed;
                }
                break;
            case OptionId::Match:
                if (const MatchRuleName* rule = Named(MatchRuleNames, text)) {
                    line.Search.Match = rule->Value;
                } else {
                    error = NotAChoice(option, text, "a rule");
                    return parsed;
                }
                break;
            case OptionId::Verify: line.Search.Verify = true; break;
            case OptionId::Hardlinks: line.Search.HardLinksAreDuplicates = true; break;
            case OptionId::Threads: {
                std::uint64_t threads = 0;
                // The range is checked on the 64-bit number, before the cast could cut a huge one
                // down to a small one that fits.
                if (!ParseNumber(text, threads) || threads < 1 || threads > MostThreads) {
                    error = "--threads: " + Quoted(text) + " is not a thread count; give a whole number from 1 to " +
                            std::to_string(MostThreads) + ".";
                    return parsed;
                }
                line.Search.Threads = static_cast<unsigned>(threads);
                break;
            }
            case OptionId::ReadDepth: {
                std::uint64_t depth = 0;
                if (!ParseNumber(text, depth) || depth < 1 || depth > MostReadDepth) {
                    error = "--read-depth: " + Quoted(text) +
                            " is not a number of reads; give a whole number from 1 to " + std::to_string(MostReadDepth) +
                            ".";
                    return parsed;
                }
                line.Search.ReadDepth = static_cast<unsigned>(depth);
                break;
            }
            case OptionId::Null: line.Search.NulTerminated = true; break;
            case OptionId::Quiet: line.Quiet = true; break;
            case OptionId::Cache: line.UseCache = true; break;
            case OptionId::CacheFile:
                if (text.empty()) {
                    error = "--cache-file: the file name is empty; give a file name, or --cache for the default one.";
                    return parsed;
                }
                // Naming a file switches the cache on as well, so --cache need not be given with
                // it.
                line.UseCache = true;
                line.CacheFile = text;
                break;
            case OptionId::MoveTo:
                // Trimmed for the test alone: the name is stored as typed, since spaces can belong
                // to a directory's name. --exclude stores the trimmed text instead.
                if (TrimSpaces(text).empty()) {
                    error = "--move-to: the directory name is empty; give the directory the copies go to.";
                    return parsed;
                }
                line.MoveTarget = text;
                break;
            case OptionId::Keep:
                if (const KeepRuleName* rule = Named(KeepRuleNames, text)) {
                    line.Keep = rule->Value;
                } else {
                    error = NotAChoice(option, text, "a rule");
                    return parsed;
                }
                break;
            case OptionId::Protect:
                if (TrimSpaces(text).empty()) {
                    error = "--protect: the directory name is empty; give a directory.";
                    return parsed;
                }
                line.ProtectedDirectories.emplace_back(text);
                break;
            case OptionId::Unique: line.Search.UniqueFiles = true; break;
            case OptionId::Reference:
                if (TrimSpaces(text).empty()) {
                    error = "--reference: the directory name is empty; give a directory.";
                    return parsed;
                }
                line.ReferenceDirectories.emplace_back(text);
                break;
            case OptionId::Isolate: line.Search.OnlyAcrossDirectories = true; break;
            case OptionId::Dirs: {
                line.Search.DirectoryGroups = true;
                // Both --dirs alone and --dirs= end here, with DirectoriesAlike left as it was.
                if (text.empty()) break;
                const DirectorySenseName* sense = Named(DirectorySenseNames, text);
                if (!sense) {
                    error = NotAChoice(option, text, "a sense");
                    return parsed;
                }
                line.Search.DirectoriesAlike = sense->Value;
                break;
            }
            case OptionId::CopiesUnder:
            case OptionId::CopiesOver: {
                std::uint64_t copies = 0;
                const bool under = option.Id == OptionId::CopiesUnder;
                // The upper limit is what the 32-bit fields hold. Nothing can have fewer than 0
                // copies, so CopiesUnder starts at 1, while CopiesOver takes 0 as well.
                if (!ParseNumber(text, copies) || copies > std::numeric_limits<std::uint32_t>::max() ||
                    (under && copies == 0)) {
                    error = LongName(option) + ": " + Quoted(text) + " is not a number of copies; give a whole number" +
                            (under ? " from 1." : ".");
                    return parsed;
                }
                if (under) {
                    line.Search.FewerCopiesThan = static_cast<std::uint32_t>(copies);
                } else {
                    line.Search.MoreCopiesThan = static_cast<std::uint32_t>(copies);
                }
                break;
            }
            case OptionId::Remove:
            case OptionId::Link:
            case OptionId::Symlink:
            case OptionId::Clone: break;  // the action, taken above
            case OptionId::DryRun: line.DryRun = true; break;
            case OptionId::Review: line.Review = true; break;
            case OptionId::LinkAnyOwner: line.LinkAnyOwner = true; break;
            case OptionId::From:
                if (text.empty()) {
                    error = "--from: the file name is empty; give a report written by --format json.";
                    return parsed;
                }
                line.SavedReport = text;
                break;
            case OptionId::Machine:
                if (text.empty()) {
                    error = "--machine: the name is empty; give the machine's name in the fleet report.";
                    return parsed;
                }
                line.Machine = text;
                break;
            case OptionId::KeptElsewhere: line.KeptElsewhere = true; break;
            case OptionId::Sha256Files:
                // The first of the mode options stays; a later one changes nothing here and is
                // seen just through given.InOrder.
                if (line.Mode == MachineMode::None) line.Mode = MachineMode::Sha256Files;
                break;
            case OptionId::ListFiles:
                if (line.Mode == MachineMode::None) line.Mode = MachineMode::ListFiles;
                break;
            case OptionId::HashFiles:
                if (const NamedValue<MachineMode>* part = Named(HashedPartNames, text)) {
                    // The part's name is checked even when an earlier option has set the mode, so
                    // a wrong one is still reported.
                    if (line.Mode == MachineMode::None) line.Mode = part->Value;
                } else {
                    error = NotAChoice(option, text, "a part");
                    return parsed;
                }
                break;
        }
    }
    // By default getopt_long has moved the words that are no options behind the options by now, so
    // they start at optind, in the order typed.
    for (int i = optind; i < argc; ++i) {
        const std::string_view directory = argv[static_cast<std::size_t>(i)];
        if (TrimSpaces(directory).empty()) {
            // An empty start path would mean the root of the file system.
            error = "DIR: " + Quoted(directory) + " names no directory; give a directory, or . for the current one.";
            return parsed;
        }
        // Here even a spelling marked Taken is refused. A word starting with "-" is let through,
        // as it can be a directory typed after "--". front() relies on the check for an empty name
        // above.
        if (const PeerSpelling* peer = PeerSpellingOf(directory); peer && directory.front() != '-') {
            error = "DIR: " + Quoted(directory) + ": " + std::string(peer->Words);
            return parsed;
        }
        line.Directories.emplace_back(directory);
    }
    // Comes last, since it needs the options and directories in place; a mistake met earlier has
    // returned already.
    if (const RequestProblem problem = SettleRequest(line, given)) error = problem.Message;
    return parsed;
}

}  // namespace dupfinder::cli
