// The search as the list of its stages, from a request to a report.
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>

#include "engine/cache/hash_memory.h"
#include "engine/cache/memory_lookups.h"
#include "engine/layouts/results_layout.h"
#include "engine/layouts/results_sinks.h"
#include "engine/names/name_text.h"
#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_pool.h"
#include "engine/pipeline/counting_observer.h"
#include "engine/search.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/process_memory.h"

namespace dupfinder {

std::uint32_t ProgressStepFor(std::uint32_t count) { return count / 100 > 1 ? count / 100 : 1; }

namespace {

// `searchedAt`: when the search began, in seconds since 1970, UTC.
std::unique_ptr<ResultsLayout> LayoutOf(const SearchRequest& request, std::int64_t searchedAt) {
    switch (request.Format) {
        case ResultsFormat::Json: return MakeJsonLayout(request.StartDirectories, request.ReferenceDirectories);
        case ResultsFormat::Html:
            return MakeHtmlLayout(request.Match, request.StartDirectories, searchedAt, request.ReferenceDirectories);
        case ResultsFormat::Fdupes: return MakeFdupesLayout(request.NulTerminated);
        case ResultsFormat::Csv: return MakeCsvLayout();
        case ResultsFormat::Text: break;
    }
    return MakeTextLayout(request.LineEnd);
}

void RunStages(const SearchRequest& request, SearchTables tables, CountingObserver& observer, SearchReport& report) {
    const std::int64_t searchedAt = platform::WallClockNanoseconds() / 1'000'000'000;
    for (const std::string& directory : request.StartDirectories) {
        if (!platform::IsExistingDirectory(directory)) {
            report.Outcome = SearchOutcome::MissingDirectory;
            report.MissingDirectory = directory;
            return;
        }
    }

    // The results file is made first, so that a place that cannot take it is
    // known before any work, and so that the search can leave it out.
    OwnFiles own;
    std::unique_ptr<ResultsFileSink> file;
    std::unique_ptr<StandardOutputSink> standardOutput;
    ResultsSink* sink = nullptr;
    if (request.Destination == ResultsDestinationKind::File) {
        file = std::make_unique<ResultsFileSink>(request.ResultFile);
        if (!file->IsOpen()) {
            report.ResultsProblem = file->Problem();
            report.ResultsDirectoryNotWritable = file->DirectoryNotWritable();
            if (request.StopWhenResultsCannotBeWritten) {
                report.Outcome = SearchOutcome::ResultsNotWritten;
                return;
            }
        }
        own.Identities = file->Identities();
        own.Names.emplace_back(FileNameOf(request.ResultFile, platform::PathSeparator));
        if (!file->NewFilePath().empty()) {
            own.Names.emplace_back(FileNameOf(file->NewFilePath(), platform::PathSeparator));
        }
        sink = file.get();
    } else if (request.Destination == ResultsDestinationKind::StandardOutput) {
        standardOutput = std::make_unique<StandardOutputSink>();
        sink = standardOutput.get();
    }
    // The hash memory's own files, which change while it is written, are
    // never searched either.
    if (request.Hashes != nullptr) {
        for (const std::string& path : request.Hashes->OwnFiles()) {
            if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path)) {
                own.Identities.push_back(*identity);
                own.Names.emplace_back(FileNameOf(path, platform::PathSeparator));
            }
        }
    }

    // One thread is the reference (and the Windows program's way); any other count
    // gives the same records and results.
    std::unique_ptr<WorkerPool> pool;
    if (request.Threads != 1) {
        // The room for the directories the readers hold, made while this is
        // the only thread.
        platform::DirectoriesThatMayBeHeldOpen();
        report.Figures.ThreadsWanted = WorkerCountFor(request.Threads);
        pool = std::make_unique<WorkerPool>(report.Figures.ThreadsWanted);
        report.Figures.ThreadsStarted = pool->Threads();
        // Fewer than two workers are no faster than the calling thread alone.
        if (pool->Threads() < 2) pool.reset();
    }
    // The reading passes read with readers of their own beyond the workers
    // when the disk takes more reads at once than there are workers.
    const unsigned workers = pool ? pool->Threads() : 1;
    const unsigned depth = ReadDepthFor(
        request.ReadDepth, workers,
        request.StartDirectories.empty() ? std::nullopt : platform::DeviceQueueDepth(request.StartDirectories.front()));
    ReadWaits waits;
    // A depth asked for is kept whether the reads wait or not.
    Readers readers{pool.get(), nullptr, request.ReadDepth != 0 ? nullptr : &waits};
    // Started only once the reads wait.
    std::optional<FurtherReaders> furtherReaders;
    if (depth > workers) {
        furtherReaders.emplace(depth - workers);
        readers.Further = &*furtherReaders;
    }
    // Every thread reads, on every disk; what a disk that says it spins
    // changes is the order of the reads (the read plan), not their number.
    const DiskKind disk = !request.StartDirectories.empty() &&
                                  platform::IsOnRotationalDisk(request.StartDirectories.front())
                              ? DiskKind::Rotational
                              : DiskKind::Solid;

