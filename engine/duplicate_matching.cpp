// Bringing duplicates together: the size-and-name keys, the checksums of the
// candidates and the final keys, each stage sorted by SortKeys.
#include <algorithm>
#include <utility>

#include "engine/engine.h"
#include "platform/file_system.h"

namespace dupfinder {

MatchKeyTable MatchKeys;

namespace {

constexpr std::size_t SizeDigits = 10;
constexpr std::size_t ChecksumDigits = 8;
constexpr char KeyFiller = '_';

// The byte table of the system's single-byte code page.
constexpr std::array<unsigned char, 256> UpperCaseBytes = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    for (std::size_t c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 0x20);
    table[0x81] = 0x9A;
    table[0x82] = 0x90;
    table[0x84] = 0x8E;
    table[0x86] = 0x8F;
    table[0x87] = 0x80;
    table[0x94] = 0x99;
    table[0xA4] = 0xA5;
    return table;
}();

std::size_t DecimalDigitCount(std::uint64_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Writes ZeroPadded(value, width) at `out`; returns the end.
char* WriteZeroPadded(char* out, std::uint64_t value, std::size_t width) {
    const std::size_t digits = std::max(DecimalDigitCount(value), width);
    for (std::size_t i = digits; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

std::string_view TrimmedNameOf(const FileRecord& record, char separator) {
    return TrimSpaces(FileNameOf(record.Path(), separator));
}

std::size_t SizeNameKeyLength(const FileRecord& record, char separator) {
    return std::max(DecimalDigitCount(record.Size), SizeDigits) + TrimmedNameOf(record, separator).size();
}

char* WriteSizeNameKey(char* out, const FileRecord& record, char separator) {
    out = WriteZeroPadded(out, record.Size, SizeDigits);
    for (const char c : TrimmedNameOf(record, separator)) {
        *out++ = static_cast<char>(UpperCaseBytes[static_cast<unsigned char>(c)]);
    }
    return out;
}

void ExchangeEntries(std::size_t i, std::size_t j) {
    std::swap(MatchKeys.Entries[i], MatchKeys.Entries[j]);
    std::swap(CollectedFiles.Records[i], CollectedFiles.Records[j]);
}

// Hoare's quicksort over [lo, hi]. The smaller part is sorted by recursion
// and the larger by the loop, so the depth stays below log2(n); the two
// parts are disjoint, so the order of the work does not change the result.
void SortRange(std::int64_t lo, std::int64_t hi) {
    while (lo < hi) {
        const std::string_view pivot = MatchKeys[static_cast<std::size_t>(lo + (hi - lo) / 2)];
        std::int64_t i = lo;
        std::int64_t j = hi;
        while (i <= j) {
            while (KeyLess(MatchKeys[static_cast<std::size_t>(i)], pivot) && i < hi) ++i;
            while (KeyLess(pivot, MatchKeys[static_cast<std::size_t>(j)]) && j > lo) --j;
            if (i > j) break;
            if (i < j) ExchangeEntries(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
            ++i;
            --j;
        }
        if (j - lo < hi - i) {
            if (lo < j) SortRange(lo, j);
            lo = i;
        } else {
            if (i < hi) SortRange(i, hi);
            hi = j;
        }
    }
}

// Stage 1: the SizeNameKey of every record, into a fresh byte store.
void BuildSizeNameKeys(std::uint32_t n, char separator) {
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i) total += SizeNameKeyLength(CollectedFiles.Records[i], separator);
    std::vector<char> bytes(total);
    char* out = bytes.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        FileRecord& record = CollectedFiles.Records[i];
        char* end = WriteSizeNameKey(out, record, separator);
        const auto length = static_cast<std::uint32_t>(end - out);
        MatchKeys.Entries[i] = MatchKey{static_cast<std::uint64_t>(out - bytes.data()), length, length};
        out = end;
        record.Candidate = 0;
        record.Checksum = 0;
        record.Unreadable = 0;
    }
    MatchKeys.Bytes = std::move(bytes);
}

std::size_t FinalKeyLength(std::size_t sizeNameKeyLength, std::size_t maxKeyLength, std::uint32_t checksum) {
    return std::max(sizeNameKeyLength, maxKeyLength) + std::max(DecimalDigitCount(checksum), ChecksumDigits);
}

// Writes FinalKey(sizeNameKey, maxKeyLength, checksum) at `out`; returns the end.
char* WriteFinalKey(char* out, std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum) {
    out = std::copy(sizeNameKey.begin(), sizeNameKey.end(), out);
    if (sizeNameKey.size() < maxKeyLength) out = std::fill_n(out, maxKeyLength - sizeNameKey.size(), KeyFiller);
    return WriteZeroPadded(out, checksum, ChecksumDigits);
}

// Stage 3: every key becomes its FinalKey, the checksum digits starting at
// the same position in all of them.
void BuildFinalKeys(std::uint32_t n) {
    std::size_t maxKeyLength = 0;
    for (std::uint32_t i = 0; i < n; ++i) maxKeyLength = std::max<std::size_t>(maxKeyLength, MatchKeys.Entries[i].Length);
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        total += FinalKeyLength(MatchKeys.Entries[i].Length, maxKeyLength, CollectedFiles.Records[i].Checksum);
    }
    std::vector<char> bytes(total);
    char* out = bytes.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        MatchKey& key = MatchKeys.Entries[i];
        char* start = out;
        out = WriteFinalKey(out, MatchKeys[i], maxKeyLength, CollectedFiles.Records[i].Checksum);
        key.Offset = static_cast<std::uint64_t>(start - bytes.data());
        key.Length = static_cast<std::uint32_t>(out - start);
    }
    MatchKeys.Bytes = std::move(bytes);
}

// The filler can end a real name: "x" padded with "_" and "x_" give equal
// final keys. Within such a run of equal keys the members are put in order of
// their SizeNameKey length, keeping their order otherwise, so that each name
// forms its own group. Runs of one name, and every other key, keep their
// order.
void SeparateNamesEndingInFiller(std::uint32_t n) {
    std::uint32_t start = 0;
    while (start < n) {
        std::uint32_t end = start + 1;
        bool mixed = false;
        while (end < n && MatchKeys[end] == MatchKeys[start]) {
            mixed = mixed || MatchKeys.Entries[end].SizeNameLength != MatchKeys.Entries[start].SizeNameLength;
            ++end;
        }
        if (mixed) {
            std::vector<std::pair<MatchKey, FileRecord>> run;
            for (std::uint32_t i = start; i < end; ++i) run.emplace_back(MatchKeys.Entries[i], CollectedFiles.Records[i]);
            std::stable_sort(run.begin(), run.end(), [](const auto& left, const auto& right) {
                return left.first.SizeNameLength < right.first.SizeNameLength;
            });
            for (std::uint32_t i = start; i < end; ++i) {
                MatchKeys.Entries[i] = run[i - start].first;
                CollectedFiles.Records[i] = run[i - start].second;
            }
        }
        start = end;
    }
}

}  // namespace

