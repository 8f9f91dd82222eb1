// The review's screen: ncurses draws the model (review_model.h) and reads
// the keys; every rule of marking is the model's. The interruptions
// (SIGINT, SIGTERM, SIGHUP) are held back while the screen is up and taken
// between keys and between files acted on, so that the terminal is always
// given back as it was found and no file is left half done.
#include <curses.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <langinfo.h>
#include <optional>
#include <string>
#include <vector>

#include "cli/act_on_duplicates.h"
#include "cli/action_log.h"
#include "cli/request_checks.h"
#include "cli/review/review.h"
#include "cli/review/shown_text.h"
#include "cli/summary.h"
#include "platform/file_system.h"
#include "platform/scoped_owner.h"

namespace dupfinder::cli::review {

namespace {

// In raw mode the terminal hands Ctrl+C over as this key instead of sending SIGINT; a SIGINT from
// elsewhere is turned into the same key by ReadKey.
constexpr int ControlC = 3;
constexpr int Escape = 27;
// The longest wait for a key before the held interruptions are looked at again. Blocked signals do
// not wake getch, so a wait without an end would leave them unnoticed until the next key.
constexpr int PollMilliseconds = 100;
constexpr auto ProgressInterval = std::chrono::milliseconds(50);
constexpr std::string_view DefaultReportName = "dupfind-marked.json";

constexpr std::string_view HelpLine = "?:keys space:mark d/u:folder 1-4:keep rule a:act s:save /:filter q:quit";

// Every key, for "?", the README and the manual page.
constexpr std::string_view KeyLines[] = {
    "Keys of the review",
    "",
    "Up, k         the file above",
    "Down, j       the file below",
    "PgUp, PgDn    a screen up, a screen down",
    "Home, g       the first file",
    "End, G        the last file",
    "space         mark or unmark the file (marked: a copy to act on)",
    "d             mark every file below this file's directory, in every group",
    "u             unmark every file below this file's directory",
    "1             keep the first file of each group, mark the others",
    "2             keep the oldest file of each group, mark the others",
    "3             keep the newest file of each group, mark the others",
    "4             keep the shortest path of each group, mark the others",
    "0             unmark every file",
    "i, Enter      the file's details",
    "/             filter: only the groups with a path that holds a text",
    "n, N          the next, the previous file whose path holds it",
    "a             act on the marked files: remove, link, clone or move",
    "s             save the marks as a report for dupfind --from",
    "?             this list",
    "q, Ctrl+C     quit without acting",
    "",
    "The first unmarked file of a group is kept; the last one cannot be marked.",
};

struct ScreenTraits {
    using Value = SCREEN*;
    static constexpr Value None = nullptr;
    static bool IsNone(Value value) { return value == nullptr; }
    // endwin gives the terminal its former modes back and has to come before delscreen, which
    // frees the screen it works on.
    static bool Close(Value value) {
        endwin();
        delscreen(value);
        return true;
    }
};
using ScreenOwner = ScopedOwner<ScreenTraits>;

// The interruptions held back while the screen is up; the mask before is
// put back when it ends.
class HeldInterruptions {
public:
    // Blocked signals stay pending instead of ending the process, until Take picks them up or the
    // destructor puts the old mask back. Threads started meanwhile inherit this mask.
    HeldInterruptions() {
        sigemptyset(&held_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held_, signal);
        pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~HeldInterruptions() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;

    // The interruption that came, taken; 0 when none.
    int Take() const {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) != 0) return 0;
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            if (sigismember(&pending, signal) != 1) continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            // A zero timeout makes sigtimedwait remove the signal from the pending ones or fail at
            // once, so it never blocks here.
            const timespec now{};
            if (sigtimedwait(&one, nullptr, &now) == signal) return signal;
        }
        return 0;
    }

private:
    sigset_t held_;
    sigset_t before_;
};

// Thrown to leave the screen for an interruption.
struct Interrupted {
    int Signal;
};

// Thrown from the actions' observer to stop them between two files.
struct StopActing {};

struct Row {
    // Both fields are indices into the review's groups and files, so the rows have to be built
    // anew once groups or files are taken out.
    std::size_t Group;
    std::ptrdiff_t File;  // -1: the group's heading
};

const char* RuleWords(KeepRule rule) {
    switch (rule) {
        case KeepRule::First: return "the first";
        case KeepRule::Oldest: return "the oldest";
        case KeepRule::Newest: return "the newest";
        case KeepRule::ShortestPath: return "the shortest path";
    }
    return "";
}

