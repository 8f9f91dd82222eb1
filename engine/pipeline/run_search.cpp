// The search as the list of its stages, from a request to a report.
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "engine/cache/cache_during_search.h"
#include "engine/layouts/results_target.h"
#include "engine/parallel/worker_pool.h"
#include "engine/pipeline/counting_observer.h"
#include "engine/search.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/process_memory.h"

namespace dupfinder {

std::uint32_t ProgressStepFor(std::uint32_t count) { return count / 100 > 1 ? count / 100 : 1; }

namespace {

bool StartDirectoriesExist(const SearchRequest& request, SearchReport& report) {
    for (const std::string& directory : request.StartDirectories) {
        if (!platform::IsExistingDirectory(directory)) {
            report.Outcome = SearchOutcome::MissingDirectory;
            report.MissingDirectory = directory;
            return false;
        }
    }
    return true;
}

// The threads of one search: the workers, and the further readers that join
// them when the disk takes more reads at once than there are workers.
struct SearchThreads {
    SearchThreads(const SearchRequest& request, SearchFigures& figures);
    std::unique_ptr<WorkerPool> Pool;
    ReadWaits Waits;
    std::optional<FurtherReaders> Further;  // started only once the reads wait
    Readers Reading;
};

SearchThreads::SearchThreads(const SearchRequest& request, SearchFigures& figures) {
    // One thread is the reference (and the Windows program's way); any other
    // count gives the same records and results.
    if (request.Threads != 1) {
        // The room for the directories the readers hold, made while this is
        // the only thread.
        platform::DirectoriesThatMayBeHeldOpen();
        figures.ThreadsWanted = WorkerCountFor(request.Threads);
        Pool = std::make_unique<WorkerPool>(figures.ThreadsWanted);
        figures.ThreadsStarted = Pool->Threads();
        // Fewer than two workers are no faster than the calling thread alone.
        if (Pool->Threads() < 2) Pool.reset();
    }
    const unsigned workers = Pool ? Pool->Threads() : 1;
    const unsigned depth = ReadDepthFor(
        request.ReadDepth, workers,
        request.StartDirectories.empty() ? std::nullopt : platform::DeviceQueueDepth(request.StartDirectories.front()));
    // A depth asked for is kept whether the reads wait or not.
    Reading = Readers{Pool.get(), nullptr, request.ReadDepth != 0 ? nullptr : &Waits};
    if (depth > workers) {
        Further.emplace(depth - workers);
        Reading.Further = &*Further;
    }
}

// Every thread reads, on every disk; what a disk that says it spins changes
// is the order of the reads (the read plan), not their number.
DiskKind DiskKindOf(const SearchRequest& request) {
    return !request.StartDirectories.empty() && platform::IsOnRotationalDisk(request.StartDirectories.front())
               ? DiskKind::Rotational
               : DiskKind::Solid;
}

// What the pool's threads allocated and this one freed (the walk's
// listings, a stage's plans) would stay with their arenas, each thread's
// own, and add up to more than one thread ever held at once.
void ReturnWhatThePoolFreed(const WorkerPool* pool) {
    if (pool != nullptr) platform::ReturnFreedMemory();
}

StartTrees TreesOf(const SearchRequest& request, const WalkTotals& walked) {
    StartTrees trees;
    trees.Files = walked.FilesOfEachStart;
    for (const std::string& directory : request.StartDirectories) trees.Directories.emplace_back(directory);
    return trees;
}

// The content rule's last group ends the list, whichever is last now.
void MarkTheLastGroup(const SearchRequest& request, std::vector<DuplicateGroup>& groups) {
    if (request.Match == MatchRule::Content && !groups.empty()) groups.back().EndsTable = true;
}

// What the reference trees and --isolate leave of the groups.
std::vector<DuplicateGroup> KeepGroupsAsked(std::vector<DuplicateGroup> groups, const SearchRequest& request,
                                            const FileTable& files, const StartTrees& trees) {
    if (request.ReferenceDirectories > 0) groups = KeepGroupsWithAReference(std::move(groups), files);
    if (request.OnlyAcrossDirectories) groups = KeepGroupsAcrossTrees(std::move(groups), files, trees);
    MarkTheLastGroup(request, groups);
    return groups;
}

// The directories whose trees are copies of each other go into the report,
// and their files out of the file groups.
std::vector<DuplicateGroup> TakeOutWholeDirectories(std::vector<DuplicateGroup> groups, const SearchRequest& request,
                                                    const WalkTotals& walked, const FileTable& files,
                                                    const CountingObserver& observer, const StartTrees& trees,
                                                    SearchReport& report) {
    report.DirectoryGroupsAsked = true;
    report.DirectoriesAlike = request.DirectoriesAlike;
    DirectoryGroups whole = FindDirectoryGroups(walked.Directories, groups, files, observer.Unread(), trees,
                                                request.ReferenceDirectories, request.OnlyAcrossDirectories,
                                                request.DirectoriesAlike);
    groups = LeaveOutCopyDirectories(std::move(groups), whole);
    MarkTheLastGroup(request, groups);
    SearchFigures& figures = report.Figures;
    figures.DirectoryGroupCount = static_cast<std::uint32_t>(whole.Groups.size());
    for (const FoundDirectoryGroup& group : whole.Groups) {
        figures.DirectoryCopies += static_cast<std::uint32_t>(group.Paths.size() - 1);
        figures.DirectoryCopyBytes += group.Size * (group.Paths.size() - 1);
    }
    figures.NearCopyDirectories = whole.NearCopies;
    report.DirectoryGroups = std::move(whole.Groups);
    return groups;
}

void HandBackGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchReport& report) {
    for (const DuplicateGroup& group : groups) {
        FoundGroup& found = report.Groups.emplace_back();
        found.Size = group.Size;
        found.Seen = group.Seen;
        for (const std::uint32_t member : group.Members) found.Paths.emplace_back(files.Records[member].Path());
    }
}

// The groups, counted, handed back when asked for and written.
bool WriteDuplicateGroups(std::vector<DuplicateGroup> groups, const FileTable& files, const SearchRequest& request,
                          CountingObserver& observer, WorkerPool* pool, ResultsTarget& results,
                          SearchReport& report) {
    // Names the text layout cannot show are left out only where it is
    // written: groups acted on without results keep every name.
    if (results.WritesTextLayout()) groups = KeepWhatTheTextLayoutCanShow(std::move(groups), files, observer, pool);
    CountGroups(groups, files, report.Figures, pool);
    report.Figures.EntriesSkipped = observer.Skipped();  // the layout writes it too
    // Whoever acts on the groups, now or from a saved report, learns which
    // files they were.
    if (request.ReturnGroups || request.Format == ResultsFormat::Json) SeeMembers(groups, files, pool);
    if (request.ReturnGroups) HandBackGroups(groups, files, report);
    return results.WriteGroups(groups, files, report, pool);
}

// The files with fewer copies than asked (--unique), written instead of the groups.
bool WriteFilesByCopies(std::vector<DuplicateGroup> groups, const FileTable& files, std::uint32_t n,
                        const SearchRequest& request, CountingObserver& observer, ResultsTarget& results,
                        SearchReport& report) {
    report.UniqueFiles = true;
    report.FewerCopiesThan = request.FewerCopiesThan;
    report.MoreCopiesThan = request.MoreCopiesThan;
    std::vector<std::uint32_t> unique = FindFilesByCopies(
        groups, files, n, [&observer](std::string_view path) { return observer.WasUnread(path); },
        request.PathsOfOneFileAreOneFile, request.FewerCopiesThan, request.MoreCopiesThan);
    groups = {};
    if (results.WritesTextLayout()) unique = KeepUniqueFilesTheTextLayoutCanShow(std::move(unique), files, observer);
    report.Figures.UniqueCount = static_cast<std::uint32_t>(unique.size());
    for (const std::uint32_t i : unique) report.Figures.UniqueBytes += files.Records[i].Size;
    report.Figures.EntriesSkipped = observer.Skipped();
    return results.WriteUniqueFiles(unique, files, report);
}

// What the request asks for of the groups: themselves, or the files by
// their number of copies.
bool WriteResults(std::vector<DuplicateGroup> groups, const FileTable& files, std::uint32_t n,
                  const SearchRequest& request, CountingObserver& observer, WorkerPool* pool, ResultsTarget& results,
                  SearchReport& report) {
    if (request.UniqueFiles) return WriteFilesByCopies(std::move(groups), files, n, request, observer, results, report);
    return WriteDuplicateGroups(std::move(groups), files, request, observer, pool, results, report);
}

void RunStages(const SearchRequest& request, SearchTables tables, CountingObserver& observer, SearchReport& report) {
    if (!StartDirectoriesExist(request, report)) return;
    ResultsTarget results(request, report);
    if (results.Refused()) return;
    SearchThreads threads(request, report.Figures);
    WorkerPool* const pool = threads.Pool.get();
    // The hash memory gets ready while the walk runs.
    CacheDuringSearch cache(request.Hashes, pool, request.StartDirectories);
    const ReadingContext reading{threads.Reading, DiskKindOf(request), &cache.Hashes()};

    observer.StageEntered(SearchStage::Collecting);
    tables.Files.Count = 0;
    const WalkTotals walked = CollectFiles(request, results.SearchOwnFiles(), tables, observer, pool, &threads.Reading);
    cache.WalkEnded(tables.Files);
    report.Figures.HiddenDirectoriesPassed = walked.HiddenDirectories;
    const StartTrees trees = TreesOf(request, walked);
    MarkReferenceRecords(tables.Files, trees, request.ReferenceDirectories);
    if (request.UniqueFiles || request.DirectoryGroups) observer.KeepUnreadFiles();
    ReturnWhatThePoolFreed(pool);
    cache.StartWriting();
    const std::uint32_t n = tables.Files.Count;
    report.Figures.FilesCollected = n;
    observer.CollectionFinished(n);
    if (n < 2) {
        report.Outcome = SearchOutcome::NothingFound;
        if (request.WriteResultsWhenNothingFound) {
            WriteResults({}, tables.Files, n, request, observer, pool, results, report);
        }
        return;
    }

    std::vector<DuplicateGroup> groups = request.Match == MatchRule::Content
                                             ? GroupByContent(tables.Files, n, request, observer, reading)
                                             : GroupByName(tables, n, request, observer, reading);
    report.Figures.FilesRead = cache.Hashes().FilesRead;
    report.Figures.FilesAnsweredByCache = cache.Hashes().FilesAnswered;
    cache.StopWriting();

    if (request.PathsOfOneFileAreOneFile) {
        const bool keepHardLinks = request.Match == MatchRule::Content && request.HardLinksAreDuplicates;
        groups = KeepOnePathPerFile(std::move(groups), tables.Files, keepHardLinks);
    }
    // Before verification reads the groups, and again after it split them.
    groups = KeepGroupsAsked(std::move(groups), request, tables.Files, trees);
    if (request.Verify) {
        observer.StageEntered(SearchStage::Verifying);
        groups = KeepGroupsAsked(VerifyGroups(groups, tables.Files, pool, observer), request, tables.Files, trees);
    }
    if (request.DirectoryGroups) {
        groups = TakeOutWholeDirectories(std::move(groups), request, walked, tables.Files, observer, trees, report);
    }

    observer.StageEntered(SearchStage::Writing);
    report.Outcome = SearchOutcome::Completed;
    const bool written = WriteResults(std::move(groups), tables.Files, n, request, observer, pool, results, report);
    // Only a walk that ran to its end tells which files are gone.
    if (written) cache.SearchCompleted(tables.Files, n);
}

}  // namespace

SearchReport RunSearch(const SearchRequest& request, SearchTables tables, SearchObserver& observer) {
    const auto started = std::chrono::steady_clock::now();
    SearchReport report;
    CountingObserver counting(observer);
    try {
        RunStages(request, tables, counting, report);
    } catch (const std::bad_alloc&) {
        report.Outcome = SearchOutcome::OutOfMemory;
    } catch (const std::length_error&) {
        report.Outcome = SearchOutcome::OutOfMemory;
    } catch (...) {
        // Nothing else is thrown by the engine; an observer's own exception
        // ends the run here rather than crossing into its caller.
        report.Outcome = SearchOutcome::Aborted;
    }
    report.Figures.EntriesSkipped = counting.Skipped();
    report.Figures.ElapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

SearchReport RunSearch(const SearchRequest& request, SearchObserver& observer) {
    try {
        FileTable files;
        MatchKeyTable keys;
        return RunSearch(request, SearchTables{files, keys}, observer);
    } catch (...) {
        SearchReport report;
        report.Outcome = SearchOutcome::OutOfMemory;
        return report;
    }
}

}  // namespace dupfinder
