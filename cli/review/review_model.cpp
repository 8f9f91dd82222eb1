/*
 * Keeps the groups of duplicate files under review and the marks on them, with running totals that
 * change along with each mark. A Review is built once from the found groups; marking by file,
 * folder or keep rule then changes it in place and leaves at least one unmarked file in a group.
 * The marks are read out as groups in the results' order, kept file first, for the actions or a
 * saved report. Taking out the files acted on shifts the indices of groups and files, so a caller
 * holding some has to build them anew.
 */
#include "cli/review/review_model.h"

#include <algorithm>
#include <unordered_set>

#include "engine/keep/keep_rules.h"
#include "engine/layouts/results_layout.h"
#include "platform/path_text.h"

namespace dupfinder::cli::review {

namespace {

using platform::IsSeparator;

// Only ASCII letters change; the bytes of other UTF-8 characters pass through, so accented letters
// match only in the same case.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes a mark together with the three counts that follow from it. The early return matters:
// marking a marked file again would count it twice, and unmarking an unmarked one would wrap the
// unsigned counts below zero. It does not guard the last unmarked file; its callers do.
void SetMark(Review& review, ReviewGroup& group, ReviewFile& file, bool marked) {
    if (file.Marked == marked) return;
    file.Marked = marked;
    if (marked) {
        ++group.MarkedCount;
        ++review.MarkedFiles;
        review.MarkedBytes += group.Size;
    } else {
        --group.MarkedCount;
        --review.MarkedFiles;
        review.MarkedBytes -= group.Size;
    }
}

// Works the totals out from the marks themselves, for when groups or files were added or taken out
// and SetMark's running counts no longer apply.
void Recount(Review& review) {
    review.MarkedFiles = 0;
    review.MarkedBytes = 0;
    review.Files = 0;
    review.Reclaimable = 0;
    for (ReviewGroup& group : review.Groups) {
        group.MarkedCount = 0;
        for (const ReviewFile& file : group.Files) group.MarkedCount += file.Marked ? 1 : 0;
        review.MarkedFiles += group.MarkedCount;
        review.MarkedBytes += group.Size * group.MarkedCount;
        review.Files += group.Files.size();
        review.Reclaimable += group.Reclaimable();
    }
}

}  // namespace

Review MakeReview(const std::vector<FoundGroup>& groups, std::vector<std::string> startDirectories) {
    Review review;
    review.StartDirectories = std::move(startDirectories);
    review.Groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].Paths.size() < 2) continue;
        ReviewGroup& group = review.Groups.emplace_back();
        group.Size = groups[i].Size;
        // The place among all results, counted over the skipped groups too, since the sorting
        // below loses that order.
        group.ResultsIndex = i;
        group.Files.reserve(groups[i].Paths.size());
        for (const std::string& path : groups[i].Paths) group.Files.emplace_back().Path = path;
    }
    // Sorted by the bytes to gain, not by file size: three files of 10 bytes (20 reclaimable) come
    // before two of 15 (15 reclaimable).
    std::stable_sort(review.Groups.begin(), review.Groups.end(), [](const ReviewGroup& left, const ReviewGroup& right) {
        return left.Reclaimable() > right.Reclaimable();
    });
    Recount(review);
    return review;
}

// Worked out from the marks each time, so marking the kept file hands its role to the next
// unmarked one.
std::optional<std::size_t> KeptFileOf(const ReviewGroup& group) {
    for (std::size_t i = 0; i < group.Files.size(); ++i) {
        if (!group.Files[i].Marked) return i;
    }
    return std::nullopt;
}

void ReadState(ReviewFile& file) {
    // A path that names nothing also counts as read, so it is looked up once and not at every
    // drawing. Clearing StateRead makes the next call read afresh.
    if (file.StateRead) return;
    file.State = platform::StateOfEntry(file.Path);
    file.StateRead = true;
}

