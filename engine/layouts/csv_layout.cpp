// Groups as comma-separated values (RFC 4180), one record per member.
#include <string>
#include <string_view>

#include "engine/layouts/results_layout.h"

namespace dupfinder {

// A field as RFC 4180 writes it: quoted, with its quotes doubled, when it
// holds a comma, a quote or a line break; as it is otherwise.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

namespace {

class CsvLayout final : public ResultsLayout {
public:
    void Begin(ResultsSink& sink) override {
        sink.Write("group,size,path");
        sink.Write(CsvLineEnd);
    }

    void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) override {
        ++groupNumber_;
        const std::string lead = std::to_string(groupNumber_) + "," + std::to_string(group.Size) + ",";
        std::string text;
        for (const std::uint32_t member : group.Members) {
            text += lead;
            text += CsvField(files.Records[member].Path());
            text += CsvLineEnd;
        }
        sink.Write(text);
    }

    // Numbered before the file groups; a directory's path ends in the separator.
    void DirectoryGroups(ResultsSink& sink, const std::vector<FoundDirectoryGroup>& groups) override {
        for (const FoundDirectoryGroup& group : groups) {
            ++groupNumber_;
            const std::string lead = std::to_string(groupNumber_) + "," + std::to_string(group.Size) + ",";
            std::string text;
            for (const std::string& path : group.Paths) {
                text += lead;
                text += CsvField(path);
                text += CsvLineEnd;
            }
            sink.Write(text);
        }
    }

private:
    std::uint64_t groupNumber_ = 0;
};

}  // namespace

std::unique_ptr<ResultsLayout> MakeCsvLayout() { return std::make_unique<CsvLayout>(); }

}  // namespace dupfinder
