// Bringing duplicates together: the size-and-name keys, the checksums of the
// candidates and the final keys, each stage sorted by SortKeys.
#include <algorithm>
#include <memory>
#include <utility>

#include "engine/engine.h"
#include "engine/worker_pool.h"
#include "platform/file_system.h"

namespace dupfinder {

// Groups files that agree in size, upper-cased trimmed name and checksum. Record i has its key at
// entry i, and the key texts lie in one byte buffer that the entries refer to by offset.
// MatchByName runs the stages in a fixed order: size-and-name keys are built and sorted, equal
// neighbours are checksummed, then the keys are rebuilt with the checksum at the end and sorted
// again. FindGroups reads that final order as runs of equal neighbours. MatchKeys serves the
// process-wide run; the stages work on whatever tables they are given.
MatchKeyTable MatchKeys;

namespace {

constexpr std::size_t SizeDigits = 10;
// Sizes of 10^10 bytes and more do not fit the ten digits. Their keys start
// with a mark above every digit and hold the size in a fixed width, so no
// such key can equal or interleave with a key of ten digits and a name.
constexpr std::uint64_t LargestTenDigitSize = 9999999999u;
// In ASCII ':' comes directly after '9'. A size of 10000000000 becomes ":00000000010000000000".
constexpr char LargeSizeMark = ':';
constexpr std::size_t LargeSizeDigits = 20;
// A least width, not a fixed one: a 32-bit checksum can need ten digits and is then written in
// full.
constexpr std::size_t ChecksumDigits = 8;
constexpr char KeyFiller = '_';

// The byte table of the system's single-byte code page.
constexpr std::array<unsigned char, 256> UpperCaseBytes = [] {
    // Every byte starts as itself, so one without an upper-case partner passes through. One byte
    // maps to one byte, so this table keeps a name's length.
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
    // A value wider than `width` is not cut: 305 gives "00305" at width 5 but "305" at width 2.
    // The caller's buffer must have room for the longer of the two.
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

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The name as it takes part in the key: upper-cased by the rule of the
// system's names. ASCII names, the common case, take the table either way.
bool NeedsUtf8Folding(std::string_view name) { return platform::NamesAreUtf8 && !IsAscii(name); }

std::size_t SizeFieldLength(std::uint64_t size) {
    return size <= LargestTenDigitSize ? SizeDigits : 1 + LargeSizeDigits;
}

char* WriteSizeField(char* out, std::uint64_t size) {
    if (size <= LargestTenDigitSize) return WriteZeroPadded(out, size, SizeDigits);
    *out++ = LargeSizeMark;
    return WriteZeroPadded(out, size, LargeSizeDigits);
}

std::size_t SizeNameKeyLength(const FileRecord& record, char separator) {
    const std::string_view name = TrimmedNameOf(record, separator);
    // Folding can change the number of bytes in a UTF-8 name, so the folded text is measured. The
    // result must match what WriteSizeNameKey writes, since buffers are sized from it.
    const std::size_t nameLength = NeedsUtf8Folding(name) ? UpperCaseUtf8Text(name).size() : name.size();
    return SizeFieldLength(record.Size) + nameLength;
}

// Writes no terminator and returns the end, where the next key begins. Size 12 and name "a.txt"
// give "0000000012A.TXT".
char* WriteSizeNameKey(char* out, const FileRecord& record, char separator) {
    out = WriteSizeField(out, record.Size);
    const std::string_view name = TrimmedNameOf(record, separator);
    if (NeedsUtf8Folding(name)) {
        const std::string folded = UpperCaseUtf8Text(name);
        return std::copy(folded.begin(), folded.end(), out);
    }
    for (const char c : name) *out++ = static_cast<char>(UpperCaseBytes[static_cast<unsigned char>(c)]);
    return out;
}

// A key and its record trade places together, so that index i keeps meaning the same file in both
// tables.
void ExchangeEntries(SearchTables tables, std::size_t i, std::size_t j) {
    std::swap(tables.Keys.Entries[i], tables.Keys.Entries[j]);
    std::swap(tables.Files.Records[i], tables.Files.Records[j]);
}

// Hoare's quicksort over [lo, hi]. The smaller part is sorted by recursion
// and the larger by the loop, so the depth stays below log2(n); the two
// parts are disjoint, so the order of the work does not change the result.
void SortRange(SearchTables tables, std::int64_t lo, std::int64_t hi) {
    // Both bounds are inclusive, and signed because j can step to lo - 1, which is -1 at the start
    // of the table.
    const MatchKeyTable& keys = tables.Keys;
    while (lo < hi) {
        // The view stays good through the exchanges, because they move entries and not the bytes
        // it looks at.
        const std::string_view pivot = keys[static_cast<std::size_t>(lo + (hi - lo) / 2)];
        std::int64_t i = lo;
        std::int64_t j = hi;
        while (i <= j) {
            while (KeyLess(keys[static_cast<std::size_t>(i)], pivot) && i < hi) ++i;
            while (KeyLess(pivot, keys[static_cast<std::size_t>(j)]) && j > lo) --j;
            if (i > j) break;
            if (i < j) ExchangeEntries(tables, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
            // Both scans also stop on keys equal to the pivot, so long runs of equal keys still
            // split near the middle. For B, A, B the pivot is A: the first two are exchanged, i
            // becomes 1 and j becomes 0, and only [1, 2] is left to sort.
            ++i;
            --j;
        }
        if (j - lo < hi - i) {
            if (lo < j) SortRange(tables, lo, j);
            lo = i;
        } else {
            if (i < hi) SortRange(tables, i, hi);
            hi = j;
        }
    }
}

std::size_t FinalKeyLength(std::size_t sizeNameKeyLength, std::size_t maxKeyLength, std::uint32_t checksum) {
    return std::max(sizeNameKeyLength, maxKeyLength) + std::max(DecimalDigitCount(checksum), ChecksumDigits);
}

// Writes FinalKey(sizeNameKey, maxKeyLength, checksum) at `out`; returns the end.
char* WriteFinalKey(char* out, std::string_view sizeNameKey, std::size_t maxKeyLength, std::uint32_t checksum) {
    out = std::copy(sizeNameKey.begin(), sizeNameKey.end(), out);
    // Pads so that the checksum starts at the same place in each key: "0000000012A.TXT" with a
    // longest key of 17 and checksum 42 becomes "0000000012A.TXT__00000042". The test keeps the
    // unsigned difference from wrapping when maxKeyLength is the smaller.
    if (sizeNameKey.size() < maxKeyLength) out = std::fill_n(out, maxKeyLength - sizeNameKey.size(), KeyFiller);
    return WriteZeroPadded(out, checksum, ChecksumDigits);
}

// The filler can end a real name: "x" padded with "_" and "x_" give equal
// final keys. Within such a run of equal keys the members are put in order of
// their SizeNameKey length, keeping their order otherwise, so that each name
// forms its own group. Runs of one name, and every other key, keep their
// order.
void SeparateNamesEndingInFiller(SearchTables tables, std::uint32_t n) {
    MatchKeyTable& keys = tables.Keys;
    std::vector<FileRecord>& records = tables.Files.Records;
    // The keys must be sorted already, so that equal ones are neighbours. For "x", "x_", "x" of
    // size 5 the lengths 11, 12, 11 become 11, 11, 12; FindGroups would otherwise see three runs.
    std::uint32_t start = 0;
    while (start < n) {
        std::uint32_t end = start + 1;
        bool mixed = false;
        while (end < n && keys[end] == keys[start]) {
            mixed = mixed || keys.Entries[end].SizeNameLength != keys.Entries[start].SizeNameLength;
            ++end;
        }
        if (mixed) {
            std::vector<std::pair<MatchKey, FileRecord>> run;
            for (std::uint32_t i = start; i < end; ++i) run.emplace_back(keys.Entries[i], records[i]);
            std::stable_sort(run.begin(), run.end(), [](const auto& left, const auto& right) {
                return left.first.SizeNameLength < right.first.SizeNameLength;
            });
            for (std::uint32_t i = start; i < end; ++i) {
                keys.Entries[i] = run[i - start].first;
                records[i] = run[i - start].second;
            }
        }
        start = end;
    }
}

// Equal text is not enough: "x" padded to "x_" and a real "x_" differ only in SizeNameLength.
bool SameGroupIn(const MatchKeyTable& keys, std::size_t left, std::size_t right) {
    return keys.Entries[left].SizeNameLength == keys.Entries[right].SizeNameLength && keys[left] == keys[right];
}

// A line break in a name would let a reader take part of it for another entry.
bool BreaksTextLayout(std::string_view path) { return path.find_first_of("\r\n") != std::string_view::npos; }

// Decodes one UTF-8 sequence at `text[i]`; false when it is not valid there.
bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint) {
    // `i` must lie inside the text; it moves past the sequence on success and stays put on
    // failure. The bytes C3 A9 give 3 from the lead, then 3 * 64 + 41 = 233, which is U+00E9.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 would decode to 0, below
    // the 0x80 a two-byte form must reach; a lead of F5 passes the mask but gives at least
    // 0x140000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoint = value;
    i += length;
    return true;
}

// Expects a code point up to 0x10FFFF and does not test it. Each byte after the lead takes six
// bits: 0xE9 becomes C3 A9.
void EncodeUtf8(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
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

// One invalid sequence changes the rule for the whole text: what was converted so far is dropped
// and the original is folded again by ASCII alone, so "aé" followed by the byte FF gives "Aé" and
// FF.
std::string UpperCaseUtf8Text(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint = 0;
        if (!DecodeUtf8(text, i, codePoint)) {
            // Not UTF-8: only its ASCII letters are letters.
            result.assign(text);
            for (char& c : result) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
            }
            return result;
        }
        EncodeUtf8(platform::UpperCaseLetter(codePoint), result);
    }
    return result;
}

// The result is a view into `path`. Without a separator the whole path is the name; a path that
// ends in one gives an empty name.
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

void BuildSizeNameKeys(SearchTables tables, std::uint32_t n) {
    constexpr char separator = platform::PathSeparator;
    std::vector<FileRecord>& records = tables.Files.Records;
    std::size_t total = 0;
    // The lengths are summed first so that one buffer, sized exactly, holds all the keys back to
    // back.
    for (std::uint32_t i = 0; i < n; ++i) total += SizeNameKeyLength(records[i], separator);
    std::vector<char> bytes(total);
    char* out = bytes.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        FileRecord& record = records[i];
        char* end = WriteSizeNameKey(out, record, separator);
        const auto length = static_cast<std::uint32_t>(end - out);
        // Length and SizeNameLength start equal. BuildFinalKeys later replaces Length, while
        // SizeNameLength keeps the unpadded length for telling names apart.
        tables.Keys.Entries[i] = MatchKey{static_cast<std::uint64_t>(out - bytes.data()), length, length};
        out = end;
        // Later stages set these marks but do not clear them. A file that is not read keeps
        // checksum 0 in its final key.
        record.Candidate = 0;
        record.Checksum = 0;
        record.Unreadable = 0;
    }
    tables.Keys.Bytes = std::move(bytes);
}

void SortKeys(SearchTables tables, std::uint32_t n) {
    if (n > 1) SortRange(tables, 0, static_cast<std::int64_t>(n) - 1);
}

void MarkCandidates(SearchTables tables, std::uint32_t n) {
    // Looks only at neighbours, so the keys must be sorted. Testing i + 1 < n, not i < n - 1,
    // keeps n = 0 from wrapping.
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        if (tables.Keys[i] == tables.Keys[i + 1]) {
            tables.Files.Records[i].Candidate = 1;
            tables.Files.Records[i + 1].Candidate = 1;
        }
    }
}

