/*
 * Turns the hash cache's notices and a search's figures into sentences for the user. The kind of a
 * notice picks the wording: the search goes on without the cache, the cache file was renamed and
 * replaced, or this search's hashes were not kept.
 */
#include "cli/cache_notices.h"

#include "cli/summary.h"

namespace dupfinder::cli {

namespace {

// Begins with a space so that the sentence reads on: the detail "x" gives " (x)", an empty one
// adds nothing.
std::string WithDetail(const cache::Notice& notice) {
    return notice.Detail.empty() ? std::string() : " (" + notice.Detail + ")";
}

}  // namespace

std::string CacheNoticeText(const cache::Notice& notice) {
    const std::string file = "the hash cache " + notice.Path;
    constexpr std::string_view Without = "; the search goes without the cache.";
    switch (notice.Kind) {
        case cache::NoticeKind::SymbolicLink:
            return file + " is a symbolic link, which is not followed" + std::string(Without);
        case cache::NoticeKind::OtherOwner: return file + " belongs to another user" + std::string(Without);
        case cache::NoticeKind::NotAFile: return file + " is not a regular file" + std::string(Without);
        case cache::NoticeKind::CannotOpen: return file + " cannot be used" + WithDetail(notice) + std::string(Without);
        case cache::NoticeKind::SetAsideDamaged:
            return file + " is damaged" + WithDetail(notice) + "; it was renamed to " + notice.AsidePath +
                   " and a new one made.";
        case cache::NoticeKind::SetAsideOtherVersion:
            return file + " is not one this version of dupfind reads; it was renamed to " + notice.AsidePath +
                   " and a new one made.";
        case cache::NoticeKind::WritesFailed:
            return file + " could not keep this search's hashes" + WithDetail(notice) +
                   "; the results are not affected.";
    }
    // Reached only by a kind that has no case above. Leaving out a default label lets compilers
    // warn when a new kind is added without its words.
    return file + " cannot be used" + std::string(Without);
}

std::string CacheSummaryLine(const SearchFigures& figures) {
    return "Files answered by the hash cache: " + GroupedThousands(figures.FilesAnsweredByCache) +
           "; files read for their hashes: " + GroupedThousands(figures.FilesRead) + ".\n";
}

}  // namespace dupfinder::cli
