// The key texts of the name rule, and the two stages that build them.
#include "engine/name_rule/match_keys.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/names/name_text.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "engine/start_path.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

constexpr std::size_t SizeDigits = 10;
// Sizes of 10^10 bytes and more do not fit the ten digits. Their keys start
// with a mark above every digit and hold the size in a fixed width, so no
// such key can equal or interleave with a key of ten digits and a name.
constexpr std::uint64_t LargestTenDigitSize = 9999999999u;
constexpr char LargeSizeMark = ':';
constexpr std::size_t LargeSizeDigits = 20;
constexpr std::size_t ChecksumDigits = 8;
constexpr char KeyFiller = '_';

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

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The name as it takes part in the key: upper-cased by the rule of the
// system's names. ASCII names, the common case, take the table either way.
bool NeedsUtf8Folding(std::string_view name) { return !IsAscii(name) && platform::NamesAreUtf8(); }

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
    const std::size_t nameLength = NeedsUtf8Folding(name) ? UpperCaseUtf8Text(name).size() : name.size();
    return SizeFieldLength(record.Size) + nameLength;
}

char* WriteSizeNameKey(char* out, const FileRecord& record, char separator) {
    out = WriteSizeField(out, record.Size);
    const std::string_view name = TrimmedNameOf(record, separator);
    if (NeedsUtf8Folding(name)) {
        const std::string folded = UpperCaseUtf8Text(name);
        return std::copy(folded.begin(), folded.end(), out);
    }
    for (const char c : name) *out++ = static_cast<char>(CodePageUpperCase[static_cast<unsigned char>(c)]);
    return out;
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

// Records are keyed in chunks of this many, one chunk a task.
constexpr std::uint32_t KeyChunk = 4096;

// Runs `each(chunk, begin, end)` over the chunks of records 0 .. n-1, on the
// pool when there is one; returns the chunk count.
std::size_t ForEachChunk(WorkerPool* pool, std::uint32_t n,
                         const std::function<void(std::size_t, std::uint32_t, std::uint32_t)>& each) {
    ForEachPartInOrder(pool, n, KeyChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
        each(c, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end));
    });
    return PartsOf(n, KeyChunk);
}

// Where each chunk's bytes start, from their lengths; the last is the total.
std::vector<std::size_t> ChunkStarts(const std::vector<std::size_t>& lengths) {
    std::vector<std::size_t> starts(lengths.size() + 1, 0);
    for (std::size_t c = 0; c < lengths.size(); ++c) starts[c + 1] = starts[c] + lengths[c];
    return starts;
}

}  // namespace

std::string ZeroPadded(std::uint64_t value, std::size_t width) {
    std::string text(std::max(DecimalDigitCount(value), width), '0');
    WriteZeroPadded(text.data(), value, width);
    return text;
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

// Both builders measure every chunk's keys, then write each chunk at its
// place: the same bytes at the same offsets with a pool as without.
void BuildSizeNameKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool) {
    constexpr char separator = platform::PathSeparator;
    std::vector<FileRecord>& records = tables.Files.Records;
    std::vector<std::size_t> lengths((static_cast<std::size_t>(n) + KeyChunk - 1) / KeyChunk, 0);
    ForEachChunk(pool, n, [&](std::size_t c, std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) lengths[c] += SizeNameKeyLength(records[i], separator);
    });
    const std::vector<std::size_t> starts = ChunkStarts(lengths);
    std::vector<char> bytes(starts.back());
    ForEachChunk(pool, n, [&](std::size_t c, std::uint32_t begin, std::uint32_t end) {
        char* out = bytes.data() + starts[c];
        for (std::uint32_t i = begin; i < end; ++i) {
            FileRecord& record = records[i];
            char* keyEnd = WriteSizeNameKey(out, record, separator);
            const auto length = static_cast<std::uint32_t>(keyEnd - out);
            tables.Keys.Entries[i] = MatchKey{static_cast<std::uint64_t>(out - bytes.data()), length, length};
            out = keyEnd;
            record.Candidate = 0;
            record.Checksum = 0;
            record.Unreadable = 0;
        }
    });
    tables.Keys.Bytes = std::move(bytes);
}

void BuildFinalKeys(SearchTables tables, std::uint32_t n, WorkerPool* pool) {
    MatchKeyTable& keys = tables.Keys;
    const std::vector<FileRecord>& records = tables.Files.Records;
    std::size_t maxKeyLength = 0;
    for (std::uint32_t i = 0; i < n; ++i) maxKeyLength = std::max<std::size_t>(maxKeyLength, keys.Entries[i].Length);
    std::vector<std::size_t> lengths((static_cast<std::size_t>(n) + KeyChunk - 1) / KeyChunk, 0);
    ForEachChunk(pool, n, [&](std::size_t c, std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i) {
            lengths[c] += FinalKeyLength(keys.Entries[i].Length, maxKeyLength, records[i].Checksum);
        }
    });
    const std::vector<std::size_t> starts = ChunkStarts(lengths);
    std::vector<char> bytes(starts.back());
    ForEachChunk(pool, n, [&](std::size_t c, std::uint32_t begin, std::uint32_t end) {
        char* out = bytes.data() + starts[c];
        for (std::uint32_t i = begin; i < end; ++i) {
            MatchKey& key = keys.Entries[i];
            char* start = out;
            out = WriteFinalKey(out, keys[i], maxKeyLength, records[i].Checksum);
            key.Offset = static_cast<std::uint64_t>(start - bytes.data());
            key.Length = static_cast<std::uint32_t>(out - start);
        }
    });
    keys.Bytes = std::move(bytes);
}

}  // namespace dupfinder