namespace {

// What a checksum says of its record: a file that could not be read as it
// was listed is never anyone's duplicate.
void TakeChecksum(FileRecord& record, const ChecksumResult& checksum, SearchObserver& observer) {
    record.Checksum = checksum.Checksum;
    // An incomplete read takes precedence, so a file gets one reason at most. A complete read of
    // 120 bytes against a listed size of 100 means the file changed after it was listed.
    if (!checksum.ReadWholeFile) {
        record.Unreadable = 1;
        observer.EntrySkipped(record.Path(), SkipReason::FileUnreadable);
    } else if (checksum.Length != record.Size) {
        record.Unreadable = 1;
        observer.EntrySkipped(record.Path(), SkipReason::ChangedDuringSearch);
    }
}

// The checksums of the candidates, read by the pool's workers in index
// order while the caller takes them in turn.
class ParallelChecksums {
public:
    // results_ has its full size before the tasks start, so each task fills its own slot k and
    // nothing is moved. `records` must keep its size and order until this object is gone.
    ParallelChecksums(const std::vector<FileRecord>& records, std::uint32_t n, WorkerPool& pool)
        : candidates_(CandidatesOf(records, n)),
          results_(candidates_.size()),
          tasks_(pool, candidates_.size(), [this, &records](std::size_t k, WorkerBuffer& buffer) {
              ChecksumResult result;
              try {
                  result = FileChecksum(std::string(records[candidates_[k]].Path()), buffer.Bytes);
              } catch (...) {
                  // Counts as unreadable.
              }
              results_[k] = Result{result.Length, result.Checksum, result.ReadWholeFile};
          }) {}

