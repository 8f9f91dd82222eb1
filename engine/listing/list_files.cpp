// The listing of a machine's files for a search spread over machines: the
// walk of a local search, each file with its size and identity.
#include <memory>
#include <new>
#include <stdexcept>

#include "engine/listed_files.h"
#include "engine/parallel/worker_pool.h"
#include "engine/pipeline/counting_observer.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

// Turns a search request into a plain list of files with their sizes and identities. List checks
// the start directories, runs the walk into tables of its own and copies what the report needs out
// of them; ListFiles wraps it so that an exception becomes an outcome. The counting observer sits
// between the walk and the caller's observer, and its count of skipped entries goes into the
// report last.
void List(const SearchRequest& asked, CountingObserver& observer, ListingReport& report) {
    // Looked at before the walk starts, so one missing directory ends the listing with no files;
    // the first one missing is the one named.
    for (const std::string& directory : asked.StartDirectories) {
        if (!platform::IsExistingDirectory(directory)) {
            report.Outcome = SearchOutcome::MissingDirectory;
            report.MissingDirectory = directory;
            return;
        }
    }
    SearchRequest request = asked;
    request.Hashes = nullptr;
    request.KeepWalkAttributes = true;  // the identities, from the status the walk takes anyway
    std::unique_ptr<WorkerPool> pool;
    if (request.Threads != 1) {
        pool = std::make_unique<WorkerPool>(WorkerCountFor(request.Threads));
        // A pool of one worker is dropped, and the walk gets a null pool just as it does for
        // Threads at 1.
        if (pool->Threads() < 2) pool.reset();
    }
    FileTable files;
    MatchKeyTable keys;
    observer.StageEntered(SearchStage::Collecting);
    // No file counts as the search's own here, and the match keys are dropped with the table when
    // List returns.
    report.HiddenDirectoriesPassed =
        CollectFiles(request, OwnFiles{}, SearchTables{files, keys}, observer, pool.get()).HiddenDirectories;
    observer.CollectionFinished(files.Count);
    report.Files.reserve(files.Count);
    for (std::uint32_t i = 0; i < files.Count; ++i) {
        const FileRecord& record = files.Records[i];
        const platform::FileAttributes* attributes = WalkAttributesOf(files, i);
        // The path is copied because the table behind it ends with this function, while the report
        // lives on.
        report.Files.push_back({std::string(record.Path()), record.Size,
                                attributes != nullptr ? attributes->Identity : platform::FileIdentity{}});
    }
    report.Outcome = SearchOutcome::Completed;
}

}  // namespace

ListingReport ListFiles(const SearchRequest& request, SearchObserver& observer) {
    ListingReport report;
    CountingObserver counting(observer);
    try {
        List(request, counting, report);
    } catch (const std::bad_alloc&) {
        // Starting afresh drops a half-filled list, so files are never returned beside a failed
        // outcome.
        report = ListingReport{};
        report.Outcome = SearchOutcome::OutOfMemory;
    } catch (const std::length_error&) {
        report = ListingReport{};
        report.Outcome = SearchOutcome::OutOfMemory;
    } catch (...) {
        report = ListingReport{};
        report.Outcome = SearchOutcome::Aborted;
    }
    // Set after the handlers, which would have reset it; the count therefore survives a failure
    // too.
    report.EntriesSkipped = counting.Skipped();
    return report;
}

}  // namespace dupfinder
