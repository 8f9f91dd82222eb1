/*
 * Looks up an argument exactly as typed in one constant table and hands back the matching entry,
 * which carries the words to say and whether the argument is taken. Words that several spellings
 * share are named constants ahead of the table, so that aliases such as -d and --delete answer
 * alike. Nothing is printed or refused here: that is left to the caller, who reads it from the
 * entry. The table is fixed at compile time, so pointers to its entries and views of its text stay
 * valid for the whole run.
 */
#include "cli/peer_spellings.h"

#include <iterator>

namespace dupfinder::cli {

namespace {

// The one wording whose entries are all marked taken, so it must read as a note on an accepted
// argument; the constants below it complete a refusal instead.
constexpr std::string_view SubdirectoriesAlways =
    "sub-directories are always searched (--no-subdirs leaves them out); for directories whose names begin "
    "with \".\", as rmlint -r searches them, give --hidden.";
constexpr std::string_view Remove = "did you mean --remove? It keeps one file of each group; --dry-run shows first "
                                    "what it would do.";
// Answers requests to switch prompting off. It names --keep and --dry-run because the choice a
// prompt would have offered is made by those two here.
constexpr std::string_view NeverAsks =
    "dupfind asks nothing: an action keeps the file --keep chooses (the first by default); --dry-run shows first "
    "what it would do.";
constexpr std::string_view Keep = "did you mean --keep RULE (first, oldest, newest or shortest-path)?";
constexpr std::string_view Summary = "dupfind always prints a summary; --quiet leaves out everything else.";
constexpr std::string_view Links =
    "dupfind follows no symbolic link inside the DIRs; a link given as a DIR is searched.";
constexpr std::string_view Hidden =
    "directories whose names begin with \".\" are left out unless --hidden is given.";
constexpr std::string_view Verify = "did you mean --verify? It compares every group byte for byte.";
constexpr std::string_view Empty = "empty files are compared with --min-size 0.";
constexpr std::string_view Unique = "did you mean --unique?";
constexpr std::string_view Filter = "did you mean --filter PATTERN (or --exclude PATTERN)?";
// The spelling this answers is a DIR, not an option, and is refused although it could be meant as
// the root directory; hence the advice to give a single slash.
constexpr std::string_view Tagged =
    "rmlint's \"//\" before tagged paths is not dupfind's: --protect DIR keeps a tree's files, --reference DIR "
    "keeps them and finds only their copies; give / for the root directory.";

// Peers' spellings that are not dupfind options (or that mean something
// else here) are left out: -f, -n, -x, -o, -H, -j, -q mean what dupfind says.
constexpr PeerSpelling Table[] = {
    {"-r", SubdirectoriesAlways, true},
    {"--recurse", SubdirectoriesAlways, true},
    {"-R", SubdirectoriesAlways, true},
    {"--recursive", SubdirectoriesAlways, true},
    {"-d", Remove, false},
    {"--delete", Remove, false},
    {"-N", NeverAsks, false},
    {"--noprompt", NeverAsks, false},
    {"--no-prompt", NeverAsks, false},
    {"-L", "did you mean --link (jdupes -L) or --max-size SIZE (fdupes -L)?", false},
    {"--link-hard", "did you mean --link?", false},
    {"--linkhard", "did you mean --link?", false},
    {"-l", "did you mean --symlink?", false},
    {"--link-soft", "did you mean --symlink?", false},
    {"--linksoft", "did you mean --symlink?", false},
    {"-B", "did you mean --clone?", false},
    {"--dedupe", "did you mean --clone?", false},
    {"--minsize", "did you mean --min-size SIZE?", false},
    {"-G", "did you mean --min-size SIZE?", false},
    {"--maxsize", "did you mean --max-size SIZE?", false},
    {"--order", Keep, false},
    {"-O", Keep, false},
    {"--rank-by", Keep, false},
    {"-m", Summary, false},
    {"--summarize", Summary, false},
    {"--summarise", Summary, false},
    {"-S", "dupfind's text results show each file's size.", false},
    {"--size", "did you mean --min-size SIZE or --max-size SIZE?", false},
    {"-s", Links, false},
    {"--symlinks", Links, false},
    {"--followlinks", Links, false},
    {"-A", Hidden, false},
    {"--nohidden", Hidden, false},
    {"--no-hidden", Hidden, false},
    {"-p", Verify, false},
    {"--paranoid", Verify, false},
    {"-Q", "dupfind always compares whole contents; --verify also compares every group byte for byte.", false},
    {"--quick", "dupfind always compares whole contents; --verify also compares every group byte for byte.", false},
    {"--json", "did you mean --format json?", false},
    {"-z", Empty, false},
    {"--zero-match", Empty, false},
    {"--zeromatch", Empty, false},
    {"-1", "did you mean --one-file-system?", false},
    {"-u", Unique, false},
    {"--print-unique", Unique, false},
    {"-X", Filter, false},
    {"--ext-filter", Filter, false},
    {"--extfilter", Filter, false},
    {"-I", "did you mean --isolate?", false},
    {"-b", "did you mean --match name?", false},
    {"--match-basename", "did you mean --match name?", false},
    {"-k", "did you mean --protect DIR?", false},
    {"--keep-all-tagged", "did you mean --protect DIR?", false},
    {"-v", "did you mean -V (--version)?", false},
    {"-D", "did you mean --dirs?", false},
    {"--merge-directories", "did you mean --dirs?", false},
    {"//", Tagged, false},
};

}  // namespace

// A view of the table itself, not a copy, in the order written above.
std::span<const PeerSpelling> PeerSpellings() { return Table; }

// The whole argument must match, case included: "-l" leads to --symlink but "-L" to --link or
// --max-size, and "--order=x" or "//photos" finds nothing.
const PeerSpelling* PeerSpellingOf(std::string_view argument) {
    for (const PeerSpelling& entry : Table) {
        // The first match wins, so a second entry with the same spelling would never be reached.
        if (entry.Spelling == argument) return &entry;
    }
    // Not a peer's spelling; the argument has to be judged by the caller's other rules.
    return nullptr;
}

}  // namespace dupfinder::cli
