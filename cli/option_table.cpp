/*
 * Keeps the command line's options as one constant table and answers questions about its rows. A
 * caller walks the whole table or fetches a row by its id, then passes that row back in to get its
 * spelling, the words for its value or whether this build has it. The wordings of a choice come
 * from the row's own Choices, joined by one shared helper, so they follow the accepted names.
 * Nothing here changes after start-up, so calls may come in any order. The order of the rows does
 * matter: it is the order of the help, and the first row is the fallback of the lookup by id.
 */
#include "cli/option_table.h"

#include "cli/command_line.h"
#include "engine/keep/keep_rules.h"
#include "engine/layouts/layout_names.h"
#include "engine/search.h"
#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

// What a build without the option says.
constexpr std::string_view NoCache = "--cache: this build keeps no hash cache; search without --cache and --cache-file.";
// Points to the way that is left for going through the groups by hand: the --format row has no
// build restriction, so the page can be had where the terminal review cannot.
constexpr std::string_view NoReview =
    "--review: this build has no review on the terminal; use --format html for a page to review in a browser.";

// A text of its own beside the one for --kept-elsewhere, because each opens with the option it
// speaks of. The reason and the advice after it are the same in both, so a change to one belongs
// in the other too.
constexpr std::string_view NoSha256Files =
    "--sha256-files: this build has no SHA-256 (libcrypto), which acting across machines needs; use the Linux build.";
// The two literals are joined into one line of text; the space before the first closing quote is
// what keeps "Linux" and "build" apart. The option depends on SHA-256 because it compares a copy's
// hash with the one read from standard input before acting on that copy.
constexpr std::string_view NoSha256KeptElsewhere =
    "--kept-elsewhere: this build has no SHA-256 (libcrypto), which acting across machines needs; use the Linux "
    "build.";

