/*
 * Checks a parsed command line for options that contradict each other or the file system, and
 * gives back the first problem found as a message with its exit status, or an empty RequestProblem
 * when there is none. SettleRequest works from the options and their order alone and also fills in
 * values that depend on other options, so the line is ready only once it has returned empty. The
 * other checks need facts from outside the line, such as directories, terminals, mounts or a
 * report's groups, and change nothing in it.
 */
#include "cli/request_checks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "cli/messages.h"
#include "cli/start_directories.h"
#include "engine/start_path.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::cli {

namespace {

using platform::IsSeparator;

// Two exit statuses keep a request that must be typed differently apart from one that cannot give
// results on this file system, such as a missing DIR.
RequestProblem Usage(std::string message) { return {std::move(message), ExitUsageError}; }
RequestProblem NoResults(std::string message) { return {std::move(message), ExitNoResults}; }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The first option given that `is` holds, or the last; nullptr when none.
template <typename Predicate>
const Option* FirstGiven(const GivenOptions& given, Predicate is) {
    // InOrder keeps the order of typing, so which option a message names depends on whether this
    // search or the one from the end is used.
    for (const OptionId id : given.InOrder) {
        if (is(OptionOf(id))) return &OptionOf(id);
    }
    return nullptr;
}
template <typename Predicate>
const Option* LastGiven(const GivenOptions& given, Predicate is) {
    for (auto id = given.InOrder.rbegin(); id != given.InOrder.rend(); ++id) {
        if (is(OptionOf(*id))) return &OptionOf(*id);
    }
    return nullptr;
}

// "--remove, --link, ... or --move-to DIR": every action, as the table lists them.
std::string EveryAction() {
    // Built from the option table, so a new option marked Acts shows up in the message without a
    // change here.
    std::vector<std::string> actions;
    for (const Option& option : Options()) {
        if (!option.Acts) continue;
        // The space is added only before an argument: "--remove" stays bare, while --move-to
        // becomes "--move-to DIR".
        actions.push_back(LongName(option) + (option.Argument.empty() ? "" : " ") + std::string(option.Argument));
    }
    return Listed(actions, ", ", " or ");
}

// The settings that decide which files stay, and the dry run. They are kept apart from the wider
// set below because --review refuses these but accepts --from and --machine.
bool IsKeepSetting(const Option& option) {
    return option.Id == OptionId::Keep || option.Id == OptionId::Protect || option.Id == OptionId::DryRun;
}
// What goes with an action only.
bool IsActionSetting(const Option& option) {
    // --from counts as an action setting, so a saved report without an action is refused unless
    // SettleRequest clears this for a review or a report page.
    return IsKeepSetting(option) || option.Id == OptionId::From || option.Id == OptionId::Machine;
}
bool IsMachineMode(const Option& option) {
    return option.Id == OptionId::ListFiles || option.Id == OptionId::HashFiles || option.Id == OptionId::Sha256Files;
}

// "--list-files, --hash-files and --sha256-files".
std::string EveryMachineMode() {
    std::vector<std::string> modes;
    for (const Option& option : Options()) {
        if (IsMachineMode(option)) modes.push_back(LongName(option));
    }
    return Listed(modes, ", ", " and ");
}
// Either bound turns the search into a list of files by their number of copies; SettleRequest
// handles both together.
bool IsCopiesBound(const Option& option) {
    return option.Id == OptionId::CopiesUnder || option.Id == OptionId::CopiesOver;
}

// The resolved path a directory has or would have once made (ending in the
// separator); none when neither it nor the directory above it exists.
std::optional<std::string> ResolvedTarget(std::string target) {
    // Without the final separator the last name can be split off below; with it, the name would
    // come out empty.
    target = platform::WithoutFinalSeparator(std::move(target));
    if (std::optional<std::string> resolved = platform::ResolvedDirectory(target)) return resolved;
    // The target does not exist as a directory, so the one above it is resolved and the name put
    // back: "out/new" with "out" at /data/out gives "/data/out/new/". Only the last level may be
    // missing.
    std::string above(platform::DirectoryPartOf(target));
    const std::string name = target.substr(above.size());
    // None of these can be the name of a directory still to be made.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // A bare name such as "moved" has no directory part and would be made in the current
    // directory.
    if (above.empty()) above = std::string(".") + platform::PathSeparator;
    std::optional<std::string> resolved = platform::ResolvedDirectory(above);
    if (!resolved) return std::nullopt;
    return *resolved + name + platform::PathSeparator;
}

// The searched directory that `target` (resolved, ending in the separator)
// or a directory above it is, by identity: a bind mount of a searched tree
// is that tree. None when it is none of them.
std::optional<std::string> TreeViewedAt(const std::string& target, const std::vector<std::string>& trees) {
    // Each tree's identity is read once, before the walk upwards. The pointers refer to the
    // caller's vector, which does not change meanwhile; a tree whose identity cannot be read is
    // left out.
    std::vector<std::pair<platform::FileIdentity, const std::string*>> identities;
    for (const std::string& tree : trees) {
        if (std::optional<platform::FileIdentity> identity = platform::IdentityOf(tree)) {
            identities.emplace_back(*identity, &tree);
        }
    }
    // Goes from the target to the root: "/data/out/new/", "/data/out/", "/data/", "/". As the path
    // is already resolved, cutting off its last name gives the real parent.
    for (std::string directory = target; !directory.empty();) {
        // A target not yet made has no identity; the walk goes on with the directories above it.
        if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(directory)) {
            for (const auto& [treeIdentity, tree] : identities) {
                if (treeIdentity == *identity) return *tree;
            }
        }
        // A single character is the root, with nothing above it.
        if (directory.size() < 2) break;
        directory = std::string(platform::DirectoryPartOf(directory.substr(0, directory.size() - 1)));
    }
    return std::nullopt;
}

