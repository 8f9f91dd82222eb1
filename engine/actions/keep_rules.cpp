// Which file of a group is kept, and which files are protected.
#include <algorithm>

#include "engine/actions/action_steps.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::actions {

namespace {

using platform::IsSeparator;
using platform::LiesBelow;

// The state is tested for presence before it is read, so a member whose directory could not be
// reached simply does not qualify.
bool CanBeKept(const GroupMember& member, std::uint64_t size) {
    return member.Barred == Refusal::None && member.State && member.State->Type == platform::EntryType::RegularFile &&
           member.State->Size == size;
}

// Reads State without a test: call it only for a member that CanBeKept has accepted.
KeepCandidate CandidateOf(const GroupMember& member) {
    return KeepCandidate{member.StartIndex, member.Position, member.State->ModifiedTime, member.Path.size()};
}

}  // namespace

// The directory part keeps its trailing separator, so it and NamePartOf join back into the path:
// "a/b.txt" gives "a/" and "b.txt".
std::string DirectoryPartOf(const std::string& path) { return std::string(platform::DirectoryPartOf(path)); }

std::string NamePartOf(const std::string& path) { return path.substr(DirectoryPartOf(path).size()); }

// Resolves each directory once and remembers the answer, a failure included, so a directory that
// could not be resolved is not tried again by this resolver.
std::optional<std::string> DirectoryResolver::DirectoryOf(const std::string& path) {
    std::string directory = DirectoryPartOf(path);
    if (directory.empty()) directory = std::string(".") + platform::PathSeparator;
    {
        const std::lock_guard lock(mutex_);
        const auto found = resolved_.find(directory);
        if (found != resolved_.end()) return found->second;
    }
    // Resolved with the mutex released, so that slow file system work does not hold up other
    // threads. Two threads may resolve the same directory; emplace keeps the first answer and both
    // return that one.
    std::optional<std::string> resolved = platform::ResolvedDirectory(directory);
    const std::lock_guard lock(mutex_);
    return resolved_.emplace(directory, std::move(resolved)).first->second;
}

// Climbs from the directory towards the root until it meets a remembered answer, then works back
// down. Answers are remembered by path alone, so one resolver must be asked about one list of
// directories only.
bool DirectoryResolver::LiesWithin(const std::string& resolvedDirectory,
                                   const std::vector<platform::FileIdentity>& directories) {
    // The directory and those above it not yet known, nearest first.
    std::vector<std::string> unknown;
    bool within = false;
    for (std::string directory = resolvedDirectory; !directory.empty();) {
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = within_.find(directory); found != within_.end()) {
                // The answer of the nearest known ancestor is the starting point for everything
                // below it.
                within = found->second;
                break;
            }
        }
        unknown.push_back(directory);
        if (directory.size() < 2) break;
        // The trailing separator is dropped first, or the directory part would be the same text
        // again and the climb would not end: "/a/b/" becomes "/a/b", then "/a/".
        directory = DirectoryPartOf(directory.substr(0, directory.size() - 1));
    }
    // Topmost first, so that a match is passed down: with "/a/" in the list, "/a/b/" and "/a/b/c/"
    // are within it without their identities being read.
    for (auto at = unknown.rbegin(); at != unknown.rend(); ++at) {
        if (!within) {
            const std::optional<platform::FileIdentity> identity = platform::IdentityOf(*at);
            within = identity && std::find(directories.begin(), directories.end(), *identity) != directories.end();
        }
        const std::lock_guard lock(mutex_);
        within_.emplace(*at, within);
    }
    return within;
}

// Resolved can hold more entries than Identities, as a directory without a readable identity is
// still matched by its path; the two must not be paired by index.
ProtectedDirectories ProtectedDirectoriesOf(const ActionRequest& request) {
    ProtectedDirectories found;
    for (const std::string& directory : request.ProtectedDirectories) {
        if (std::optional<std::string> resolved = platform::ResolvedDirectory(directory)) {
            if (std::optional<platform::FileIdentity> identity = platform::IdentityOf(*resolved)) {
                found.Identities.push_back(*identity);
            }
            // Moved only after IdentityOf has used the text.
            found.Resolved.push_back(std::move(*resolved));
        }
    }
    return found;
}

bool LiesInAProtectedDirectory(const std::string& path, const ProtectedDirectories& protectedDirectories,
                               DirectoryResolver& resolver) {
    if (protectedDirectories.Empty()) return false;
    const std::optional<std::string> directory = resolver.DirectoryOf(path);
    // A place that cannot be told might be protected: it is.
    if (!directory) return true;
    const std::vector<std::string>& resolved = protectedDirectories.Resolved;
    // The text comparison comes first because it needs no file system call; the identities then
    // catch a protected directory reached under a different path.
    return std::any_of(resolved.begin(), resolved.end(),
                       [&](const std::string& protectedDirectory) { return LiesBelow(*directory, protectedDirectory); }) ||
           resolver.LiesWithin(*directory, protectedDirectories.Identities);
}

// The reverse question of LiesInAProtectedDirectory: whether something protected lies below this
// directory. One that cannot be resolved counts as holding it.
bool HoldsAProtectedDirectory(const std::string& directory, const ProtectedDirectories& protectedDirectories,
                              DirectoryResolver& resolver) {
    if (protectedDirectories.Empty()) return false;
    // DirectoryOf takes the directory part of its argument, so the text must end in a separator;
    // "/a/b" would be answered for "/a/".
    const std::optional<std::string> resolved = resolver.DirectoryOf(directory);
    if (!resolved) return true;
    return std::any_of(protectedDirectories.Resolved.begin(), protectedDirectories.Resolved.end(),
                       [&](const std::string& protectedDirectory) { return LiesBelow(protectedDirectory, *resolved); });
}

