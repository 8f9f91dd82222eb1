/*
 * Builds the two help texts of dupfind, each as one string, by joining fixed passages with option
 * rows made from the table that Options() returns. A row is the option's names padded to the text
 * column, then its text with further lines indented under it. The brief and the full help draw on
 * the same options but on different fields of them, one section at a time and in table order. The
 * joining adds no line breaks, so each passage and row brings its own. Nothing is printed here and
 * no state is kept.
 */
#include "cli/help_text.h"

#include "cli/option_table.h"

namespace dupfinder::cli {

namespace {

// The help's columns: the option from the third, its text from the 26th.
constexpr std::size_t TextColumn = 25;

// The part of a row before its text, padded so that the text can be appended straight after it.
// The argument is passed in rather than read from the option, because the brief help may show
// another one than the full help. An empty argument leaves the names alone.
std::string RowHead(const Option& option, std::string_view argument) {
    // A short option takes six characters ("  -o, ") and an option without one gets six spaces, so
    // the long names line up either way. The std::string around the literal is needed: a bare
    // literal plus a character would move a pointer instead of joining text.
    std::string head = option.Short ? std::string("  -") + option.Short + ", " : std::string(6, ' ');
    head += LongName(option);
    // An optional argument is shown as [=ARG] because getopt_long takes one for a long option only
    // when it is joined with "="; a required one may also be the next word, so it is shown after a
    // space.
    if (!argument.empty()) head += option.ArgumentOptional ? "[=" + std::string(argument) + "]" : " " + std::string(argument);
    // Pads to TextColumn but leaves at least two spaces after the names. A head of 19 characters
    // grows to 25, one of 23 gets exactly two spaces, and one of 30 becomes 32: its text then
    // starts further right, while the further lines of that text stay at the 26th column.
    head.resize(head.size() + 2 < TextColumn ? TextColumn : head.size() + 2, ' ');
    return head;
}

// An option's row: its names and its text, further lines of the text
// indented to the text's column.
std::string Row(const Option& option, std::string_view argument, std::string_view text) {
    std::string row = RowHead(option, argument);
    // The test is <= so that an empty text still goes round once and ends the row with a line
    // break. For "ab\ncd" (size 5) start is 0, then 3, then 6, which ends the loop. A text that
    // itself ends in a line break gets one more line, holding just the indent.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // The first line follows the head already in the row; only the later ones need the indent.
        if (start > 0) row += std::string(TextColumn, ' ');
        row += text.substr(start, end - start);
        row += '\n';
        start = end + 1;
    }
    return row;
}

// The rows of a section for the full help. No option of the section is passed over, not even one
// with an empty Help, which would show as its names alone. A section without options gives an
// empty string.
std::string FullRows(HelpSection section) {
    std::string rows;
    for (const Option& option : Options()) {
        if (option.Section == section) rows += Row(option, option.Argument, option.Help);
    }
    return rows;
}

// Here the Brief text decides whether an option appears: one without it is left out of --help and
// still listed by --help-all. Giving an option a Brief text is enough to add it to the short help,
// provided BriefHelpText asks for its section.
std::string BriefRows(HelpSection section) {
    std::string rows;
    for (const Option& option : Options()) {
        if (option.Section != section || option.Brief.empty()) continue;
        // An empty BriefArgument means the same argument as in the full help, so the brief help
        // can word an argument differently but cannot hide it.
        rows += Row(option, option.BriefArgument.empty() ? option.Argument : option.BriefArgument, option.Brief);
    }
    return rows;
}

// The text starts right after the opening parenthesis so that the help has no empty first line,
// and ends with a line break so that the first option row starts on its own line. In these raw
// strings backslashes and quotes stand for themselves, but a closing parenthesis directly followed
// by a quote would end the string.
constexpr std::string_view BriefBeginning = R"(usage: dupfind [OPTION]... [DIR]...
       dupfind ACTION [OPTION]... [DIR]...

Finds the files below the DIRs (default: the current directory) that are
copies of each other, the same contents whatever their names, and lists each
group of them, the largest files first, with an empty line after each group.
Status lines and the summary go to standard error.

Common options:
)";

// The line break at the start, coming after the one that ends the last option row, makes the empty
// line above this heading.
constexpr std::string_view BriefActions = R"(
Actions on the copies (every file of a group but the one kept):
)";

// The examples are written out by hand and nothing compares them with the table, so an option
// renamed there has to be renamed here too.
constexpr std::string_view BriefEnd = R"(
Examples:
  dupfind ~/Pictures /media/backup
      list the copies in the two trees, searched as one
  dupfind --remove --dry-run ~/Pictures /media/backup
      what removing them would do, keeping the file in ~/Pictures
  dupfind --remove --protect ~/Pictures ~/Pictures /media/backup
      remove them, never touching a file in ~/Pictures
  dupfind --format html -o report.html ~/Pictures
      a page to look at the copies in a browser

dupfind --help-all lists every option; man dupfind tells more.
)";

