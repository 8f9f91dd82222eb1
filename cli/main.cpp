// dupfind: the duplicate search from the command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cache_notices.h"
#include "cli/act_on_duplicates.h"
#include "cli/acting_across_machines.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/machine_records.h"
#include "cli/messages.h"
#include "cli/review/review.h"
#include "cli/saved_report.h"
#include "cli/start_directories.h"
#include "cli/summary.h"
#include "cli/terminal_progress.h"
#include "engine/search.h"
#include "engine/start_path.h"
#include "platform/file_system.h"
#include "version.h"

namespace {

using namespace dupfinder;

using cli::ExitCompleted;
using cli::ExitNoResults;
using cli::ExitUsageError;

// What --help prints: the common options and examples, one screen.
constexpr std::string_view ShortHelpText = R"(usage: dupfind [OPTION]... [DIR]...
       dupfind ACTION [OPTION]... [DIR]...

Finds the files below the DIRs (default: the current directory) that are
copies of each other, the same contents whatever their names, and lists each
group of them, the largest files first, with an empty line after each group.
Status lines and the summary go to standard error.

Common options:
  -o, --output FILE      write the results to FILE, not standard output
  -f, --filter PATTERN   search only files whose names match ("*.jpg")
  -x, --exclude PATTERN  leave out files and directories whose names match
  -a, --hidden           also enter directories whose names begin with "."
      --min-size SIZE    leave out files smaller than SIZE (K, M, G, T)
      --match name       the Windows dialog's rule: the same name, size and
                         CRC-32 instead of the same contents
      --format FORMAT    text (default), json, html, fdupes or csv
      --verify           confirm every group byte for byte
  -q, --quiet            no status lines and no progress

Actions on the copies (every file of a group but the one kept):
      --remove           remove the copies
      --link             replace each copy by a hard link of the kept file
      --keep RULE        the file kept: first (default: in the order of the
                         DIRs), oldest, newest or shortest-path
      --protect DIR      never act on a file below DIR
  -n, --dry-run          change nothing: print the commands that would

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

// What --help-all prints: every option.
constexpr std::string_view HelpText = R"(usage: dupfind [OPTION]... [DIR]...
       dupfind ACTION [ACTION OPTION]... --from REPORT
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
  -o, --output FILE      write the results to FILE, which is created or
                         replaced only once it is whole; without --output, or
                         with "-o -", they go to standard output
  -f, --filter PATTERN   search only files whose names match PATTERN
                         (default "*.*": every file); may be repeated: a
                         file matching any of them is searched
      --no-subdirs       search each DIR only, not its sub-directories
  -x, --exclude PATTERN  leave out files and directories (not entered) below
                         each DIR whose names match PATTERN; a PATTERN with
                         a "/" matches the path below the DIR instead
                         ("photos/2019", "*/cache"); may be repeated
  -a, --hidden           also enter directories whose names begin with "."
      --one-file-system  enter no directory on another file system than
                         its DIR
      --min-size SIZE    leave out files smaller than SIZE (default 1, so
                         --max-size 0 needs --min-size 0; with --match name
                         0: empty files are searched too)
      --max-size SIZE    leave out files larger than SIZE
                         SIZE: bytes, or a number with K, M, G or T (1K = 1024)
      --format FORMAT    "text" (default), "json", "html" (a page to open in a
                         browser: see below), "fdupes" (the paths of each
                         group one a line, as fdupes -r prints them) or "csv"
  -0, --null             end each path with NUL and each group with a second
                         NUL, for xargs -0 (the fdupes format; --format may
                         be left out)
      --match RULE       "content" (default): same contents, whatever the
                         names; "name": same size, name and checksum
      --verify           confirm every group byte for byte
  -H, --hardlinks        by contents, report hard links to one
                         file as duplicates of each other (by default not;
                         one file reached through two mounts never is)
  -j, --threads N        read and checksum with N threads (1 to 1024); the
                         default uses every core on every disk (the reads
                         in flight make reading fast); on a disk that says
                         it is rotational the files are read in the order
                         they lie on it, large files one at a time
      --read-depth N     keep up to N reads in flight (1 to 1024) while the
                         reads wait on the disk, with readers beside the
                         threads that only wait; by default as many as the
                         disk takes at once (its queue depth), none beyond
                         the threads where the files are in memory
      --cache            keep the files' checksums and hashes across runs in
                         $XDG_CACHE_HOME/dupfind/hashes.sqlite (else
                         ~/.cache/dupfind/hashes.sqlite), so that a file
                         unchanged since a search is not read again
      --cache-file FILE  the same with the cache in FILE
  -q, --quiet            print no status texts and no progress
      --reference DIR    search DIR too, first; report only the groups that
                         hold a file below DIR, whose files are always the
                         ones kept and never acted on; may be repeated
      --isolate          two files are duplicates only when found below
                         different DIRs (a DIR inside another is part of it)
      --dirs             report a directory whose whole tree is a copy of
                         another's as one entry (the same names, empty
                         directories and links included, every file a
                         duplicate of its counterpart), the topmost of nested
                         copies only; never one holding anything not looked
                         at (left out, unreadable, a special file, a hard
                         link, a mount)
      --unique           list the files that have no duplicate instead of the
                         groups (with --reference: the files outside the
                         reference DIRs with no copy inside them); a file of
                         a size no other file has is never read
      --copies-under N   list the files with fewer than N copies instead of
                         the groups (a file of a size no other has is never
                         read)
      --copies-over N    the same with more than N copies (with both:
                         between them)

