/*
 * Turns file hash entries into compact bytes and back, and merges two values of the same directory
 * into one. An entry is a byte of presence bits, six 8-byte numbers, then just the hashes whose
 * bits are set, so that first byte alone gives its length. A directory's value is a run of such
 * entries, each after its file's name and the name's 2-byte length, in ascending order of names.
 * Folding depends on that order: it walks both values side by side and decodes only the entries of
 * names found in both. No state is kept between calls.
 */
#include "engine/cache/entry_bytes.h"

#include <cstdint>

namespace dupfinder::cache {

namespace {

// These bits are stored in the first byte of each entry, so giving one another value changes how
// entries already written are read.
enum PartBit : unsigned char { HasCrc = 1, HasFirst = 2, HasLast = 4, HasRest = 8 };
constexpr unsigned char EveryPart = HasCrc | HasFirst | HasLast | HasRest;
constexpr std::size_t FixedBytes = 1 + 6 * 8;

// Into a buffer of the caller's, which is appended at once. Of a width
// known when compiled, so that the compiler makes each one a single move.
template <std::size_t Bytes>
void PutLittleEndian(unsigned char*& out, std::uint64_t value) {
    for (std::size_t i = 0; i < Bytes; ++i) *out++ = static_cast<unsigned char>(value >> (8 * i));
}

template <std::size_t Bytes>
std::uint64_t TakeLittleEndian(const unsigned char*& in) {
    // Each byte is widened before its shift: an unsigned char would otherwise be promoted to int,
    // too narrow for the upper bytes. Nothing here checks the length, so the caller must know that
    // enough bytes are left.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < Bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    in += Bytes;
    return value;
}

void PutHash(unsigned char*& out, const Hash128& hash) {
    PutLittleEndian<8>(out, hash.Low);
    PutLittleEndian<8>(out, hash.High);
}

Hash128 TakeHash(const unsigned char*& in) {
    Hash128 hash;
    hash.Low = TakeLittleEndian<8>(in);
    hash.High = TakeLittleEndian<8>(in);
    return hash;
}

}  // namespace

// Nothing for a byte with an unknown bit, since the length can't be told then. With HasCrc and
// HasFirst (5) it is 49 + 4 + 16 = 69 bytes.
std::optional<std::size_t> EntryLengthOf(unsigned char parts) {
    if ((parts & ~EveryPart) != 0) return std::nullopt;
    return FixedBytes + ((parts & HasCrc) != 0 ? 4 : 0) + ((parts & HasFirst) != 0 ? 16 : 0) +
           ((parts & HasLast) != 0 ? 16 : 0) + ((parts & HasRest) != 0 ? 16 : 0);
}

void AppendEntryBytes(std::string& out, const HashEntry& file) {
    const EntryHashes& hashes = file.Hashes;
    const unsigned char parts = static_cast<unsigned char>((hashes.NameCrc32 ? HasCrc : 0) |
                                                           (hashes.FirstBlock ? HasFirst : 0) |
                                                           (hashes.LastBlock ? HasLast : 0) | (hashes.Rest ? HasRest : 0));
    // Room for the longest entry, 101 bytes with every part present; a new part must be added to
    // this sum too.
    unsigned char bytes[FixedBytes + 4 + 3 * 16];
    unsigned char* at = bytes;
    *at++ = parts;
    // The order of the writes from here on is the layout: EntryOfBytes must take the fields in the
    // same order and widths.
    PutLittleEndian<8>(at, file.Attributes.Identity.Device);
    PutLittleEndian<8>(at, file.Attributes.Identity.Index);
    PutLittleEndian<8>(at, file.Attributes.Size);
    PutLittleEndian<8>(at, static_cast<std::uint64_t>(file.Attributes.ModifiedNanoseconds));
    PutLittleEndian<8>(at, static_cast<std::uint64_t>(file.Attributes.ChangedNanoseconds));
    PutLittleEndian<8>(at, static_cast<std::uint64_t>(file.ReadAtNanoseconds));
    if (hashes.NameCrc32) PutLittleEndian<4>(at, *hashes.NameCrc32);
    if (hashes.FirstBlock) PutHash(at, *hashes.FirstBlock);
    if (hashes.LastBlock) PutHash(at, *hashes.LastBlock);
    if (hashes.Rest) PutHash(at, *hashes.Rest);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(at - bytes));
}

std::optional<HashEntry> EntryOfBytes(const void* bytes, std::size_t length) {
    if (bytes == nullptr || length < FixedBytes) return std::nullopt;
    const auto* in = static_cast<const unsigned char*>(bytes);
    const unsigned char parts = *in++;
    // An unknown bit gives no length, which compares unequal to any number, so this one test turns
    // away both unknown parts and a wrong length. The reads below then stay within the bytes.
    if (EntryLengthOf(parts) != length) return std::nullopt;
    HashEntry file;
    file.Attributes.Identity.Device = TakeLittleEndian<8>(in);
    file.Attributes.Identity.Index = TakeLittleEndian<8>(in);
    file.Attributes.Size = TakeLittleEndian<8>(in);
    file.Attributes.ModifiedNanoseconds = static_cast<std::int64_t>(TakeLittleEndian<8>(in));
    file.Attributes.ChangedNanoseconds = static_cast<std::int64_t>(TakeLittleEndian<8>(in));
    file.ReadAtNanoseconds = static_cast<std::int64_t>(TakeLittleEndian<8>(in));
    if ((parts & HasCrc) != 0) file.Hashes.NameCrc32 = static_cast<std::uint32_t>(TakeLittleEndian<4>(in));
    if ((parts & HasFirst) != 0) file.Hashes.FirstBlock = TakeHash(in);
    if ((parts & HasLast) != 0) file.Hashes.LastBlock = TakeHash(in);
    if ((parts & HasRest) != 0) file.Hashes.Rest = TakeHash(in);
    return file;
}

