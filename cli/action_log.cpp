/*
 * Turns the events and figures of the actions into text: a shell command for each file done, a
 * message for each file left alone and a summary of the run. Nothing here acts on a file or
 * prints; the callers choose the stream. ActionCommand writes for the shell of the platform, with
 * Word quoting each path for it. RefusalWords supplies the reasons to single messages and to the
 * summary, so both use the same wording.
 */
#include "cli/action_log.h"

#include "cli/shell_quoting.h"
#include "cli/summary.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::cli {

namespace {

std::string Word(const std::string& bytes) { return platform::UsesDrivePaths ? CommandWord(bytes) : ShellWord(bytes); }

// The directory part without its final separator, but for the root's.
std::string DirectoryOf(const std::string& path) {
    // "/srv/" becomes "/srv", while "/" keeps its separator, since cutting it would leave no path.
    // The size check also keeps an empty part from being cut.
    const std::string_view directory = platform::DirectoryPartOf(path);
    return std::string(directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory);
}

// Done to `count` files: "removed", "replaced by hard links", ...
const char* PastTense(DuplicateAction action, std::uint64_t count) {
    // The count matters only for the two kinds of link, whose words have a singular. With no
    // default case, compilers that check enum switches can point out an action added without
    // words.
    switch (action) {
        case DuplicateAction::Remove: return "removed";
        case DuplicateAction::HardLink: return count == 1 ? "replaced by a hard link" : "replaced by hard links";
        case DuplicateAction::SymbolicLink:
            return count == 1 ? "replaced by a symbolic link" : "replaced by symbolic links";
        case DuplicateAction::Clone: return "cloned";
        case DuplicateAction::MoveTo: return "moved";
    }
    return "";
}

const char* NotDone(DuplicateAction action) {
    switch (action) {
        case DuplicateAction::Remove: return "not removed";
        case DuplicateAction::HardLink: return "not linked";
        case DuplicateAction::SymbolicLink: return "not replaced by a symbolic link";
        case DuplicateAction::Clone: return "not cloned";
        case DuplicateAction::MoveTo: return "not moved";
    }
    return "";
}

}  // namespace

// The words follow a count in ActionSummary and a colon in NotActedOnMessage, so they begin in
// lower case and have no full stop.
std::string RefusalWords(Refusal reason) {
    switch (reason) {
        case Refusal::None: return "";
        case Refusal::Vanished: return "gone since the search";
        case Refusal::NotRegularFile: return "no longer a regular file";
        case Refusal::ChangedSinceSearch: return "changed since the search";
        case Refusal::ContentsDiffer: return "contents differ from the kept file";
        case Refusal::KeptFileChanged: return "the kept file changed";
        case Refusal::ChangedWhileActing: return "changed while acted on, put back";
        case Refusal::NotADirectory: return "no longer a directory";
        case Refusal::TreeDiffers: return "its tree differs from the kept directory's";
        case Refusal::LinkOnItsPath: return "its path leads through a symbolic link";
        case Refusal::NotTheFileFound: return "its path leads to another file than the one found";
        case Refusal::OtherOwnerOrMode: return "owner, group or mode differ from the kept file's";
        case Refusal::NotTheDirectoryFound: return "its path leads to another directory than the one found";
    }
    return "";
}

