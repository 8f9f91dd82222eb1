// Where one search's results go: the sink the request names, made before
// any work so that a place that cannot take them is known first; the
// search's own files, which it never collects; and the one way of
// finishing, which tells the report when not every byte arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/layouts/results_sinks.h"
#include "engine/search.h"
#include "engine/stages.h"
#include "engine/tables.h"

namespace dupfinder {

class WorkerPool;

class ResultsTarget {
public:
    // Opens the results file or standard output; a file that cannot be made
    // is told in the report, and ends the search when the request says so.
    ResultsTarget(const SearchRequest& request, SearchReport& report);
    ResultsTarget(const ResultsTarget&) = delete;
    ResultsTarget& operator=(const ResultsTarget&) = delete;

    // The results cannot be written and the request stops the search for it.
    bool Refused() const { return refused_; }
    // The results and their new file, and the hash memory's files, which
    // change while it is written.
    const OwnFiles& SearchOwnFiles() const { return own_; }
    // The text layout is written somewhere: its names must not break its lines.
    bool WritesTextLayout() const;

    // Each writes the results and puts them in place once; false, with the
    // report saying why, when not every byte reached them. Nothing is
    // written for a request that wants the groups only in the report.
    bool WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchReport& report,
                     WorkerPool* pool);
    bool WriteUniqueFiles(const std::vector<std::uint32_t>& unique, const FileTable& files, SearchReport& report);

private:
    bool Finish(SearchReport& report);

    const SearchRequest& request_;
    std::int64_t searchedAt_ = 0;  // seconds since 1970, UTC
    std::unique_ptr<BufferedSink> sink_;
    OwnFiles own_;
    bool refused_ = false;
};

}  // namespace dupfinder
