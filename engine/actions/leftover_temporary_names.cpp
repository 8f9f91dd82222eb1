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

// True when the file at `path` (of that identity and size) holds the bytes
// of a file of one of the groups, none of them a temporary name itself.
bool EqualsAGroupsFile(const std::string& path, const platform::FileIdentity& identity, std::uint64_t size,
                       const std::vector<const ActionGroup*>& groups, unsigned char* buffer) {
    for (const ActionGroup* group : groups) {
        if (group->Size != size) continue;
        for (const std::string& member : group->Paths) {
            if (IsTemporaryName(member)) continue;
            const std::optional<platform::EntryState> state = platform::StateOfEntry(member);
            if (!state || state->Type != platform::EntryType::RegularFile || state->Size != size) continue;
            if (state->Identity == identity) return true;  // a link of that file
            std::string problem;
            if (platform::CompareFileBytes(path, identity, member, state->Identity, size, buffer, CompareHalf,
                                           problem) == platform::Comparison::Equal) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> RemoveLeftoverTemporaryNames(const std::vector<ActionGroup>& groups, bool dryRun,
                                                      WorkerPool* pool) {
    // Each directory of a group's file, with the groups that have one there.
    std::unordered_map<std::string, std::vector<const ActionGroup*>> directories;
    for (const ActionGroup& group : groups) {
        for (const std::string& path : group.Paths) {
            std::vector<const ActionGroup*>& here = directories[DirectoryPartOf(path)];
            if (here.empty() || here.back() != &group) here.push_back(&group);
        }
    }
    std::vector<std::pair<const std::string*, const std::vector<const ActionGroup*>*>> listed;
    listed.reserve(directories.size());
    for (const auto& [directory, here] : directories) listed.emplace_back(&directory, &here);
    // Told in the order of their directories' names, whatever the map's order.
    std::sort(listed.begin(), listed.end(), [](const auto& left, const auto& right) { return *left.first < *right.first; });
    const std::uint64_t ownProcess = platform::ProcessNumber();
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
            for (const auto& [path, process] : candidates) {
                if (platform::ProcessIsRunning(process)) continue;
                const std::optional<platform::EntryState> state = platform::StateOfEntry(path);
                if (!state || state->Type != platform::EntryType::RegularFile) continue;
                if (!EqualsAGroupsFile(path, state->Identity, state->Size, *listed[k].second, buffer.Bytes)) continue;
                if (dryRun || !platform::RemoveEntry(path)) removed[k].push_back(path);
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