// The defaults told here are set elsewhere: an empty Directories and MatchRule::Content in
// CommandLine (cli/command_line.h). A default changed there needs a change in this passage as
// well.
constexpr std::string_view FullBeginning = R"(usage: dupfind [OPTION]... [DIR]...
       dupfind ACTION [ACTION OPTION]... --from REPORT
       dupfind --from REPORT --format html [-o FILE]
       dupfind --review [OPTION]... [DIR]... | --review --from REPORT
       dupfind --help | --version

Searches the DIRs (default: the current directory) and their sub-directories
as one set, in the order given, for duplicate files. By default duplicates
are files with the same contents, whatever their names; with --match name
(the Windows dialog's rule), files with the same size, the same name (compared
without regard to case) and the same CRC-32 checksum of their contents. Every directory is searched
once, however many paths lead to it (a DIR given twice, one inside another
DIR, a bind mount), and two paths of one file are never duplicates of each
other. Directories whose names begin with "." are not entered unless
--hidden is given; the summary then says how many were passed over. The
paths in the results start with DIR as given; on Windows a relative DIR
starts at the root of the current drive, as in the dialog.

Options:
)";

constexpr std::string_view FullActions = R"(
Actions (one at a time) on every copy: every file of a group but the kept one
)";

// Unlike the action heading, this one has no line break at its start, so it follows the last
// action row without an empty line between.
constexpr std::string_view FullFleetRecords = R"(Records for a fleet search (dupfind-fleet), NUL-ended and TAB-separated:
)";

constexpr std::string_view FullEnd = R"(  --                     end of the options (for a DIR that starts with "-")
Short options may be bundled (-qH); a value may be joined to its option
(--output=FILE, -oFILE) or follow it (--output FILE, -o FILE).

Patterns (the Windows rules):
  *        any run of characters, none included
  ?        exactly one character
  *.*      every name, with or without a full stop; any pattern ending in
           ".*" also matches the name without that ending ("x.*" matches x)
  Letters A-Z match without regard to case; every other character matches
  only itself. Spaces around PATTERN and DIR are ignored; an empty --filter
  means "*.*". In an exclude matched against the path below the DIR, "*"
  also runs across "/", and a "/" at either end changes nothing
  ("/build" is DIR/build).

The text results: one line per duplicate, its size right-aligned in 10
columns, two spaces and its path; the files of one group stand together and
an empty line follows each group (none after the last when it ends the list).
With --match content the groups come largest first and the files of each in
the order of the DIRs given, then in path order: the first is the one
--keep first keeps, in every format.
Lines end in CR LF in a results file; on standard output they end in LF on
Linux and CR LF on Windows. A file whose name holds a CR or LF cannot be told
apart in text: it is left out of the text results, with a warning.

The JSON results: one document,
  {"groups":[{"size":5,"paths":["a/x","b/x"],
     "keep":{"first":0,"oldest":1,"newest":0,"shortest-path":0}},...],
   "summary":{"files":8,"duplicates":5,"duplicate_bytes":15,
              "reclaimable_bytes":10,"groups":2,"skipped":0}}
