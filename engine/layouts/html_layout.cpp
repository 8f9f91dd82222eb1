// The page is resources/report/report.html with its style and script inline
// (report_page.h, made at build time), and in the middle its data, a script
// element of type application/json:
//   {"version":"1.0.0.0","separator":"/","match":"name","directories":["photos/"],"searched_at":1700000000,
//    "report":<the JSON layout's document, byte for byte but for the escapes below>,
//    "mtimes":[[1700000000,1700000060],...]}
// "match" is null for a saved report that does not say its rule, and a
// fleet's report adds "machines":["nas","laptop"] after "directories".
// mtimes holds the members' modification times (seconds since 1970 UTC, null
// when unknown), group by group and member by member as in the report.
//
// Inside a script element only the text "</script" (and "<!--") could end
// it early, and a browser reads U+2028 and U+2029 as line ends in some
// places: every <, >, & and those two characters become their \u escapes,
// which stand for the same characters in JSON. The JSON layout writes them
// only inside strings, and never as a piece of a longer UTF-8 sequence, since
// it writes bytes that are not valid UTF-8 as \udcXX.
#include <string>
#include <string_view>

#include "engine/layouts/results_layout.h"
#include "engine/tables.h"
#include "platform/file_system.h"
#include "report_page.h"
#include "version.h"

namespace dupfinder {

namespace {

// Passes JSON text on with the characters that could end its script element
// or its line written as escapes.
class ScriptDataSink final : public ResultsSink {
public:
    explicit ScriptDataSink(ResultsSink& page) : page_(page) {}

    bool Write(std::string_view bytes) override {
        std::string text;
        text.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '<') {
                text += "\\u003c";
            } else if (c == '>') {
                text += "\\u003e";
            } else if (c == '&') {
                text += "\\u0026";
            } else if (c == '\xE2' && i + 2 < bytes.size() && bytes[i + 1] == '\x80' &&
                       (bytes[i + 2] == '\xA8' || bytes[i + 2] == '\xA9')) {
                text += bytes[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                text += c;
            }
        }
        return page_.Write(text);
    }

private:
    ResultsSink& page_;
};

void WritePieces(ResultsSink& sink, const auto& pieces) {
    for (const std::string_view piece : pieces) sink.Write(piece);
}

class HtmlLayout final : public ResultsLayout {
public:
    HtmlLayout(std::optional<MatchRule> rule, const std::vector<std::string>& startDirectories, std::int64_t searchedAt,
               std::size_t referenceDirectories, const std::vector<std::string>& machines)
        : rule_(rule), startDirectories_(startDirectories), machines_(machines), searchedAt_(searchedAt),
          report_(MakeJsonLayout(startDirectories, referenceDirectories)) {}

    void Prepare(const std::vector<DuplicateGroup>& groups, const FileTable& files, WorkerPool* pool) override {
        report_->Prepare(groups, files, pool);
    }

    void Begin(ResultsSink& sink) override {
        WritePieces(sink, report_page::BeforeData);
        std::string head = "{\"version\":\"" DUPFINDER_VERSION_TEXT "\",\"separator\":";
        head += platform::PathSeparator == '\\' ? "\"\\\\\"" : "\"/\"";
        head += ",\"match\":";
        head += rule_ ? "\"" + std::string(NameOf(MatchRuleNames, *rule_)) + "\"" : std::string("null");
        sink.Write(head);
        ScriptDataSink data(sink);
        std::string directories = ",\"directories\":[";
        for (std::size_t i = 0; i < startDirectories_.size(); ++i) {
            if (i > 0) directories += ',';
            directories += JsonString(startDirectories_[i]);
        }
        directories += ']';
        if (!machines_.empty()) {
            directories += ",\"machines\":[";
            for (std::size_t i = 0; i < machines_.size(); ++i) {
                if (i > 0) directories += ',';
                directories += JsonString(machines_[i]);
            }
            directories += ']';
        }
        directories += ",\"searched_at\":" + std::to_string(searchedAt_) + ",\"report\":";
        data.Write(directories);
        report_->Begin(data);
    }

    // Kept by the report, which writes them beside its groups.
    void DirectoryGroups(ResultsSink& sink, const std::vector<FoundDirectoryGroup>& groups) override {
        ScriptDataSink data(sink);
        report_->DirectoryGroups(data, groups);
    }

    void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) override {
        ScriptDataSink data(sink);
        report_->Group(data, group, files);
        // Held until the report is written; a few bytes a member.
        modificationTimes_ += modificationTimes_.empty() ? "\n[" : ",\n[";
        for (std::size_t i = 0; i < group.Members.size(); ++i) {
            if (i > 0) modificationTimes_ += ',';
            const auto time = platform::ModificationTimeOf(std::string(files.Records[group.Members[i]].Path()));
            modificationTimes_ += time ? std::to_string(*time) : std::string("null");
        }
        modificationTimes_ += ']';
    }

    void End(ResultsSink& sink, const SearchFigures& figures) override {
        ScriptDataSink data(sink);
        report_->End(data, figures);
        sink.Write(",\"mtimes\":[" + modificationTimes_ + "]}");
        modificationTimes_.clear();
        WritePieces(sink, report_page::AfterData);
    }

private:
    std::optional<MatchRule> rule_;
    std::vector<std::string> startDirectories_;
    std::vector<std::string> machines_;
    std::int64_t searchedAt_;
    std::unique_ptr<ResultsLayout> report_;
    std::string modificationTimes_;
};

}  // namespace

std::unique_ptr<ResultsLayout> MakeHtmlLayout(std::optional<MatchRule> rule, const std::vector<std::string>& startDirectories,
                                              std::int64_t searchedAt, std::size_t referenceDirectories,
                                              const std::vector<std::string>& machines) {
    return std::make_unique<HtmlLayout>(rule, startDirectories, searchedAt, referenceDirectories, machines);
}

}  // namespace dupfinder
