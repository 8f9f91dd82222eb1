/*
 * Reads a JSON report back into groups of files and directories, and refuses the whole report when
 * one part does not hold. ReadSavedReport loads the bytes, parses them, then takes the file
 * groups, the directory groups, the summary figures and the machines in that order; the two kinds
 * of group are also checked for a path that stands in two of them. Refusals of the contents go
 * through one lambda that empties the lists taken so far, so the caller never gets half a list. A
 * file that cannot be opened or read sets Problem alone and leaves NotAReport false.
 */
#include "cli/saved_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/json_reader.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder::cli {

namespace {

// Lets a unique_ptr own the stream, so every return of ReadSavedReport closes it. unique_ptr calls
// its deleter for a non-null pointer only, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Indexes count from 0, the messages from 1: index 0 is "group 1".
std::string GroupNumber(std::size_t index) { return "group " + std::to_string(index + 1); }

// Why a file stands in two groups (by its path, or by two paths of one
// file): acting on both at once could take each group's kept file as the
// other's copy. Empty when none does.
std::string FileInTwoGroups(const std::vector<FoundGroup>& groups) {
    // Holds the first group that named a path: emplace leaves an existing entry as it is, so
    // `at->second` is the earlier group.
    std::map<std::string, std::size_t> byPath;
    // The value points at a path inside `groups`, which does not change while the map lives, so
    // the message can name the earlier path without a copy.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::size_t, const std::string*>> byFile;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::string& path : groups[g].Paths) {
            // Only another group's number counts as a clash here. A path in the groups at 0 and 2
            // is reported as in group 1 and in group 3.
            if (const auto [at, added] = byPath.emplace(path, g); !added && at->second != g) {
                return path + " is in " + GroupNumber(at->second) + " and in " + GroupNumber(g) +
                       "; a file may be in one group only";
            }
            // Two different texts can still lead to one file, so the file itself is asked. Where
            // no identity comes back, the comparison by text above is the only one.
            const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
            if (!identity) continue;
            const auto [at, added] = byFile.emplace(std::make_pair(identity->Device, identity->Index),
                                                    std::make_pair(g, &path));
            if (!added && at->second.first != g) {
                return path + " of " + GroupNumber(g) + " is the file " + *at->second.second + " of " +
                       GroupNumber(at->second.first) + "; a file may be in one group only";
            }
        }
    }
    return {};
}

// Why a directory stands in two directory groups, or a directory group
// holds fewer than two directories; empty when none does.
std::string DirectoryGroupsProblem(const std::vector<FoundGroup>& groups) {
    std::map<std::string, std::size_t> byPath;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].Paths.size() < 2) return "directory " + GroupNumber(g) + " holds fewer than two directories";
        for (const std::string& given : groups[g].Paths) {
            // The key has no final separator, so "a/b/" and "a/b" count as one directory.
            const std::string path = platform::WithoutFinalSeparator(given);
            // Stricter than the test for files: a directory repeated within its own group is
            // refused too, and the message then names the same number twice.
            if (const auto [at, added] = byPath.emplace(path, g); !added) {
                return "the directory " + path + " is in directory " + GroupNumber(at->second) + " and in directory " +
                       GroupNumber(g) + "; a directory may be in one group only";
            }
        }
    }
    return {};
}

// A null result covers a member that is absent, of another kind or not a whole number, so the
// callers can use Number without testing further.
const JsonValue* NumberNamed(const JsonValue& file, std::string_view name) {
    const JsonValue* value = file.Find(name);
    return value && value->Type == JsonValue::Kind::Number && value->NotWhole.empty() ? value : nullptr;
}

