// The ways of writing groups and where their bytes go.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parallel/worker_pool.h"
#include "engine/search.h"
#include "engine/tables.h"

namespace dupfinder {

// Where the bytes of the results go.
class ResultsSink {
public:
    virtual ~ResultsSink() = default;
    // False when any byte could not be written; later writes are still tried.
    virtual bool Write(std::string_view bytes) = 0;
};

// A way of writing groups.
class ResultsLayout {
public:
    virtual ~ResultsLayout() = default;
    // What the layout works out of all the groups before writing them, on
    // the pool when there is one (the same with a pool or without); then
    // Group is called for each of these groups, in their order.
    virtual void Prepare(const std::vector<DuplicateGroup>&, const FileTable&, WorkerPool*) {}
    virtual void Begin(ResultsSink&) {}
    virtual void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) = 0;
    // The groups of whole directories, before the file groups (--dirs).
    virtual void DirectoryGroups(ResultsSink&, const std::vector<FoundDirectoryGroup>&) {}
    virtual void End(ResultsSink&, const SearchFigures&) {}
    // True when a group's bytes depend on that group alone, so that groups
    // may be laid out apart, side by side, and joined in their order.
    virtual bool GroupsStandAlone() const { return false; }
};

// The results-file layout: a line per member (size right-aligned in 10
// columns, two spaces, the path), an empty line after each group but one
// that ends the table.
std::unique_ptr<ResultsLayout> MakeTextLayout(std::string_view lineEnd);
// One JSON document: the groups, the member each keep rule keeps (its
// start directories those of the search, in their order, the first
// `referenceDirectories` of them protected) and the figures.
std::unique_ptr<ResultsLayout> MakeJsonLayout(const std::vector<std::string>& startDirectories,
                                              std::size_t referenceDirectories = 0);
// One self-contained HTML page: the figures, a map of the reclaimable space
// by directory, the groups with their members' modification times, and tick
// boxes that save a JSON report of the marked copies. Styles, script and
// data are inline; the page fetches nothing. Its header names the start
// directories, the rule and when the search ran (seconds since 1970, UTC).
// For the groups of a saved report: no rule when the report does not say
// one, and `machines` when its paths are a fleet's NAME:PATH, which the
// page's map then puts at its top level.
std::unique_ptr<ResultsLayout> MakeHtmlLayout(std::optional<MatchRule> rule, const std::vector<std::string>& startDirectories,
                                              std::int64_t searchedAt, std::size_t referenceDirectories = 0,
                                              const std::vector<std::string>& machines = {});
// The layouts other duplicate finders print, for the scripts written around
// them; both write each path as its exact bytes, line breaks included.
// Each group's paths one a line, an empty line after every group (the last
// one too); with `nulTerminated`, each path ends with NUL instead and each
// group with a second NUL, for xargs -0.
std::unique_ptr<ResultsLayout> MakeFdupesLayout(bool nulTerminated);
// RFC 4180: a header line "group,size,path", then one record per member:
// the group's number from 1, its size in bytes and the path. Lines end in
// CR LF; a path with a comma, a quote, CR or LF is quoted, quotes doubled.
std::unique_ptr<ResultsLayout> MakeCsvLayout();

// A path as a JSON string: valid UTF-8 as it is, every other byte as \udcXX.
std::string JsonString(std::string_view bytes);
// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);
inline constexpr std::string_view CsvLineEnd = "\r\n";

// The files with no duplicate, one a line in the layout of `format`: text
// (the size column, two spaces, the path), fdupes (the path, or NUL-ended
// with `nulTerminated`), CSV ("size,path") or JSON ({"unique":[...],
// "summary":{...}}). Not HTML.
// `listName` names the JSON document's list ("unique", or "files" for a
// list by number of copies).
void WriteUniqueFiles(const std::vector<std::uint32_t>& unique, const FileTable& files, const SearchFigures& figures,
                      ResultsFormat format, std::string_view lineEnd, bool nulTerminated, ResultsSink& sink,
                      std::string_view listName = "unique");

// The size column of the text layout: right-aligned in 10 columns, wider
// for sizes of 11 digits or more.
std::string SizeColumn(std::uint64_t value);

// The groups through a layout into a sink; with a pool, a layout whose
// groups stand alone lays them out on it, the same bytes in the same order.
void WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, const SearchFigures& figures,
                 ResultsLayout& layout, ResultsSink& sink, WorkerPool* pool = nullptr,
                 const std::vector<FoundDirectoryGroup>* directoryGroups = nullptr);

// A directory group's line of the text layout: the size of one member's
// files (the size column), two spaces, its file count ("1 file", "3 files"),
// two spaces and the directory's path, which ends in the separator.
std::string DirectoryLine(std::uint64_t size, std::uint32_t files, std::string_view path);

}  // namespace dupfinder
