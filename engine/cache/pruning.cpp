#include "engine/cache/pruning.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/cache/entry_bytes.h"
#include "engine/parallel/task_group.h"
#include "platform/file_system.h"

namespace dupfinder::cache {

namespace {

// A directory's entries to drop, each as it was read, so that one written
// since stays.
struct DroppedEntries {
    std::string Directory;
    std::vector<std::pair<std::string, std::string>> Files;  // name, entry
};

// Entries of files the walk did not find, unless the file is still there as
// it was. Those of one directory are looked at in the directory opened
// once, by their names alone, and directories at once on the pool's
// threads: a narrow search of a large tree leaves most files to look at.
std::vector<DroppedEntries> EntriesToDrop(CacheFile& file, const TableKeys& keys, const LoadedEntries& loaded,
                                          WorkerPool* pool) {
    std::vector<DroppedEntries> dropped;
    // Taken a batch at a time, so that a narrow search of a million files
    // holds a batch of them, not all.
    constexpr std::size_t FilesABatch = 65536;
    std::vector<DroppedEntries> toCheck;
    std::vector<std::vector<platform::FileAttributes>> asRead;
    std::size_t filesToCheck = 0;
    const auto check = [&] {
        std::vector<std::vector<bool>> gone(toCheck.size());
        constexpr std::size_t DirectoriesAPart = 16;
        ForEachPartInOrder(pool, toCheck.size(), DirectoriesAPart, [&](std::size_t, std::size_t begin,
                                                                       std::size_t end) {
            std::vector<std::string_view> names;
            for (std::size_t d = begin; d < end; ++d) {
                names.clear();
                for (const auto& entry : toCheck[d].Files) names.push_back(entry.first);
                const std::vector<std::optional<platform::FileAttributes>> now =
                    platform::AttributesOfFilesIn(toCheck[d].Directory, names);
                gone[d].resize(names.size());
                for (std::size_t f = 0; f < names.size(); ++f) gone[d][f] = now[f] != asRead[d][f];
            }
        });
        for (std::size_t d = 0; d < toCheck.size(); ++d) {
            DroppedEntries* inThisDirectory = nullptr;
            for (std::size_t f = 0; f < toCheck[d].Files.size(); ++f) {
                if (!gone[d][f]) continue;
                if (inThisDirectory == nullptr) {
                    inThisDirectory = &dropped.emplace_back(DroppedEntries{toCheck[d].Directory, {}});
                }
                inThisDirectory->Files.push_back(std::move(toCheck[d].Files[f]));
            }
        }
        toCheck.clear();
        asRead.clear();
        filesToCheck = 0;
    };
    ScopedStatement select;
    if (file.Prepare(SelectRange, select) != SQLITE_OK) return dropped;
    std::vector<NamedEntry> files;
    std::string key;
    for (const Root& root : keys.Roots()) {
        if (keys.IsInsideAnotherRoot(root)) continue;
        const std::string end = EndOfRange(root.Absolute);
        sqlite3_reset(select.Get());
        BindBytes(select.Get(), 1, root.Absolute);
        BindBytes(select.Get(), 2, end);
        while (sqlite3_step(select.Get()) == SQLITE_ROW) {
            const std::string_view directory = ColumnBytes(select.Get(), 0);
            if (!ReadDirectoryEntries(ColumnBytes(select.Get(), 1), files)) continue;
            DroppedEntries* inThisDirectory = nullptr;
            for (const NamedEntry& named : files) {
                key.assign(directory);
                key.append(named.Name);
                const std::optional<std::size_t> slot = loaded.Find(HashOfKey(key));
                if (!slot || loaded.WasFound(*slot)) continue;
                const std::optional<HashEntry> now = EntryOfBytes(named.Entry.data(), named.Entry.size());
                const std::optional<HashEntry> then = loaded.EntryAt(*slot);
                if (!now || !then || now->ReadAtNanoseconds != then->ReadAtNanoseconds) continue;  // written since
                if (inThisDirectory == nullptr) {
                    inThisDirectory = &toCheck.emplace_back(DroppedEntries{std::string(directory), {}});
                    asRead.emplace_back();
                }
                inThisDirectory->Files.emplace_back(std::string(named.Name), std::string(named.Entry));
                asRead.back().push_back(now->Attributes);
                ++filesToCheck;
            }
            if (filesToCheck >= FilesABatch) check();
        }
    }
    check();
    return dropped;
}

// The directory's value without the dropped entries that are still as they
// were read.
int DropFrom(CacheFile& file, const DroppedEntries& directory) {
    std::string kept;
    std::vector<NamedEntry> keptFiles;
    int code = file.ReadDirectory(directory.Directory, kept);
    if (code != SQLITE_OK || !ReadDirectoryEntries(kept, keptFiles)) return code;
    // Both in the order of the names.
    std::string rest;
    rest.reserve(kept.size());
    std::size_t d = 0;
    for (const NamedEntry& named : keptFiles) {
        while (d < directory.Files.size() && directory.Files[d].first < named.Name) ++d;
        const bool drop = d < directory.Files.size() && directory.Files[d].first == named.Name &&
                          directory.Files[d].second == named.Entry;
        if (!drop) AppendNamedEntry(rest, named.Name, named.Entry);
    }
    return rest.size() == kept.size() ? SQLITE_OK : file.WriteDirectory(directory.Directory, rest);
}

}  // namespace

void DropWhatTheWalkDidNotFind(CacheFile& file, const TableKeys& keys, const LoadedEntries& loaded,
                               WorkerPool* pool) {
    if (!loaded.AnyNotFound()) return;
    const auto lock = file.Lock();
    if (!file.Writable()) return;
    const std::vector<DroppedEntries> dropped = EntriesToDrop(file, keys, loaded, pool);
    file.InTransaction(dropped, [&file](const DroppedEntries& directory) { return DropFrom(file, directory); });
}

}  // namespace dupfinder::cache