// The group's "files": for a path, its file's identity and modification time
// as the search saw them. A path without one (a report of an older version,
// or made by hand) is acted on with the check of its directories alone.
bool ReadSeenFiles(const JsonValue* files, FoundGroup& group) {
    // Without "files" Seen stays empty; otherwise it gets one entry for each path, so that Seen
    // and Paths share their indexes.
    if (!files || files->Type == JsonValue::Kind::Null) return true;
    if (files->Type != JsonValue::Kind::Object) return false;
    for (const std::string& path : group.Paths) {
        // The empty slot is added before the lookup, so a path that is passed over with `continue`
        // still keeps its place.
        std::optional<SeenFile>& seen = group.Seen.emplace_back();
        const JsonValue* file = files->Find(path);
        if (!file) continue;
        // A missing device makes the inode null as well, so the one test below refuses an entry
        // that is no object or lacks either number.
        const JsonValue* device = file->Type == JsonValue::Kind::Object ? NumberNamed(*file, "device") : nullptr;
        const JsonValue* inode = device ? NumberNamed(*file, "inode") : nullptr;
        if (!inode) return false;
        seen.emplace().Identity = {device->Number, inode->Number};
        const JsonValue* seconds = NumberNamed(*file, "mtime");
        const JsonValue* nanoseconds = NumberNamed(*file, "mtime_nsec");
        // A file without either time is accepted with its identity alone. The Find calls tell that
        // from a time that is there but is no whole number, which is refused below.
        if (!seconds && !nanoseconds && !file->Find("mtime") && !file->Find("mtime_nsec")) continue;
        constexpr std::uint64_t Billion = 1000000000;
        // The limit on the seconds keeps the sum within 64 signed bits: the maximum divided by a
        // billion is 9223372036, less one 9223372035, and with 999999999 nanoseconds that makes
        // 9223372035999999999, below 9223372036854775807.
        if (!seconds || !nanoseconds || nanoseconds->Number >= Billion ||
            seconds->Number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / Billion - 1) {
            return false;
        }
        seen->ModifiedNanoseconds = static_cast<std::int64_t>(seconds->Number * Billion + nanoseconds->Number);
    }
    return true;
}

}  // namespace

