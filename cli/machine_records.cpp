/*
 * Reads and writes the NUL-ended, TAB-separated records that pass parts of a search between
 * machines. A listing written by PrintListing is what PrintHashes reads from standard input,
 * answering with one hash record per file in the same order. Both gather records in a batch, close
 * the output with an EndRecord that carries totals, and return an exit status; messages go to
 * standard error, apart from the records. GroupsOnMachine works on a finished report instead and
 * picks the groups one machine can act on.
 */
#include "cli/machine_records.h"

#include <charconv>
#include <cstdio>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/terminal_progress.h"
#include "platform/file_system.h"

namespace dupfinder::cli {

namespace {

// Records go out a batch at a time, not one write each.
constexpr std::size_t BatchBytes = 1 << 20;

// Accepts the text only when the whole of it is a decimal number within 64 bits: from_chars takes
// no leading space or sign and reports overflow, and the test of end refuses "12x".
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void PrintError(std::string_view message) {
    platform::WriteStandardText(platform::StandardStream::Error, "dupfind: " + std::string(message) + "\n");
}

// Writes what the batch holds once it is large enough, or `always`.
bool Emit(std::string& batch, bool always) {
    // The batch is emptied even when the write fails, so the caller has to remember the result.
    if (!always && batch.size() < BatchBytes) return true;
    const bool written = platform::WriteStandardOutput(batch);
    batch.clear();
    return written;
}

// Two halves of 16 digits, padded with zeros so that the width is always 32; the 33rd character is
// the closing NUL.
std::string Hex(const Hash128& hash) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.High),
                  static_cast<unsigned long long>(hash.Low));
    return text;
}

}  // namespace

// Records are counted from 1, so a BadRecord of 0 means that all were good. Reading stops at the
// first bad one.
ReadRecords ReadListingRecords(std::string_view bytes) {
    ReadRecords read;
    std::size_t number = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        ++number;
        if (end == std::string_view::npos) {
            read.BadRecord = number;  // a record cut short
            return read;
        }
        std::string_view record = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // An end record is skipped, not taken as the end, so several listings joined one after
        // another read as one.
        if (record.substr(0, EndRecord.size() + 1) == std::string(EndRecord) + '\t') continue;
        ListedFile file;
        std::uint64_t* numbers[] = {&file.Size, &file.Identity.Device, &file.Identity.Index};
        bool good = true;
        for (std::uint64_t* field : numbers) {
            // Each number runs to the next TAB and what is left after three of them is the path,
            // which may hold TABs itself: 5, 2049, 77, "a TAB b" gives size 5, device 2049, index
            // 77 and the path with its TAB.
            const std::size_t tab = record.find('\t');
            if (tab == std::string_view::npos || !ParseNumber(record.substr(0, tab), *field)) {
                good = false;
                break;
            }
            record.remove_prefix(tab + 1);
        }
        if (!good || record.empty()) {
            read.BadRecord = number;
            return read;
        }
        file.Path = record;
        read.Files.push_back(std::move(file));
    }
    return read;
}

std::string ListingRecord(const ListedFile& file) {
    std::string record = std::to_string(file.Size) + '\t' + std::to_string(file.Identity.Device) + '\t' +
                         std::to_string(file.Identity.Index) + '\t' + file.Path;
    record += '\0';
    return record;
}

std::string HashRecord(const FileHash& hash, std::string_view path) {
    std::string record = hash.State == HashState::Hashed    ? Hex(hash.Hash)
                         : hash.State == HashState::Changed ? std::string(ChangedHash)
                                                            : std::string(UnreadableHash);
    record += '\t';
    record += path;
    record += '\0';
    return record;
}