    // The result for the k-th candidate, once it is there.
    ChecksumResult Await(std::size_t k) {
        tasks_.Await(k);
        // Read only after the wait, when the slot is filled. ChecksumResult takes the checksum
        // first, whereas Result stores the length first.
        return ChecksumResult{results_[k].Checksum, results_[k].Length, results_[k].ReadWholeFile};
    }

private:
    static_assert(WorkerBufferSize >= ChecksumReadBlockSize);

    // Packed into 16 bytes: one a candidate, for a million files.
    struct Result {
        std::uint64_t Length = 0;
        std::uint32_t Checksum = 0;
        bool ReadWholeFile = false;
    };

    static std::vector<std::uint32_t> CandidatesOf(const std::vector<FileRecord>& records, std::uint32_t n) {
        std::vector<std::uint32_t> candidates;
        for (std::uint32_t j = 0; j < n; ++j) {
            // The same test as in ChecksumCandidates, so the k-th entry here is the k-th file its
            // loop asks for.
            if (IsReadForChecksum(records[j])) candidates.push_back(j);
        }
        return candidates;
    }

    const std::vector<std::uint32_t> candidates_;
    std::vector<Result> results_;
    IndexTasks tasks_;  // last: its end waits for the workers, which use the members above
};

}  // namespace