// Reports only the first DIR that fails. The check uses the trimmed path made from the current
// directory, while the message repeats the text as typed.
RequestProblem MissingDirectoryProblem(const std::vector<std::string>& given, const std::string& currentDirectory) {
    for (const std::string& text : given) {
        const std::string directory = StartDirectoryOf(TrimSpaces(text), currentDirectory);
        if (platform::IsExistingDirectory(directory)) continue;
        // Without its final separator, a file is found as what it is.
        const std::string path = platform::WithoutFinalSeparator(directory);
        // An identity without a directory means that something else, such as a file, has that
        // name, which deserves other words than a missing path.
        return NoResults(text + std::string(platform::IdentityOf(path) ? text::NotADirectory : text::NoSuchDirectory));
    }
    return {};
}

}  // namespace

// Tells whether an option was typed at all, which its value cannot show when the default was given
// explicitly.
bool GivenOptions::Has(OptionId id) const { return std::find(InOrder.begin(), InOrder.end(), id) != InOrder.end(); }

// The order of the checks decides which message a line with several mistakes gets, and some later
// checks rely on values set by earlier ones. The line is changed in place as the checks go, so
// after a returned problem it may be half settled and must not be run.
RequestProblem SettleRequest(CommandLine& line, const GivenOptions& given) {
    const Option* actionGiven = nullptr;
    const Option* machineModeGiven = nullptr;  // --list-files or --hash-files
    for (const OptionId id : given.InOrder) {
        const Option& option = OptionOf(id);
        if (option.Acts) {
            if (actionGiven) {
                // Names the later option first: "--remove --link" says that --link is one too many
                // and --remove was given already.
                return Usage(LongName(option) + ": one action at a time; " + LongName(*actionGiven) +
                             " was given already.");
            }
            actionGiven = &option;
        }
        if (IsMachineMode(option)) {
            if (machineModeGiven) return Usage(LongName(option) + ": one of " + EveryMachineMode() + " at a time.");
            machineModeGiven = &option;
        }
    }
    // The options that messages will name are picked here; the review and the report page below
    // then clear or narrow these picks to let their own combinations through.
    const Option* actionSettingGiven = LastGiven(given, IsActionSetting);
    const Option* keepSettingGiven = LastGiven(given, IsKeepSetting);
    const Option* searchOptionGiven = FirstGiven(given, [](const Option& option) { return option.ShapesSearch; });
    const Option* copiesGiven = LastGiven(given, IsCopiesBound);
    const bool formatGiven = given.Has(OptionId::Format);

    if (line.Review) {
        // The review chooses its action and the kept files on the screen.
        if (actionGiven || keepSettingGiven) {
            // When both kinds were given, the action is the one named.
            const Option& other = actionGiven ? *actionGiven : *keepSettingGiven;
            return Usage("--review: the action and the files kept are chosen on the screen; give " + LongName(other) +
                         " without --review, or --review without it.");
        }
        // Only --from or --machine can be left here, as the keep settings were refused just above.
        // Clearing it lets a review of a saved report pass the check that wants an action.
        actionSettingGiven = nullptr;
    }
    // --from REPORT --format html alone: the report's page, nothing acted on;
    // it takes --output and shapes nothing else.
    const bool reportPage = !line.SavedReport.empty() && !actionGiven && !line.Review && formatGiven &&
                            line.Search.Format == ResultsFormat::Html && !keepSettingGiven && line.Machine.empty();
    // The report page has no action either, so --from must not ask for one. The search options are
    // picked anew without --format and --output; --from with --format html and --min-size is still
    // refused further down.
    if (reportPage) {
        actionSettingGiven = nullptr;
        searchOptionGiven = FirstGiven(given, [](const Option& option) {
            return option.ShapesSearch && option.Id != OptionId::Format && option.Id != OptionId::Output;
        });
    }
    // Catches settings with nothing to act on: "--keep oldest --dry-run" alone names --dry-run,
    // the last one. "--from REPORT --format json" also ends here, since only html makes a report
    // page.
    if (actionSettingGiven && !actionGiven) {
        return Usage(LongName(*actionSettingGiven) + ": goes with an action; give one of " + EveryAction() + ".");
    }
    // Not among the action settings above, because any action satisfies those while this one needs
    // --link itself. ActOn is tested for a value before it is read.
    if (line.LinkAnyOwner && (!line.ActOn || *line.ActOn != DuplicateAction::HardLink)) {
        return Usage("--link-any-owner: goes with --link; give --link as well.");
    }
    if (!line.SavedReport.empty()) {
        if (!line.Directories.empty()) {
            return Usage("--from: acts on the groups of a report, not on a search; give no DIR with it.");
        }
        // The groups of a report are already made, so an option that would have changed how they
        // are found could have no effect.
        if (searchOptionGiven) {
            return Usage("--from: acts on the report's groups as they are; " + LongName(*searchOptionGiven) +
                         " shapes a search and does not go with it.");
        }
    }
    if (copiesGiven) {
        const std::string name = LongName(*copiesGiven);
        // Asks for the typed option, not the UniqueFiles flag, because a copies bound sets that
        // flag itself a few lines below.
        if (given.Has(OptionId::Unique)) {
            return Usage(name + ": lists files by their copies, and --unique those without one; give one of them.");
        }
        if (!line.ReferenceDirectories.empty()) {
            return Usage(name + ": counts the copies in the whole search and does not go with --reference.");
        }
        const bool underGiven = given.Has(OptionId::CopiesUnder);
        // Some whole number must lie strictly between the bounds. Over 2 and under 4 leaves 3 and
        // passes, as 3 is below 4; over 3 and under 4 leaves none, as 4 is not. Without
        // --copies-under the upper bound is still its default and must not be compared.
        if (line.Search.MoreCopiesThan && underGiven &&
            *line.Search.MoreCopiesThan + 1 >= line.Search.FewerCopiesThan) {
            return Usage("--copies-over: leaves no number of copies below --copies-under; give a smaller one.");
        }
        // With --copies-over alone the upper bound is lifted to the largest value, so that the
        // default does not cut the list short.
        if (!underGiven) line.Search.FewerCopiesThan = std::numeric_limits<std::uint32_t>::max();
        // From here on a copies bound is treated as --unique is, so the refusals below of actions,
        // --dirs and the html format hold for it too.
        line.Search.UniqueFiles = true;
    }
    if (line.Search.UniqueFiles && actionGiven) {
        return Usage(LongName(*actionGiven) +
                     ": acts on copies, and --unique lists the files that have none; give one of them.");
    }
    // Whole directories may still be reported where paths have drives; only acting on them is
    // refused.
    if (line.Search.DirectoryGroups && actionGiven && platform::UsesDrivePaths) {
        return Usage(LongName(*actionGiven) + ": this system does not act on whole directories; leave out --dirs.");
    }
    // Its copies hold their files under other names and places: no tree
    // comparison can tell, right before acting, that each file is still in
    // the kept directory.
    if (line.Search.DirectoriesAlike == DirectorySense::Contents && actionGiven) {
        return Usage(LongName(*actionGiven) +
                     ": --dirs=contents finds directories whose files lie elsewhere under other names, which are not "
                     "acted on as wholes; act with --dirs, or on the files without it.");
    }
    if (line.Search.UniqueFiles && line.Search.DirectoryGroups) {
        return Usage("--dirs: reports copies, and --unique lists the files that have none; give one of them.");
    }
    if (line.Search.UniqueFiles && line.Search.Format == ResultsFormat::Html) {
        return Usage("--unique: lists files one a line; give --format text, json, fdupes or csv.");
    }
    if (!line.Machine.empty()) {
        if (line.SavedReport.empty()) {
            return Usage("--machine: picks this machine's groups of a fleet report; give it with --from REPORT.");
        }
        // Compares the rule rather than asking whether --keep was typed, so an explicit "--keep
        // first" passes.
        if (line.Keep != KeepRule::First) {
            return Usage("--machine: a fleet group keeps its first file, the only one known here; give no --keep.");
        }
    }
    if (line.KeptElsewhere) {
        // Records in, records out: the copies here of files kept on other machines.
        const Option* other = machineModeGiven;
        // Each line overrides the one before, so the last that holds is named: --from together
        // with --keep names --keep, and an option that shapes a search goes before them all.
        if (!line.SavedReport.empty()) other = &OptionOf(OptionId::From);
        if (!line.Machine.empty()) other = &OptionOf(OptionId::Machine);
        // Here even "--keep first" is refused, unlike with --machine, because the kept file is not
        // among the records' files on this machine.
        if (given.Has(OptionId::Keep)) other = &OptionOf(OptionId::Keep);
        if (!line.ProtectedDirectories.empty()) other = &OptionOf(OptionId::Protect);
        if (formatGiven) other = &OptionOf(OptionId::Format);
        if (!line.ResultsToStandardOutput) other = &OptionOf(OptionId::Output);
        if (searchOptionGiven) other = searchOptionGiven;
        if (other) {
            return Usage("--kept-elsewhere: reads its copies on standard input; " + LongName(*other) +
                         " does not go with it.");
        }
        // Linking and cloning need the kept file at hand, and it is on another machine.
        if (!line.ActOn || (*line.ActOn != DuplicateAction::Remove && *line.ActOn != DuplicateAction::MoveTo)) {
            return Usage(
                "--kept-elsewhere: a copy whose kept file is on another machine is removed or moved; give "
                "--remove or --move-to DIR.");
        }
    }
    if (machineModeGiven) {
        // Its records are its output; no action, saved report or layout goes with them.
        const std::string other = actionGiven                     ? LongName(*actionGiven)
                                  : actionSettingGiven            ? LongName(*actionSettingGiven)
                                  : formatGiven                   ? LongName(OptionOf(OptionId::Format))
                                  : !line.ResultsToStandardOutput ? LongName(OptionOf(OptionId::Output))
                                  : line.Search.Verify            ? LongName(OptionOf(OptionId::Verify))
                                                                  : std::string();
        if (!other.empty()) {
            return Usage(LongName(*machineModeGiven) + ": prints its records on standard output; " + other +
                         " does not go with it.");
        }
    }
    // Must come before the default minimum is filled in below. Otherwise a small --max-size given
    // alone would fail here, with an empty text quoted for --min-size.
    if (line.Search.MinimumSize > line.Search.MaximumSize) {
        return Usage("--min-size: " + Quoted(given.MinimumSizeText) + " is larger than --max-size " +
                     Quoted(given.MaximumSizeText) + "; give a minimum no larger than the maximum.");
    }
    // NUL ends paths in the list of paths only; -0 alone asks for that list.
    if (line.Search.NulTerminated) {
        // Only a format that was typed can conflict; an untyped default is simply replaced by the
        // list of paths.
        if (formatGiven && line.Search.Format != ResultsFormat::Fdupes) {
            return Usage("--null: ends the paths of --format fdupes only; give --format fdupes, or no --format.");
        }
        line.Search.Format = ResultsFormat::Fdupes;
    }
    // Empty files all have the same contents; by contents they are matched
    // only when asked for with --min-size 0.
    if (line.Search.Match == MatchRule::Content && given.MinimumSizeText.empty()) {
        // Checked before the default is set, since the raised minimum would leave a range that no
        // file fits.
        if (line.Search.MaximumSize < ContentRuleDefaultMinimumSize) {
            return Usage("--max-size: " + Quoted(given.MaximumSizeText) +
                         " leaves only empty files, which --match content compares only when asked; give --min-size 0 "
                         "as well, or a larger --max-size.");
        }
        line.Search.MinimumSize = ContentRuleDefaultMinimumSize;
    }
    // These read their files on standard input.
    if ((line.Mode == MachineMode::Sha256Files || line.KeptElsewhere) && !line.Directories.empty()) {
        return Usage(std::string(line.KeptElsewhere ? "--kept-elsewhere" : "--sha256-files") +
                     ": reads its files on standard input; give no DIR.");
    }
    // Last: a build without an option says so once the line is understood.
    if (const Option* absent = FirstGiven(given, [](const Option& option) { return !InThisBuild(option); })) {
        return Usage(std::string(absent->NotInThisBuild));
    }
    return {};
}