MarkOutcome ToggleMark(Review& review, std::size_t groupIndex, std::size_t fileIndex) {
    ReviewGroup& group = review.Groups[groupIndex];
    ReviewFile& file = group.Files[fileIndex];
    if (file.Marked) {
        SetMark(review, group, file, false);
        return MarkOutcome::Unmarked;
    }
    // With three files and two marked, 2 + 1 >= 3 refuses the third.
    if (group.MarkedCount + 1 >= group.Files.size()) return MarkOutcome::LastFileStays;
    SetMark(review, group, file, true);
    return MarkOutcome::Marked;
}

std::string DirectoryOf(std::string_view path) { return std::string(platform::DirectoryPartOf(path)); }

// Below a folder of the review: the folder "" holds every relative path.
bool LiesBelow(std::string_view path, std::string_view directory) {
    // A relative path such as a/b lies below "", while /a/b does not.
    if (directory.empty()) return path.empty() || !IsSeparator(path.front());
    return path.size() > directory.size() && platform::LiesBelow(path, directory);
}

WideMarks MarkBelow(Review& review, std::string_view directory) {
    WideMarks marks;
    std::vector<std::size_t> below;
    for (ReviewGroup& group : review.Groups) {
        below.clear();
        for (std::size_t i = 0; i < group.Files.size(); ++i) {
            if (!group.Files[i].Marked && LiesBelow(group.Files[i].Path, directory)) below.push_back(i);
        }
        if (below.empty()) continue;
        std::size_t first = 0;
        // Four files, one marked, the other three below: 1 + 3 >= 4, so the first of the three
        // stays and two are marked. A group whose single unmarked file lies below changes nothing
        // but is still counted.
        if (group.MarkedCount + below.size() >= group.Files.size()) {
            // Every file left would be marked: the first of them stays.
            first = 1;
            ++marks.GroupsKeptLast;
        }
        for (std::size_t k = first; k < below.size(); ++k) {
            SetMark(review, group, group.Files[below[k]], true);
            ++marks.Changed;
        }
    }
    return marks;
}

WideMarks UnmarkBelow(Review& review, std::string_view directory) {
    WideMarks marks;
    for (ReviewGroup& group : review.Groups) {
        if (group.MarkedCount == 0) continue;
        for (ReviewFile& file : group.Files) {
            if (file.Marked && LiesBelow(file.Path, directory)) {
                SetMark(review, group, file, false);
                ++marks.Changed;
            }
        }
    }
    return marks;
}

WideMarks ApplyKeepRule(Review& review, KeepRule rule) {
    WideMarks marks;
    for (ReviewGroup& group : review.Groups) {
        // As the actions choose: among the files that are still regular files
        // of the group's size, the best by the rule.
        std::optional<std::size_t> kept;
        KeepCandidate best;
        for (std::size_t i = 0; i < group.Files.size(); ++i) {
            ReviewFile& file = group.Files[i];
            ReadState(file);
            if (!file.State || file.State->Type != platform::EntryType::RegularFile || file.State->Size != group.Size) {
                continue;
            }
            const KeepCandidate candidate{StartDirectoryIndexOf(file.Path, review.StartDirectories), i,
                                          file.State->ModifiedTime, file.Path.size()};
            // The first usable file is taken as it comes; a later one replaces it only when
            // KeptBefore puts it ahead.
            if (!kept || KeptBefore(candidate, best, rule)) {
                kept = i;
                best = candidate;
            }
        }
        if (!kept) {
            ++marks.GroupsWithoutKept;
            continue;
        }
        // Files that are gone or changed are marked like the rest. While this runs, every file of
        // a group may briefly be marked, when the kept one was marked before and comes last; its
        // own turn puts that right.
        for (std::size_t i = 0; i < group.Files.size(); ++i) {
            const bool marked = i != *kept;
            if (group.Files[i].Marked != marked) ++marks.Changed;
            SetMark(review, group, group.Files[i], marked);
        }
    }
    return marks;
}

