// The text layout of the results: a line per member, an empty line
// between groups.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

// A line break in a name would let a reader take part of it for another entry.
// Two scans for one byte each: find_first_of looks up every byte of the path
// in the set, which costs more than the rest of the layout on a million paths.
bool BreaksTextLayout(std::string_view path) {
    return path.find('\n') != std::string_view::npos || path.find('\r') != std::string_view::npos;
}

constexpr std::size_t SizeColumnWidth = 10;

class TextLayout final : public ResultsLayout {
public:
    explicit TextLayout(std::string_view lineEnd) : lineEnd_(lineEnd) {}

    void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) override {
        for (const std::uint32_t member : group.Members) {
            const FileRecord& record = files.Records[member];
            sink.Write(SizeColumn(record.Size));
            sink.Write("  ");
            sink.Write(record.Path());
            sink.Write(lineEnd_);
        }
        if (!group.EndsTable) sink.Write(lineEnd_);
    }
    void DirectoryGroups(ResultsSink& sink, const std::vector<FoundDirectoryGroup>& groups) override {
        for (const FoundDirectoryGroup& group : groups) {
            std::string text;
            for (const std::string& path : group.Paths) {
                text += DirectoryLine(group.Size, group.Files, path);
                text += lineEnd_;
            }
            text += lineEnd_;
            sink.Write(text);
        }
    }
    bool GroupsStandAlone() const override { return true; }

private:
    std::string lineEnd_;
};

// Bytes kept in memory, for a part of the groups laid out on the pool.
class TextSink final : public ResultsSink {
public:
    explicit TextSink(std::string& text) : text_(text) {}
    bool Write(std::string_view bytes) override {
        text_.append(bytes);
        return true;
    }

private:
    std::string& text_;
};

// Parts laid out at once, ahead of the one being written; the rest wait,
// so that no more than these are held in memory.
constexpr std::size_t PartsAtOnce = 64;

}  // namespace

std::unique_ptr<ResultsLayout> MakeTextLayout(std::string_view lineEnd) { return std::make_unique<TextLayout>(lineEnd); }

void WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, const SearchFigures& figures,
                 ResultsLayout& layout, ResultsSink& sink, WorkerPool* pool,
                 const std::vector<FoundDirectoryGroup>* directoryGroups) {
    layout.Prepare(groups, files, pool);
    layout.Begin(sink);
    if (directoryGroups != nullptr) layout.DirectoryGroups(sink, *directoryGroups);
    if (pool == nullptr || !layout.GroupsStandAlone() || groups.size() <= GroupsPerPart) {
        for (const DuplicateGroup& group : groups) layout.Group(sink, group, files);
    } else {
        constexpr std::size_t GroupsAtOnce = GroupsPerPart * PartsAtOnce;
        std::vector<std::string> texts(std::min(PartsOf(groups.size(), GroupsPerPart), PartsAtOnce));
        for (std::size_t first = 0; first < groups.size(); first += GroupsAtOnce) {
            ForEachPartInOrder(
                pool, std::min(GroupsAtOnce, groups.size() - first), GroupsPerPart,
                [&](std::size_t part, std::size_t begin, std::size_t end) {
                    TextSink text(texts[part]);
                    for (std::size_t g = first + begin; g < first + end; ++g) layout.Group(text, groups[g], files);
                },
                [&](std::size_t part) {
                    sink.Write(texts[part]);
                    texts[part].clear();
                });
        }
    }
    layout.End(sink, figures);
}

std::string DirectoryLine(std::uint64_t size, std::uint32_t files, std::string_view path) {
    std::string line = SizeColumn(size);
    line += "  ";
    line += std::to_string(files);
    line += files == 1 ? " file  " : " files  ";
    line.append(path);
    return line;
}

std::string SizeColumn(std::uint64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < SizeColumnWidth) digits.insert(0, SizeColumnWidth - digits.size(), ' ');
    return digits;
}

std::vector<DuplicateGroup> KeepWhatTheTextLayoutCanShow(std::vector<DuplicateGroup> groups, const FileTable& files,
                                                         SearchObserver& observer, WorkerPool* pool) {
    // Which groups the layout shows whole, looked at side by side.
    std::vector<std::uint8_t> whole(groups.size(), 0);
    const auto shows = [&files](std::uint32_t member) { return !BreaksTextLayout(files.Records[member].Path()); };
    ForEachPartInOrder(pool, groups.size(), GroupsPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) {
            whole[g] = std::all_of(groups[g].Members.begin(), groups[g].Members.end(), shows) ? 1 : 0;
        }
    });
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        DuplicateGroup& group = groups[g];
        if (whole[g] != 0) {
            kept.push_back(std::move(group));
            continue;
        }
        DuplicateGroup shown = group.WithoutMembers();
        for (std::size_t k = 0; k < group.Members.size(); ++k) {
            const std::string_view path = files.Records[group.Members[k]].Path();
            if (BreaksTextLayout(path)) {
                observer.EntrySkipped(path, SkipReason::NameBreaksTextLayout);
            } else {
                shown.AddMemberOf(group, k);
            }
        }
        if (shown.Members.size() >= 2) kept.push_back(std::move(shown));
    }
    return kept;
}

std::vector<std::uint32_t> KeepUniqueFilesTheTextLayoutCanShow(std::vector<std::uint32_t> unique,
                                                               const FileTable& files, SearchObserver& observer) {
    std::vector<std::uint32_t> shown;
    shown.reserve(unique.size());
    for (const std::uint32_t i : unique) {
        const std::string_view path = files.Records[i].Path();
        if (BreaksTextLayout(path)) {
            observer.EntrySkipped(path, SkipReason::NameBreaksTextLayout);
        } else {
            shown.push_back(i);
        }
    }
    return shown;
}

}  // namespace dupfinder
