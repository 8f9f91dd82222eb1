/*
 * Reads a JSON report back into groups that can be acted on. The file is read whole, parsed, and
 * checked group by group while the list is filled. An empty Problem means success, also for a
 * report without groups; NotAReport separates wrong content from a file that could not be read.
 */
#include "cli/saved_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/json_reader.h"

namespace dupfinder::cli {

namespace {

// unique_ptr calls this only for a pointer that is not null, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

SavedReport ReadSavedReport(const std::string& path) {
    SavedReport report;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        report.Problem = std::strerror(errno);
        return report;
    }
    std::string text;
    char buffer[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
    // fread returns 0 both at the end and on an error; only ferror tells a cut-off text from a
    // whole one.
    if (std::ferror(file.get())) {
        report.Problem = "it could not be read whole";
        return report;
    }
    const std::optional<JsonValue> document = ReadJson(text);
    const JsonValue* groups = document ? document->Find("groups") : nullptr;
    // Drops the groups taken so far, so a report that is bad halfway gives none to act on.
    const auto notAReport = [&](std::string why) {
        report.Groups.clear();
        report.NotAReport = true;
        report.Problem = std::move(why);
        return report;
    };
    if (!document) return notAReport("it is not JSON");
    if (!groups || groups->Type != JsonValue::Kind::Array) return notAReport("it has no list of groups");
    for (const JsonValue& group : groups->Items) {
        const JsonValue* size = group.Find("size");
        const JsonValue* paths = group.Find("paths");
        if (!size || size->Type != JsonValue::Kind::Number || !paths || paths->Type != JsonValue::Kind::Array) {
            return notAReport("a group lacks its size or its paths");
        }
        ActionGroup& taken = report.Groups.emplace_back();
        taken.Size = size->Number;
        for (const JsonValue& member : paths->Items) {
            if (member.Type != JsonValue::Kind::String || member.String.empty()) {
                return notAReport("a path of a group is not a name");
            }
            taken.Paths.push_back(member.String);
        }
    }
    return report;
}

}  // namespace dupfinder::cli