void ClearMarks(Review& review) {
    for (ReviewGroup& group : review.Groups) {
        if (group.MarkedCount == 0) continue;
        for (ReviewFile& file : group.Files) SetMark(review, group, file, false);
    }
}

std::vector<FoundGroup> MarkedGroups(const Review& review) {
    std::vector<const ReviewGroup*> marked;
    for (const ReviewGroup& group : review.Groups) {
        if (group.MarkedCount > 0) marked.push_back(&group);
    }
    std::sort(marked.begin(), marked.end(),
              [](const ReviewGroup* left, const ReviewGroup* right) { return left->ResultsIndex < right->ResultsIndex; });
    std::vector<FoundGroup> groups;
    groups.reserve(marked.size());
    for (const ReviewGroup* group : marked) {
        const std::optional<std::size_t> kept = KeptFileOf(*group);
        if (!kept) continue;  // never: a group always keeps a file
        FoundGroup& taken = groups.emplace_back();
        taken.Size = group->Size;
        taken.Paths.push_back(group->Files[*kept].Path);
        for (const ReviewFile& file : group->Files) {
            if (file.Marked) taken.Paths.push_back(file.Path);
        }
    }
    return groups;
}

// Unmarked files other than the kept one are left out: a group of five 100-byte files with two
// marked gives three paths, 300 duplicate bytes and 200 reclaimable. Only the checked and skipped
// figures come from the search.
std::string MarkedReportText(const Review& review) {
    const std::vector<FoundGroup> groups = MarkedGroups(review);
    std::string text = "{\"groups\":[";
    std::uint64_t duplicates = 0;
    std::uint64_t duplicateBytes = 0;
    std::uint64_t reclaimable = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += "{\"size\":" + std::to_string(groups[i].Size) + ",\"paths\":[";
        for (std::size_t k = 0; k < groups[i].Paths.size(); ++k) {
            if (k > 0) text += ',';
            text += JsonString(groups[i].Paths[k]);
        }
        text += "]}";
        duplicates += groups[i].Paths.size();
        duplicateBytes += groups[i].Size * groups[i].Paths.size();
        reclaimable += groups[i].Size * (groups[i].Paths.size() - 1);
    }
    text += groups.empty() ? "" : "\n";
    text += "],\"summary\":{\"files\":" + std::to_string(review.FilesChecked) +
            ",\"duplicates\":" + std::to_string(duplicates) + ",\"duplicate_bytes\":" + std::to_string(duplicateBytes) +
            ",\"reclaimable_bytes\":" + std::to_string(reclaimable) + ",\"groups\":" + std::to_string(groups.size()) +
            ",\"skipped\":" + std::to_string(review.EntriesSkipped) + "}}\n";
    return text;
}

// Marks also go from the files that stay, such as refused ones, so the totals are counted again
// from nothing at the end.
void TakeOutActedOn(Review& review, const std::vector<std::string>& actedOn) {
    const std::unordered_set<std::string> gone(actedOn.begin(), actedOn.end());
    for (ReviewGroup& group : review.Groups) {
        group.Files.erase(std::remove_if(group.Files.begin(), group.Files.end(),
                                         [&](const ReviewFile& file) { return gone.count(file.Path) > 0; }),
                          group.Files.end());
        for (ReviewFile& file : group.Files) file.Marked = false;
    }
    review.Groups.erase(std::remove_if(review.Groups.begin(), review.Groups.end(),
                                       [](const ReviewGroup& group) { return group.Files.size() < 2; }),
                        review.Groups.end());
    Recount(review);
}

bool PathHolds(std::string_view path, std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > path.size()) return false;
    // Tries each start at which the text still fits: a text of 3 bytes in a path of 5 is tried at
    // 0, 1 and 2.
    for (std::size_t start = 0; start + text.size() <= path.size(); ++start) {
        std::size_t i = 0;
        while (i < text.size() && Lower(path[start + i]) == Lower(text[i])) ++i;
        if (i == text.size()) return true;
    }
    return false;
}

}  // namespace dupfinder::cli::review
