#include "cli/report_page.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/saved_report.h"
#include "engine/layouts/results_layout.h"
#include "platform/file_system.h"
#include "platform/standard_streams.h"

namespace dupfinder::cli {

namespace {

using platform::StandardStream;

void PrintError(std::string_view message) {
    platform::WriteStandardText(StandardStream::Error, "dupfind: " + std::string(message) + "\n");
}

// The page is held whole, then written at once: to a new file that takes
// the results file's place only when complete.
class PageText final : public ResultsSink {
public:
    bool Write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

}  // namespace

int WriteReportPage(const CommandLine& line) {
    const SavedReport saved = ReadSavedReport(line.SavedReport);
    if (!saved.Problem.empty()) {
        PrintError("--from: " + line.SavedReport + " cannot be shown: " + saved.Problem + ".");
        return saved.NotAReport ? ExitUsageError : ExitNoResults;
    }
    // The groups as a search hands them to its layouts: a record a path.
    FileTable files;
    std::vector<DuplicateGroup> groups;
    SearchFigures figures;
    for (const FoundGroup& savedGroup : saved.Groups) {
        DuplicateGroup& group = groups.emplace_back();
        group.Size = savedGroup.Size;
        for (const std::string& path : savedGroup.Paths) {
            const std::string_view stored = files.Paths.Store(path, "");
            FileRecord& record = files.Records.emplace_back();
            record.PathBytes = stored.data();
            record.PathLength = static_cast<std::uint32_t>(stored.size());
            record.Size = savedGroup.Size;
            group.Members.push_back(files.Count++);
        }
        // The identities the report holds stay on the page, so that its saved
        // marks are checked against them as the report itself would be.
        if (savedGroup.Seen.size() == savedGroup.Paths.size()) group.Seen = savedGroup.Seen;
        figures.DuplicateCount += static_cast<std::uint32_t>(group.Members.size());
        figures.DuplicateBytes += group.Size * group.Members.size();
        figures.ReclaimableBytes += group.Members.empty() ? 0 : group.Size * (group.Members.size() - 1);
    }
    figures.GroupCount = static_cast<std::uint32_t>(groups.size());
    figures.FilesCollected = static_cast<std::uint32_t>(saved.FilesChecked.value_or(files.Count));
    figures.EntriesSkipped = saved.EntriesSkipped.value_or(0);
    std::vector<FoundDirectoryGroup> directories;
    for (std::size_t d = 0; d < saved.Directories.size(); ++d) {
        const FoundGroup& savedGroup = saved.Directories[d];
        FoundDirectoryGroup& group = directories.emplace_back();
        group.Size = savedGroup.Size;
        group.Files = saved.DirectoryFiles[d];
        group.Paths = savedGroup.Paths;
        figures.DirectoryCopies += static_cast<std::uint32_t>(savedGroup.Paths.size() - 1);
        figures.DirectoryCopyBytes += savedGroup.Size * (savedGroup.Paths.size() - 1);
    }
    figures.DirectoryGroupCount = static_cast<std::uint32_t>(directories.size());

    // A report does not say its rule; a fleet's is always by contents. It was
    // written when its search ended.
    const std::optional<MatchRule> rule =
        saved.Machines.empty() ? std::nullopt : std::optional<MatchRule>(MatchRule::Content);
    const std::unique_ptr<ResultsLayout> layout = MakeHtmlLayout(
        rule, {}, platform::ModificationTimeOf(line.SavedReport).value_or(0), 0, saved.Machines);
    PageText page;
    WriteGroups(groups, files, figures, *layout, page, nullptr, directories.empty() ? nullptr : &directories);
    if (line.ResultsToStandardOutput) {
        // The page's own bytes, as a search writes them there.
        return platform::WriteStandardOutput(page.text) ? ExitCompleted : ExitNoResults;
    }
    platform::ReplacementFile results(line.ResultFile);
    if (!results.IsOpen() || !results.Write(page.text) || !results.Commit()) {
        PrintError(std::string(text::ResultsNotWritten) + line.ResultFile +
                   (results.Problem().empty() ? "." : ": " + results.Problem() + "."));
        return ExitNoResults;
    }
    return ExitCompleted;
}

}  // namespace dupfinder::cli
