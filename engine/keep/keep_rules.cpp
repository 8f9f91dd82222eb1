/*
 * Ranks two copies by the rule's own measure, then by start directory, then by position, so
 * distinct positions leave no ties.
 */
#include "engine/keep/keep_rules.h"

namespace dupfinder {

std::size_t StartDirectoryIndexOf(std::string_view path, const std::vector<std::string>& startDirectories) {
    for (std::size_t i = 0; i < startDirectories.size(); ++i) {
        // List order decides, not the longest match: with "a/" before "a/b/", "a/b/x" gives 0.
        if (path.compare(0, startDirectories[i].size(), startDirectories[i]) == 0) return i;
    }
    return startDirectories.size();
}

bool KeptBefore(const KeepCandidate& left, const KeepCandidate& right, KeepRule rule) {
    switch (rule) {
        case KeepRule::Oldest:
            if (left.ModifiedTime != right.ModifiedTime) return left.ModifiedTime < right.ModifiedTime;
            break;
        case KeepRule::Newest:
            if (left.ModifiedTime != right.ModifiedTime) return left.ModifiedTime > right.ModifiedTime;
            break;
        case KeepRule::ShortestPath:
            if (left.PathLength != right.PathLength) return left.PathLength < right.PathLength;
            break;
        case KeepRule::First: break;
    }
    // Equal times or lengths fall through to here; a path under no start directory has the highest
    // index and loses.
    if (left.StartIndex != right.StartIndex) return left.StartIndex < right.StartIndex;
    return left.Position < right.Position;
}

}  // namespace dupfinder