std::string TimeText(const std::optional<platform::EntryState>& state, bool seconds) {
    if (!state) return "gone";
    // POSIX times are nanoseconds since 1970.
    std::int64_t whole = state->ModifiedTime / 1000000000;
    // Division cuts towards zero, so times before 1970 need rounding down: -1500000000 ns gives -1
    // with a remainder, and becomes second -2.
    if (state->ModifiedTime < 0 && state->ModifiedTime % 1000000000 != 0) --whole;
    const auto time = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&time, &local)) return "?";
    char text[32];
    std::strftime(text, sizeof text, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string Files(std::uint64_t count) { return CountText(count, "file", "files"); }
std::string Groups(std::uint64_t count) { return CountText(count, "group", "groups"); }

// Draws the review, turns keys into calls of the model, and is also the observer that ActOnGroups
// calls back while it acts. Key handlers change only the state (marks, rows, cursor, message), and
// the next Draw shows it; prompts and pages run their own small loops of drawing and ReadKey. It
// has to be built after newterm, since its constructor and drawing use the curses screen.
class ReviewScreen final : public ActionObserver {
public:
    ReviewScreen(Review& review, const HeldInterruptions& held) : review_(review), held_(held) {
        // The codeset of the locale that RunReview set; it decides whether texts are measured and
        // cut as UTF-8.
        const char* codeset = nl_langinfo(CODESET);
        utf8_ = codeset && std::string_view(codeset) == "UTF-8";
        const char* noColor = std::getenv("NO_COLOR");
        // An empty NO_COLOR counts as not set.
        color_ = (!noColor || !*noColor) && has_colors();
        if (color_) {
            start_color();
            // Lets the pairs below use -1, the terminal's own background, instead of a fixed
            // colour.
            use_default_colors();
            init_pair(1, COLOR_RED, -1);
            init_pair(2, COLOR_GREEN, -1);
            init_pair(3, COLOR_CYAN, -1);
        }
        BuildRows();
    }

    int Run() {
        for (;;) {
            Draw();
            const int key = ReadKey();
            if (key == 'q' || key == ControlC) return exitStatus_;
            Handle(key);
        }
    }

    // The actions' observer: between two files, the keys and interruptions
    // that came are taken; the file in hand is always done first.
    void ActingOn(std::string_view copy) override {
        // Counted before the file is handled, so the progress reads "1 of 3" while the first is in
        // hand.
        ++started_;
        currentCopy_ = std::string(copy);
        if (const int signal = held_.Take(); signal != 0) {
            if (signal != SIGINT) {
                // Remembered rather than thrown as Interrupted, because Act still has to take the
                // files already done out of the review; it raises the interruption after that.
                pendingSignal_ = signal;
                throw StopActing();
            }
            AskToStop();
        }
        // With nodelay, getch returns ERR as soon as no key is waiting, so this loop empties the
        // keyboard without holding up the work. Keys other than Ctrl+C are dropped; otherwise they
        // would reach the list once the acting is over.
        nodelay(stdscr, TRUE);
        bool stop = false;
        for (int key = getch(); key != ERR; key = getch()) stop = stop || key == ControlC;
        nodelay(stdscr, FALSE);
        if (stop) AskToStop();
        const auto now = std::chrono::steady_clock::now();
        // Redrawing is limited to once per interval, so that many small files are not slowed by
        // the screen. Act sets lastProgress_ to the clock's zero so that the first file is
        // normally drawn at once.
        if (now - lastProgress_ >= ProgressInterval) {
            lastProgress_ = now;
            DrawProgress();
        }
    }

    void FileHandled(const FileActionEvent& event) override {
        // Only files done are noted for leaving the review. A copy already linked stays in its
        // group, as do refused and failed ones, whose messages are shown during the run and listed
        // after it.
        switch (event.Outcome) {
            case FileOutcome::Done: actedOn_.push_back(event.Copy); break;
            case FileOutcome::AlreadyLinked: break;
            case FileOutcome::Refused:
            case FileOutcome::Failed: notActedOn_.push_back(NotActedOnMessage(event)); break;
        }
    }

private:
    // ------------------------------------------------------------ keys
    int ReadKey() {
        // Set at each call, because ActingOn and AskToStop change the wait of the same window.
        timeout(PollMilliseconds);
        for (;;) {
            const int key = getch();
            // Checked after each wait, key or no key, and an interruption wins over a key read in
            // the same turn. SIGINT comes back as Ctrl+C, so that each caller treats it as its own
            // way out: Run quits, a prompt is given up, a page closes. The other two unwind to
            // RunReview.
            if (const int signal = held_.Take(); signal != 0) {
                if (signal == SIGINT) return ControlC;
                throw Interrupted{signal};
            }
            if (key != ERR) return key;
        }
    }

    void Handle(int key) {
        if (key == KEY_RESIZE) return;  // drawn again as it is
        // A message lasts until the next key; a resize returns before this and so keeps it.
        message_.clear();
        switch (key) {
            case KEY_UP: case 'k': MoveBy(-1); break;
            case KEY_DOWN: case 'j': MoveBy(1); break;
            case KEY_PPAGE: MoveBy(-ListHeight()); break;
            case KEY_NPAGE: MoveBy(ListHeight()); break;
            // Row 0 is a heading, so searching downwards lands on the first file.
            case KEY_HOME: case 'g': MoveTo(0, 1); break;
            case KEY_END: case 'G': MoveTo(rows_.empty() ? 0 : rows_.size() - 1, -1); break;
            case ' ': ToggleSelected(); break;
            case 'd': MarkFolder(true); break;
            case 'u': MarkFolder(false); break;
            case '1': ApplyRule(KeepRule::First); break;
            case '2': ApplyRule(KeepRule::Oldest); break;
            case '3': ApplyRule(KeepRule::Newest); break;
            case '4': ApplyRule(KeepRule::ShortestPath); break;
            case '0':
                ClearMarks(review_);
                message_ = "Every file unmarked.";
                break;
            case 'i': case '\n': case '\r': case KEY_ENTER: ShowDetails(); break;
            case '/': AskFilter(); break;
            case 'n': NextMatch(1); break;
            case 'N': NextMatch(-1); break;
            case 'a': Act(); break;
            case 's': Save(); break;
            case '?': Pager(std::vector<std::string>(std::begin(KeyLines), std::end(KeyLines))); break;
            default: break;
        }
    }

    // ------------------------------------------------------------ rows
    void BuildRows() {
        rows_.clear();
        for (std::size_t g = 0; g < review_.Groups.size(); ++g) {
            const ReviewGroup& group = review_.Groups[g];
            // One matching path shows the whole group, files that do not match included. The
            // filter limits only the rows; marks, keep rules and actions still work on all groups.
            if (!filter_.empty()) {
                bool holds = false;
                for (const ReviewFile& file : group.Files) holds = holds || PathHolds(file.Path, filter_);
                if (!holds) continue;
            }
            rows_.push_back({g, -1});
            for (std::size_t f = 0; f < group.Files.size(); ++f) rows_.push_back({g, static_cast<std::ptrdiff_t>(f)});
        }
        // The old positions mean nothing in the new rows, so the cursor starts again on the first
        // file.
        cursor_ = 0;
        top_ = 0;
        MoveTo(0, 1);
    }

    // Three lines go to the header, the status and the help; at least one row stays even on a tiny
    // terminal.
    int ListHeight() const { return std::max(1, LINES - 3); }

    // The nearest file row from `row` in `direction`, else in the other.
    void MoveTo(std::size_t row, int direction) {
        // Keeps the rule that Selected relies on: when there are rows, the cursor stands on a
        // file, not on a heading. With rows heading, file, file, heading, file, file, a call for
        // row 3 going up gives 2, and going down gives 4.
        if (rows_.empty()) return;
        row = std::min(row, rows_.size() - 1);
        std::size_t found = row;
        while (rows_[found].File < 0) {
            // At the end of the list the search starts over from `row` the other way. A call for
            // row 0 going up thus turns and gives 1, so pressing Up on the first file leaves the
            // cursor there.
            if (direction > 0 ? found + 1 >= rows_.size() : found == 0) {
                direction = -direction;
                found = row;
                if (rows_[found].File >= 0) break;
            }
            found = direction > 0 ? found + 1 : found - 1;
        }
        cursor_ = found;
    }

    void MoveBy(int step) {
        if (rows_.empty()) return;
        // Signed, so that a step above the top shows as negative and becomes row 0 instead of
        // wrapping to a huge index. A step past the end is limited by MoveTo.
        const auto target = static_cast<std::ptrdiff_t>(cursor_) + step;
        const std::size_t row = target < 0 ? 0 : static_cast<std::size_t>(target);
        MoveTo(row, step > 0 ? 1 : -1);
    }

    // Null when the filter leaves no rows or no groups are left. The pointer goes into the review
    // and is stale once TakeOutActedOn has run.
    ReviewFile* Selected() {
        if (rows_.empty()) return nullptr;
        const Row& row = rows_[cursor_];
        return &review_.Groups[row.Group].Files[static_cast<std::size_t>(row.File)];
    }

    // ------------------------------------------------------------ marks
    void ToggleSelected() {
        if (!Selected()) return;
        const Row& row = rows_[cursor_];
        switch (ToggleMark(review_, row.Group, static_cast<std::size_t>(row.File))) {
            // The cursor moves on after a mark, so repeated presses of space go down the list; on
            // the last file it stays.
            case MarkOutcome::Marked: MoveBy(1); break;
            case MarkOutcome::Unmarked: break;
            case MarkOutcome::LastFileStays:
                message_ = "Not marked: the last unmarked file of a group is kept.";
                break;
        }
    }

    void MarkFolder(bool mark) {
        const ReviewFile* file = Selected();
        if (!file) return;
        const std::string directory = DirectoryOf(file->Path);
        const std::string where = directory.empty() ? std::string("the current directory") : directory;
        // Works on every group, those hidden by the filter too, so the count in the message can be
        // larger than what the list shows.
        const WideMarks marks = mark ? MarkBelow(review_, directory) : UnmarkBelow(review_, directory);
        message_ = (mark ? "Marked " : "Unmarked ") + Files(marks.Changed) + " below " + where;
        // Stays zero when unmarking, so this part appears only after marking.
        if (marks.GroupsKeptLast > 0) {
            message_ += "; " + Groups(marks.GroupsKeptLast) + (marks.GroupsKeptLast == 1 ? " keeps its" : " keep their") +
                        " last file there";
        }
        message_ += ".";
    }

    void ApplyRule(KeepRule rule) {
        const WideMarks marks = ApplyKeepRule(review_, rule);
        message_ = std::string("Kept ") + RuleWords(rule) + " of each group, marked the others.";
        if (marks.GroupsWithoutKept > 0) {
            message_ += " " + Groups(marks.GroupsWithoutKept) + " left as they were: no file there can be kept now.";
        }
    }

    // ------------------------------------------------------------ filter
    void AskFilter() {
        // The prompt starts with the current filter. Giving up changes nothing, while an empty
        // text accepted with Enter removes the filter.
        const std::optional<std::string> text = AskText("Filter (paths holding): ", filter_);
        if (!text) return;
        filter_ = *text;
        BuildRows();
        if (filter_.empty()) {
            message_ = "Every group shown.";
        } else {
            std::size_t groups = 0;
            for (const Row& row : rows_) groups += row.File < 0 ? 1 : 0;
            message_ = Groups(groups) + " with a path holding \"" + filter_ + "\".";
            // The first file of the first group shown need not be the one that matches. A match
            // exists whenever there are rows, so NextMatch moves the cursor and leaves the message
            // alone.
            if (!rows_.empty() && !PathHolds(Selected()->Path, filter_)) NextMatch(1);
        }
    }

    void NextMatch(int direction) {
        if (filter_.empty()) {
            message_ = "No filter: press / to give one.";
            return;
        }
        const std::size_t count = rows_.size();
        // Goes round the whole list and ends on the cursor's own row, so a single match keeps its
        // place. With 5 rows and the cursor on 1, going back tries 0, 4, 3, 2 and then 1. With no
        // rows the loop does not run, and nothing is divided by zero.
        for (std::size_t step = 1; step <= count; ++step) {
            // The count is added before subtracting, so that the unsigned index does not go below
            // zero.
            const std::size_t row = direction > 0 ? (cursor_ + step) % count : (cursor_ + count - step % count) % count;
            if (rows_[row].File < 0) continue;
            const ReviewFile& file = review_.Groups[rows_[row].Group].Files[static_cast<std::size_t>(rows_[row].File)];
            if (PathHolds(file.Path, filter_)) {
                cursor_ = row;
                return;
            }
        }
        message_ = "No path holds \"" + filter_ + "\".";
    }

    // ------------------------------------------------------------ details
    void ShowDetails() {
        ReviewFile* file = Selected();
        if (!file) return;
        const Row& row = rows_[cursor_];
        const ReviewGroup& group = review_.Groups[row.Group];
        file->StateRead = false;  // as it is now
        ReadState(*file);
        std::vector<std::string> lines = {"Details of the file", "", "Path:"};
        lines.push_back("  " + file->Path);
        lines.push_back("Size: " + SizeText(group.Size) +
                        (group.Size >= 1024 ? " (" + GroupedThousands(group.Size) + " bytes)" : std::string()));
        if (file->State) {
            lines.push_back("Modified: " + TimeText(file->State, true));
            lines.push_back("Device " + std::to_string(file->State->Identity.Device) + ", inode " +
                            std::to_string(file->State->Identity.Index) + ", " +
                            CountText(file->State->LinkCount, "link", "links"));
            if (file->State->Type != platform::EntryType::RegularFile || file->State->Size != group.Size) {
                lines.push_back("It is no longer a regular file of the group's size.");
            }
        } else {
            lines.push_back("The path names nothing now.");
        }
        // Asked of the group, not of the file: an unmarked file is kept only when it is the first
        // unmarked one, so others can be neither marked nor kept.
        const std::optional<std::size_t> kept = KeptFileOf(group);
        lines.push_back(file->Marked                                             ? "Marked: a copy to act on."
                        : kept && &group.Files[*kept] == file ? "Kept: the first unmarked file of its group."
                                                                                 : "Not marked, not acted on.");
        // The number is the group's place among all groups, not among those the filter shows.
        lines.push_back("Group " + GroupedThousands(row.Group + 1) + " of " + GroupedThousands(review_.Groups.size()) +
                        ": " + Files(group.Files.size()) + ", " + SizeText(group.Reclaimable()) + " reclaimable.");
        Pager(lines);
    }

    // ------------------------------------------------------------ saving
    void Save() {
        if (review_.MarkedFiles == 0) {
            message_ = "Nothing is marked: mark the copies to save first.";
            return;
        }
        const std::optional<std::string> name = AskText("Save the marks as: ", std::string(DefaultReportName));
        if (!name || name->empty()) return;
        platform::ReplacementFile file(*name);
        // The order of the tests matters: the file is committed only after the whole text was
        // written, and the first step that fails ends the chain.
        const bool saved = file.IsOpen() && file.Write(MarkedReportText(review_)) && file.Commit();
        if (saved) {
            message_ = "Saved " + Files(review_.MarkedFiles) + " marked in " + Groups(MarkedGroups(review_).size()) +
                       " to " + *name + "; act on them with dupfind --from " + *name + " and an action.";
        } else {
            message_ = "Not saved to " + *name + (file.Problem().empty() ? std::string() : ": " + file.Problem()) + ".";
        }
    }

    // ------------------------------------------------------------ acting
    void Act() {
        if (review_.MarkedFiles == 0) {
            message_ = "Nothing is marked: mark the copies to act on first.";
            return;
        }
        const std::string what = Files(review_.MarkedFiles) + " (" + SizeText(review_.MarkedBytes) + ")";
        const std::vector<std::string> choices = {
            "Act on the " + what + " marked",
            "",
            "r    remove them",
            "h    replace each by a hard link of its group's kept file",
            "l    replace each by a symbolic link to the kept file",
            "c    clone: each shares the kept file's blocks (Btrfs, XFS)",
            "m    move them below a directory",
            "Esc  go back",
        };
        DuplicateAction action = DuplicateAction::Remove;
        std::string verb;
        // A resize draws the choices again; any key without a choice, Esc and Ctrl+C among them,
        // goes back with nothing changed.
        for (bool chosen = false; !chosen;) {
            DrawLines(choices, 0);
            switch (ReadKey()) {
                case 'r': action = DuplicateAction::Remove, verb = "Remove "; chosen = true; break;
                case 'h': action = DuplicateAction::HardLink, verb = "Replace by hard links "; chosen = true; break;
                case 'l':
                    action = DuplicateAction::SymbolicLink, verb = "Replace by symbolic links ";
                    chosen = true;
                    break;
                case 'c': action = DuplicateAction::Clone, verb = "Clone "; chosen = true; break;
                case 'm': action = DuplicateAction::MoveTo, verb = "Move "; chosen = true; break;
                case KEY_RESIZE: break;
                default: return;
            }
        }
        // A command line holding just the action and its target lets the checks of the command
        // line judge this request too.
        CommandLine line;
        line.ActOn = action;
        if (action == DuplicateAction::MoveTo) {
            const std::optional<std::string> target = AskText("Move the copies below: ", "");
            if (!target || target->empty()) return;
            line.MoveTarget = *target;
            verb += "below " + *target + " ";
        }
        // Taken before the question and handed on unchanged, so what is confirmed is what is acted
        // on. These groups are copies of the paths and do not follow later changes of the review.
        const std::vector<FoundGroup> groups = MarkedGroups(review_);
        if (const RequestProblem problem = ActionOptionsProblem(line, review_.StartDirectories, groups)) {
            message_ = problem.Message;
            return;
        }
        if (!Confirm(verb + what + "? y: go on, any other key: go back")) return;

        ActionRequest request;
        request.Action = action;
        // Each group's kept file stands first; with no start directories the
        // rule "first" keeps it, and a move keeps each path whole below its
        // directory, as for a saved report.
        request.Keep = KeepRule::First;
        request.MoveTarget = line.MoveTarget;
        request.Threads = 1;             // the keys are read between two files
        // The observer's records are members and still hold the last run's files, which would
        // otherwise be taken out and reported again.
        actedOn_.clear();
        notActedOn_.clear();
        started_ = 0;
        total_ = review_.MarkedFiles;
        action_ = action;
        lastProgress_ = {};
        // Does not return until the run is over; meanwhile it calls ActingOn and FileHandled on
        // this object, which fill the lists used below.
        const ActionReport report = ActOnGroups(request, groups, *this);

        std::vector<std::string> lines;
        switch (report.Outcome) {
            case ActionOutcome::Aborted:
                lines.push_back("Stopped: the files not yet acted on are as they were.");
                break;
            case ActionOutcome::OutOfMemory:
                lines.push_back("Memory ran out: the files not yet acted on are as they were.");
                break;
            case ActionOutcome::Completed:
            case ActionOutcome::SomeNotActedOn: break;
        }
        std::string summary = ActionSummary(action, false, report.Figures);
        // Cuts the summary into lines for the pager. For "a\nb" it takes "a" from 0 to 1, goes on
        // at 2, finds no further line break and takes the rest.
        for (std::size_t start = 0; start < summary.size();) {
            const std::size_t end = summary.find('\n', start);
            lines.push_back(summary.substr(start, end - start));
            start = end == std::string::npos ? summary.size() : end + 1;
        }
        if (!notActedOn_.empty()) {
            lines.push_back("");
            lines.push_back("Not acted on:");
            for (const std::string& message : notActedOn_) lines.push_back(message);
        }
        // Not set back by a later run that succeeds, so one incomplete run decides the exit status
        // of the whole review.
        if (report.Outcome != ActionOutcome::Completed) exitStatus_ = 1;
        // Taken out first, then the rows are built anew: until then the rows still hold indices
        // from before the files left.
        TakeOutActedOn(review_, actedOn_);
        BuildRows();
        // Before the pager, which would otherwise wait for a key although the process was asked to
        // end.
        if (pendingSignal_ != 0) throw Interrupted{pendingSignal_};
        Pager(lines);
        message_ = lines.front();
    }

    // Returns to go on and throws StopActing to stop. It reads keys itself because ReadKey would
    // throw Interrupted straight through the running actions. A further SIGINT is taken without
    // effect, while SIGTERM and SIGHUP stop without an answer.
    void AskToStop() {
        DrawProgress();
        const std::string question = "Stop acting? The file in hand is done. y: stop, any other key: go on";
        for (;;) {
            DrawBar(LINES - 1, question);
            refresh();
            timeout(PollMilliseconds);
            const int key = getch();
            if (const int signal = held_.Take(); signal != 0 && signal != SIGINT) {
                pendingSignal_ = signal;
                throw StopActing();
            }
            // ERR only means that the wait ran out, not an answer, so the question is drawn and
            // asked again.
            if (key == ERR || key == KEY_RESIZE) {
                DrawProgress();
                continue;
            }
            if (key == 'y' || key == 'Y') throw StopActing();
            DrawProgress();
            return;
        }
    }

    void DrawProgress() {
        erase();
        const char* doing = "";
        switch (action_) {
            case DuplicateAction::Remove: doing = "Removing"; break;
            case DuplicateAction::HardLink: doing = "Linking"; break;
            case DuplicateAction::SymbolicLink: doing = "Linking"; break;
            case DuplicateAction::Clone: doing = "Cloning"; break;
            case DuplicateAction::MoveTo: doing = "Moving"; break;
        }
        DrawBar(0, std::string(doing) + ": " + GroupedThousands(started_) + " of " + Files(total_) + "...");
        Put(1, 0, currentCopy_, COLS, A_NORMAL, true);
        int y = 3;
        const std::size_t shown = static_cast<std::size_t>(std::max(0, LINES - 5));
        const std::size_t from = notActedOn_.size() > shown ? notActedOn_.size() - shown : 0;
        if (!notActedOn_.empty() && LINES > 4) Put(2, 0, "Not acted on:", COLS, A_BOLD, false);
        for (std::size_t i = from; i < notActedOn_.size() && y < LINES - 1; ++i, ++y) {
            Put(y, 0, notActedOn_[i], COLS, A_NORMAL, false);
        }
        refresh();
    }

    // ------------------------------------------------------------ prompts
    bool Confirm(const std::string& question) {
        for (;;) {
            Draw();
            DrawBar(LINES - 1, question);
            refresh();
            const int key = ReadKey();
            if (key == KEY_RESIZE) continue;
            // Ctrl+C and SIGINT also arrive as a key other than y and so count as no.
            return key == 'y' || key == 'Y';
        }
    }

    std::optional<std::string> AskText(const std::string& prompt, std::string text) {
        curs_set(1);
        for (;;) {
            Draw();
            move(LINES - 1, 0);
            clrtoeol();
            // One column stays free, so that the text does not fill the last cell and the cursor
            // has a place after it.
            const ShownText shownPrompt = FitEnd(prompt, static_cast<std::size_t>(std::max(0, COLS - 1)), utf8_);
            // Relies on FitEnd giving no more columns than it was allowed, or the unsigned
            // difference would wrap. With 80 columns the prompt "Save the marks as: " takes 19 and
            // leaves 60 for the text.
            const std::size_t room = static_cast<std::size_t>(std::max<int>(0, COLS - 1)) - shownPrompt.Width;
            // The end of the text, where the typing is.
            const ShownText shown = FitStart(text, room, utf8_);
            mvaddnstr(LINES - 1, 0, shownPrompt.Bytes.c_str(), static_cast<int>(shownPrompt.Bytes.size()));
            addnstr(shown.Bytes.c_str(), static_cast<int>(shown.Bytes.size()));
            refresh();
            const int key = ReadKey();
            if (key == Escape || key == ControlC) {
                curs_set(0);
                return std::nullopt;
            }
            if (key == '\n' || key == '\r' || key == KEY_ENTER) {
                curs_set(0);
                return text;
            }
            // Terminals send Backspace as a key code, as DEL (127) or as BS (8).
            if (key == KEY_BACKSPACE || key == 127 || key == 8) {
                // A whole UTF-8 sequence at a time.
                while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
                if (!text.empty()) text.pop_back();
            } else if (key == 21) {  // Ctrl+U
                text.clear();
            } else if (key >= 0x20 && key < 0x100 && key != 0x7f) {
                // getch gives a UTF-8 character one byte at a time, and each byte is added as it
                // comes. The codes of special keys lie above 0xFF and so do not get into the text.
                text += static_cast<char>(key);
            }
        }
    }

    // Lines shown over the list until a key other than a scrolling one.
    void Pager(const std::vector<std::string>& lines) {
        std::size_t first = 0;
        for (;;) {
            DrawLines(lines, first);
            const int key = ReadKey();
            // Read after the key, since a resize may just have changed LINES.
            const std::size_t height = static_cast<std::size_t>(std::max(1, LINES - 1));
            const std::size_t last = lines.size() > height ? lines.size() - height : 0;
            if (key == KEY_DOWN || key == 'j') {
                first = std::min(first + 1, last);
            } else if (key == KEY_UP || key == 'k') {
                first = first > 0 ? first - 1 : 0;
            } else if (key == KEY_NPAGE || key == ' ') {
                first = std::min(first + height, last);
            } else if (key == KEY_PPAGE) {
                // Compared before subtracting: near the top the unsigned difference would wrap.
                first = first > height ? first - height : 0;
            } else if (key != KEY_RESIZE) {
                return;
            }
        }
    }

    void DrawLines(const std::vector<std::string>& lines, std::size_t first) {
        erase();
        int y = 0;
        const int bottom = LINES - 1;
        for (std::size_t i = first; i < lines.size() && y < bottom; ++i) {
            // Long lines (paths) go on over the next lines.
            for (const ShownText& part : Wrapped(lines[i], static_cast<std::size_t>(std::max(1, COLS)), utf8_)) {
                if (y >= bottom) break;
                // The first line is the title; it is bold only while it is in view, not whichever
                // line comes first after scrolling.
                if (i == 0) attron(A_BOLD);
                mvaddnstr(y, 0, part.Bytes.c_str(), static_cast<int>(part.Bytes.size()));
                if (i == 0) attroff(A_BOLD);
                ++y;
            }
        }
        DrawBar(bottom, "j/k, PgUp/PgDn: scroll; any other key: back");
        refresh();
    }

    // ------------------------------------------------------------ drawing
    // Text at (y, x) in at most `width` columns, never past the edge (the
    // last line one column short, so that the terminal does not scroll).
    void Put(int y, int x, std::string_view text, int width, attr_t attributes, bool cutInMiddle) {
        if (y < 0 || y >= LINES || x >= COLS) return;
        // On a terminal of 80 columns a text at column 0 may take 80, but 79 on the last line.
        int room = std::min(width, COLS - x - (y == LINES - 1 ? 1 : 0));
        if (room <= 0) return;
        const ShownText shown = cutInMiddle ? FitMiddle(text, static_cast<std::size_t>(room), utf8_)
                                            : FitEnd(text, static_cast<std::size_t>(room), utf8_);
        attron(attributes);
        mvaddnstr(y, x, shown.Bytes.c_str(), static_cast<int>(shown.Bytes.size()));
        attroff(attributes);
    }

    void DrawBar(int y, const std::string& text) {
        if (y < 0 || y >= LINES) return;
        move(y, 0);
        clrtoeol();
        attron(A_REVERSE);
        const int width = COLS - (y == LINES - 1 ? 1 : 0);
        // Fills the whole row first, because Put colours only the cells its text covers.
        mvhline(y, 0, ' ', width);
        attroff(A_REVERSE);
        Put(y, 0, text, width, A_REVERSE, false);
    }

    // The pairs are set up only when colours are in use; without them the marks still show in the
    // text of the row.
    attr_t ColorOf(short pair) const { return color_ ? COLOR_PAIR(pair) : A_NORMAL; }

    void Draw() {
        // Everything is drawn anew from the state each time; curses sends only the cells that
        // differ, so this stays cheap.
        erase();
        const std::string header = "dupfind review: " + Groups(review_.Groups.size()) + ", " + Files(review_.Files) +
                                   ", " + SizeText(review_.Reclaimable) + " reclaimable" +
                                   (filter_.empty() ? std::string() : "; filter \"" + filter_ + "\"");
        DrawBar(0, header);
        const int height = ListHeight();
        if (rows_.empty()) {
            Put(1, 0, review_.Groups.empty() ? "No duplicates left." : "No group has a path holding the filter.", COLS,
                A_NORMAL, false);
        } else {
            // Scrolling up onto a group's first file brings its heading into view as well: cursor
            // 4 below a heading at 3 makes the top 3.
            if (cursor_ < top_) top_ = cursor_ > 0 && rows_[cursor_ - 1].File < 0 ? cursor_ - 1 : cursor_;
            // Puts the cursor on the last visible row: with 21 rows and the cursor on 25 the top
            // becomes 5. Done after the line above, so the cursor wins over the heading when only
            // one row fits.
            if (cursor_ >= top_ + static_cast<std::size_t>(height)) top_ = cursor_ + 1 - static_cast<std::size_t>(height);
            for (int line = 0; line < height && top_ + static_cast<std::size_t>(line) < rows_.size(); ++line) {
                DrawRow(1 + line, top_ + static_cast<std::size_t>(line));
            }
        }
        // The marks, and what the last key did.
        const std::string status =
            message_.empty() ? Files(review_.MarkedFiles) + " marked, " + SizeText(review_.MarkedBytes) + " to free."
                             : GroupedThousands(review_.MarkedFiles) + " marked (" + SizeText(review_.MarkedBytes) +
                                   "): " + message_;
        // On a very low terminal the status goes first, then the help.
        if (LINES >= 3) DrawBar(LINES - 2, status);
        if (LINES >= 2) DrawBar(LINES - 1, std::string(HelpLine));
        refresh();
    }

    void DrawRow(int y, std::size_t index) {
        const Row& row = rows_[index];
        ReviewGroup& group = review_.Groups[row.Group];
        if (row.File < 0) {
            const std::string heading = "-- " + Files(group.Files.size()) + " of " + SizeText(group.Size) + ", " +
                                        SizeText(group.Reclaimable()) + " reclaimable";
            Put(y, 0, heading, COLS, A_BOLD | ColorOf(3), false);
            return;
        }
        ReviewFile& file = group.Files[static_cast<std::size_t>(row.File)];
        // The state is read only for rows that come into view, so a long list does not look up
        // each file at the start.
        ReadState(file);
        const std::optional<std::size_t> kept = KeptFileOf(group);
        const bool isKept = kept && *kept == static_cast<std::size_t>(row.File);
        const bool selected = index == cursor_;
        std::string line = selected ? ">" : " ";
        // Each of the three is four columns wide, which keeps the columns after it in line.
        line += file.Marked ? "[x] " : isKept ? "keep" : "[ ] ";
        line += ' ';
        // Narrow terminals lose the time first, then the size, to leave room for the path. With
        // both, the path normally starts at column 35 (6 + 11 + 18), which leaves 45 of 80.
        if (COLS >= 50) {
            std::string size = ByteCountText(group.Size);
            if (size.size() < 9) size.insert(0, 9 - size.size(), ' ');
            line += size + "  ";
        }
        if (COLS >= 70) {
            std::string time = TimeText(file.State, false);
            if (time.size() < 16) time.resize(16, ' ');
            line += time + "  ";
        }
        const attr_t attributes = (selected ? A_REVERSE : A_NORMAL) |
                                  (file.Marked ? ColorOf(1) : isKept ? ColorOf(2) | A_BOLD : A_NORMAL);
        // Carries the highlight over the whole row, past the end of a short path.
        if (selected) mvhline(y, 0, ' ' | A_REVERSE, COLS);
        Put(y, 0, line, COLS, attributes, false);
        // Bytes are taken as columns, which holds as long as the text before the path is plain
        // ASCII.
        const int x = static_cast<int>(line.size());
        Put(y, x, file.Path, COLS - x, attributes, true);
    }

    Review& review_;
    const HeldInterruptions& held_;
    bool utf8_ = false;
    bool color_ = false;
    std::vector<Row> rows_;
    // An index into rows_, not into the groups; on a file row whenever there are rows.
    std::size_t cursor_ = 0;
    std::size_t top_ = 0;
    std::string filter_;
    std::string message_;
    int exitStatus_ = 0;
    // While acting.
    DuplicateAction action_ = DuplicateAction::Remove;
    std::uint64_t started_ = 0;
    std::uint64_t total_ = 0;
    std::string currentCopy_;
    std::vector<std::string> actedOn_;
    std::vector<std::string> notActedOn_;
    std::chrono::steady_clock::time_point lastProgress_;
    int pendingSignal_ = 0;
};

}  // namespace

