// The results of one search, from their sink to their place.
#include "engine/layouts/results_target.h"

#include <optional>
#include <string>
#include <string_view>

#include "engine/cache/hash_memory.h"
#include "engine/layouts/results_layout.h"
#include "engine/names/name_text.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

// Why results were not written when the system gave no reason of its own.
constexpr std::string_view NotEveryByteWritten = "not every byte could be written";

// Carries the results of one search from the request to their place. The constructor opens the
// sink first and collects the identities and names of the files the search itself writes; later
// WriteGroups or WriteUniqueFiles fills that sink and ends in Finish, which closes it and records
// a failure in the report. A null sink_ stands for a request without a destination, or a refused
// one, and both writers then return true at once. The request is held by reference, so it must
// outlive the target.
std::unique_ptr<ResultsLayout> LayoutOf(const SearchRequest& request, std::int64_t searchedAt) {
    switch (request.Format) {
        case ResultsFormat::Json: return MakeJsonLayout(request.StartDirectories, request.ReferenceDirectories);
        case ResultsFormat::Html:
            return MakeHtmlLayout(request.Match, request.StartDirectories, searchedAt, request.ReferenceDirectories);
        case ResultsFormat::Fdupes: return MakeFdupesLayout(request.NulTerminated);
        case ResultsFormat::Csv: return MakeCsvLayout();
        // Text leaves the switch for the return below it, so a value outside the enumeration also
        // gets the text layout.
        case ResultsFormat::Text: break;
    }
    return MakeTextLayout(request.LineEnd);
}

}  // namespace

ResultsTarget::ResultsTarget(const SearchRequest& request, SearchReport& report)
    : request_(request), searchedAt_(platform::WallClockNanoseconds() / 1'000'000'000) {
    if (request.Destination == ResultsDestinationKind::File) {
        auto file = std::make_unique<ResultsFileSink>(request.ResultFile);
        // Without StopWhenResultsCannotBeWritten the search goes on with the unopened sink, and
        // the problem noted here is the one Finish later leaves in the report.
        if (!file->IsOpen()) {
            report.ResultsProblem = file->Problem();
            report.ResultsDirectoryNotWritable = file->DirectoryNotWritable();
            if (request.StopWhenResultsCannotBeWritten) {
                report.Outcome = SearchOutcome::ResultsNotWritten;
                refused_ = true;
                // Leaves sink_ null and own_ empty; the file sink is destroyed on the way out.
                return;
            }
        }
        // Identities and names are read before the move below, which leaves file null. The two
        // lists are not parallel: one results file adds one or two names, whatever the number of
        // its identities.
        own_.Identities = file->Identities();
        own_.Names.emplace_back(FileNameOf(request.ResultFile, platform::PathSeparator));
        if (!file->NewFilePath().empty()) {
            own_.Names.emplace_back(FileNameOf(file->NewFilePath(), platform::PathSeparator));
        }
        sink_ = std::move(file);
    } else if (request.Destination == ResultsDestinationKind::StandardOutput) {
        sink_ = std::make_unique<StandardOutputSink>();
    }
    if (request.Hashes != nullptr) {
        for (const std::string& path : request.Hashes->OwnFiles()) {
            // A file the system gives no identity for adds neither an identity nor a name.
            if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path)) {
                own_.Identities.push_back(*identity);
                own_.Names.emplace_back(FileNameOf(path, platform::PathSeparator));
            }
        }
    }
}

bool ResultsTarget::WritesTextLayout() const {
    return request_.Format == ResultsFormat::Text && request_.Destination != ResultsDestinationKind::Nowhere;
}

bool ResultsTarget::WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                SearchReport& report, WorkerPool* pool) {
    if (!sink_) return true;
    const std::unique_ptr<ResultsLayout> layout = LayoutOf(request_, searchedAt_);
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    dupfinder::WriteGroups(groups, files, report.Figures, *layout, *sink_, pool,
                           request_.DirectoryGroups ? &report.DirectoryGroups : nullptr);
    return Finish(report);
}

bool ResultsTarget::WriteUniqueFiles(const std::vector<std::uint32_t>& unique, const FileTable& files,
                                     SearchReport& report) {
    if (!sink_) return true;
    // Only a limit of fewer than 1 copy with no lower limit lists files that are truly unique.
    // With FewerCopiesThan at 3, say, the list is called "files" instead.
    const bool byCopies = request_.FewerCopiesThan != 1 || request_.MoreCopiesThan.has_value();
    dupfinder::WriteUniqueFiles(unique, files, report.Figures, request_.Format, request_.LineEnd,
                                request_.NulTerminated, *sink_, byCopies ? "files" : "unique");
    return Finish(report);
}

bool ResultsTarget::Finish(SearchReport& report) {
    // The sink remembers a failed write, so one from early in the output still comes out here.
    if (sink_->Finish()) return true;
    report.Outcome = SearchOutcome::ResultsNotWritten;
    // A reason noted when the file was opened is kept; the general one only fills an empty place.
    if (report.ResultsProblem.empty()) report.ResultsProblem = NotEveryByteWritten;
    return false;
}

}  // namespace dupfinder