with the groups and their paths in the order of the text results, names with
line breaks included; "keep" gives the path each --keep rule would keep (null
when none is still a file of the group's size). On Linux each group also holds
"files": for each path its file's "device", "inode", "mtime" and
"mtime_nsec", as the search saw them, which --from checks (a report without
them still reads). Paths are written exactly: valid UTF-8 as JSON strings,
and each byte that is not valid UTF-8 as the escape \udcXX (XX the byte's
value), the surrogate escape of Python's os.fsdecode: os.fsencode of the
string gives back the path's bytes. On Windows every name is UTF-8, so no
escape appears except for a name that is not valid UTF-16.

The HTML results: one page, with its styles, script and data inline, that
fetches nothing when opened: the DIRs, the rule and the time of the search,
the summary's figures, a map of the space the copies take by directory
(click a directory to zoom in and list its groups), and the groups, largest
first, with each file's modification time. Tick the copies to act on, or
mark every copy below a directory, and save them: the page writes a JSON
report, in the layout above, of the marked groups, each with one unmarked
file first (the one the keep rule chosen in the page keeps) and then the
marked ones. With --dirs, a tick on a copy directory marks it whole, and
--from acts on it as a whole. The page never lets every file or directory
of a group be marked.

The fdupes results: the paths of each group one a line, an empty line after
every group; with --null each path ends with NUL instead of LF, and each group
with a second NUL. The CSV results (RFC 4180): a header line
"group,size,path", then one record per duplicate: the number of its group
from 1, its size in bytes and its path, lines ending in CR LF; a path with a
comma, a quote, CR or LF is quoted, its quotes doubled. Both write every path
as its exact bytes, line breaks included.

Names on Windows: dupfind.exe takes any name and any path length the file
system allows, in DIR, PATTERN and FILE too. "Without regard to case" of
the name rule means the Unicode upper case of each character, as the file
system folds names. On a console, text is shown in Unicode whatever the
console's code page; redirected to a file or a pipe, standard output and
standard error are UTF-8, and so are the results in every format.

A search without duplicates writes an empty list (an empty text file). When
fewer than two files are found the JSON, HTML, fdupes and CSV results are
written all the same, without groups (the JSON document with its figures);
only a usage error or a DIR that does not exist writes none. The text results
are then not written.

The hash cache (--cache, --cache-file; Linux builds only): a file's entry
holds its path, device, inode, size, modification and status-change times
and what a search computed of it; it is used only while every one of them
is as it was, and not when the file was written less than two seconds
before it was read (such a change may not show in its times). --verify
still compares the bytes. After a search, entries below the DIRs of files
that are gone are removed. The summary then says how many files the cache
answered and how many were read. A cache file that is damaged or of another
version is renamed aside (to FILE.corrupt, FILE.other-version) and made
anew. The cache is used only when its directory (reached without a link)
and its files are the user's and writable by the user alone; nothing is
made in another user's directory or HOME. Files on file systems without a
status-change time of their own or stable inode numbers (FAT, exFAT, FUSE,
network) are neither answered nor kept. Without these options no cache is
read or written.

What is printed: the status line of each stage goes to standard error (by
name: comparing sizes and names, calculating checksums, sorting; by content:
grouping by size, comparing first blocks, last blocks and whole contents;
verifying byte for byte with --verify), and while a stage reads files a
progress bar with the files and bytes read, the bytes read a second and the
time left, fitted to the terminal's width (only when standard error is a
terminal). With the results piped into a pager (dupfind DIR | less) nothing
is drawn, and the warnings and the summary come once the pager has ended. A warning names each
entry that was left out (at most 20), and a line after the summary counts them
all. The summary says how many files were checked and in how many seconds,
how many duplicates were found in how many groups and their size, and how
much space keeping one file of each group would free (sizes in KiB, MiB, GiB:
powers of 1024; the JSON results hold the exact bytes). It goes to standard
output; when the results go there, it goes to standard error, so that
standard output carries nothing but the results. A message that ends the
search early goes to standard error, also with --quiet.

Acting on duplicates: right before each file is acted on, it and the kept
file must still be the regular files the search saw, of its size, and their
bytes must be equal, compared then (for --clone the file system compares
them). A copy that is a hard link of the kept file is left as it is. A link
is made under a temporary name beside the copy (.dupfind-PID-N.tmp) and
exchanged with the copy in one step; the old file is compared once more and
removed only when still equal, else put back. --remove renames the copy to a
temporary name, compares it once more, then removes it. A file that changed
or cannot be acted on is left as it was, told on standard error with the
reason, and the run goes on. Every step is made in the directories of the
copy and the kept file, reached from the DIR (for --from: from / or the
current directory) without following a symbolic link and held open, so a
directory swapped for a link meanwhile changes nothing outside; a file whose
path leads through a link, or to another file than the search or the report
saw, is refused. Standard output carries one line per file acted
on: the command that does the same (shell words quoted so that any name,
line breaks and bytes that are not UTF-8 included, comes back; $'...' where
needed, which bash takes). The summary (standard error) counts the files
acted on, already linked, refused by reason and failed, and the bytes
reclaimed. Search results are written only with --output.

Exit status:
  0  the search completed and the results were written, duplicates or not
  1  a DIR does not exist or is not a directory, fewer than two files were
     found, the results could not be written, memory ran out, or a file was
     not acted on (refused or failed)
  2  usage error: an unknown option, a missing or bad value, --min-size above
     --max-size, --max-size 0 by contents but no --min-size 0, an
     empty or blank DIR, an empty results-file name, --cache
     without a place for the cache (neither XDG_CACHE_HOME nor HOME set) or in
     a build without one,
     options that do not go together (two actions, --move-to into a searched
     tree, --from with a DIR or a search option, an action's option without an
     action)
)";

}  // namespace

// Only two sections are asked for, so a Brief text on an option of another section does not show.
std::string BriefHelpText() {
    // Before C++26 a std::string cannot be joined by + with a std::string_view, so the passages
    // are made strings first.
    return std::string(BriefBeginning) + BriefRows(HelpSection::Search) + std::string(BriefActions) +
           BriefRows(HelpSection::Actions) + std::string(BriefEnd);
}

// Sections are asked for by name, so an option of a section not named here would be missing from
// the full help. The Program rows have no heading and run on from the fleet records, and FullEnd
// must come right after them because it begins with one more row.
std::string FullHelpText() {
    return std::string(FullBeginning) + FullRows(HelpSection::Search) + std::string(FullActions) +
           FullRows(HelpSection::Actions) + std::string(FullFleetRecords) + FullRows(HelpSection::FleetRecords) +
           FullRows(HelpSection::Program) + std::string(FullEnd);
}

}  // namespace dupfinder::cli
