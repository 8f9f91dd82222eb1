// The temporary names a run killed outright left beside its copies
// (.dupfind-PID-N.tmp, each holding the bytes of a kept file): before a run
// acts, those of processes that no longer run, lying beside a file of a
// group and equal to it byte for byte, are removed.
#include <algorithm>
#include <unordered_map>

#include "engine/actions/action_steps.h"
#include "platform/file_system.h"

namespace dupfinder::actions {

namespace {

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process number of a name in the temporary names' form; none for any other name.
std::optional<std::uint64_t> ProcessOfTemporaryName(std::string_view name) {
    if (!name.starts_with(TemporaryNamePrefix) || !name.ends_with(TemporaryNameSuffix)) return std::nullopt;
    name.remove_prefix(TemporaryNamePrefix.size());
    name.remove_suffix(TemporaryNameSuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !IsDigits(name.substr(0, dash)) || !IsDigits(name.substr(dash + 1)) ||
        dash > 19) {
        return std::nullopt;
    }
    std::uint64_t process = 0;
    for (const char c : name.substr(0, dash)) process = process * 10 + static_cast<std::uint64_t>(c - '0');
    return process;
}

bool IsTemporaryName(const std::string& path) { return ProcessOfTemporaryName(NamePartOf(path)).has_value(); }

// A directory of a group's file, reached from the root or the current
// directory without following a link, so that nothing is read or removed
// through a directory swapped for one.
struct PathAnchors {
    platform::DirectoryReached Root = platform::HoldAnchor(std::string(1, platform::PathSeparator));
    platform::DirectoryReached Current = platform::HoldAnchor("");
};

platform::DirectoryReached ReachWithoutLinks(const PathAnchors& anchors, const std::string& directory) {
    const bool fromRoot = !platform::UsesDrivePaths && !directory.empty() && directory.front() == platform::PathSeparator;
    const platform::DirectoryReached& anchor = fromRoot ? anchors.Root : anchors.Current;
    if (anchor.Failure) return {{}, anchor.Failure};
    return platform::ReachDirectory(anchor.Directory, fromRoot ? directory.substr(1) : directory, false);
}

// True when the file `name` of `held` (of that identity and size) holds the
// bytes of a file of one of the groups, none of them a temporary name itself.
bool EqualsAGroupsFile(const PathAnchors& anchors, const platform::ActingDirectory& held, const std::string& name,
                       const platform::FileIdentity& identity, std::uint64_t size,
                       const std::vector<const FoundGroup*>& groups, unsigned char* buffer) {
    for (const FoundGroup* group : groups) {
        if (group->Size != size) continue;
        for (const std::string& member : group->Paths) {
            if (IsTemporaryName(member)) continue;
            const platform::DirectoryReached place = ReachWithoutLinks(anchors, DirectoryPartOf(member));
            if (place.Failure) continue;
            const std::string memberName = NamePartOf(member);
            const std::optional<platform::EntryState> state = platform::StateOfEntryIn(place.Directory, memberName);
            if (!state || state->Type != platform::EntryType::RegularFile || state->Size != size) continue;
            if (state->Identity == identity) return true;  // a link of that file
            std::string problem;
            if (platform::CompareFileBytes({held, name}, identity, {place.Directory, memberName}, state->Identity, size,
                                           buffer, CompareHalf, problem) == platform::Comparison::Equal) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> RemoveLeftoverTemporaryNames(const std::vector<FoundGroup>& groups, bool dryRun,
                                                      WorkerPool* pool) {
    // Each directory of a group's file, with the groups that have one there.
    std::unordered_map<std::string, std::vector<const FoundGroup*>> directories;
    for (const FoundGroup& group : groups) {
        for (const std::string& path : group.Paths) {
            std::vector<const FoundGroup*>& here = directories[DirectoryPartOf(path)];
            if (here.empty() || here.back() != &group) here.push_back(&group);
        }
    }
    std::vector<std::pair<const std::string*, const std::vector<const FoundGroup*>*>> listed;
    listed.reserve(directories.size());
    for (const auto& [directory, here] : directories) listed.emplace_back(&directory, &here);
    // Told in the order of their directories' names, whatever the map's order.
    std::sort(listed.begin(), listed.end(), [](const auto& left, const auto& right) { return *left.first < *right.first; });
    const std::uint64_t ownProcess = platform::ProcessNumber();
    const PathAnchors anchors;
    std::vector<std::vector<std::string>> removed(listed.size());
    ForEachIndexInOrder<WorkerBuffer>(
        pool, listed.size(),
        [&](std::size_t k, WorkerBuffer& buffer) {
            const std::string& directory = *listed[k].first;
            const std::string scanned = directory.empty() ? std::string(".") + platform::PathSeparator : directory;
            std::vector<std::pair<std::string, std::uint64_t>> candidates;
            platform::DirectoryScan scan(scanned, "*");
            while (scan.Next()) {
                const std::optional<std::uint64_t> process = ProcessOfTemporaryName(scan.Name());
                if (!process || *process == ownProcess || scan.Kind() != platform::EntryKind::File) continue;
                if (scan.Size()) candidates.emplace_back(directory + std::string(scan.Name()), *process);
            }
            // In name order, whatever order the system lists them in.
            std::sort(candidates.begin(), candidates.end());
            const platform::DirectoryReached held =
                candidates.empty() ? platform::DirectoryReached{} : ReachWithoutLinks(anchors, directory);
            if (held.Failure) return;
            for (const auto& [path, process] : candidates) {
                if (platform::ProcessIsRunning(process)) continue;
                const std::string name = NamePartOf(path);
                const std::optional<platform::EntryState> state = platform::StateOfEntryIn(held.Directory, name);
                if (!state || state->Type != platform::EntryType::RegularFile) continue;
                if (!EqualsAGroupsFile(anchors, held.Directory, name, state->Identity, state->Size, *listed[k].second,
                                       buffer.Bytes)) {
                    continue;
                }
                if (dryRun || !platform::RemoveEntry({held.Directory, name})) removed[k].push_back(path);
            }
        },
        {});
    std::vector<std::string> all;
    for (std::vector<std::string>& paths : removed) {
        for (std::string& path : paths) all.push_back(std::move(path));
    }
    return all;
}

}  // namespace dupfinder::actions
