// The results as one JSON document:
//   {"groups":[
//   {"size":5,"paths":["a/x","b/x"],"keep":{"first":0,"oldest":1,"newest":0,"shortest-path":0}},
//   ...
//   ],"summary":{"files":8,"duplicates":5,"duplicate_bytes":15,"reclaimable_bytes":10,"groups":2,"skipped":0}}
// Groups and their members in results order, one group a line. "keep" gives
// for each keep rule the index of the member it keeps, as the files are
// while the report is written (null when none is still a regular file of the
// group's size), the reference trees protected; directories given to
// --protect, which a search does not know, are left out. Where the
// search could tell, a group also holds "files": for each path (as its key)
// the file's "device" and "inode" and its modification time, "mtime" seconds
// and "mtime_nsec" nanoseconds since 1970 (left out before 1970; two numbers,
// each exact as a double, for tools that read numbers so), so that acting on
// the report later can tell whether a path still leads to that file. Keyed by
// path, it stays right when paths are taken out of a group or reordered:
//   {"size":5,"paths":["a/x","b/x"],"keep":{...},"files":{"a/x":{"device":2049,"inode":12,"mtime":1700000000,"mtime_nsec":5},...}}
//
// Paths are bytes and JSON strings are Unicode, so a path is written
// losslessly: valid UTF-8 as it is (", \ and control characters escaped),
// and every byte that is not part of valid UTF-8 as the lone surrogate
// \udcXX, XX its value: the surrogate escape that Python's os.fsdecode uses,
// so os.fsencode of the string read gives back the exact bytes. A valid name
// never yields such a surrogate, since UTF-8 cannot encode one.
#include <array>
#include <cstdio>
#include <optional>

#include "engine/keep/keep_rules.h"
#include "engine/layouts/results_layout.h"
#include "engine/names/name_text.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "platform/file_actions.h"

namespace dupfinder {

namespace {

// The length of the valid UTF-8 sequence that starts `text`, or 0.
std::size_t ValidSequenceLength(std::string_view text) {
    std::size_t end = 0;
    char32_t codePoint = 0;
    return DecodeUtf8(text, end, codePoint) ? end : 0;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string text = "\"";
    char escape[8];
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = ValidSequenceLength(bytes.substr(i));
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned>(byte));
            text += escape;
            ++i;
            continue;
        }
        if (length > 1) {
            text.append(bytes.substr(i, length));
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            text += escape;
        } else {
            text += c;
        }
        i += length;
    }
    text += '"';
    return text;
}

namespace {

// The member each rule of KeepRuleNames keeps, NoMember when none can be kept.
constexpr std::uint32_t NoMember = ~std::uint32_t{0};
using KeptMembers = std::array<std::uint32_t, std::size(KeepRuleNames)>;

// As ChooseKept of the actions would choose them: the first
// `referenceDirectories` start directories are protected, no other.
KeptMembers KeptMembersOf(const DuplicateGroup& group, const FileTable& files,
                          const std::vector<std::string>& startDirectories, std::size_t referenceDirectories) {
    std::vector<std::optional<KeepCandidate>> candidates(group.Members.size());
    for (std::size_t i = 0; i < group.Members.size(); ++i) {
        const std::string_view path = files.Records[group.Members[i]].Path();
        const std::optional<platform::EntryState> state = platform::StateOfEntry(std::string(path));
        if (!state || state->Type != platform::EntryType::RegularFile || state->Size != group.Size) continue;
        candidates[i] = KeepCandidate{StartDirectoryIndexOf(path, startDirectories), i, state->ModifiedTime, path.size()};
    }
    KeptMembers kept{};
    for (std::size_t r = 0; r < kept.size(); ++r) {
        const KeepRuleName& rule = KeepRuleNames[r];
        std::optional<std::size_t> best;
        std::optional<std::size_t> bestProtected;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!candidates[i]) continue;
            if (!best || KeptBefore(*candidates[i], *candidates[*best], rule.Value)) best = i;
            if (candidates[i]->StartIndex < referenceDirectories &&
                (!bestProtected || KeptBefore(*candidates[i], *candidates[*bestProtected], rule.Value))) {
                bestProtected = i;
            }
        }
        if (bestProtected) best = bestProtected;
        kept[r] = best ? static_cast<std::uint32_t>(*best) : NoMember;
    }
    return kept;
}

std::string KeepText(const KeptMembers& kept) {
    std::string text = ",\"keep\":{";
    for (std::size_t r = 0; r < kept.size(); ++r) {
        if (r > 0) text += ',';
        text += '"';
        text += KeepRuleNames[r].Name;
        text += "\":";
        text += kept[r] != NoMember ? std::to_string(kept[r]) : std::string("null");
    }
    return text + '}';
}