    // The hash memory gets ready while the walk runs.
    CachedHashes cached;
    cached.Memory = request.Hashes;
    cached.Pool = pool.get();
    std::optional<TaskGroup> memoryStarting;
    if (cached.Memory != nullptr) {
        const auto start = [&cached, &request] { cached.Memory->SearchStarting(request.StartDirectories); };
        if (pool) {
            memoryStarting.emplace(*pool);
            memoryStarting->Run(start);
            cached.AwaitMemory = [&memoryStarting] { memoryStarting->Wait(); };
        } else {
            start();
        }
    }

    observer.StageEntered(SearchStage::Collecting);
    tables.Files.Count = 0;
    const WalkTotals walked = CollectFiles(request, own, tables, observer, pool.get(), &readers);
    report.Figures.HiddenDirectoriesPassed = walked.HiddenDirectories;
    StartTrees trees;
    trees.Files = walked.FilesOfEachStart;
    for (const std::string& directory : request.StartDirectories) trees.Directories.emplace_back(directory);
    MarkReferenceRecords(tables.Files, trees, request.ReferenceDirectories);
    const bool onlyWithAReference = request.ReferenceDirectories > 0;
    if (request.UniqueFiles || request.DirectoryGroups) observer.KeepUnreadFiles();
    // What the pool's threads allocated and this one freed (the walk's
    // listings, a stage's plans) would stay with their arenas, each thread's
    // own, and add up to more than one thread ever held at once.
    const auto returnWhatThePoolFreed = [&pool] {
        if (pool) platform::ReturnFreedMemory();
    };
    returnWhatThePoolFreed();
    // The hash memory writes on a worker of its own while the stages read,
    // until the guard stops it on any way out.
    std::optional<TaskGroup> memoryWriting;
    struct StopsWriting {
        HashMemory* Memory = nullptr;
        ~StopsWriting() {
            if (Memory != nullptr) Memory->StopWriting();
        }
    } stopsWriting;
    if (cached.Memory != nullptr && pool) {
        memoryWriting.emplace(*pool);
        stopsWriting.Memory = cached.Memory;
        memoryWriting->Run([&cached] { cached.Memory->KeepWriting(); });
    }

    const std::uint32_t n = tables.Files.Count;
    report.Figures.FilesCollected = n;
    observer.CollectionFinished(n);
    if (n < 2) {
        report.Outcome = SearchOutcome::NothingFound;
        if (!request.WriteResultsWhenNothingFound) return;
        report.Figures.EntriesSkipped = observer.Skipped();
        const std::unique_ptr<ResultsLayout> layout = LayoutOf(request, searchedAt);
        WriteGroups({}, tables.Files, report.Figures, *layout, *sink, nullptr,
                    request.DirectoryGroups ? &report.DirectoryGroups : nullptr);
        if (!(file ? file->Finish() : standardOutput->Finish())) {
            report.Outcome = SearchOutcome::ResultsNotWritten;
            if (report.ResultsProblem.empty()) report.ResultsProblem = "not every byte could be written";
        }
        return;
    }

    std::vector<DuplicateGroup> groups;
    if (request.Match == MatchRule::Content) {
        groups = FindContentGroups(tables.Files, n, request.HardLinksAreDuplicates, pool.get(), observer, &cached, disk,
                                   onlyWithAReference, &readers);
        OrderContentMembers(groups, tables.Files, request.StartDirectories, pool.get());
        returnWhatThePoolFreed();
    } else {
        MatchByName(tables, n, observer, pool.get(), &cached, disk, onlyWithAReference, &readers);
        groups = FindGroups(tables, n);
    }
    report.Figures.FilesRead = cached.FilesRead;
    report.Figures.FilesAnsweredByCache = cached.FilesAnswered;
    // The stages hand the hash memory nothing more: its writer writes what
    // is left while the results are written.
    if (memoryWriting) cached.Memory->StopWriting();

