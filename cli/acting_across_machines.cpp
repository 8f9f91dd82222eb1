/*
 * Answers another program's requests about files on this machine, as NUL-ended records from
 * standard input to standard output. ReadInput parses the whole input first, so one bad record
 * stops the run before a file is hashed or acted on. PrintSha256s then hashes each file in turn,
 * while ActOnCopiesKeptElsewhere makes a group of each record and lets a RecordingObserver collect
 * the outcomes. Both gather their answer in memory and close it with an end record, which is
 * missing when the actions stopped early.
 */
#include "cli/acting_across_machines.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "cli/act_on_duplicates.h"
#include "cli/action_log.h"
#include "cli/exit_status.h"
#include "cli/request_checks.h"
#include "engine/actions/actions.h"
#include "engine/checksums/file_sha256.h"
#include "platform/file_actions.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::cli {

namespace {

// First field of the closing record. It differs from the first field of the other records, which
// is a digest or a fixed word such as "changed" or "done".
constexpr std::string_view EndRecord = "end";

void PrintError(std::string_view message) {
    platform::WriteStandardText(platform::StandardStream::Error, "dupfind: " + std::string(message) + "\n");
}

// A file as the report saw it, with the kept file's digest for --kept-elsewhere.
struct SeenRecord {
    std::string Path;
    ExpectedFile Expected;
    Sha256Digest KeptDigest;
};

// Takes one number and its tab off the front: "4096 TAB 12 TAB ..." gives 4096 and leaves the
// record at "12". An empty field, other characters beside the digits or a number too large for the
// type give false and leave the record uncut.
template <typename Number>
bool ParseField(std::string_view& record, Number& value) {
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos || tab == 0) return false;
    const auto [end, error] = std::from_chars(record.data(), record.data() + tab, value);
    if (error != std::errc() || end != record.data() + tab) return false;
    record.remove_prefix(tab + 1);
    return true;
}

// The records of standard input; the number of the first that is not one
// (from 1) in `bad`, 0 when every one is.
std::vector<SeenRecord> ReadSeenRecords(std::string_view bytes, bool withDigest, std::size_t& bad) {
    std::vector<SeenRecord> records;
    bad = 0;
    for (std::size_t number = 1; !bytes.empty(); ++number) {
        const std::size_t end = bytes.find('\0');
        // Bytes after the last NUL count as a bad record, so input cut off in mid-record is
        // refused. Empty input never gets here and gives no records and no error.
        if (end == std::string_view::npos) {
            bad = number;
            return records;
        }
        std::string_view record = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        SeenRecord seen;
        bool good = true;
        if (withDigest) {
            const std::size_t tab = record.find('\t');
            good = tab != std::string_view::npos && ParseSha256Text(record.substr(0, tab), seen.KeptDigest);
            if (good) record.remove_prefix(tab + 1);
        }
        std::int64_t modified = 0;
        // The order of the calls is the order of the fields, as each call cuts its own field off.
        // The rest is the path, which may therefore contain tabs itself but may not be empty.
        good = good && ParseField(record, seen.Expected.Size) && ParseField(record, seen.Expected.Identity.Device) &&
               ParseField(record, seen.Expected.Identity.Index) && ParseField(record, modified) && !record.empty();
        if (!good) {
            bad = number;
            return records;
        }
        seen.Expected.ModifiedTime = modified;
        // Copies the path out of the view, because the input it points into is a local string of
        // ReadInput and ends with it.
        seen.Path = record;
        records.push_back(std::move(seen));
    }
    return records;
}

// On false, records may hold those read before the bad one, so callers must not use them.
bool ReadInput(std::string_view mode, bool withDigest, std::vector<SeenRecord>& records) {
    std::string input;
    if (!platform::ReadStandardInput(input)) {
        PrintError(std::string(mode) + ": standard input could not be read.");
        return false;
    }
    std::size_t bad = 0;
    records = ReadSeenRecords(input, withDigest, bad);
    if (bad != 0) {
        PrintError(std::string(mode) + ": record " + std::to_string(bad) + " of standard input is not " +
                   (withDigest ? "SHA256 TAB " : "") + "SIZE TAB DEVICE TAB INODE TAB MTIME TAB PATH ended by NUL.");
        return false;
    }
    return true;
}

// Each record's outcome as it comes, the words without TAB or NUL.
class RecordingObserver final : public ActionObserver {
public:
    void FileHandled(const FileActionEvent& event) override {
        std::string words;
        switch (event.Outcome) {
            case FileOutcome::Done: records_ += "done"; words = ActionCommand(event); break;
            // Reported as done with empty words, since no command was needed. The end record
            // counts these files as done too.
            case FileOutcome::AlreadyLinked: records_ += "done"; break;
            case FileOutcome::Refused: records_ += "refused"; words = RefusalWords(event.Reason); break;
            case FileOutcome::Failed: records_ += "failed"; words = event.Problem; break;
        }
        // A tab or NUL from a path or a problem text would be taken for the end of a field or
        // record.
        for (char& c : words) {
            if (c == '\t' || c == '\0') c = ' ';
        }
        records_ += '\t' + words;
        records_ += '\0';
    }
    // Not const, so that the caller can append the end record to the same string.
    std::string& Records() { return records_; }

private:
    std::string records_;
};

}  // namespace