Anchors HoldAnchors(const ActionRequest& request) {
    Anchors anchors;
    // One anchor per start directory, pushed even when holding it failed, because Reach looks
    // anchors up by the start directory's index.
    for (const std::string& directory : request.StartDirectories) anchors.Starts.push_back(platform::HoldAnchor(directory));
    anchors.Root = platform::HoldAnchor(std::string(1, platform::PathSeparator));
    anchors.Current = platform::HoldAnchor("");
    return anchors;
}

namespace {

// Reaches the member's directory from its anchor without a link, and reads
// its state there; bars it when the search saw another file at its path.
void Reach(GroupMember& member, const ActionRequest& request, const Anchors& anchors, const std::optional<SeenFile>& seen) {
    const std::string directory = DirectoryPartOf(member.Path);
    member.Name = member.Path.substr(directory.size());
    const platform::DirectoryReached* anchor = nullptr;
    std::string below;
    bool beneath = false;
    if (member.StartIndex < request.StartDirectories.size()) {
        // Below its start directory, where the walk found it.
        anchor = &anchors.Starts[member.StartIndex];
        // What remains is relative to the start directory: "photos/" and "photos/x/y/" leave
        // "x/y/". The minimum keeps substr from throwing when the directory's text is the shorter
        // one.
        below = directory.substr(std::min(directory.size(), request.StartDirectories[member.StartIndex].size()));
        beneath = true;
    } else if (!platform::UsesDrivePaths && !directory.empty() && directory.front() == platform::PathSeparator) {
        anchor = &anchors.Root;
        // Without its leading separator the path is relative to the root anchor.
        below = directory.substr(1);
    } else {
        anchor = &anchors.Current;
        below = directory;
    }
    // An anchor that could not be held is passed on as the member's own failure, so the switch
    // below handles both cases alike.
    platform::DirectoryReached reached = anchor->Failure
                                             ? platform::DirectoryReached{{}, anchor->Failure}
                                             : platform::ReachDirectory(anchor->Directory, below, beneath);
    if (reached.Failure) {
        switch (reached.Failure->Type) {
            case platform::StepFailure::Kind::Missing: break;  // gone, as its file is
            case platform::StepFailure::Kind::ThroughLink: member.Barred = Refusal::LinkOnItsPath; break;
            default: member.Problem = "its directory could not be opened: " + reached.Failure->Words; break;
        }
        return;
    }
    // The member owns its reached directory from here on, and later steps name the file relative
    // to it instead of walking the path again.
    member.Directory = std::move(reached.Directory);
    member.State = platform::StateOfEntryIn(member.Directory, member.Name);
    if (!seen || !member.State) return;
    // Identity is compared before time, so a replaced file is told as NotTheFileFound even when
    // its time differs too. A time the search did not record is not compared.
    if (!(member.State->Identity == seen->Identity)) {
        member.Barred = Refusal::NotTheFileFound;
    } else if (seen->ModifiedNanoseconds && *seen->ModifiedNanoseconds != member.State->ModifiedTime) {
        member.Barred = Refusal::ChangedSinceSearch;
    }
}

}  // namespace

std::vector<GroupMember> TakeUpGroup(const FoundGroup& group, const ActionRequest& request, const Anchors& anchors,
                                     const ProtectedDirectories& protectedDirectories, DirectoryResolver& resolver) {
    std::vector<GroupMember> members;
    members.reserve(group.Paths.size());
    // Seen entries belong to paths by position, so a list of another length cannot be matched up
    // and is ignored as a whole.
    const bool withSeen = group.Seen.size() == group.Paths.size();
    for (std::size_t position = 0; position < group.Paths.size(); ++position) {
        GroupMember member;
        member.Path = group.Paths[position];
        member.Position = position;
        member.StartIndex = StartDirectoryIndexOf(member.Path, request.StartDirectories);
        Reach(member, request, anchors, withSeen ? group.Seen[position] : std::nullopt);
        member.Protected = LiesInAProtectedDirectory(member.Path, protectedDirectories, resolver);
        // Barred and unreachable members stay in the list, keeping its order and count those of
        // group.Paths.
        members.push_back(std::move(member));
    }
    return members;
}

// Finds the best member by the rule and the best protected one in a single pass; the protected one
// wins. If the rule prefers member 0 but only member 2 is protected, the result is 2. Nothing is
// returned when no member can be kept.
std::optional<std::size_t> ChooseKept(const std::vector<GroupMember>& members, KeepRule rule, std::uint64_t size) {
    std::optional<std::size_t> best;
    std::optional<std::size_t> bestProtected;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!CanBeKept(members[i], size)) continue;
        if (!best || KeptBefore(CandidateOf(members[i]), CandidateOf(members[*best]), rule)) best = i;
        if (members[i].Protected && (!bestProtected || KeptBefore(CandidateOf(members[i]), CandidateOf(members[*bestProtected]), rule))) {
            bestProtected = i;
        }
    }
    return bestProtected ? bestProtected : best;
}

}  // namespace dupfinder::actions