// In --help-all's order; --help shows those with a Brief, in this order too.
const Option Table[] = {
    {.Id = OptionId::Output, .Name = "output", .Short = 'o', .Argument = "FILE", .Value = ValueKind::File,
     .ShapesSearch = true,
     .Help = "write the results to FILE, which is created or\n"
             "replaced only once it is whole; without --output, or\n"
             "with \"-o -\", they go to standard output",
     .Brief = "write the results to FILE, not standard output"},
    {.Id = OptionId::Filter, .Name = "filter", .Short = 'f', .Argument = "PATTERN", .Value = ValueKind::Text,
     .Repeatable = true, .ShapesSearch = true,
     .Help = "search only files whose names match PATTERN\n"
             "(default \"*.*\": every file); may be repeated: a\n"
             "file matching any of them is searched",
     .Brief = "search only files whose names match (\"*.jpg\")"},
    {.Id = OptionId::NoSubdirs, .Name = "no-subdirs", .ShapesSearch = true,
     .Help = "search each DIR only, not its sub-directories"},
    {.Id = OptionId::Exclude, .Name = "exclude", .Short = 'x', .Argument = "PATTERN", .Value = ValueKind::Text,
     .Repeatable = true, .ShapesSearch = true,
     .Help = "leave out files and directories (not entered) below\n"
             "each DIR whose names match PATTERN; a PATTERN with\n"
             "a \"/\" matches the path below the DIR instead\n"
             "(\"photos/2019\", \"*/cache\"); may be repeated",
     .Brief = "leave out files and directories whose names match"},
    {.Id = OptionId::Hidden, .Name = "hidden", .Short = 'a', .ShapesSearch = true,
     .Help = "also enter directories whose names begin with \".\"",
     .Brief = "also enter directories whose names begin with \".\""},
    {.Id = OptionId::OneFileSystem, .Name = "one-file-system", .ShapesSearch = true,
     .Help = "enter no directory on another file system than\n"
             "its DIR"},
    {.Id = OptionId::MinSize, .Name = "min-size", .Argument = "SIZE", .Value = ValueKind::Text,
     .ShapesSearch = true,
     .Help = "leave out files smaller than SIZE (default 1, so\n"
             "--max-size 0 needs --min-size 0; with --match name\n"
             "0: empty files are searched too)",
     .Brief = "leave out files smaller than SIZE (K, M, G, T)"},
    {.Id = OptionId::MaxSize, .Name = "max-size", .Argument = "SIZE", .Value = ValueKind::Text,
     .ShapesSearch = true,
     .Help = "leave out files larger than SIZE\n"
             "SIZE: bytes, or a number with K, M, G or T (1K = 1024)"},
    {.Id = OptionId::Format, .Name = "format", .Argument = "FORMAT", .Value = ValueKind::Choice,
     .Choices = NamesOf<ResultsFormatNames>, .ShapesSearch = true,
     .Help = "\"text\" (default), \"json\", \"html\" (a page to open in a\n"
             "browser: see below), \"fdupes\" (the paths of each\n"
             "group one a line, as fdupes -r prints them) or \"csv\"",
     .Brief = "text (default), json, html, fdupes or csv"},
    {.Id = OptionId::Null, .Name = "null", .Short = '0', .ShapesSearch = true,
     .Help = "end each path with NUL and each group with a second\n"
             "NUL, for xargs -0 (the fdupes format; --format may\n"
             "be left out)"},
    {.Id = OptionId::Match, .Name = "match", .Argument = "RULE", .Value = ValueKind::Choice,
     .Choices = NamesOf<MatchRuleNames>, .ShapesSearch = true,
     .Help = "\"content\" (default): same contents, whatever the\n"
             "names; \"name\": same size, name and checksum",
     .BriefArgument = "name",
     .Brief = "the Windows dialog's rule: the same name, size and\n"
              "CRC-32 instead of the same contents"},
    {.Id = OptionId::Verify, .Name = "verify", .ShapesSearch = true,
     .Help = "confirm every group byte for byte",
     .Brief = "confirm every group byte for byte"},
    {.Id = OptionId::Hardlinks, .Name = "hardlinks", .Short = 'H', .ShapesSearch = true,
     .Help = "by contents, report hard links to one\n"
             "file as duplicates of each other (by default not;\n"
             "one file reached through two mounts never is)"},
    {.Id = OptionId::Threads, .Name = "threads", .Short = 'j', .Argument = "N", .Value = ValueKind::Text,
     .Help = "read and checksum with N threads (1 to 1024); the\n"
             "default uses every core on every disk (the reads\n"
             "in flight make reading fast); on a disk that says\n"
             "it is rotational the files are read in the order\n"
             "they lie on it, large files one at a time"},
    {.Id = OptionId::ReadDepth, .Name = "read-depth", .Argument = "N", .Value = ValueKind::Text,
     .Help = "keep up to N reads in flight (1 to 1024) while the\n"
             "reads wait on the disk, with readers beside the\n"
             "threads that only wait; by default as many as the\n"
             "disk takes at once (its queue depth), none beyond\n"
             "the threads where the files are in memory"},
    {.Id = OptionId::Cache, .Name = "cache", .ShapesSearch = true,
     .In = Builds::Linux, .NotInThisBuild = NoCache,
     .Help = "keep the files' checksums and hashes across runs in\n"
             "$XDG_CACHE_HOME/dupfind/hashes.sqlite (else\n"
             "~/.cache/dupfind/hashes.sqlite), so that a file\n"
             "unchanged since a search is not read again (not on\n"
             "Windows)"},
    {.Id = OptionId::CacheFile, .Name = "cache-file", .Argument = "FILE", .Value = ValueKind::File,
     .ShapesSearch = true, .In = Builds::Linux, .NotInThisBuild = NoCache,
     .Help = "the same with the cache in FILE"},
    {.Id = OptionId::Quiet, .Name = "quiet", .Short = 'q',
     .Help = "print no status texts and no progress",
     .Brief = "no status lines and no progress"},
    {.Id = OptionId::Reference, .Name = "reference", .Argument = "DIR", .Value = ValueKind::Directory,
     .Repeatable = true, .ShapesSearch = true,
     .Help = "search DIR too, first; report only the groups that\n"
             "hold a file below DIR, whose files are always the\n"
             "ones kept and never acted on; may be repeated"},
    {.Id = OptionId::Isolate, .Name = "isolate", .ShapesSearch = true,
     .Help = "two files are duplicates only when found below\n"
             "different DIRs (a DIR inside another is part of it)"},
    {.Id = OptionId::Dirs, .Name = "dirs", .Argument = "SENSE", .Value = ValueKind::Choice,
     .Choices = NamesOf<DirectorySenseNames>, .ArgumentOptional = true, .ShapesSearch = true,
     .Help = "report a directory whose whole tree is a copy of\n"
             "another's as one entry (the same names, empty\n"
             "directories and links included, every file a\n"
             "duplicate of its counterpart), the topmost of nested\n"
             "copies only; never one holding anything not looked\n"
             "at (left out, unreadable, a special file, a hard\n"
             "link, a mount); --dirs=contents: the same files\n"
             "and links, each as many times, whatever their names\n"
             "and places (reported, never acted on)"},
    {.Id = OptionId::Unique, .Name = "unique", .ShapesSearch = true,
     .Help = "list the files that have no duplicate instead of the\n"
             "groups (with --reference: the files outside the\n"
             "reference DIRs with no copy inside them); a file of\n"
             "a size no other file has is never read"},
    {.Id = OptionId::CopiesUnder, .Name = "copies-under", .Argument = "N", .Value = ValueKind::Text,
     .ShapesSearch = true,
     .Help = "list the files with fewer than N copies instead of\n"
             "the groups (a file of a size no other has is never\n"
             "read)"},
    {.Id = OptionId::CopiesOver, .Name = "copies-over", .Argument = "N", .Value = ValueKind::Text,
     .ShapesSearch = true,
     .Help = "the same with more than N copies (with both:\n"
             "between them)"},
    {.Id = OptionId::Remove, .Name = "remove", .Acts = true, .Section = HelpSection::Actions,
     .Help = "remove the copies",
     .Brief = "remove the copies"},
    {.Id = OptionId::Link, .Name = "link", .Acts = true, .Section = HelpSection::Actions,
     .Help = "replace each copy by a hard link of the kept file",
     .Brief = "replace each copy by a hard link of the kept file"},
    {.Id = OptionId::LinkAnyOwner, .Name = "link-any-owner", .Section = HelpSection::Actions,
     .Help = "with --link, link copies whose owner, group or mode\n"
             "differ from the kept file's too (else refused: the\n"
             "link takes the kept file's)"},
    {.Id = OptionId::Symlink, .Name = "symlink", .Acts = true, .In = Builds::Linux,
     .NotInThisBuild = "--symlink: this system has no such action; use --remove, --link or --move-to.",
     .Section = HelpSection::Actions,
     .Help = "replace each copy by a symbolic link to the kept\n"
             "file's whole path (not on Windows)"},
    {.Id = OptionId::Clone, .Name = "clone", .Acts = true, .In = Builds::Linux,
     .NotInThisBuild = "--clone: this system has no such action; use --remove, --link or --move-to.",
     .Section = HelpSection::Actions,
     .Help = "make each copy share the kept file's blocks (Btrfs,\n"
             "XFS: FIDEDUPERANGE); the copy keeps its inode, owner,\n"
             "mode and times (not on Windows)"},
    {.Id = OptionId::MoveTo, .Name = "move-to", .Argument = "DIR", .Value = ValueKind::Directory,
     .Acts = true, .Section = HelpSection::Actions,
     .Help = "move each copy below DIR, at its path relative to the\n"
             "DIR it was found in; DIR must lie outside the searched\n"
             "trees, on their file system"},
    {.Id = OptionId::Keep, .Name = "keep", .Argument = "RULE", .Value = ValueKind::Choice,
     .Choices = NamesOf<KeepRuleNames>, .Section = HelpSection::Actions,
     .Help = "the file of each group that is kept: \"first\" (default:\n"
             "the order of the DIRs given, then the results' order),\n"
             "\"oldest\" or \"newest\" (modification time; ties by\n"
             "first), \"shortest-path\"",
     .Brief = "the file kept: first (default: in the order of the\n"
              "DIRs), oldest, newest or shortest-path"},
    {.Id = OptionId::Protect, .Name = "protect", .Argument = "DIR", .Value = ValueKind::Directory,
     .Repeatable = true, .Section = HelpSection::Actions,
     .Help = "never act on a file below DIR; a protected file is\n"
             "preferred as the kept one; may be repeated",
     .Brief = "never act on a file below DIR"},
    {.Id = OptionId::DryRun, .Name = "dry-run", .Short = 'n', .Section = HelpSection::Actions,
     .Help = "change nothing: print each action as the shell command\n"
             "that would do it, and what would be reclaimed; on\n"
             "Windows the commands are cmd's, for a batch file\n"
             "(% doubled): save them as FILE.bat, run cmd /c FILE.bat",
     .Brief = "change nothing: print the commands that would"},
    {.Id = OptionId::From, .Name = "from", .Argument = "REPORT", .Value = ValueKind::File,
     .Section = HelpSection::Actions,
     .Help = "act on the groups of a report written earlier by\n"
             "--format json (edited or not) instead of searching;\n"
             "with --format html alone, write the report's page"},
    {.Id = OptionId::Review, .Name = "review", .In = Builds::Linux, .NotInThisBuild = NoReview,
     .Section = HelpSection::Actions,
     .Help = "show the groups (searched, or of --from's report) in\n"
             "the terminal to mark the copies by hand, by folder or\n"
             "by a keep rule, then act on them or save them as a\n"
             "report; press ? there for the keys (not on Windows)"},
    {.Id = OptionId::ListFiles, .Name = "list-files", .Section = HelpSection::FleetRecords,
     .Help = "print SIZE, DEVICE, INODE and PATH of each file the\n"
             "search would walk, then \"end\", FILES, SKIPPED, HIDDEN"},
    {.Id = OptionId::HashFiles, .Name = "hash-files", .Argument = "PART", .Value = ValueKind::Choice,
     .Choices = NamesOf<HashedPartNames>, .Section = HelpSection::FleetRecords,
     .Help = "read such records on standard input and print each\n"
             "one's HASH and PATH: PART \"first\" (the first 64 KiB),\n"
             "or \"whole\" (the key --match content groups by); HASH\n"
             "is \"changed\" or \"unreadable\" for a file left out;\n"
             "then \"end\", READ, ANSWERED (by the cache)"},
    {.Id = OptionId::Machine, .Name = "machine", .Argument = "NAME", .Value = ValueKind::Text,
     .Section = HelpSection::FleetRecords,
     .Help = "with --from a fleet report (paths NAME:PATH): act on\n"
             "the groups whose kept file, the first, is on this\n"
             "machine NAME, and say how many copies here were left\n"
             "because their kept file is elsewhere"},
    {.Id = OptionId::Sha256Files, .Name = "sha256-files", .In = Builds::Linux, .NotInThisBuild = NoSha256Files,
     .Section = HelpSection::FleetRecords,
     .Help = "read SIZE, DEVICE, INODE, MTIME (nanoseconds since\n"
             "1970) and PATH records on standard input and print\n"
             "each one's SHA256 and PATH (\"changed\" or\n"
             "\"unreadable\" for a file that is no longer that file\n"
             "or cannot be read), then \"end\", READ (not on Windows)"},
    {.Id = OptionId::KeptElsewhere, .Name = "kept-elsewhere", .In = Builds::Linux,
     .NotInThisBuild = NoSha256KeptElsewhere, .Section = HelpSection::FleetRecords,
     .Help = "with --remove or --move-to DIR: read the SHA256 of\n"
             "a kept file on another machine and SIZE, DEVICE,\n"
             "INODE, MTIME and PATH of its copy here on standard\n"
             "input; act on each copy only when it is still that\n"
             "file and its own SHA-256, read right before, is the\n"
             "same, and print OUTCOME and why for each (not on\n"
             "Windows)"},
    {.Id = OptionId::Help, .Name = "help", .Short = 'h', .Section = HelpSection::Program,
     .Help = "show the common options and examples and exit"},
    {.Id = OptionId::HelpAll, .Name = "help-all", .Section = HelpSection::Program,
     .Help = "show this help and exit"},
    {.Id = OptionId::Version, .Name = "version", .Short = 'V', .Section = HelpSection::Program,
     .Help = "show the version and exit"},

};

}  // namespace