bool TerminalsPresent() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

int RunReview(Review review) {
    std::setlocale(LC_ALL, "");
    int signal = 0;
    int status = 0;
    {
        // Declared before the screen and so destroyed after it: a signal that comes during the
        // clean-up is let through only once the terminal has been given back.
        const HeldInterruptions held;
        ScreenOwner screen(newterm(nullptr, stdout, stdin));
        if (!screen.IsValid()) return 1;
        // How many milliseconds curses waits after Esc to tell the key itself from the start of an
        // arrow key's sequence; its usual wait would make leaving a prompt feel slow.
        set_escdelay(25);
        raw();
        noecho();
        // Enter then arrives as '\r' rather than '\n', which is why the key tests accept both.
        nonl();
        keypad(stdscr, TRUE);
        curs_set(0);
        try {
            ReviewScreen view(review, held);
            status = view.Run();
        } catch (const Interrupted& interrupted) {
            // Only noted here. The signal is raised after this block, when the screen is closed
            // and the old signal mask is back.
            signal = interrupted.Signal;
        }
    }
    if (signal != 0) {
        // The terminal is as it was: end as the interruption asked.
        std::signal(signal, SIG_DFL);
        // With the default handling back, this ends the process by the signal, so the parent sees
        // that and not an exit status. The return below is reached for this case only if the
        // caller had the signal blocked.
        std::raise(signal);
    }
    return status;
}

}  // namespace dupfinder::cli::review