bool ReadDirectoryEntries(std::string_view value, std::vector<NamedEntry>& files) {
    files.clear();
    std::size_t at = 0;
    while (at < value.size()) {
        if (value.size() - at < 2) break;
        // The low byte comes first: 0x2C 0x01 is 0x012C, or 300. Without the casts to unsigned
        // char, a byte from 0x80 up could be extended with its sign.
        const std::size_t nameLength = static_cast<unsigned char>(value[at]) |
                                       static_cast<std::size_t>(static_cast<unsigned char>(value[at + 1])) << 8;
        at += 2;
        // The one byte more is the entry's presence byte, which is read below before the entry's
        // length is known.
        if (nameLength == 0 || value.size() - at < nameLength + 1) break;
        const std::string_view name = value.substr(at, nameLength);
        at += nameLength;
        const std::optional<std::size_t> entryLength = EntryLengthOf(static_cast<unsigned char>(value[at]));
        if (!entryLength || value.size() - at < *entryLength) break;
        // Names must strictly ascend, which also turns away duplicates; FoldedDirectory's walk
        // needs both.
        if (!files.empty() && !(files.back().Name < name)) break;
        files.push_back(NamedEntry{name, value.substr(at, *entryLength)});
        at += *entryLength;
    }
    if (at == value.size()) return true;
    files.clear();
    return false;
}

// The length has two bytes, so a name must be 1 to 65535 bytes long. Callers append in ascending
// order of names, or ReadDirectoryEntries refuses the value.
void AppendNamedEntry(std::string& value, std::string_view name, std::string_view entry) {
    value.push_back(static_cast<char>(name.size() & 0xFF));
    value.push_back(static_cast<char>(name.size() >> 8));
    value.append(name);
    value.append(entry);
}

void AppendNamedEntry(std::string& value, std::string_view name, const HashEntry& file) {
    value.push_back(static_cast<char>(name.size() & 0xFF));
    value.push_back(static_cast<char>(name.size() >> 8));
    value.append(name);
    AppendEntryBytes(value, file);
}

// Hashes of the two are combined only if `kept` still holds for the attributes just read;
// otherwise `read` stands alone. In a combined entry a hash in `read` wins, one it lacks comes
// from `kept`, and the attributes and read time stay those of `kept`.
HashEntry MergedEntry(const HashEntry& kept, const HashEntry& read) {
    if (!IsTrusted(kept, read.Attributes)) return read;
    HashEntry merged = kept;
    if (read.Hashes.NameCrc32) merged.Hashes.NameCrc32 = read.Hashes.NameCrc32;
    if (read.Hashes.FirstBlock) merged.Hashes.FirstBlock = read.Hashes.FirstBlock;
    if (read.Hashes.LastBlock) merged.Hashes.LastBlock = read.Hashes.LastBlock;
    if (read.Hashes.Rest) merged.Hashes.Rest = read.Hashes.Rest;
    return merged;
}

HashEntry LaterEntry(const HashEntry& one, const HashEntry& other) {
    // On equal times `other` counts as the later read, so its hashes win.
    return other.ReadAtNanoseconds >= one.ReadAtNanoseconds ? MergedEntry(one, other) : MergedEntry(other, one);
}

std::string FoldedDirectory(std::string_view kept, std::string_view later) {
    std::vector<NamedEntry> keptFiles;
    std::vector<NamedEntry> laterFiles;
    // If `later` can't be read the row stays as it was; if only `kept` can't, `later` replaces it.
    if (!ReadDirectoryEntries(later, laterFiles)) return std::string(kept);
    if (!ReadDirectoryEntries(kept, keptFiles)) return std::string(later);
    std::string folded;
    folded.reserve(kept.size() + later.size());
    std::size_t k = 0;
    for (const NamedEntry& file : laterFiles) {
        // Kept names below the next later one are copied as they are. With a, c kept and b, c
        // later: a is copied, b is added, then c is in both and is merged.
        for (; k < keptFiles.size() && keptFiles[k].Name < file.Name; ++k) {
            AppendNamedEntry(folded, keptFiles[k].Name, keptFiles[k].Entry);
        }
        if (k < keptFiles.size() && keptFiles[k].Name == file.Name) {
            const std::optional<HashEntry> old = EntryOfBytes(keptFiles[k].Entry.data(), keptFiles[k].Entry.size());
            const std::optional<HashEntry> now = EntryOfBytes(file.Entry.data(), file.Entry.size());
            // Both entries decode, as ReadDirectoryEntries has already matched their lengths to
            // their presence bytes.
            AppendNamedEntry(folded, file.Name, old && now ? LaterEntry(*old, *now) : *now);
            ++k;
        } else {
            AppendNamedEntry(folded, file.Name, file.Entry);
        }
    }
    // Kept files after the last later name, or all of them when `later` is empty.
    for (; k < keptFiles.size(); ++k) AppendNamedEntry(folded, keptFiles[k].Name, keptFiles[k].Entry);
    return folded;
}

}  // namespace dupfinder::cache