// The span refers to Table itself and carries its length, so a new row is seen by every caller
// without a count to update. Table lives as long as the program, and so the span and references to
// its rows may be kept.
std::span<const Option> Options() { return Table; }

// Finds a row by walking the table, which is short enough to need no index. The result is a
// reference into Table, not a copy, and stays valid for the whole run. A new OptionId needs its
// row before anything asks for it here, since an id without one is answered with the first row,
// the one of --output.
const Option& OptionOf(OptionId id) {
    for (const Option& option : Table) {
        // The first row with the id is the answer, so an id must stand in one row only; a second
        // row with it would show up in Options() but never be returned here.
        if (option.Id == id) return option;
    }
    // Keeps the function from running off its end without a value, which a function returning a
    // reference must not do.
    return Table[0];  // every id has its row
}

// Gives the spelling with its dashes, so Name must be kept without them in the table: "dry-run"
// becomes "--dry-run". Name is made a string first because a literal and a string_view cannot be
// joined with +.
std::string LongName(const Option& option) { return "--" + std::string(option.Name); }

namespace {

// Copies a row's accepted values into strings of their own, the form that Listed takes. They keep
// the order in which Choices gives them, and that is the order the user reads.
std::vector<std::string> ChoicesOf(const Option& option) {
    std::vector<std::string> choices;
    // Choices is a function that a row may leave unset, as --output and the plain switches do, so
    // it is tested before it is called. Such a row gives an empty list.
    if (option.Choices) {
        // Each name is a view, and turning a view into a string is an explicit conversion;
        // emplace_back makes it in place where push_back would not compile.
        for (const std::string_view choice : option.Choices()) choices.emplace_back(choice);
    }
    return choices;
}

}  // namespace