// The caller finds out whether both streams are terminals and passes in the answer, so this check
// reads nothing itself.
RequestProblem ReviewTerminalsProblem(bool terminalsPresent) {
    if (terminalsPresent) return {};
    return Usage(
        "--review: needs a terminal on standard input and standard output; run it in a terminal, or use --format "
        "html for a page to review in a browser.");
}

RequestProblem StartDirectoriesProblem(const std::vector<std::string>& directories,
                                       const std::vector<std::string>& references,
                                       const std::string& currentDirectory) {
    // A RequestProblem counts as true when it holds a problem. The DIRs are checked before the
    // reference directories, whose messages get the option's name in front to tell them apart.
    if (RequestProblem problem = MissingDirectoryProblem(directories, currentDirectory)) return problem;
    if (RequestProblem problem = MissingDirectoryProblem(references, currentDirectory)) {
        problem.Message = "--reference: " + problem.Message;
        return problem;
    }
    return {};
}

std::string ResultsDirectoryOf(const std::string& path) { return std::string(platform::DirectoryOrDrivePartOf(path)); }

// Finds a bad place for the results without creating or opening the file, so the writing itself
// may still fail and must report that.
RequestProblem ResultFileProblem(const std::string& path) {
    const std::string cannotWrite = std::string(text::ResultsNotWritten) + path;
    if (platform::IsExistingDirectory(path)) return NoResults(cannotWrite + ": it is a directory.");
    const std::string directory = ResultsDirectoryOf(path);
    // An empty directory part means a bare file name, which goes to the current directory and
    // needs no check.
    if (!directory.empty() && !platform::IsExistingDirectory(directory)) {
        return NoResults(cannotWrite + ": the directory " + directory + " does not exist.");
    }
    return {};
}