Actions (one at a time) on every copy: every file of a group but the kept one
      --remove           remove the copies
      --link             replace each copy by a hard link of the kept file
      --link-any-owner   with --link, link copies whose owner, group or mode
                         differ from the kept file's too (else refused: the
                         link takes the kept file's)
      --symlink          replace each copy by a symbolic link to the kept
                         file's whole path (not on Windows)
      --clone            make each copy share the kept file's blocks (Btrfs,
                         XFS: FIDEDUPERANGE); the copy keeps its inode, owner,
                         mode and times (not on Windows)
      --move-to DIR      move each copy below DIR, at its path relative to the
                         DIR it was found in; DIR must lie outside the searched
                         trees, on their file system
      --keep RULE        the file of each group that is kept: "first" (default:
                         the order of the DIRs given, then the results' order),
                         "oldest" or "newest" (modification time; ties by
                         first), "shortest-path"
      --protect DIR      never act on a file below DIR; a protected file is
                         preferred as the kept one; may be repeated
  -n, --dry-run          change nothing: print each action as the shell command
                         that would do it, and what would be reclaimed; on
                         Windows the commands are cmd's, for a batch file
                         (% doubled): save them as FILE.bat, run cmd /c FILE.bat
      --from REPORT      act on the groups of a report written earlier by
                         --format json (edited or not) instead of searching
      --review           show the groups (searched, or of --from's report) in
                         the terminal to mark the copies by hand, by folder or
                         by a keep rule, then act on them or save them as a
                         report; press ? there for the keys (not on Windows)
Records for a fleet search (dupfind-fleet), NUL-ended and TAB-separated:
      --list-files       print SIZE, DEVICE, INODE and PATH of each file the
                         search would walk, then "end", FILES, SKIPPED, HIDDEN
      --hash-files PART  read such records on standard input and print each
                         one's HASH and PATH: PART "first" (the first 64 KiB),
                         or "whole" (the key --match content groups by); HASH
                         is "changed" or "unreadable" for a file left out;
                         then "end", READ, ANSWERED (by the cache)
      --machine NAME     with --from a fleet report (paths NAME:PATH): act on
                         the groups whose kept file, the first, is on this
                         machine NAME, and say how many copies here were left
                         because their kept file is elsewhere
      --sha256-files     read SIZE, DEVICE, INODE, MTIME (nanoseconds since
                         1970) and PATH records on standard input and print
                         each one's SHA256 and PATH ("changed" or
                         "unreadable" for a file that is no longer that file
                         or cannot be read), then "end", READ (not on Windows)
      --kept-elsewhere   with --remove or --move-to DIR: read the SHA256 of
                         a kept file on another machine and SIZE, DEVICE,
                         INODE, MTIME and PATH of its copy here on standard
                         input; act on each copy only when it is still that
                         file and its own SHA-256, read right before, is the
                         same, and print OUTCOME and why for each (not on
                         Windows)
  -h, --help             show the common options and examples and exit
      --help-all         show this help and exit
  -V, --version          show the version and exit
  --                     end of the options (for a DIR that starts with "-")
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

constexpr std::string_view StandardOutputInWords = "standard output";

using platform::StandardStream;

// Text goes out through the platform, which writes a Windows console in
// UTF-16 and anything else in UTF-8 (or the bytes as they are on POSIX).
bool PrintText(StandardStream stream, std::string_view text) { return platform::WriteStandardText(stream, text); }

void PrintError(std::string_view message) {
    PrintText(StandardStream::Error, "dupfind: " + std::string(message) + "\n");
}

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator; }