// Says what may stand after the option. A row with Choices shows the values themselves and its
// Argument word is passed over: for --hash-files that is "first|whole" rather than PART. A row
// without them shows its placeholder, such as FILE for --output.
std::string ValueWords(const Option& option) {
    // The same mark is passed twice because the last value is not set off from the others here,
    // unlike in ChoicesInWords.
    return option.Choices ? Listed(ChoicesOf(option), "|", "|") : std::string(option.Argument);
}

// The same values as a phrase for a sentence: the last is joined by " or ", so the two of
// --hash-files read "first or whole". A row without Choices gives an empty text, since its
// Argument word is not used here; ValueWords is the one that falls back to it.
std::string ChoicesInWords(const Option& option) { return Listed(ChoicesOf(option), ", ", " or "); }

// Joins the items in their order, with a separate joint before the last one. Three items a, b and
// c with ", " and " or " give "a, b or c". Spaces come only from the two joints, so the caller has
// to include them. No items give an empty text, and a single item comes back with no joint at all.
std::string Listed(const std::vector<std::string>& items, std::string_view separator, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The joint goes before an item, never after it, so nothing has to be trimmed at the end.
        // With three items, i = 0 adds none, i = 1 adds the separator because 2 is not 3, and i =
        // 2 adds last because 3 is. With two items only last is used.
        if (i > 0) text += i + 1 == items.size() ? last : separator;
        text += items[i];
    }
    return text;
}

// A row marked Every is in each build, whatever the platform. Any other mark, such as the Linux of
// --cache or --symlink, counts as present wherever paths have no drive letters; the test is on the
// kind of paths, not on the name of a system. Rows restricted in this way carry a NotInThisBuild
// text in the table, so a new restricted row needs one as well.
bool InThisBuild(const Option& option) { return option.In == Builds::Every || !platform::UsesDrivePaths; }

}  // namespace dupfinder::cli
