// The files with no duplicate: every record in no group, but those whose
// contents are not known and those that name a grouped file by another path.
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/stages.h"

namespace dupfinder {

std::vector<std::uint32_t> FindUniqueFiles(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                           std::uint32_t n, const std::function<bool(std::string_view)>& unreadable,
                                           bool pathsOfOneFileAreOneFile) {
    return FindFilesByCopies(groups, files, n, unreadable, pathsOfOneFileAreOneFile, 1, std::nullopt);
}

std::vector<std::uint32_t> FindFilesByCopies(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                             std::uint32_t n, const std::function<bool(std::string_view)>& unreadable,
                                             bool pathsOfOneFileAreOneFile, std::uint32_t fewerThan,
                                             std::optional<std::uint32_t> moreThan) {
    const std::vector<FileRecord>& records = files.Records;
    // Each record's copies: the other members of its group.
    std::vector<std::uint32_t> copies(n, 0);
    std::vector<std::uint8_t> grouped(n, 0);
    for (const DuplicateGroup& group : groups) {
        for (const std::uint32_t member : group.Members) {
            grouped[member] = 1;
            copies[member] = static_cast<std::uint32_t>(group.Members.size() - 1);
        }
    }
    // A file with a second path (a hard link, another mount) whose other
    // path is grouped has a copy: the group names it once. Only files the
    // walk saw with more than one path are asked.
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> groupedFiles;
    bool groupedFilesKnown = false;
    const auto namesAGroupedFile = [&](std::uint32_t i) {
        if (!pathsOfOneFileAreOneFile || records[i].MayHaveAnotherPath == 0) return false;
        if (!groupedFilesKnown) {
            groupedFilesKnown = true;
            for (const DuplicateGroup& group : groups) {
                const bool withIdentities = group.HasIdentities();
                for (std::size_t k = 0; k < group.Members.size(); ++k) {
                    if (records[group.Members[k]].MayHaveAnotherPath == 0) continue;
                    if (withIdentities) {
                        groupedFiles.insert(group.Identities[k]);
                    } else if (const std::optional<platform::FileIdentity> identity =
                                   platform::IdentityOf(std::string(records[group.Members[k]].Path()))) {
                        groupedFiles.insert(*identity);
                    }
                }
            }
        }
        if (groupedFiles.empty()) return false;
        const std::optional<platform::FileIdentity> identity = platform::IdentityOf(std::string(records[i].Path()));
        return identity && groupedFiles.count(*identity) != 0;
    };
    std::vector<std::uint32_t> listed;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (copies[i] >= fewerThan || (moreThan && copies[i] <= *moreThan)) continue;
        if (records[i].InReference != 0 || records[i].Unreadable != 0) continue;
        if (grouped[i] == 0) {
            if (unreadable && unreadable(records[i].Path())) continue;
            if (namesAGroupedFile(i)) continue;
        }
        listed.push_back(i);
    }
    return listed;
}

}  // namespace dupfinder