// The directory the results file would be made in, or empty for the
// current one.
std::string DirectoryPartOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end == 0 && platform::UsesDrivePaths && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return path.substr(0, end);
}

// Why the results could not be written to `path`, found before searching
// for nothing; empty when nothing speaks against it.
std::string ResultFileProblem(const std::string& path) {
    const std::string cannotWrite = std::string(cli::text::ResultsNotWritten) + path;
    if (platform::IsExistingDirectory(path)) return cannotWrite + ": it is a directory.";
    const std::string directory = DirectoryPartOf(path);
    if (!directory.empty() && !platform::IsExistingDirectory(directory)) {
        return cannotWrite + ": the directory " + directory + " does not exist.";
    }
    return {};
}

// The first DIR that is not an existing directory, named as given, with
// why; empty when every one is. A DIR inside another counts too: it was
// meant to be searched.
std::string MissingDirectoryProblem(const std::vector<std::string>& given, const std::string& currentDirectory) {
    for (const std::string& text : given) {
        const std::string directory = StartDirectoryOf(TrimSpaces(text), currentDirectory);
        if (platform::IsExistingDirectory(directory)) continue;
        // Without its final separator, a file is found as what it is.
        std::string path = directory;
        while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
        return text + std::string(platform::IdentityOf(path) ? cli::text::NotADirectory : cli::text::NoSuchDirectory);
    }
    return {};
}

// Says once that the system gave fewer worker threads than were asked for.
void PrintThreadShortfall(const SearchFigures& figures) {
    if (figures.ThreadsStarted >= figures.ThreadsWanted) return;
    const unsigned used = figures.ThreadsStarted >= 2 ? figures.ThreadsStarted : 1;
    PrintError("the system gave " + std::to_string(figures.ThreadsStarted) + " of the " +
               std::to_string(figures.ThreadsWanted) + " threads asked for; the search ran with " +
               std::to_string(used) + (used == 1 ? " thread." : " threads."));
}

void PrintCacheNotices(const std::vector<cache::Notice>& notices) {
    for (const cache::Notice& notice : notices) {
        PrintText(StandardStream::Error, "dupfind: warning: " + cli::CacheNoticeText(notice) + "\n");
    }
}

int ReviewGroups(cli::review::Review review) {
    if (review.Groups.empty()) {
        PrintError("--review: there are no duplicates to review.");
        return ExitCompleted;
    }
    return cli::review::RunReview(std::move(review));
}

// --review --from: the groups of a saved report.
int ReviewSavedReport(const cli::CommandLine& line) {
    const cli::SavedReport saved = cli::ReadSavedReport(line.SavedReport);
    if (!saved.Problem.empty()) {
        PrintError("--from: " + line.SavedReport + " cannot be reviewed: " + saved.Problem + ".");
        return saved.NotAReport ? ExitUsageError : ExitNoResults;
    }
    cli::review::Review review = cli::review::MakeReview(saved.Groups, {});
    review.FilesChecked = review.Files;
    return ReviewGroups(std::move(review));
}

