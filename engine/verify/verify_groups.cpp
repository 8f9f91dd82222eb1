// The byte-for-byte check of groups of duplicates, under either rule.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_buffer.h"
#include "engine/progress/read_meter.h"
#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

// The two files compared side by side, each through a buffer of its own.
struct ComparisonBuffers {
    WorkerBuffer Left;
    WorkerBuffer Right;
};

// True when the two files hold the same bytes, read side by side.
bool SameBytes(const std::string& left, const std::string& right, std::uint64_t size, ComparisonBuffers& buffers,
               ReadMeter& meter) {
    platform::ReadOnlyFile a(left);
    platform::ReadOnlyFile b(right);
    if (!a.IsOpen() || !b.IsOpen() || a.Size() != size || b.Size() != size) return false;
    std::uint64_t remaining = size;
    while (remaining > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, WorkerBufferSize));
        if (a.Read(buffers.Left.Bytes, wanted) != wanted || b.Read(buffers.Right.Bytes, wanted) != wanted) return false;
        meter.AddBytes(2 * wanted);
        if (std::memcmp(buffers.Left.Bytes, buffers.Right.Bytes, wanted) != 0) return false;
        remaining -= wanted;
    }
    return true;
}

}  // namespace

std::vector<DuplicateGroup> VerifyGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                         WorkerPool* pool, SearchObserver& observer) {
    // Each member but the first is read beside one it is compared with.
    ReadMeter meter(observer, SearchStage::Verifying);
    std::uint64_t filesToRead = 0;
    std::uint64_t bytesToRead = 0;
    for (const DuplicateGroup& group : groups) {
        filesToRead += group.Members.size();
        bytesToRead += 2 * group.Size * (group.Members.size() - std::min<std::size_t>(group.Members.size(), 1));
    }
    meter.Begin(filesToRead, bytesToRead);
    // Each group is split into the runs of members whose bytes equal those
    // of the first member not yet placed; a member unlike every other is
    // nobody's duplicate.
    std::vector<std::vector<DuplicateGroup>> split(groups.size());
    ForEachIndexInOrder<ComparisonBuffers>(pool, groups.size(), [&](std::size_t g, ComparisonBuffers& buffers) {
        const DuplicateGroup& group = groups[g];
        // Positions in the group, so that the identities follow their members.
        const bool withIdentities = group.HasIdentities();
        std::vector<std::size_t> left(group.Members.size());
        for (std::size_t k = 0; k < left.size(); ++k) left[k] = k;
        while (left.size() >= 2) {
            DuplicateGroup same;
            same.Size = group.Size;
            const auto add = [&](std::size_t position) { same.AddMemberOf(group, position); };
            add(left.front());
            std::vector<std::size_t> rest;
            const std::string reference(files.Records[group.Members[left.front()]].Path());
            // Asked once, and only where a link is in the group.
            std::optional<bool> referenceStillRead;
            const auto stillRead = [](const std::string& path, const platform::FileIdentity& identity) {
                return platform::IdentityOf(path) == identity;
            };
            for (std::size_t k = 1; k < left.size(); ++k) {
                const std::string path(files.Records[group.Members[left[k]]].Path());
                // Links to one file hold its bytes; Win32 could not even open
                // them side by side, each being opened without sharing. A
                // path that now names another file is compared by its bytes.
                bool oneFile = false;
                if (withIdentities && platform::SameFile(group.Identities[left[k]], group.Identities[left.front()])) {
                    const platform::FileIdentity& identity = group.Identities[left[k]];
                    if (!referenceStillRead) referenceStillRead = stillRead(reference, identity);
                    oneFile = *referenceStillRead && stillRead(path, identity);
                }
                if (oneFile || SameBytes(reference, path, group.Size, buffers, meter)) {
                    add(left[k]);
                } else {
                    rest.push_back(left[k]);
                }
            }
            if (same.Members.size() >= 2) split[g].push_back(std::move(same));
            left = std::move(rest);
        }
        if (!split[g].empty()) split[g].back().EndsTable = group.EndsTable;
    }, [&](std::size_t g) { meter.FilesDone(groups[g].Members.size()); }, [&] { meter.Tell(); });
    meter.End();
    std::vector<DuplicateGroup> verified;
    for (std::vector<DuplicateGroup>& pieces : split) {
        for (DuplicateGroup& piece : pieces) verified.push_back(std::move(piece));
    }
    return verified;
}

}  // namespace dupfinder