// An empty name stands for a cache place that could not be worked out from the environment.
RequestProblem CachePlaceProblem(const std::string& file) {
    if (!file.empty()) return {};
    return Usage("--cache: neither XDG_CACHE_HOME nor HOME is set; give --cache-file FILE.");
}

// Checks the paths of an action's options against the file system. For a saved report the searched
// trees are the directories its paths lie in, so both sources are passed and joined.
RequestProblem ActionOptionsProblem(const CommandLine& line, const std::vector<std::string>& startDirectories,
                                    const std::vector<FoundGroup>& savedGroups) {
    // Done for every request with --protect, ahead of the return for actions other than --move-to.
    for (const std::string& directory : line.ProtectedDirectories) {
        if (!platform::ResolvedDirectory(directory)) {
            return Usage("--protect: '" + directory + "' is not a directory; give an existing directory.");
        }
    }
    if (!line.ActOn || *line.ActOn != DuplicateAction::MoveTo) return {};
    const std::optional<std::string> target = ResolvedTarget(line.MoveTarget);
    if (!target) {
        return Usage("--move-to: '" + line.MoveTarget + "' cannot be made: the directory above it does not exist.");
    }
    // A file at the target's place gets this far, because only the directory above it had to
    // resolve.
    if (const std::optional<platform::EntryState> state = platform::StateOfEntry(line.MoveTarget);
        state && state->Type != platform::EntryType::Directory) {
        return Usage("--move-to: '" + line.MoveTarget + "' is not a directory.");
    }
    std::vector<std::string> trees;
    for (const std::string& directory : startDirectories) {
        // A directory that cannot be resolved is left out, as nothing can be compared with it.
        if (std::optional<std::string> resolved = platform::ResolvedDirectory(directory)) trees.push_back(*resolved);
    }
    for (const FoundGroup& group : savedGroups) {
        for (const std::string& path : group.Paths) {
            const std::string directory(platform::DirectoryPartOf(path));
            // A path without a directory part lies in the current directory.
            if (std::optional<std::string> resolved =
                    platform::ResolvedDirectory(directory.empty() ? std::string(".") : directory)) {
                trees.push_back(*resolved);
            }
        }
    }
    // Moved files must not land where they were searched for. This compares resolved paths: a
    // target "/data/dups/" lies below the tree "/data/".
    for (const std::string& tree : trees) {
        if (platform::LiesBelow(*target, tree)) {
            return Usage("--move-to: '" + line.MoveTarget + "' lies in the searched tree " + tree +
                         "; give a directory outside it.");
        }
    }
    // Paths that differ may still be the same tree through a bind mount, which only identities
    // reveal. It comes second so that plain cases get the message without the mention of a mount.
    if (const std::optional<std::string> tree = TreeViewedAt(*target, trees)) {
        return Usage("--move-to: '" + line.MoveTarget + "' lies in the searched tree " + *tree +
                     " (through a mount of it); give a directory outside it.");
    }
    return {};
}