// Runs after MarkCandidates. With or without a pool, results are taken in index order on the
// calling thread, so skip reports come in the same order either way.
void ChecksumCandidates(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool) {
    std::vector<FileRecord>& records = tables.Files.Records;
    ChecksumProgress progress;
    progress.Entries = n;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (!IsReadForChecksum(records[j])) continue;
        ++progress.FilesToRead;
        progress.BytesToRead += records[j].Size;
    }
    std::unique_ptr<ParallelChecksums> parallel;
    if (pool != nullptr && progress.FilesToRead > 1) parallel = std::make_unique<ParallelChecksums>(records, n, *pool);
    const std::uint32_t progressStep = ProgressStepFor(n);
    std::size_t candidate = 0;
    std::string path;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (j % progressStep == 0) {
            progress.Entry = j;
            observer.ChecksumsAdvanced(progress);
        }
        FileRecord& record = records[j];
        if (!IsReadForChecksum(record)) continue;
        if (parallel) {
            TakeChecksum(record, parallel->Await(candidate++), observer);
        } else {
            path.assign(record.Path());
            TakeChecksum(record, FileChecksum(path), observer);
        }
        ++progress.FilesRead;
        // The listed size is added even when the read failed, so the sum ends at BytesToRead.
        progress.BytesRead += record.Size;
    }
}

// Takes the current keys as its input, so it must run once on fresh size-and-name keys; a second
// run would pad and extend the final ones.
void BuildFinalKeys(SearchTables tables, std::uint32_t n) {
    MatchKeyTable& keys = tables.Keys;
    const std::vector<FileRecord>& records = tables.Files.Records;
    std::size_t maxKeyLength = 0;
    for (std::uint32_t i = 0; i < n; ++i) maxKeyLength = std::max<std::size_t>(maxKeyLength, keys.Entries[i].Length);
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i) total += FinalKeyLength(keys.Entries[i].Length, maxKeyLength, records[i].Checksum);
    std::vector<char> bytes(total);
    char* out = bytes.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        MatchKey& key = keys.Entries[i];
        char* start = out;
        // keys[i] still reads the old buffer through the entry's old Offset and Length, so both
        // change only after the new key is written, and the buffer is replaced after the last one.
        out = WriteFinalKey(out, keys[i], maxKeyLength, records[i].Checksum);
        key.Offset = static_cast<std::uint64_t>(start - bytes.data());
        key.Length = static_cast<std::uint32_t>(out - start);
    }
    keys.Bytes = std::move(bytes);
}

