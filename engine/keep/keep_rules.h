// Which file of a group each keep rule keeps: one comparison, for the
// actions that keep it and for the reports that say what they would keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/named_values.h"

namespace dupfinder {

// Which file of a group is kept.
enum class KeepRule {
    First,         // the order of the start directories, then the group's own order
    Oldest,        // modification time; ties by First
    Newest,
    ShortestPath,  // fewest bytes of path; ties by First
};

// Each rule by the name the command line and the reports give it, in this order.
using KeepRuleName = NamedValue<KeepRule>;
inline constexpr KeepRuleName KeepRuleNames[] = {
    {"first", KeepRule::First},
    {"oldest", KeepRule::Oldest},
    {"newest", KeepRule::Newest},
    {"shortest-path", KeepRule::ShortestPath},
};

// What the rules compare of a member.
struct KeepCandidate {
    std::size_t StartIndex = 0;     // of its start directory; the count when none
    std::size_t Position = 0;       // in the group
    std::int64_t ModifiedTime = 0;  // in the system's own units
    std::size_t PathLength = 0;
};

// The first start directory (each ending in a separator) whose text begins
// the path's; their count when none does.
std::size_t StartDirectoryIndexOf(std::string_view path, const std::vector<std::string>& startDirectories);

// True when `left` is to be kept rather than `right`.
bool KeptBefore(const KeepCandidate& left, const KeepCandidate& right, KeepRule rule);

}  // namespace dupfinder