// Refuses a move only when it is plain that no file found could be moved; one file that may
// succeed is enough to go on, and the others are left to the moves themselves.
RequestProblem MoveTargetProblem(const CommandLine& line, const std::vector<FoundGroup>& groups) {
    std::string existing = platform::WithoutFinalSeparator(line.MoveTarget);
    // A target still to be made is on no mount yet, so the directory that will hold it is asked
    // instead.
    if (!platform::StateOfEntry(existing)) existing = std::string(platform::DirectoryPartOf(existing));
    if (existing.empty()) existing = ".";
    const std::optional<platform::MountPlace> target = platform::MountPlaceOf(existing);
    if (!target) return {};  // the moves tell what is wrong
    if (target->ReadOnly) {
        return Usage("--move-to: '" + line.MoveTarget + "' is on a read-only file system; nothing can be moved there.");
    }
    std::map<std::string, bool> onTarget;  // by directory
    for (const FoundGroup& group : groups) {
        for (const std::string& path : group.Paths) {
            std::string directory(platform::DirectoryPartOf(path));
            if (directory.empty()) directory = ".";
            // Files often share a directory, so the answer is kept and each directory's mount is
            // looked up once.
            auto [at, added] = onTarget.emplace(directory, false);
            if (added) {
                const std::optional<platform::MountPlace> place = platform::MountPlaceOf(directory);
                // A directory whose mount cannot be found counts as being on the target's, so that
                // doubt never refuses a move.
                at->second = !place || place->Mount == target->Mount;
            }
            // With files on mounts A and B and the target on B, the first directory on B ends the
            // search.
            if (at->second) return {};
        }
    }
    // Without groups the loops prove nothing, and the message about every file found would be
    // wrong.
    if (groups.empty()) return {};
    return Usage("--move-to: '" + line.MoveTarget +
                 "' is on another file system than every file found; nothing can be moved there.");
}

// The counterpart for saved reports of the refusal of --dirs with an action: the groups come from
// the report, so no typed option shows them beforehand.
RequestProblem SavedDirectoriesProblem(const CommandLine& line, const std::vector<FoundGroup>& directories) {
    if (directories.empty() || !platform::UsesDrivePaths) return {};
    return Usage("--from: " + line.SavedReport + " holds whole directories, which this system does not act on.");
}

// The caller has already looked for the machine's name in the report's paths; a wrong name thus
// gives a message rather than a run that does nothing.
RequestProblem MachineProblem(const CommandLine& line, bool anyPathOnMachine) {
    if (anyPathOnMachine) return {};
    return Usage("--machine: no path of " + line.SavedReport + " is on " + line.Machine +
                 "; give a name the report's paths begin with (NAME:PATH).");
}

}  // namespace dupfinder::cli
