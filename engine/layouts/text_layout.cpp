// The text layout of the results: a line per member, an empty line
// between groups.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/layouts/results_layout.h"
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

private:
    std::string lineEnd_;
};

}  // namespace

std::unique_ptr<ResultsLayout> MakeTextLayout(std::string_view lineEnd) { return std::make_unique<TextLayout>(lineEnd); }

void WriteGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, const SearchFigures& figures,
                 ResultsLayout& layout, ResultsSink& sink) {
    layout.Begin(sink);
    for (const DuplicateGroup& group : groups) layout.Group(sink, group, files);
    layout.End(sink, figures);
}

std::string SizeColumn(std::uint64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < SizeColumnWidth) digits.insert(0, SizeColumnWidth - digits.size(), ' ');
    return digits;
}

std::vector<DuplicateGroup> KeepWhatTheTextLayoutCanShow(std::vector<DuplicateGroup> groups, const FileTable& files,
                                                         SearchObserver& observer) {
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (DuplicateGroup& group : groups) {
        const auto shows = [&files](std::uint32_t member) { return !BreaksTextLayout(files.Records[member].Path()); };
        if (std::all_of(group.Members.begin(), group.Members.end(), shows)) {
            kept.push_back(std::move(group));
            continue;
        }
        DuplicateGroup shown = group;
        shown.Members.clear();
        shown.Identities.clear();
        const bool withIdentities = group.Identities.size() == group.Members.size();
        for (std::size_t k = 0; k < group.Members.size(); ++k) {
            const std::string_view path = files.Records[group.Members[k]].Path();
            if (BreaksTextLayout(path)) {
                observer.EntrySkipped(path, SkipReason::NameBreaksTextLayout);
            } else {
                shown.Members.push_back(group.Members[k]);
                if (withIdentities) shown.Identities.push_back(group.Identities[k]);
            }
        }
        if (shown.Members.size() >= 2) kept.push_back(std::move(shown));
    }
    return kept;
}

}  // namespace dupfinder