SavedReport ReadSavedReport(const std::string& path) {
    SavedReport report;
    // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
    // ends.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        report.Problem = std::strerror(errno);
        return report;
    }
    std::string text;
    char buffer[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
    // fread returns 0 at the end and on an error alike; only this test keeps a text cut short from
    // reaching the parser.
    if (std::ferror(file.get())) {
        report.Problem = "it could not be read whole";
        return report;
    }
    // A byte-order mark, as some editors write, is no part of the document.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    // A view into `text`, which must therefore stay unchanged until the parsing is done.
    const std::string_view json =
        std::string_view(text).substr(std::string_view(text).starts_with(ByteOrderMark) ? ByteOrderMark.size() : 0);
    const std::optional<JsonValue> document = ReadJson(json);
    // Null both without a document and without the member, so the document is tested first below
    // to give the right reason.
    const JsonValue* groups = document ? document->Find("groups") : nullptr;
    // Groups taken before the bad one are dropped too, so a refused report leaves nothing to act
    // on.
    const auto notAReport = [&](std::string why) {
        report.Groups.clear();
        report.Directories.clear();
        report.Machines.clear();
        report.DirectoryFiles.clear();
        report.NotAReport = true;
        report.Problem = std::move(why);
        return report;
    };
    if (!document) return notAReport("it is not JSON");
    if (!groups || groups->Type != JsonValue::Kind::Array) return notAReport("it has no list of groups");
    // Find gives a single member, so a repeated name shows only in Count. Which of two lists was
    // meant cannot be told, so neither is used.
    if (document->Count("groups") > 1) return notAReport("it has more than one list of groups");
    for (std::size_t g = 0; g < groups->Items.size(); ++g) {
        const JsonValue& group = groups->Items[g];
        const JsonValue* size = group.Find("size");
        const JsonValue* paths = group.Find("paths");
        if (!size || size->Type != JsonValue::Kind::Number || !paths || paths->Type != JsonValue::Kind::Array) {
            return notAReport("a group lacks its size or its paths");
        }
        if (group.Count("size") > 1 || group.Count("paths") > 1) {
            return notAReport(GroupNumber(g) + " has more than one size or list of paths");
        }
        if (!size->NotWhole.empty()) {
            return notAReport("the size of " + GroupNumber(g) + ", " + size->NotWhole +
                              ", is not a whole number of bytes from 0 to 18446744073709551615");
        }
        // The reference holds until the next emplace_back on Groups, which comes only in the next
        // round.
        FoundGroup& taken = report.Groups.emplace_back();
        taken.Size = size->Number;
        for (const JsonValue& member : paths->Items) {
            if (member.Type != JsonValue::Kind::String || member.String.empty()) {
                return notAReport("a path of a group is not a name");
            }
            // No system's name holds a NUL: the name would end before it.
            if (member.String.find('\0') != std::string::npos) {
                return notAReport("a path of " + GroupNumber(g) + " holds a NUL character (\\u0000)");
            }
            taken.Paths.push_back(member.String);
        }
        // Comes after the paths are taken, since ReadSeenFiles looks up the entries of
        // taken.Paths.
        if (!ReadSeenFiles(group.Find("files"), taken)) {
            return notAReport("the \"files\" of " + GroupNumber(g) + " do not give each a device, an inode and a time");
        }
    }
    // Needs the complete list, since a clash can lie between any two groups.
    if (std::string problem = FileInTwoGroups(report.Groups); !problem.empty()) return notAReport(std::move(problem));
    const JsonValue* directories = document->Find("directories");
    if (directories && directories->Type != JsonValue::Kind::Array) return notAReport("its directories are not a list");
    if (document->Count("directories") > 1) return notAReport("it has more than one list of directories");
    // A report without "directories" is accepted: the null test ends the loop at once.
    for (std::size_t g = 0; directories && g < directories->Items.size(); ++g) {
        const JsonValue& group = directories->Items[g];
        const JsonValue* size = group.Find("size");
        const JsonValue* paths = group.Find("paths");
        if (!size || size->Type != JsonValue::Kind::Number || !size->NotWhole.empty() || group.Count("size") > 1 ||
            !paths || paths->Type != JsonValue::Kind::Array || group.Count("paths") > 1) {
            return notAReport("directory " + GroupNumber(g) + " lacks its size in bytes or its paths");
        }
        FoundGroup& taken = report.Directories.emplace_back();
        taken.Size = size->Number;
        const JsonValue* files = NumberNamed(group, "files");
        // The count is optional: absent, not whole or above 4294967295, it becomes 0 instead of a
        // refusal. Pushing it in every round keeps DirectoryFiles parallel to Directories.
        report.DirectoryFiles.push_back(files && files->Number <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(files->Number) : 0);
        for (const JsonValue& member : paths->Items) {
            if (member.Type != JsonValue::Kind::String || member.String.empty() ||
                member.String.find('\0') != std::string::npos) {
                return notAReport("a path of directory " + GroupNumber(g) + " is not a name");
            }
            taken.Paths.push_back(member.String);
        }
    }
    if (std::string problem = DirectoryGroupsProblem(report.Directories); !problem.empty()) {
        return notAReport(std::move(problem));
    }
    // Unlike the lists, the summary is never a reason to refuse: a figure that does not fit is
    // left unset.
    if (const JsonValue* summary = document->Find("summary"); summary && summary->Type == JsonValue::Kind::Object) {
        if (const JsonValue* files = NumberNamed(*summary, "files")) report.FilesChecked = files->Number;
        if (const JsonValue* skipped = NumberNamed(*summary, "skipped")) report.EntriesSkipped = skipped->Number;
    }
    if (const JsonValue* machines = document->Find("machines")) {
        if (machines->Type != JsonValue::Kind::Array) return notAReport("its machines are not a list");
        for (const JsonValue& machine : machines->Items) {
            if (machine.Type != JsonValue::Kind::String || machine.String.empty()) {
                return notAReport("a machine of its list is not a name");
            }
            report.Machines.push_back(machine.String);
        }
    }
    return report;
}

}  // namespace dupfinder::cli