std::string ActionCommand(const FileActionEvent& event) {
    const std::string copy = Word(event.Copy);
    // Only Remove needs another command for a directory, as rm -f does not delete one. The other
    // actions but MoveTo fall through to the per-file commands below.
    if (event.WholeDirectory && !platform::UsesDrivePaths) {
        if (event.Action == DuplicateAction::Remove) return "rm -rf -- " + copy;
        if (event.Action == DuplicateAction::MoveTo) {
            return "mkdir -p -- " + Word(DirectoryOf(event.Target)) + " && mv -n -- " + copy + " " + Word(event.Target);
        }
    }
    if (platform::UsesDrivePaths) {
        switch (event.Action) {
            case DuplicateAction::Remove: return "del " + copy;
            // mklink does not replace an existing file, hence the del before it. It takes the new
            // name first and the existing file second, the reverse of ln.
            case DuplicateAction::HardLink: return "del " + copy + " && mklink /H " + copy + " " + Word(event.Kept);
            case DuplicateAction::MoveTo:
                // mkdir complains when the directory exists, so its error text is dropped and a
                // single & lets the move run regardless. With /-Y, move asks before it overwrites.
                return "mkdir " + Word(DirectoryOf(event.Target)) + " 2>nul & move /-Y " + copy + " " +
                       Word(event.Target);
            case DuplicateAction::SymbolicLink:
            case DuplicateAction::Clone: return "";
        }
        return "";
    }
    switch (event.Action) {
        // The -- in these commands ends the options, so a path that begins with a dash is not
        // taken for one.
        case DuplicateAction::Remove: return "rm -f -- " + copy;
        case DuplicateAction::HardLink: return "ln -f -- " + Word(event.Kept) + " " + copy;
        // Uses Target, not Kept: it is the text stored in the link, which need not be spelled like
        // the kept path.
        case DuplicateAction::SymbolicLink: return "ln -sf -- " + Word(event.Target) + " " + copy;
        // With "always", cp fails where blocks cannot be shared instead of making an ordinary
        // copy.
        case DuplicateAction::Clone: return "cp --reflink=always -- " + Word(event.Kept) + " " + copy;
        case DuplicateAction::MoveTo:
            // mkdir -p makes the missing parents and accepts existing ones; mv -n does not
            // overwrite a file already at the target.
            return "mkdir -p -- " + Word(DirectoryOf(event.Target)) + " && mv -n -- " + copy + " " + Word(event.Target);
    }
    return "";
}

std::string NotActedOnMessage(const FileActionEvent& event) {
    // A refusal is told in fixed words with any problem text in brackets, a failure by its problem
    // text alone. A vanished copy /a/b gives "/a/b: not removed: gone since the search."
    std::string why = event.Outcome == FileOutcome::Refused ? RefusalWords(event.Reason) : event.Problem;
    if (event.Outcome == FileOutcome::Refused && !event.Problem.empty()) why += " (" + event.Problem + ")";
    return event.Copy + ": " + NotDone(event.Action) + ": " + why + ".";
}

std::string KeptFileChangedMessage(const FileActionEvent& event) {
    return event.Copy + ": the kept file " + event.Kept +
           " was written to while the link was made; the link stands, and both paths show its new bytes.";
}

std::string ActionSummary(DuplicateAction action, bool dryRun, const ActionFigures& figures, std::string_view one,
                          std::string_view many) {
    const auto Files = [&](std::uint64_t count) { return CountText(count, one, many); };
    std::string text = dryRun ? "Dry run, nothing was changed: " + Files(figures.Done) + " would be "
                              : Files(figures.Done) + " ";
    // Gets the same count as Files, so noun and verb agree: a count of 1 gives "replaced by a hard
    // link". The words fit after "would be" as well.
    text += PastTense(action, figures.Done) + std::string(" (") + SizeText(figures.BytesActedOn) + ")";
    text += ", " + GroupedThousands(figures.AlreadyLinked) + " already linked, " +
            GroupedThousands(figures.RefusedTotal()) + " refused";
    std::string reasons;
    // The index is cast to Refusal, so Refused must be laid out by the values of that enum.
    // Reasons with a count of 0 are skipped; if only Vanished is set, to 2, the brackets hold "2
    // gone since the search".
    for (std::size_t i = 0; i < RefusalCount; ++i) {
        if (figures.Refused[i] == 0) continue;
        reasons += (reasons.empty() ? "" : ", ") + GroupedThousands(figures.Refused[i]) + " " +
                   RefusalWords(static_cast<Refusal>(i));
    }
    if (!reasons.empty()) text += " (" + reasons + ")";
    text += ", " + GroupedThousands(figures.Failed) + " failed.\n";
    // This line and the next appear only when they have something to tell, unlike the closing line
    // on space.
    if (figures.Protected > 0 || figures.GroupsLeftAlone > 0) {
        text += "Protected: " + Files(figures.Protected) + " left alone, " + GroupedThousands(figures.GroupsLeftAlone) +
                (figures.GroupsLeftAlone == 1 ? " group" : " groups") + " not acted on.\n";
    }
    if (figures.TemporaryNamesRemoved > 0) {
        text += CountText(figures.TemporaryNamesRemoved, "temporary name", "temporary names") +
                " left by killed runs " + (dryRun ? "would be removed" : "removed") +
                " (each beside a file of its bytes).\n";
    }
    // A figure of its own, apart from the BytesActedOn shown in the first line; neither is worked
    // out here.
    text += std::string(dryRun ? "Space that would be reclaimed: " : "Space reclaimed: ") +
            SizeText(figures.BytesReclaimed) + ".\n";
    return text;
}

}  // namespace dupfinder::cli