MachineGroups GroupsOnMachine(const std::vector<FoundGroup>& groups, std::string_view machine) {
    MachineGroups mine;
    // The colon belongs to the prefix, so the machine "nas" does not match "nas2:/x".
    const std::string prefix = std::string(machine) + ':';
    const auto here = [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; };
    for (const FoundGroup& group : groups) {
        std::size_t members = 0;
        for (const std::string& path : group.Paths) members += here(path) ? std::size_t{1} : std::size_t{0};
        if (members == 0) continue;
        mine.AnyPathOnMachine = true;
        // The first path is the kept file. When it is on another machine, the copies here are only
        // counted.
        if (!here(group.Paths.front())) {
            mine.CopiesLeft += members;
            continue;
        }
        // Only the kept file is here, so there is no copy to act on.
        if (members < 2) continue;
        FoundGroup local;
        local.Size = group.Size;
        for (std::size_t k = 0; k < group.Paths.size(); ++k) {
            if (!here(group.Paths[k])) continue;
            local.Paths.push_back(group.Paths[k].substr(prefix.size()));
            // Seen may be shorter than Paths. For the machine a, the paths a:/x, b:/y, a:/z become
            // /x and /z with entries 0 and 2 of Seen, so both lists stay in step.
            if (k < group.Seen.size()) local.Seen.push_back(group.Seen[k]);
        }
        mine.Groups.push_back(std::move(local));
    }
    return mine;
}

int PrintListing(const SearchRequest& request) {
    TerminalProgress warnings(Verbosity::Quiet);
    const ListingReport report = ListFiles(request, warnings);
    switch (report.Outcome) {
        case SearchOutcome::MissingDirectory:
            PrintError(report.MissingDirectory + std::string(text::NoSuchDirectory));
            return ExitNoResults;
        case SearchOutcome::Completed: break;
        default: PrintError(text::OutOfMemory); return ExitNoResults;
    }
    std::string batch;
    bool written = true;
    for (const ListedFile& file : report.Files) {
        batch += ListingRecord(file);
        // Emit stands before && so that it still runs, and empties the batch, after a failed
        // write; once false, written stays false.
        written = Emit(batch, false) && written;
    }
    batch += std::string(EndRecord) + '\t' + std::to_string(report.Files.size()) + '\t' +
             std::to_string(report.EntriesSkipped) + '\t' + std::to_string(report.HiddenDirectoriesPassed);
    batch += '\0';
    written = Emit(batch, true) && written;
    if (const std::string totals = SkippedTotalsLine(warnings.Skipped()); !totals.empty()) {
        platform::WriteStandardText(platform::StandardStream::Error, totals + "\n");
    }
    if (!written) {
        PrintError("the listing could not be written to standard output.");
        return ExitNoResults;
    }
    return ExitCompleted;
}

int PrintHashes(const SearchRequest& request, HashedPart part, HashMemory* hashes) {
    std::string input;
    if (!platform::ReadStandardInput(input)) {
        PrintError("--hash-files: standard input could not be read.");
        return ExitNoResults;
    }
    ReadRecords records = ReadListingRecords(input);
    input = {};
    // Checked before anything is hashed or written, so bad input gives no hash records at all.
    if (records.BadRecord != 0) {
        PrintError("--hash-files: record " + std::to_string(records.BadRecord) +
                   " of standard input is not SIZE TAB DEVICE TAB INODE TAB PATH ended by NUL, as --list-files "
                   "writes them.");
        return ExitUsageError;
    }
    if (hashes != nullptr) hashes->SearchStarting(request.StartDirectories);
    const HashingReport report = HashListedFiles(records.Files, part, request.Threads, hashes);
    if (report.OutOfMemory) {
        PrintError(text::OutOfMemory);
        return ExitNoResults;
    }
    std::string batch;
    bool written = true;
    for (std::size_t k = 0; k < records.Files.size(); ++k) {
        // Relies on Hashes having one entry per listed file, in the order of Files.
        batch += HashRecord(report.Hashes[k], records.Files[k].Path);
        written = Emit(batch, false) && written;
    }
    batch += std::string(EndRecord) + '\t' + std::to_string(report.FilesRead) + '\t' +
             std::to_string(report.FilesAnsweredByCache);
    batch += '\0';
    written = Emit(batch, true) && written;
    if (!written) {
        PrintError("the hashes could not be written to standard output.");
        return ExitNoResults;
    }
    return ExitCompleted;
}

}  // namespace dupfinder::cli