class JsonLayout final : public ResultsLayout {
public:
    JsonLayout(std::vector<std::string> startDirectories, std::size_t referenceDirectories)
        : startDirectories_(std::move(startDirectories)), referenceDirectories_(referenceDirectories) {}

    // A status of each member, side by side on the pool.
    void Prepare(const std::vector<DuplicateGroup>& groups, const FileTable& files, WorkerPool* pool) override {
        prepared_.resize(groups.size());
        ForEachPartInOrder(pool, groups.size(), GroupsPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t g = begin; g < end; ++g) {
                prepared_[g] = KeptMembersOf(groups[g], files, startDirectories_, referenceDirectories_);
            }
        });
    }

    void Begin(ResultsSink& sink) override { sink.Write("{\"groups\":["); }

    void Group(ResultsSink& sink, const DuplicateGroup& group, const FileTable& files) override {
        std::string text = groupsWritten_ == 0 ? "\n" : ",\n";
        text += "{\"size\":" + std::to_string(group.Size) + ",\"paths\":[";
        for (std::size_t i = 0; i < group.Members.size(); ++i) {
            if (i > 0) text += ',';
            text += JsonString(files.Records[group.Members[i]].Path());
        }
        text += ']';
        text += KeepText(groupsWritten_ < prepared_.size()
                             ? prepared_[groupsWritten_]
                             : KeptMembersOf(group, files, startDirectories_, referenceDirectories_));
        if (group.Seen.size() == group.Members.size()) {
            text += ",\"files\":{";
            bool first = true;
            for (std::size_t i = 0; i < group.Seen.size(); ++i) {
                const std::optional<SeenFile>& seen = group.Seen[i];
                if (!seen) continue;
                if (!first) text += ',';
                first = false;
                text += JsonString(files.Records[group.Members[i]].Path()) +
                        ":{\"device\":" + std::to_string(seen->Identity.Device) +
                        ",\"inode\":" + std::to_string(seen->Identity.Index);
                // The reader takes whole numbers from 0 up only.
                if (seen->ModifiedNanoseconds && *seen->ModifiedNanoseconds >= 0) {
                    text += ",\"mtime\":" + std::to_string(*seen->ModifiedNanoseconds / 1000000000) +
                            ",\"mtime_nsec\":" + std::to_string(*seen->ModifiedNanoseconds % 1000000000);
                }
                text += '}';
            }
            text += '}';
        }
        text += '}';
        sink.Write(text);
        ++groupsWritten_;
    }

    void DirectoryGroups(ResultsSink&, const std::vector<FoundDirectoryGroup>& groups) override {
        directories_ = "],\"directories\":[";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            directories_ += g == 0 ? "\n" : ",\n";
            directories_ += "{\"size\":" + std::to_string(groups[g].Size) +
                            ",\"files\":" + std::to_string(groups[g].Files) + ",\"paths\":[";
            for (std::size_t k = 0; k < groups[g].Paths.size(); ++k) {
                if (k > 0) directories_ += ',';
                directories_ += JsonString(groups[g].Paths[k]);
            }
            directories_ += "]}";
        }
        if (!groups.empty()) directories_ += "\n";
        withDirectories_ = true;
    }

    void End(ResultsSink& sink, const SearchFigures& figures) override {
        std::string text = groupsWritten_ == 0 ? "" : "\n";
        text += directories_;
        text += "],\"summary\":{\"files\":" + std::to_string(figures.FilesCollected) +
                ",\"duplicates\":" + std::to_string(figures.DuplicateCount) +
                ",\"duplicate_bytes\":" + std::to_string(figures.DuplicateBytes) +
                ",\"reclaimable_bytes\":" + std::to_string(figures.ReclaimableBytes) +
                ",\"groups\":" + std::to_string(figures.GroupCount) +
                ",\"skipped\":" + std::to_string(figures.EntriesSkipped);
        if (withDirectories_) {
            text += ",\"directory_groups\":" + std::to_string(figures.DirectoryGroupCount) +
                    ",\"directory_copies\":" + std::to_string(figures.DirectoryCopies) +
                    ",\"directory_copy_bytes\":" + std::to_string(figures.DirectoryCopyBytes) +
                    ",\"near_copy_directories\":" + std::to_string(figures.NearCopyDirectories);
        }
        text += "}}\n";
        sink.Write(text);
    }

private:
    std::vector<std::string> startDirectories_;
    std::size_t referenceDirectories_;
    std::vector<KeptMembers> prepared_;  // by group, when prepared
    std::size_t groupsWritten_ = 0;
    std::string directories_;  // written after the groups
    bool withDirectories_ = false;
};

}  // namespace

std::unique_ptr<ResultsLayout> MakeJsonLayout(const std::vector<std::string>& startDirectories,
                                              std::size_t referenceDirectories) {
    return std::make_unique<JsonLayout>(startDirectories, referenceDirectories);
}

}  // namespace dupfinder
