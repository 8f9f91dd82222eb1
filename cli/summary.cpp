/*
 * Puts the figures of a search into English sentences. SummaryLines appends its parts in a fixed
 * order: the files checked, the directory groups if they were asked for, then either the unique
 * files or the duplicates, and last a note when the outcome is not Completed. The nouns get their
 * number from CountText, which SizeText also uses below 1 KiB, while verbs and pronouns are chosen
 * in the sentences themselves.
 */
#include "cli/summary.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "cli/messages.h"

namespace dupfinder::cli {

// Only 1 takes the singular, so none reads "0 files".
std::string CountText(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return GroupedThousands(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string ByteCountText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1023.96 KiB would show as "1024.0 KiB": it is 1.0 MiB.
    while (value >= 1023.95 && unit + 1 < std::size(Units)) {
        // 1048525 bytes are 1023.9502 KiB, so they are divided once more and show as "1.0 MiB";
        // one byte less stays "1023.9 KiB". The largest 64-bit count comes to "16.0 EiB", so the
        // last unit is enough.
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    return text;
}

std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return CountText(bytes, "byte", "bytes");
    return ByteCountText(bytes);
}

std::string SecondsText(double seconds) {
    // The negated comparison also catches NaN, for which `seconds < 0.005` would be false.
    if (!(seconds >= 0.005) || !std::isfinite(seconds)) return "less than 0.01 seconds";
    // The limits lie where rounding adds a digit: 9.994 shows as "9.99", while 9.996 gets one
    // decimal and shows as "10.0", not "10.00".
    const int decimals = seconds < 9.995 ? 2 : seconds < 99.95 ? 1 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f seconds", decimals, seconds);
    return text;
}

std::string SummaryLines(const SearchReport& report, const std::string& resultsName) {
    const SearchFigures& figures = report.Figures;
    std::string lines = "Checked " + CountText(figures.FilesCollected, "file", "files") + " in " +
                        SecondsText(figures.ElapsedSeconds) + ".\n";
    if (report.DirectoryGroupsAsked) {
        if (figures.DirectoryGroupCount == 0) {
            lines += "Found no directory that is a copy of another.\n";
        } else {
            const bool byContents = report.DirectoriesAlike == DirectorySense::Contents;
            // When only the contents were compared, the sentence says what the files take; that
            // removing them frees the space is said of copies of whole directories only.
            lines += "Found " +
                     (byContents ? CountText(figures.DirectoryCopies, "directory with the files of another",
                                             "directories with the files of others") +
                                       " (whatever their names and places)"
                                 : CountText(figures.DirectoryCopies, "copy of a directory", "copies of directories")) +
                     " in " + CountText(figures.DirectoryGroupCount, "group", "groups") +
                     (byContents ? std::string(figures.DirectoryCopies == 1 ? "; its" : "; their") + " files take "
                                 : std::string("; removing ") + (figures.DirectoryCopies == 1 ? "it" : "them") +
                                       " would free ") +
                     SizeText(figures.DirectoryCopyBytes) + ".\n";
        }
        // Does not depend on the group count, so it can also follow "Found no directory that is a
        // copy of another."
        if (figures.NearCopyDirectories > 0) {
            lines += CountText(figures.NearCopyDirectories, "directory was a copy", "directories were copies") +
                     " but for something in it not compared (left out, unreadable, a link or a mount); " +
                     (figures.NearCopyDirectories == 1 ? "it is" : "they are") + " not reported.\n";
        }
    }
    // Fewer than 1 copy and no lower limit is the plain case, worded below as "without a copy".
    // Other limits are spelled out: above 2 and below 5 gives "more than 2 copies and fewer than 5
    // copies".
    if (report.UniqueFiles && (report.FewerCopiesThan != 1 || report.MoreCopiesThan)) {
        std::string which;
        if (report.MoreCopiesThan) which = "more than " + CountText(*report.MoreCopiesThan, "copy", "copies");
        // 0 and the largest 32-bit value stand for no upper limit and add no words.
        if (report.FewerCopiesThan != 0 && report.FewerCopiesThan != std::numeric_limits<std::uint32_t>::max()) {
            if (!which.empty()) which += " and ";
            which += "fewer than " + CountText(report.FewerCopiesThan, "copy", "copies");
        }
        lines += "Found " + CountText(figures.UniqueCount, "file", "files") + " with " + which + ", " +
                 SizeText(figures.UniqueBytes) + " in all.\n";
    } else if (report.UniqueFiles) {
        lines += figures.UniqueCount == 0 ? std::string("Found no file without a copy.\n")
                                          : "Found " + CountText(figures.UniqueCount, "file", "files") +
                                                " without a copy, " + SizeText(figures.UniqueBytes) + " in all.\n";
    } else if (figures.GroupCount == 0) {
        // "Other" refers back to the directory groups already named above.
        lines += figures.DirectoryGroupCount > 0 ? "Found no other duplicates.\n" : "Found no duplicates.\n";
    } else {
        lines += "Found " + CountText(figures.DuplicateCount, "duplicate", "duplicates") + " in " +
                 CountText(figures.GroupCount, "group", "groups") + ", " + SizeText(figures.DuplicateBytes) +
                 " in all.\n";
        lines += "Keeping one file of each group would free " + SizeText(figures.ReclaimableBytes) + ".\n";
    }
    if (report.Outcome != SearchOutcome::Completed) {
        lines += std::string(text::ResultsNotWritten) + resultsName + ".\n";
    }
    return lines;
}

std::string HiddenDirectoriesLine(const SearchFigures& figures) {
    const std::uint64_t count = figures.HiddenDirectoriesPassed;
    if (count == 0) return {};
    // One flag for noun, verb and pronoun, so they agree: "1 directory ... was ... it", "2
    // directories ... were ... them".
    const bool one = count == 1;
    return std::to_string(count) + (one ? " directory" : " directories") + " beginning with \".\"" +
           (one ? " was" : " were") + " not searched; --hidden searches " + (one ? "it" : "them") + ".\n";
}

}  // namespace dupfinder::cli