int SearchAndReport(const cli::CommandLine& line) {
    if (line.UseCache && !cache::IsAvailable()) {
        PrintError(cli::NoCacheInThisBuild);
        return ExitUsageError;
    }
    const std::string currentDirectory = platform::CurrentDirectory();
    std::vector<std::string> directories = line.Directories;
    if (directories.empty()) {
        if (currentDirectory.empty()) {
            // An empty start path would mean the root of the file system.
            PrintError("the current directory cannot be determined.");
            return ExitNoResults;
        }
        directories.push_back(currentDirectory);
    }
    if (const std::string problem = MissingDirectoryProblem(directories, currentDirectory); !problem.empty()) {
        PrintError(problem);
        return ExitNoResults;
    }
    if (const std::string problem = MissingDirectoryProblem(line.ReferenceDirectories, currentDirectory);
        !problem.empty()) {
        PrintError("--reference: " + problem);
        return ExitNoResults;
    }
    // The reference trees are walked first, so that a directory reached
    // both through one and through a DIR is theirs, by whatever path.
    cli::StartDirectories start =
        cli::ChooseStartDirectories(line.ReferenceDirectories, currentDirectory, line.Search);
    const std::size_t referenceDirectories = start.Searched.size();
    for (std::string& directory : cli::ChooseStartDirectories(directories, currentDirectory, line.Search).Searched) {
        start.Searched.push_back(std::move(directory));
    }
    // Their files are never acted on.
    cli::CommandLine acting = line;
    acting.ProtectedDirectories.insert(acting.ProtectedDirectories.end(), line.ReferenceDirectories.begin(),
                                       line.ReferenceDirectories.end());

    if (line.ActOn) {
        if (const std::string problem = cli::ActionOptionsProblem(acting, start.Searched, {}); !problem.empty()) {
            PrintError(problem);
            return ExitUsageError;
        }
    }

    SearchRequest request = line.Search;
    request.StartDirectories = start.Searched;
    request.ReferenceDirectories = referenceDirectories;
    for (std::string& filter : request.Filters) filter = std::string(TrimSpaces(filter));
    request.StopWhenResultsCannotBeWritten = true;
    // What programs read is there whenever the search ran; the text results
    // keep the dialog's rule.
    request.WriteResultsWhenNothingFound = request.Format != ResultsFormat::Text;
    if (line.ResultsToStandardOutput) {
        request.Destination = ResultsDestinationKind::StandardOutput;
        // A results file keeps its CR LF format; a Linux terminal or pipe gets Linux lines.
        if (!platform::UsesDrivePaths) request.LineEnd = "\n";
    } else {
        if (const std::string problem = ResultFileProblem(line.ResultFile); !problem.empty()) {
            PrintError(problem);
            return ExitNoResults;
        }
        request.Destination = ResultsDestinationKind::File;
        request.ResultFile = line.ResultFile;
    }

    if (line.ActOn || line.Review) {
        // The groups are acted on or reviewed; standard output carries the actions' log.
        request.ReturnGroups = true;
        if (line.ResultsToStandardOutput) request.Destination = ResultsDestinationKind::Nowhere;
    }

    // The results piped into a pager (dupfind DIR | less) that shares the
    // terminal with standard error: nothing is drawn over its screen, and
    // what standard error says comes once the pager has ended.
    const bool intoAPager = line.ResultsToStandardOutput && !line.ActOn && platform::StandardOutputIsPipe() &&
                            platform::StandardErrorIsTerminal();
    const cli::Verbosity verbosity = line.Quiet || intoAPager              ? cli::Verbosity::Quiet
                                     : platform::StandardErrorIsTerminal() ? cli::Verbosity::ProgressBar
                                                                           : cli::Verbosity::StatusLines;
    // Opened before the search and closed after it, so that every hash found
    // is written before the summary.
    std::unique_ptr<cache::HashCache> hashCache;
    if (line.UseCache) {
        const std::string file = line.CacheFile.empty()
                                     ? cache::DefaultCacheFile(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"))
                                     : line.CacheFile;
        if (file.empty()) {
            PrintError("--cache: neither XDG_CACHE_HOME nor HOME is set; give --cache-file FILE.");
            return ExitUsageError;
        }
        const std::string home =
            line.CacheFile.empty() ? cache::DefaultCacheHome(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")) : "";
        cache::OpenedCache opened = cache::OpenHashCache(file, home);
        PrintCacheNotices(opened.Notices);
        hashCache = std::move(opened.Cache);
        request.Hashes = hashCache.get();
    }

    if (line.Mode != cli::MachineMode::None) {
        const int status =
            line.Mode == cli::MachineMode::ListFiles
                ? cli::PrintListing(request)
                : cli::PrintHashes(request,
                                   line.Mode == cli::MachineMode::HashFirstParts ? HashedPart::FirstPart
                                                                                 : HashedPart::WholeContents,
                                   hashCache.get());
        if (hashCache) {
            hashCache->Flush();
            PrintCacheNotices(hashCache->TakeNotices());
        }
        return status;
    }

    cli::TerminalProgress progress(verbosity, intoAPager);
    SearchReport report = RunSearch(request, progress);
    progress.Finish();
    if (intoAPager) {
        platform::EndStandardOutputAndAwaitItsReaders();
        progress.ShowDeferred();
    }
    if (hashCache) {
        hashCache->Flush();
        PrintCacheNotices(hashCache->TakeNotices());
        hashCache.reset();
    }
    PrintThreadShortfall(report.Figures);

    const std::string resultsName = line.ResultsToStandardOutput ? std::string(StandardOutputInWords) : line.ResultFile;
    switch (report.Outcome) {
        case SearchOutcome::MissingDirectory:
            // Gone since it was checked.
            PrintError(report.MissingDirectory + std::string(cli::text::NoSuchDirectory));
            return ExitNoResults;
        case SearchOutcome::NothingFound:
            PrintError(report.Figures.FilesCollected == 0 ? cli::text::NoFilesFound : cli::text::OneFileFound);
            // The one case where the directories passed over explain the result.
            PrintText(StandardStream::Error, cli::HiddenDirectoriesLine(report.Figures));
            return ExitNoResults;
        case SearchOutcome::OutOfMemory: PrintError(cli::text::OutOfMemory); return ExitNoResults;
        case SearchOutcome::Aborted: return ExitNoResults;
        case SearchOutcome::ResultsNotWritten:
            if (report.Figures.FilesCollected == 0) {
                // Found before the search began.
                std::string message = std::string(cli::text::ResultsNotWritten) + resultsName + ": " + report.ResultsProblem;
                if (report.ResultsDirectoryNotWritable) {
                    const std::string directory = DirectoryPartOf(line.ResultFile);
                    message += directory.empty() ? std::string(cli::text::TheCurrentDirectory)
                                                 : std::string(cli::text::TheDirectory) + directory;
                    message += cli::text::MustBeWritable;
                }
                PrintError(message + ".");
                return ExitNoResults;
            }
            break;
        case SearchOutcome::Completed: break;
    }

    const bool written = report.Outcome == SearchOutcome::Completed;
    const StandardStream summaryStream =
        line.ResultsToStandardOutput || line.ActOn || line.Review ? StandardStream::Error : StandardStream::Output;
    std::string summary = cli::SummaryLines(report, resultsName) + cli::HiddenDirectoriesLine(report.Figures);
    if (line.UseCache) summary += cli::CacheSummaryLine(report.Figures);
    const bool summaryReached = PrintText(summaryStream, summary);
    if (const std::string totals = cli::SkippedTotalsLine(progress.Skipped()); !totals.empty()) {
        PrintText(StandardStream::Error, totals + "\n");
    }
    if (!summaryReached) {
        PrintError("the summary could not be written.");
        return ExitNoResults;
    }
    if (!written) return ExitNoResults;
    if (line.ActOn) {
        std::vector<ActionGroup> groups;
        groups.reserve(report.Groups.size());
        for (const FoundGroup& found : report.Groups) groups.push_back({found.Size, found.Paths, found.Seen});
        std::vector<ActionGroup> directoryGroups;
        for (const FoundDirectoryGroup& found : report.DirectoryGroups) directoryGroups.push_back({found.Size, found.Paths, found.Seen});
        return cli::ActOnDuplicates(acting, groups, start.Searched, directoryGroups);
    }
    if (line.Review) {
        std::vector<ActionGroup> groups;
        groups.reserve(report.Groups.size());
        for (FoundGroup& found : report.Groups) {
            groups.push_back({found.Size, std::move(found.Paths)});
        }
        cli::review::Review review = cli::review::MakeReview(groups, start.Searched);
        review.FilesChecked = report.Figures.FilesCollected;
        review.EntriesSkipped = report.Figures.EntriesSkipped;
        return ReviewGroups(std::move(review));
    }
    return ExitCompleted;
}

}  // namespace

int main(int argc, char** argv) {
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(platform::ProgramArguments(argc, argv));
    for (const std::string& note : parsed.Notes) PrintError("note: " + note);
    if (!parsed.Error.empty()) {
        PrintError(parsed.Error);
        return ExitUsageError;
    }
    switch (parsed.Line.Action) {
        case cli::Command::Help: PrintText(StandardStream::Output, ShortHelpText); return ExitCompleted;
        case cli::Command::HelpAll: PrintText(StandardStream::Output, HelpText); return ExitCompleted;
        case cli::Command::Version:
            PrintText(StandardStream::Output, "dupfind " DUPFINDER_VERSION_TEXT "\n");
            return ExitCompleted;
        case cli::Command::Search: break;
    }
    if (parsed.Line.Review) {
        if (!cli::review::IsAvailable()) {
            PrintError(cli::review::NotInThisBuild);
            return ExitUsageError;
        }
        if (!cli::review::TerminalsPresent()) {
            PrintError(cli::review::NeedsTerminal);
            return ExitUsageError;
        }
        if (!parsed.Line.SavedReport.empty()) return ReviewSavedReport(parsed.Line);
    }
    if (parsed.Line.Mode == cli::MachineMode::Sha256Files || parsed.Line.KeptElsewhere) {
        if (!parsed.Line.Directories.empty()) {
            PrintError(std::string(parsed.Line.KeptElsewhere ? "--kept-elsewhere" : "--sha256-files") +
                       ": reads its files on standard input; give no DIR.");
            return ExitUsageError;
        }
        return parsed.Line.KeptElsewhere ? cli::ActOnCopiesKeptElsewhere(parsed.Line) : cli::PrintSha256s();
    }
    if (!parsed.Line.SavedReport.empty()) return cli::ActOnSavedReport(parsed.Line);
    return SearchAndReport(parsed.Line);
}
