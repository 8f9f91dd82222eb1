// The content rule's hashes of listed files, a file at a time: its first
// part, or every part and the key they make. A file that is no longer the
// one listed (another size or identity) is left out, as the content rule
// leaves out a file that changed between its stages.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "engine/content_rule/content_parts.h"
#include "engine/listed_files.h"
#include "engine/parallel/worker_pool.h"
#include "engine/read_plan/reading_pass.h"
#include "engine/stages.h"

namespace dupfinder {

namespace {

using namespace content_parts;

// What is read of a file: the bytes the plan weighs.
std::uint64_t BytesRead(const ListedFile& file, HashedPart part) {
    const std::uint64_t first = std::max<std::uint64_t>(FirstPartOf(file.Size), 1);
    return part == HashedPart::FirstPart ? first : std::max<std::uint64_t>(file.Size, 1);
}

// The key `part` asks of a file of `size`, its parts taken from `known`
// where it holds them and from `readPart(field, offset, length, hash)`
// otherwise; none when a part could not be had.
template <typename ReadPart>
std::optional<XXH128_hash_t> KeyOf(std::uint64_t size, HashedPart part, const EntryHashes& known, ReadPart&& readPart) {
    const auto partOf = [&](std::optional<Hash128> EntryHashes::*field, std::uint64_t offset, std::uint64_t length,
                            XXH128_hash_t& hash) {
        if (const std::optional<Hash128>& remembered = known.*field) {
            hash = XxhOf(*remembered);
            return true;
        }
        return readPart(field, offset, length, hash);
    };
    XXH128_hash_t key{};
    if (!partOf(&EntryHashes::FirstBlock, 0, FirstPartOf(size), key)) return std::nullopt;
    if (part == HashedPart::WholeContents) {
        XXH128_hash_t more{};
        if (HasLastBlock(size)) {
            if (!partOf(&EntryHashes::LastBlock, size - LastBlockSize, LastBlockSize, more)) return std::nullopt;
            key = Folded(key, more);
        }
        if (MiddleOf(size) > 0) {
            if (!partOf(&EntryHashes::Rest, FirstPartSize, MiddleOf(size), more)) return std::nullopt;
            key = Folded(key, more);
        }
    }
    return key;
}

// What the memory holds of a listed file, when its status (taken without
// opening it, as the walk's are) shows it still the file listed and the
// memory trusts its entry under it.
EntryHashes KnownOf(const ListedFile& listed, HashMemory* memory, const platform::FileAttributes& attributes) {
    if (memory == nullptr || attributes.Size != listed.Size ||
        (listed.Identity.Known() && attributes.Identity != listed.Identity)) {
        return {};
    }
    std::optional<HashEntry> entry = TrustedEntry(memory, listed.Path, &attributes);
    return entry && entry->Attributes.Size == listed.Size ? entry->Hashes : EntryHashes{};
}

// The hash of a file the memory answers whole, asked before any file is
// opened: a file so answered costs a status, not an open, a read and a close.
std::optional<FileHash> AnsweredByMemory(const ListedFile& listed, HashedPart part, HashMemory* memory) {
    const std::optional<platform::FileAttributes> attributes = platform::AttributesOf(listed.Path);
    if (!attributes) return std::nullopt;
    const EntryHashes known = KnownOf(listed, memory, *attributes);
    const std::optional<XXH128_hash_t> key =
        KeyOf(listed.Size, part, known, [](auto, std::uint64_t, std::uint64_t, XXH128_hash_t&) { return false; });
    if (!key) return std::nullopt;
    return FileHash{HashState::Hashed, HashOf(*key)};
}

// Hashes one file as `part` asks, taking what the memory holds of it;
// `forMemory` gets what was read, to be remembered.
FileHash HashOne(const ListedFile& listed, HashedPart part, platform::ReadOnlyFile& file, WorkerBuffer& buffer,
                 HashMemory* memory, ComputedHashes& forMemory, bool& read, bool& answered) {
    const std::optional<platform::FileStamp> stamp = file.Stamp();
    if (!stamp) return {HashState::Unreadable, {}};
    if (stamp->Size != listed.Size ||
        (listed.Identity.Known() && stamp->Identity != listed.Identity)) {
        return {HashState::Changed, {}};
    }
    const std::optional<platform::FileAttributes> attributes = file.Attributes();
    const EntryHashes known = attributes ? KnownOf(listed, memory, *attributes) : EntryHashes{};
    EntryHashes computed;
    const std::optional<XXH128_hash_t> key =
        KeyOf(listed.Size, part, known,
              [&](std::optional<Hash128> EntryHashes::*field, std::uint64_t offset, std::uint64_t length,
                  XXH128_hash_t& hash) {
                  read = true;
                  if (!HashRange(file, offset, length, buffer, hash)) return false;
                  computed.*field = HashOf(hash);
                  return true;
              });
    if (!key) return {HashState::Unreadable, {}};
    answered = !read;
    if (read && attributes) forMemory = ComputedHashes{attributes, computed};
    return {HashState::Hashed, HashOf(*key)};
}

// The directory part of a path, separator included.
std::string DirectoryOf(const std::string& path) {
    const std::size_t end = path.find_last_of(platform::PathSeparator);
    return end == std::string::npos ? std::string(".") : path.substr(0, end + 1);
}

void Hash(const std::vector<ListedFile>& files, HashedPart part, unsigned threads, HashMemory* memory,
          HashingReport& report) {
    report.Hashes.assign(files.size(), FileHash{});
    if (files.empty()) return;
    std::unique_ptr<WorkerPool> pool;
    if (threads != 1) {
        platform::DirectoriesThatMayBeHeldOpen();
        pool = std::make_unique<WorkerPool>(WorkerCountFor(threads));
        if (pool->Threads() < 2) pool.reset();
    }
    const DiskKind disk =
        platform::IsOnRotationalDisk(DirectoryOf(files.front().Path)) ? DiskKind::Rotational : DiskKind::Solid;
    CachedHashes cached;
    cached.Memory = memory;
    cached.Pool = pool.get();
    const ReadingContext context{Readers{pool.get(), nullptr, nullptr}, disk, &cached};
    std::vector<std::uint8_t> marks(files.size(), 0);  // 1 read, 2 answered by the memory
    // What the memory answers whole is not opened; the rest is read.
    if (memory != nullptr) {
        AskMemory(context, files.size(), [&](std::size_t k) {
            if (std::optional<FileHash> hash = AnsweredByMemory(files[k], part, memory)) {
                report.Hashes[k] = *hash;
                marks[k] = 2;
            }
        });
    }
    std::vector<std::size_t> toRead(files.size());
    std::size_t left = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (marks[k] == 0) toRead[left++] = k;
    }
    toRead.resize(left);
    PassFiles pass;
    pass.Count = toRead.size();
    pass.PathOf = [&](std::size_t i) { return std::string_view(files[toRead[i]].Path); };
    pass.IndexHintOf = [&](std::size_t i) { return static_cast<std::uint32_t>(files[toRead[i]].Identity.Index); };
    pass.BytesOf = [&](std::size_t i) { return BytesRead(files[toRead[i]], part); };
    ReadFilesOnce(context, pass, nullptr, [&](const FileToRead& reading) {
        const std::size_t k = toRead[reading.Place];
        platform::ReadOnlyFile file(reading.Directory, reading.Path, platform::FileCheck::Status);
        ComputedHashes remembered;
        bool read = false;
        bool answered = false;
        report.Hashes[k] = HashOne(files[k], part, file, reading.Buffer, memory, remembered, read, answered);
        marks[k] = read ? 1 : answered ? 2 : 0;
        return remembered;
    });
    for (const std::uint8_t mark : marks) {
        if (mark == 1) ++report.FilesRead;
        if (mark == 2) ++report.FilesAnsweredByCache;
    }
}

// Whether a listed file is one of the memory's own files. Those are never
// opened: closing any descriptor of a file drops the process's POSIX locks
// on it, SQLite's included, and another run would then take the log's index
// for unused and empty it under this run's writes.
bool IsOwnFile(const ListedFile& file, const std::vector<platform::FileIdentity>& own) {
    return file.Identity.Known() && std::find(own.begin(), own.end(), file.Identity) != own.end();
}

void HashLeavingOutOwnFiles(const std::vector<ListedFile>& files, HashedPart part, unsigned threads,
                            HashMemory* memory, HashingReport& report) {
    std::vector<platform::FileIdentity> own;
    if (memory != nullptr) {
        for (const std::string& path : memory->OwnFiles()) {
            if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path)) {
                own.push_back(*identity);
            }
        }
    }
    if (std::none_of(files.begin(), files.end(), [&own](const ListedFile& file) { return IsOwnFile(file, own); })) {
        Hash(files, part, threads, memory, report);
        return;
    }
    std::vector<ListedFile> asked;
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (IsOwnFile(files[k], own)) continue;
        asked.push_back(files[k]);
        at.push_back(k);
    }
    HashingReport some;
    Hash(asked, part, threads, memory, some);
    // Left out as files that change while they are read.
    report.Hashes.assign(files.size(), FileHash{HashState::Changed, {}});
    for (std::size_t k = 0; k < at.size(); ++k) report.Hashes[at[k]] = some.Hashes[k];
    report.FilesRead = some.FilesRead;
    report.FilesAnsweredByCache = some.FilesAnsweredByCache;
}

}  // namespace

HashingReport HashListedFiles(const std::vector<ListedFile>& files, HashedPart part, unsigned threads,
                              HashMemory* hashes) {
    HashingReport report;
    try {
        HashLeavingOutOwnFiles(files, part, threads, hashes, report);
    } catch (const std::bad_alloc&) {
        report = HashingReport{};
        report.OutOfMemory = true;
    } catch (const std::length_error&) {
        report = HashingReport{};
        report.OutOfMemory = true;
    } catch (...) {
        report = HashingReport{};
        report.OutOfMemory = true;
    }
    return report;
}

}  // namespace dupfinder