// Files that changed or cannot be read are answers, not errors: the status is still ExitCompleted.
// Only unusable input or a failed write changes it.
int PrintSha256s() {
    std::vector<SeenRecord> records;
    if (!ReadInput("--sha256-files", false, records)) return ExitUsageError;
    // One buffer serves every file, as they are read one after another.
    std::vector<unsigned char> scratch(4 * Sha256ScratchBytes);
    std::string output;
    std::uint64_t read = 0;
    for (const SeenRecord& record : records) {
        const std::string directory(platform::DirectoryPartOf(record.Path));
        const platform::DirectoryReached reached = platform::HoldAnchor(directory);
        // The directory part keeps its final separator, so "/srv/a.txt" splits into "/srv/" and
        // "a.txt".
        const std::string name = record.Path.substr(directory.size());
        FileSha256 sha256;
        if (reached.Failure) {
            // A missing directory means that the file seen by the report is gone, which counts as
            // changed; other failures to reach it count as unreadable.
            sha256.State = reached.Failure->Type == platform::StepFailure::Kind::Missing ? Sha256State::Changed
                                                                                         : Sha256State::Unreadable;
        } else {
            sha256 = Sha256OfFile({reached.Directory, name}, record.Expected, scratch.data(), scratch.size());
        }
        if (sha256.State == Sha256State::Read) ++read;
        output += sha256.State == Sha256State::Read      ? Sha256Text(sha256.Digest)
                  : sha256.State == Sha256State::Changed ? std::string("changed")
                                                         : std::string("unreadable");
        output += '\t' + record.Path;
        output += '\0';
    }
    // Only digests are counted: three records of which one had changed end with the number 2.
    output += std::string(EndRecord) + '\t' + std::to_string(read);
    output += '\0';
    if (!platform::WriteStandardOutput(output)) {
        PrintError("the SHA-256 records could not be written to standard output.");
        return ExitNoResults;
    }
    return ExitCompleted;
}

int ActOnCopiesKeptElsewhere(const CommandLine& line) {
    std::vector<SeenRecord> records;
    if (!ReadInput("--kept-elsewhere", true, records)) return ExitUsageError;
    // One group a record: each copy is compared with its own kept file's digest.
    std::vector<DistantKeptGroup> groups;
    // The same copies in the form that ActionOptionsProblem takes. These groups hold the copy
    // alone, as the kept file has no path here.
    std::vector<FoundGroup> asSaved;
    groups.reserve(records.size());
    for (SeenRecord& record : records) {
        DistantKeptGroup& group = groups.emplace_back();
        group.Size = record.Expected.Size;
        group.KeptDigest = record.KeptDigest;
        group.Copies.push_back(record.Path);
        // Seen runs parallel to Copies: the entry at an index describes the path at that index.
        group.Seen.push_back(SeenFile{record.Expected.Identity, record.Expected.ModifiedTime});
        asSaved.push_back({group.Size, group.Copies});
    }
    if (const RequestProblem problem = ActionOptionsProblem(line, {}, asSaved)) {
        PrintError(problem.Message);
        return problem.ExitStatus;
    }
    ActionRequest request;
    request.Action = *line.ActOn;
    request.MoveTarget = line.MoveTarget;
    request.DryRun = line.DryRun;
    RecordingObserver observer;
    const ActionReport report = ActOnCopiesOfDistantFiles(request, groups, observer);
    if (report.Outcome == ActionOutcome::OutOfMemory || report.Outcome == ActionOutcome::Aborted) {
        PrintError("the actions stopped; the files not yet acted on are as they were.");
        // Sends the outcomes known so far, without an end record, so the reader can tell that the
        // run did not finish.
        platform::WriteStandardOutput(observer.Records());
        return ExitNoResults;
    }
    const ActionFigures& figures = report.Figures;
    std::string& output = observer.Records();
    // With 3 done, 1 already linked, 2 refused, none failed and 8192 bytes, the fields after "end"
    // are 4, 2, 0 and 8192.
    output += std::string(EndRecord) + '\t' + std::to_string(figures.Done + figures.AlreadyLinked) + '\t' +
              std::to_string(figures.RefusedTotal()) + '\t' + std::to_string(figures.Failed) + '\t' +
              std::to_string(figures.BytesActedOn);
    output += '\0';
    if (!platform::WriteStandardOutput(output)) {
        PrintError("the records of the actions could not be written to standard output.");
        return ExitNoResults;
    }
    // Refused and failed copies do not change the status; the reader learns of them from the
    // records.
    return ExitCompleted;
}

}  // namespace dupfinder::cli
