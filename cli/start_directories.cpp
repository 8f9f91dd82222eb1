#include "cli/start_directories.h"

#include <filesystem>
#include <system_error>

#include "engine/names/name_text.h"
#include "engine/search.h"
#include "engine/start_path.h"
#include "platform/file_system.h"
#include "platform/filesystem_paths.h"

namespace dupfinder::cli {

namespace {

namespace fs = std::filesystem;

// The components of a path, without an empty last one from a final separator.
std::vector<std::string> ComponentsOf(const fs::path& path) {
    std::vector<std::string> components;
    for (const fs::path& part : path) components.push_back(platform::TextOfFileSystemPath(part));
    while (!components.empty() && components.back().empty()) components.pop_back();
    return components;
}

fs::path AbsoluteOf(const std::string& directory) {
    std::error_code error;
    fs::path absolute = fs::absolute(platform::FileSystemPathOf(directory), error);
    if (error) absolute = platform::FileSystemPathOf(directory);
    return absolute.lexically_normal();
}

// Links resolved, so that two ways to one directory compare equal; a part
// that does not exist is taken as written.
std::vector<std::string> CanonicalComponentsOf(const std::string& directory) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(AbsoluteOf(directory), error);
    if (error) canonical = AbsoluteOf(directory);
    return ComponentsOf(canonical);
}

bool SameName(const std::string& left, const std::string& right) {
    if constexpr (!platform::UsesDrivePaths) return left == right;
    return EqualIgnoringAsciiCase(left, right);
}

enum class Relation { Apart, Same, Reached };

// Whether the walk of `outer` reaches `inner` by its path: it enters every
// directory below but excluded ones and, unless asked, dot directories.
Relation RelationOf(const std::vector<std::string>& outer, const std::vector<std::string>& inner,
                    const SearchRequest& search) {
    if (inner.size() < outer.size()) return Relation::Apart;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (!SameName(outer[i], inner[i])) return Relation::Apart;
    }
    if (inner.size() == outer.size()) return Relation::Same;
    if (!search.IncludeSubdirectories) return Relation::Apart;
    for (std::size_t i = outer.size(); i < inner.size(); ++i) {
        if (inner[i].empty() || IsExcluded(search.Excludes, inner[i])) return Relation::Apart;
        if (inner[i].front() == '.' && !search.SearchHiddenDirectories) return Relation::Apart;
    }
    return Relation::Reached;
}

}  // namespace

StartDirectories ChooseStartDirectories(const std::vector<std::string>& given, const std::string& currentDirectory,
                                        const SearchRequest& search) {
    StartDirectories chosen;
    std::vector<std::string> searched;
    std::vector<std::vector<std::string>> canonical;
    for (const std::string& text : given) {
        // Excludes apply below a DIR only: its own name is no reason to leave it out.
        const std::string directory = StartDirectoryOf(TrimSpaces(text), currentDirectory);
        searched.push_back(directory);
        canonical.push_back(CanonicalComponentsOf(directory));
    }
    // Each DIR under the first one whose walk reaches it, and that one under
    // its own, up to a DIR no other reaches.
    std::vector<std::size_t> outermost(searched.size());
    for (std::size_t i = 0; i < searched.size(); ++i) {
        outermost[i] = i;
        for (std::size_t j = 0; j < searched.size(); ++j) {
            if (j == i) continue;
            const Relation relation = RelationOf(canonical[j], canonical[i], search);
            if (relation == Relation::Reached || (relation == Relation::Same && j < i)) {
                outermost[i] = j;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < searched.size(); ++i) {
        // A chain ends: every step goes to a shorter path, or an earlier DIR of the same path.
        std::size_t top = i;
        while (outermost[top] != top) top = outermost[top];
        outermost[i] = top;
    }
    for (std::size_t top = 0; top < searched.size(); ++top) {
        if (outermost[top] != top) continue;
        chosen.Searched.push_back(searched[top]);
        for (std::size_t i = 0; i < searched.size(); ++i) {
            if (i != top && outermost[i] == top) chosen.Searched.push_back(searched[i]);
        }
    }
    return chosen;
}

}  // namespace dupfinder::cli
