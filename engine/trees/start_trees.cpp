// Which start directory's tree a file lies in, and the groups the
// reference trees and --isolate leave.
#include <algorithm>

#include "engine/stages.h"

namespace dupfinder {

std::size_t TreeOf(const StartTrees& trees, std::string_view path) {
    // A directory reached by two walks is walked at the first place only,
    // and a start directory reached by an earlier walk finds nothing: so
    // among those that found files, the longest one the path begins with
    // is the one that found it.
    std::size_t best = trees.Directories.size();
    std::size_t bestLength = 0;
    for (std::size_t t = 0; t < trees.Directories.size(); ++t) {
        const std::string_view directory = trees.Directories[t];
        if (t < trees.Files.size() && trees.Files[t] == 0) continue;
        if (directory.size() < bestLength || path.substr(0, directory.size()) != directory) continue;
        if (best == trees.Directories.size() || directory.size() > bestLength) {
            best = t;
            bestLength = directory.size();
        }
    }
    return best;
}

void MarkReferenceRecords(FileTable& files, const StartTrees& trees, std::size_t referenceTrees) {
    std::uint64_t referenceFiles = 0;
    for (std::size_t t = 0; t < referenceTrees && t < trees.Files.size(); ++t) referenceFiles += trees.Files[t];
    for (std::uint32_t i = 0; i < files.Count; ++i) files.Records[i].InReference = i < referenceFiles ? 1 : 0;
}

std::vector<DuplicateGroup> KeepGroupsWithAReference(std::vector<DuplicateGroup> groups, const FileTable& files) {
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (DuplicateGroup& group : groups) {
        const auto inReference = [&files](std::uint32_t member) { return files.Records[member].InReference != 0; };
        if (std::none_of(group.Members.begin(), group.Members.end(), inReference)) continue;
        // The reference files first, each side in its order: the first is kept.
        std::vector<std::size_t> order(group.Members.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_partition(order.begin(), order.end(),
                              [&](std::size_t k) { return inReference(group.Members[k]); });
        DuplicateGroup ordered = group.WithoutMembers();
        for (const std::size_t k : order) ordered.AddMemberOf(group, k);
        kept.push_back(std::move(ordered));
    }
    return kept;
}

std::vector<DuplicateGroup> KeepGroupsAcrossTrees(std::vector<DuplicateGroup> groups, const FileTable& files,
                                                  const StartTrees& trees) {
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (DuplicateGroup& group : groups) {
        // Every member has a copy in another tree as soon as two trees hold one.
        const std::size_t first = TreeOf(trees, files.Records[group.Members.front()].Path());
        const bool across = std::any_of(group.Members.begin() + 1, group.Members.end(), [&](std::uint32_t member) {
            return TreeOf(trees, files.Records[member].Path()) != first;
        });
        if (across) kept.push_back(std::move(group));
    }
    return kept;
}

}  // namespace dupfinder
