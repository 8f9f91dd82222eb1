// Groups as fdupes -r prints them: paths one a line, a blank line after
// each group; or, ended by NUL, as jdupes -0 does.
#include <string>

#include "engine/layouts/results_layout.h"

namespace dupfinder {

namespace {

class FdupesLayout final : public ResultsLayout {
public:
    explicit FdupesLayout(bool nulTerminated) : end_(nulTerminated ? '\0' : '\n') {}

    void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) override {
        std::string text;
        for (const std::uint32_t member : group.Members) {
            text.append(files.Records[member].Path());
            text += end_;
        }
        text += end_;
        sink.Write(text);
    }

    void DirectoryGroups(ResultsSink& sink, const std::vector<FoundDirectoryGroup>& groups) override {
        for (const FoundDirectoryGroup& group : groups) {
            std::string text;
            for (const std::string& path : group.Paths) {
                text.append(path);
                text += end_;
            }
            text += end_;
            sink.Write(text);
        }
    }

private:
    char end_;
};

}  // namespace

std::unique_ptr<ResultsLayout> MakeFdupesLayout(bool nulTerminated) {
    return std::make_unique<FdupesLayout>(nulTerminated);
}

}  // namespace dupfinder
