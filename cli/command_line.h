// The arguments of dupfind, read GNU style (getopt_long) into what the
// search is asked and the front end's own switches.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "engine/actions/actions.h"
#include "engine/search.h"

namespace dupfinder::cli {

enum class Command { Search, Help, HelpAll, Version };

enum class MachineMode { None, ListFiles, HashFirstParts, HashWholeContents, Sha256Files };

// The parts --hash-files PART hashes, by their names.
inline constexpr NamedValue<MachineMode> HashedPartNames[] = {
    {"first", MachineMode::HashFirstParts},
    {"whole", MachineMode::HashWholeContents},
};

// What the command line asks for. The search's own settings are read
// straight into the request the engine takes; the start directories and
// the destination are settled from the texts given once the line is read.
struct CommandLine {
    Command Action = Command::Search;
    // As given, in order; empty: the current directory.
    std::vector<std::string> Directories;
    std::string ResultFile;                // when !ResultsToStandardOutput
    bool ResultsToStandardOutput = true;   // no --output, or --output -
    bool Quiet = false;
    // --cache or --cache-file: hashes are kept across runs in CacheFile (as
    // given; empty: the default place).
    bool UseCache = false;
    std::string CacheFile;
    // Filters, excludes, sizes, format, rule, verification, links, threads
    // (0 unless given: the engine's choice, one per core). Two paths of one
    // file are one file. Duplicates are equal contents, as every peer on a
    // shell means them; the name rule is the dialog's, and an option here.
    SearchRequest Search = [] {
        SearchRequest request;
        request.Filters.clear();  // as given; none, or an empty one, means every name
        request.Match = MatchRule::Content;
        request.Threads = 0;
        request.PathsOfOneFileAreOneFile = true;
        return request;
    }();

    // --reference: searched before the DIRs, their files kept and never acted on.
    std::vector<std::string> ReferenceDirectories;  // as given

    // A machine's part of a search spread over machines (cli/machine_records.h):
    // its listing, or the hashes of the listed files on standard input.
    MachineMode Mode = MachineMode::None;

    // What is done to the copies found; none: the search only reports.
    std::optional<DuplicateAction> ActOn;
    KeepRule Keep = KeepRule::First;
    std::vector<std::string> ProtectedDirectories;  // as given
    std::string MoveTarget;                         // for --move-to
    bool DryRun = false;
    // --link-any-owner: --link joins files of other owners, groups or modes too.
    bool LinkAnyOwner = false;
    std::string SavedReport;  // --from: act on this report's groups instead of searching
    // --machine: the report is a fleet search's (dupfind-fleet, paths NAME:PATH)
    // and only the groups whose kept file is on this machine are acted on.
    std::string Machine;
    // --kept-elsewhere: with --remove or --move-to, the copies on standard
    // input, whose kept files are on other machines (cli/acting_across_machines.h).
    bool KeptElsewhere = false;
    // --review: the groups (searched, or of --from's report) on the terminal,
    // where they are marked and acted on.
    bool Review = false;
};

struct ParsedCommandLine {
    CommandLine Line;
    std::string Error;  // a usage error: one line, without "dupfind: "
    // Other finders' spellings taken as they change nothing: what to say of
    // each (one line, without "dupfind: note: ").
    std::vector<std::string> Notes;
};

// The name that stands for standard output after --output.
inline constexpr std::string_view StandardOutputName = "-";

// The most threads -j takes.
inline constexpr unsigned MostThreads = 1024;
// The most reads in flight --read-depth takes.
inline constexpr unsigned MostReadDepth = 1024;

// Reads the arguments after the program name and settles the request they
// make (cli/request_checks.h). --help, --help-all and --version win over
// everything else given, usage errors included, as long as they are reached.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// A size with an optional K, M, G or T (powers of 1024); false when the text
// is not one or does not fit in 64 bits.
bool ParseSize(std::string_view text, std::uint64_t& size);

}  // namespace dupfinder::cli
