// The order of the content rule's results: each group's members in the
// order of the start directories, then by path, so that the first member is
// the file the keep rule "first" keeps; the groups largest first, ties by
// their first members in that order. Nothing here depends on the order the
// system listed a directory in.
#include <algorithm>
#include <numeric>

#include "engine/keep/keep_rules.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

struct MemberPlace {
    std::size_t StartIndex = 0;
    std::string_view Path;
};

bool PlacedBefore(const MemberPlace& left, const MemberPlace& right) {
    if (left.StartIndex != right.StartIndex) return left.StartIndex < right.StartIndex;
    return left.Path < right.Path;
}

MemberPlace PlaceOf(const FileTable& files, std::uint32_t record, const std::vector<std::string>& startDirectories) {
    const std::string_view path = files.Records[record].Path();
    return MemberPlace{StartDirectoryIndexOf(path, startDirectories), path};
}

void OrderMembers(DuplicateGroup& group, const FileTable& files, const std::vector<std::string>& startDirectories) {
    std::vector<MemberPlace> places(group.Members.size());
    for (std::size_t k = 0; k < places.size(); ++k) places[k] = PlaceOf(files, group.Members[k], startDirectories);
    std::vector<std::size_t> order(places.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&places](std::size_t a, std::size_t b) {
        // Two members never share a path; the index settles it all the same.
        if (PlacedBefore(places[a], places[b])) return true;
        if (PlacedBefore(places[b], places[a])) return false;
        return a < b;
    });
    DuplicateGroup ordered = group.WithoutMembers();
    for (const std::size_t k : order) ordered.AddMemberOf(group, k);
    group = std::move(ordered);
}

}  // namespace

void OrderContentMembers(std::vector<DuplicateGroup>& groups, const FileTable& files,
                         const std::vector<std::string>& startDirectories, WorkerPool* pool) {
    ForEachPartInOrder(pool, groups.size(), GroupsPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) OrderMembers(groups[g], files, startDirectories);
    });
    std::vector<MemberPlace> firsts(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g].EndsTable = false;
        if (!groups[g].Members.empty()) firsts[g] = PlaceOf(files, groups[g].Members.front(), startDirectories);
    }
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (groups[a].Size != groups[b].Size) return groups[a].Size > groups[b].Size;
        if (PlacedBefore(firsts[a], firsts[b])) return true;
        if (PlacedBefore(firsts[b], firsts[a])) return false;
        return a < b;
    });
    std::vector<DuplicateGroup> ordered;
    ordered.reserve(groups.size());
    for (const std::size_t g : order) ordered.push_back(std::move(groups[g]));
    groups = std::move(ordered);
    if (!groups.empty()) groups.back().EndsTable = true;
}

}  // namespace dupfinder