std::string ZeroPadded(std::uint64_t value, std::size_t width) {
    std::string text(std::max(DecimalDigitCount(value), width), '0');
    WriteZeroPadded(text.data(), value, width);
    return text;
}

std::string UpperCaseText(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(UpperCaseBytes[static_cast<unsigned char>(c)]);
    return result;
}

std::string_view FileNameOf(std::string_view path, char separator) {
    const std::size_t last = path.rfind(separator);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string SizeNameKey(const FileRecord& record, char separator) {
    std::string key(SizeNameKeyLength(record, separator), '\0');
    WriteSizeNameKey(key.data(), record, separator);
    return key;
}

std::string FinalKey(std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum) {
    std::string key(FinalKeyLength(sizeNameKey.size(), maxKeyLength, checksum), '\0');
    WriteFinalKey(key.data(), sizeNameKey, maxKeyLength, checksum);
    return key;
}

bool SameGroup(std::size_t left, std::size_t right) {
    return MatchKeys.Entries[left].SizeNameLength == MatchKeys.Entries[right].SizeNameLength &&
           MatchKeys[left] == MatchKeys[right];
}

void SortKeys(std::uint32_t n) {
    if (n > 1) SortRange(0, static_cast<std::int64_t>(n) - 1);
}

void MatchDuplicates(SearchHost& host, std::uint32_t n) {
    constexpr char separator = platform::PathSeparator;

    host.SetStatusText(text::Eliminating);
    BuildSizeNameKeys(n, separator);
    SortKeys(n);

    host.SetStatusText(text::Checksumming);
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        if (MatchKeys[i] == MatchKeys[i + 1]) {
            CollectedFiles.Records[i].Candidate = 1;
            CollectedFiles.Records[i + 1].Candidate = 1;
        }
    }
    const std::uint32_t progressStep = ProgressStepFor(n);
    std::string path;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (j % progressStep == 0) host.SetProgressPosition(j);
        FileRecord& record = CollectedFiles.Records[j];
        if (!IsReadForChecksum(record)) continue;
        path.assign(record.Path());
        const ChecksumResult checksum = FileChecksum(path);
        record.Checksum = checksum.Checksum;
        // A file that could not be read whole is never anyone's duplicate.
        record.Unreadable = (!checksum.ReadWholeFile || checksum.Length < record.Size) ? 1 : 0;
    }

    host.SetStatusText(text::FinalSorting);
    BuildFinalKeys(n);
    SortKeys(n);
    SeparateNamesEndingInFiller(n);
}

}  // namespace dupfinder
