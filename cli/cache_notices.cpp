/*
 * Turns a notice from the hash cache into one sentence, and the cache's share of a search into a
 * summary line. CacheNoticeText builds on shared fragments, and the sentences after which the
 * search runs uncached end in the same clause. Which of Subject, Detail and AsidePath shows up in
 * the text depends on the kind.
 */
#include "cli/cache_notices.h"

#include "cli/summary.h"

namespace dupfinder::cli {

namespace {

// Brings its own leading space, so that an empty Detail leaves neither a gap nor empty brackets in
// the sentence.
std::string WithDetail(const cache::Notice& notice) {
    return notice.Detail.empty() ? std::string() : " (" + notice.Detail + ")";
}

}  // namespace

std::string CacheNoticeText(const cache::Notice& notice) {
    const std::string file = "the hash cache " + notice.Path;
    const std::string without = "; the search goes without the cache.";
    const std::string in = file + " is in " + notice.Subject;
    // There is no default: a kind without a case leaves the switch and gets the general sentence
    // at the end.
    switch (notice.Kind) {
        case cache::NoticeKind::SymbolicLink: return file + " is a symbolic link, which is not followed" + without;
        case cache::NoticeKind::OtherOwner: return file + " belongs to another user" + without;
        case cache::NoticeKind::WritableByOthers:
            return file + " may be written by other users than its owner" + without;
        case cache::NoticeKind::NotAFile: return file + " is not a regular file" + without;
        case cache::NoticeKind::DirectoryIsLink:
            return file + " is reached through " + notice.Subject + ", a symbolic link, which is not followed" +
                   without;
        case cache::NoticeKind::DirectoryNotADirectory:
            return file + " is reached through " + notice.Subject + ", which is not a directory" + without;
        case cache::NoticeKind::DirectoryOfOtherOwner: return in + ", which belongs to another user" + without;
        case cache::NoticeKind::DirectoryWritableByOthers:
            return in + ", which other users than its owner may write" + without;
        case cache::NoticeKind::DirectoryInAnotherUsers:
            return file + " is not made: its directory would be made in " + notice.Subject +
                   ", which belongs to another user" + without;
        case cache::NoticeKind::HomeOfAnotherUser:
            return file + " is not made: HOME is " + notice.Subject +
                   ", which belongs to another user (as sudo can leave HOME)" + without;
        case cache::NoticeKind::CannotOpen: return file + " cannot be used" + WithDetail(notice) + without;
        // This kind and the next leave out `without`, as a cache is still in use: the old file is
        // kept under AsidePath and a new one takes its place.
        case cache::NoticeKind::SetAsideDamaged:
            return file + " is damaged" + WithDetail(notice) + "; it was renamed to " + notice.AsidePath +
                   " and a new one made.";
        case cache::NoticeKind::SetAsideOtherVersion:
            return file + " is not one this version of dupfind reads; it was renamed to " + notice.AsidePath +
                   " and a new one made.";
        // AsidePath is the log's new name here, not the cache's.
        case cache::NoticeKind::SetAsideUnpairedLog:
            return file + " had beside it the write-ahead log of another database; the log was renamed to " +
                   notice.AsidePath + " and the cache kept without it.";
        case cache::NoticeKind::WritesFailed:
            return file + " could not keep this search's hashes" + WithDetail(notice) +
                   "; the results are not affected.";
        // Detail stands in brackets without the help of WithDetail, so it must be filled for this
        // kind. The sentence speaks of one file system, since just the files there go without the
        // cache.
        case cache::NoticeKind::UntrustedFileSystem:
            return "the hash cache is not used for the files on the file system of " + notice.Subject + " (" +
                   notice.Detail + "), which is not known to keep a status-change time of its own and a file's inode "
                   "number.";
    }
    return file + " cannot be used" + without;
}

std::string CacheSummaryLine(const SearchFigures& figures) {
    return "Files answered by the hash cache: " + GroupedThousands(figures.FilesAnsweredByCache) +
           "; files read for their hashes: " + GroupedThousands(figures.FilesRead) + ".\n";
}

}  // namespace dupfinder::cli