    if (request.PathsOfOneFileAreOneFile) {
        const bool keepHardLinks = request.Match == MatchRule::Content && request.HardLinksAreDuplicates;
        groups = KeepOnePathPerFile(std::move(groups), tables.Files, keepHardLinks);
    }
    // What the reference trees and --isolate leave, before verification
    // reads it and again after it split groups.
    const auto keepAsked = [&] {
        if (onlyWithAReference) groups = KeepGroupsWithAReference(std::move(groups), tables.Files);
        if (request.OnlyAcrossDirectories) groups = KeepGroupsAcrossTrees(std::move(groups), tables.Files, trees);
        // The content rule's last group ends the list, whichever is last now.
        if (request.Match == MatchRule::Content && !groups.empty()) groups.back().EndsTable = true;
    };
    keepAsked();
    if (request.Verify) {
        observer.StageEntered(SearchStage::Verifying);
        groups = VerifyGroups(groups, tables.Files, pool.get(), observer);
    }
    if (request.Verify) keepAsked();
    if (request.DirectoryGroups) {
        report.DirectoryGroupsAsked = true;
        DirectoryGroups whole = FindDirectoryGroups(walked.Directories, groups, tables.Files, observer.Unread(), trees,
                                                    request.ReferenceDirectories, request.OnlyAcrossDirectories);
        groups = LeaveOutCopyDirectories(std::move(groups), whole);
        if (request.Match == MatchRule::Content && !groups.empty()) groups.back().EndsTable = true;
        SearchFigures& figures = report.Figures;
        figures.DirectoryGroupCount = static_cast<std::uint32_t>(whole.Groups.size());
        for (const FoundDirectoryGroup& group : whole.Groups) {
            figures.DirectoryCopies += static_cast<std::uint32_t>(group.Paths.size() - 1);
            figures.DirectoryCopyBytes += group.Size * (group.Paths.size() - 1);
        }
        figures.NearCopyDirectories = whole.NearCopies;
        report.DirectoryGroups = std::move(whole.Groups);
    }
    observer.StageEntered(SearchStage::Writing);
    if (request.UniqueFiles) {
        report.UniqueFiles = true;
        report.FewerCopiesThan = request.FewerCopiesThan;
        report.MoreCopiesThan = request.MoreCopiesThan;
        std::vector<std::uint32_t> unique = FindFilesByCopies(
            groups, tables.Files, n, [&observer](std::string_view path) { return observer.WasUnread(path); },
            request.PathsOfOneFileAreOneFile, request.FewerCopiesThan, request.MoreCopiesThan);
        groups = {};
        // Names the text layout cannot show are left out only where it is written:
    // groups acted on without results keep every name.
    if (request.Format == ResultsFormat::Text && request.Destination != ResultsDestinationKind::Nowhere) {
            unique = KeepUniqueFilesTheTextLayoutCanShow(std::move(unique), tables.Files, observer);
        }
        report.Figures.UniqueCount = static_cast<std::uint32_t>(unique.size());
        for (const std::uint32_t i : unique) report.Figures.UniqueBytes += tables.Files.Records[i].Size;
        report.Figures.EntriesSkipped = observer.Skipped();
        bool uniqueWritten = true;
        if (sink) {
            const bool byCopies = request.FewerCopiesThan != 1 || request.MoreCopiesThan.has_value();
            WriteUniqueFiles(unique, tables.Files, report.Figures, request.Format, request.LineEnd,
                             request.NulTerminated, *sink, byCopies ? "files" : "unique");
            uniqueWritten = file ? file->Finish() : standardOutput->Finish();
        }
        report.Outcome = uniqueWritten ? SearchOutcome::Completed : SearchOutcome::ResultsNotWritten;
        if (!uniqueWritten && report.ResultsProblem.empty()) report.ResultsProblem = "not every byte could be written";
        return;
    }
    // Names the text layout cannot show are left out only where it is written:
    // groups acted on without results keep every name.
    if (request.Format == ResultsFormat::Text && request.Destination != ResultsDestinationKind::Nowhere) {
        groups = KeepWhatTheTextLayoutCanShow(std::move(groups), tables.Files, observer, pool.get());
    }
    CountGroups(groups, tables.Files, report.Figures, pool.get());
    report.Figures.EntriesSkipped = observer.Skipped();  // the layout writes it too
    // Whoever acts on the groups, now or from a saved report, learns which
    // files they were.
    if (request.ReturnGroups || request.Format == ResultsFormat::Json) SeeMembers(groups, tables.Files, pool.get());
    if (request.ReturnGroups) {
        for (const DuplicateGroup& group : groups) {
            FoundGroup& found = report.Groups.emplace_back();
            found.Size = group.Size;
            found.Seen = group.Seen;
            for (const std::uint32_t member : group.Members) found.Paths.emplace_back(tables.Files.Records[member].Path());
        }
    }
    bool written = true;
    if (sink) {
        const std::unique_ptr<ResultsLayout> layout = LayoutOf(request, searchedAt);
        WriteGroups(groups, tables.Files, report.Figures, *layout, *sink, pool.get(),
                    request.DirectoryGroups ? &report.DirectoryGroups : nullptr);
        written = file ? file->Finish() : standardOutput->Finish();
    }
    if (written) {
        report.Outcome = SearchOutcome::Completed;
        // Only a walk that ran to its end tells which files are gone.
        if (cached.Memory != nullptr) {
            if (cached.AwaitMemory) cached.AwaitMemory();
            const std::vector<FileRecord>& records = tables.Files.Records;
            LookUpInChunks(cached.Pool, n, [&](std::size_t i) { cached.Memory->Found(records[i].Path()); });
            if (memoryWriting) memoryWriting->Wait();
            cached.Memory->SearchCompleted(cached.Pool);
        }
    } else {
        report.Outcome = SearchOutcome::ResultsNotWritten;
        if (report.ResultsProblem.empty()) report.ResultsProblem = "not every byte could be written";
    }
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