void SortFinalKeys(SearchTables tables, std::uint32_t n) {
    SortKeys(tables, n);
    SeparateNamesEndingInFiller(tables, n);
}

void MatchByName(SearchTables tables, std::uint32_t n, SearchObserver& observer, WorkerPool* pool) {
    observer.StageEntered(SearchStage::Eliminating);
    BuildSizeNameKeys(tables, n);
    SortKeys(tables, n);

    observer.StageEntered(SearchStage::Checksumming);
    MarkCandidates(tables, n);
    ChecksumCandidates(tables, n, observer, pool);

    observer.StageEntered(SearchStage::FinalSorting);
    BuildFinalKeys(tables, n);
    SortFinalKeys(tables, n);
}

// Needs the order left by SortFinalKeys. Members are record indexes, so the records must not be
// moved while the groups are in use.
std::vector<DuplicateGroup> FindGroups(SearchTables tables, std::uint32_t n) {
    const std::vector<FileRecord>& records = tables.Files.Records;
    std::vector<DuplicateGroup> groups;
    DuplicateGroup group;
    std::uint32_t start = 0;
    while (start < n) {
        std::uint32_t end = start + 1;
        while (end < n && SameGroupIn(tables.Keys, start, end)) ++end;
        if (end - start >= 2) {
            group.Members.clear();
            for (std::uint32_t i = start; i < end; ++i) {
                // Unreadable files stay in the run but not in the group: three equal keys with one
                // unreadable give a group of two, two with one unreadable give none.
                if (records[i].Unreadable == 0) group.Members.push_back(i);
            }
            if (group.Members.size() >= 2) {
                group.Size = records[group.Members.front()].Size;
                group.EndsTable = end == n;
                groups.push_back(group);
            }
        }
        start = end;
    }
    return groups;
}

std::vector<DuplicateGroup> KeepWhatTheTextLayoutCanShow(const std::vector<DuplicateGroup>& groups,
                                                         const FileTable& files, SearchObserver& observer) {
    std::vector<DuplicateGroup> kept;
    for (const DuplicateGroup& group : groups) {
        // Size and EndsTable carry over unchanged; only the members are chosen anew. A group left
        // with fewer than two is dropped, though its skipped members have been reported.
        DuplicateGroup shown = group;
        shown.Members.clear();
        for (const std::uint32_t member : group.Members) {
            const std::string_view path = files.Records[member].Path();
            if (BreaksTextLayout(path)) {
                observer.EntrySkipped(path, SkipReason::NameBreaksTextLayout);
            } else {
                shown.Members.push_back(member);
            }
        }
        if (shown.Members.size() >= 2) kept.push_back(std::move(shown));
    }
    return kept;
}

void CountGroups(const std::vector<DuplicateGroup>& groups, const FileTable& files, SearchFigures& figures) {
    figures.GroupCount = static_cast<std::uint32_t>(groups.size());
    figures.DuplicateCount = 0;
    figures.DuplicateBytes = 0;
    figures.ReclaimableBytes = 0;
    for (const DuplicateGroup& group : groups) {
        for (const std::uint32_t member : group.Members) {
            figures.DuplicateCount += 1;
            figures.DuplicateBytes += files.Records[member].Size;
        }
        // One copy is kept: three files of 100 bytes count as 300 duplicate bytes and 200
        // reclaimable. A group without members would make the unsigned size() - 1 wrap; FindGroups
        // gives two or more.
        figures.ReclaimableBytes += (group.Members.size() - 1) * group.Size;
    }
}

// ---------------------------------------------------------------- the dialog's run
SearchTables ProcessTables() { return SearchTables{CollectedFiles, MatchKeys}; }


// The same sort over CollectedFiles and MatchKeys, which must both hold at least n entries.
void SortKeys(std::uint32_t n) { SortKeys(ProcessTables(), n); }

}  // namespace dupfinder
