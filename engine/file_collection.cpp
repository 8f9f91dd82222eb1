// Collecting the files of a search: the directory walk and the FileTable.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <limits>

#include "engine/engine.h"
#include "engine/worker_pool.h"
#include "platform/file_system.h"

namespace dupfinder {

FileTable CollectedFiles;

namespace {

// Path text is kept in blocks of this size; a longer path gets its own block.
constexpr std::size_t PathBlockSize = 256 * 1024;

// The table grows by this many records at a time, as seen from outside.
constexpr std::uint32_t GrowthStep = 1000;

}  // namespace

std::string_view PathStore::Store(std::string_view directory, std::string_view name) {
    const std::size_t length = directory.size() + name.size();
    if (blocks_.empty() || capacity_ - used_ < length) {
        const std::size_t size = std::max(length, PathBlockSize);
        blocks_.push_back(std::make_unique<char[]>(size));
        capacity_ = size;
        used_ = 0;
    }
    char* text = blocks_.back().get() + used_;
    std::memcpy(text, directory.data(), directory.size());
    std::memcpy(text + directory.size(), name.data(), name.size());
    used_ += length;
    bytesHeld_ += length;
    return {text, length};
}

void PathStore::Clear() {
    blocks_.clear();
    used_ = 0;
    capacity_ = 0;
    bytesHeld_ = 0;
}

void ResizeTables(SearchTables tables, std::uint32_t n) {
    const std::size_t elements = static_cast<std::size_t>(n) + GrowthStep + 1;
    if (n == 0) {
        // A new search: what an earlier one left behind is dropped, and the
        // storage it used is kept for reuse.
        tables.Files.Records.clear();
        tables.Files.Paths.Clear();
        tables.Keys.Entries.clear();
    }
    // std::vector grows its storage geometrically, so growing by 1000
    // elements at a time costs linear time overall.
    tables.Files.Records.resize(elements);
    tables.Keys.Entries.resize(elements);
}

namespace {

bool SameLetters(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; };
        if (fold(left[i]) != fold(right[i])) return false;
    }
    return true;
}

bool IsExcluded(const CollectionRules& rules, std::string_view name) {
    for (const std::string& pattern : rules.Excludes) {
        if (platform::WildcardMatch(pattern, name)) return true;
    }
    return false;
}

// The search's own files (the results and their new file) are never
// collected. Only entries of their names are looked at more closely, since
// an identity may cost a system call of its own.
bool IsOwnFile(const CollectionRules& rules, platform::DirectoryScan& scan) {
    if (rules.OwnFiles.empty()) return false;
    const std::string_view name = scan.Name();
    bool nameMatches = false;
    for (const std::string& ownName : rules.OwnFileNames) {
        nameMatches = nameMatches || (platform::UsesDrivePaths ? SameLetters(ownName, name) : ownName == name);
    }
    if (!nameMatches) return false;
    const std::optional<platform::FileIdentity> identity = scan.Identity();
    if (!identity) return false;
    return std::find(rules.OwnFiles.begin(), rules.OwnFiles.end(), *identity) != rules.OwnFiles.end();
}

std::string EntryPath(const std::string& directory, std::string_view name) {
    std::string path(directory);
    path.append(name);
    return path;
}

}  // namespace

namespace {

// What one directory contributes: its files and sub-directories in the walk's
// order, and what could not be searched. Made by one listing; the walk, on
// one thread or many, only stitches these together.
struct DirectoryListing {
    struct File {
        std::uint32_t NameOffset = 0;
        std::uint32_t NameLength = 0;
        std::uint64_t Size = 0;
    };
    struct Name {
        std::uint32_t Offset = 0;
        std::uint32_t Length = 0;
    };
    struct Skip {
        std::string Path;
        SkipReason Reason;
    };
    std::string Names;  // every name, back to back
    std::vector<File> Files;
    std::vector<Name> Subdirectories;
    std::vector<Skip> Skips;

    Name Keep(std::string_view name) {
        const Name kept{static_cast<std::uint32_t>(Names.size()), static_cast<std::uint32_t>(name.size())};
        Names.append(name);
        return kept;
    }
    std::string_view NameOf(std::uint32_t offset, std::uint32_t length) const {
        return std::string_view(Names).substr(offset, length);
    }
};

void ListDirectory(const CollectionRules& rules, const std::string& directory, DirectoryListing& listing) {
    const std::string& filter = rules.Filter;
    const bool includeSubdirectories = rules.IncludeSubdirectories;
    // A filter that matches every name lists the same entries, in the same
    // order, as the sub-directory pass: one enumeration then serves both.
    const bool oneScanServesBoth = includeSubdirectories && (filter == "*" || filter == "*.*");

    const auto noteSubdirectory = [&](platform::DirectoryScan& scan) {
        // Links to directories are never followed, so every walk ends.
        if (scan.Kind() != platform::EntryKind::Directory) return;
        const std::string_view name = scan.Name();
        if (name.empty() || name.front() == '.') return;
        if (IsExcluded(rules, name)) return;
        listing.Subdirectories.push_back(listing.Keep(name));
    };

    // File pass: the entries matching the filter that are files. The
    // enumeration is closed before the walk descends, so the depth of a walk
    // is not limited by the number of handles a process may hold open.
    {
        platform::DirectoryScan files(directory, filter);
        while (files.Next()) {
            if (files.Kind() != platform::EntryKind::File) {
                if (oneScanServesBoth) noteSubdirectory(files);
                continue;
            }
            if (!rules.Excludes.empty() && IsExcluded(rules, files.Name())) continue;
            const std::optional<std::uint64_t> size = files.Size();
            if (!size) {
                listing.Skips.push_back({EntryPath(directory, files.Name()), SkipReason::Vanished});
                continue;
            }
            if (*size < rules.MinimumSize || *size > rules.MaximumSize) continue;
            if (IsOwnFile(rules, files)) continue;
            const DirectoryListing::Name name = listing.Keep(files.Name());
            listing.Files.push_back({name.Offset, name.Length, *size});
        }
        if (files.Failed()) listing.Skips.push_back({directory, SkipReason::DirectoryUnreadable});
    }
    if (!includeSubdirectories || oneScanServesBoth) return;

    // Sub-directory pass: every entry, whatever the filter.
    platform::DirectoryScan entries(directory, "*");
    while (entries.Next()) noteSubdirectory(entries);
}

// Appends a directory's files to the table; false once the table is full.
bool AppendListing(const std::string& directory, const DirectoryListing& listing, SearchTables tables,
                   SearchObserver& observer) {
    for (const DirectoryListing::Skip& skip : listing.Skips) observer.EntrySkipped(skip.Path, skip.Reason);
    FileTable& table = tables.Files;
    for (const DirectoryListing::File& file : listing.Files) {
        const std::uint32_t n = table.Count;
        if (n == std::numeric_limits<std::uint32_t>::max()) return false;
        if (n % GrowthStep == 0) ResizeTables(tables, n);
        const std::string_view path = table.Paths.Store(directory, listing.NameOf(file.NameOffset, file.NameLength));
        FileRecord& record = table.Records[n];
        record.PathBytes = path.data();
        record.PathLength = static_cast<std::uint32_t>(path.size());
        record.Size = file.Size;
        table.Count = n + 1;
        observer.FilesFound(table.Count);
    }
    return true;
}

std::string ChildDirectory(const std::string& directory, const DirectoryListing& listing,
                           const DirectoryListing::Name& name) {
    std::string child;
    child.reserve(directory.size() + name.Length + 1);
    child.assign(directory).append(listing.NameOf(name.Offset, name.Length)).push_back(platform::PathSeparator);
    return child;
}

void CollectOnThisThread(const CollectionRules& rules, const std::string& directory, SearchTables tables,
                         SearchObserver& observer) {
    DirectoryListing listing;
    ListDirectory(rules, directory, listing);
    if (!AppendListing(directory, listing, tables, observer)) return;
    for (const DirectoryListing::Name& name : listing.Subdirectories) {
        CollectOnThisThread(rules, ChildDirectory(directory, listing, name), tables, observer);
    }
}

// The walk on a pool: workers list directories as they are found, and the
// calling thread stitches the listings together in the single-threaded
// walk's order (depth first, each directory's files before its
// sub-directories), so the records are the same whatever the thread count.
// A listing is dropped as soon as it is stitched in.
class ParallelWalk {
public:
    ParallelWalk(const CollectionRules& rules, WorkerPool& pool) : rules_(rules), pool_(pool) {}
    ~ParallelWalk() {
        // Every listing still being made refers to this walk.
        std::unique_lock lock(signals_->Mutex);
        signals_->Changed.wait(lock, [this] { return pending_ == 0; });
    }
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    void Collect(const std::string& directory, SearchTables tables, SearchObserver& observer) {
        std::vector<std::unique_ptr<Node>> stack;
        stack.push_back(std::make_unique<Node>(directory));
        Submit(stack.back().get());
        while (!stack.empty()) {
            std::unique_ptr<Node> node = std::move(stack.back());
            stack.pop_back();
            AwaitListing(*node);
            // The node's children are being listed: they go on the stack
            // before anything can end the walk, so that an early end waits
            // for them (an observer may throw).
            for (auto child = node->Children.rbegin(); child != node->Children.rend(); ++child) {
                stack.push_back(std::move(*child));
            }
            bool full = false;
            try {
                if (node->OutOfMemory) throw std::bad_alloc();
                full = !AppendListing(node->Directory, node->Listing, tables, observer);
            } catch (...) {
                Drain(stack);
                throw;
            }
            if (full) {
                Drain(stack);
                return;
            }
        }
    }

private:
    struct Node {
        explicit Node(std::string directory) : Directory(std::move(directory)) {}
        std::string Directory;
        DirectoryListing Listing;
        std::vector<std::unique_ptr<Node>> Children;
        bool OutOfMemory = false;
        bool Done = false;  // guarded by the walk's mutex
    };

    void AwaitListing(const Node& node) {
        std::unique_lock lock(signals_->Mutex);
        signals_->Changed.wait(lock, [&node] { return node.Done; });
    }

    void Submit(Node* node) {
        {
            const std::lock_guard lock(signals_->Mutex);
            ++pending_;
        }
        pool_.Submit([this, node, signals = signals_] { List(node, *signals); });
    }

    void List(Node* node, TaskSignals& signals) {
        std::vector<Node*> children;
        try {
            ListDirectory(rules_, node->Directory, node->Listing);
            if (rules_.IncludeSubdirectories) {
                node->Children.reserve(node->Listing.Subdirectories.size());
                for (const DirectoryListing::Name& name : node->Listing.Subdirectories) {
                    node->Children.push_back(std::make_unique<Node>(ChildDirectory(node->Directory, node->Listing, name)));
                    children.push_back(node->Children.back().get());
                }
            }
        } catch (...) {
            node->OutOfMemory = true;
            node->Children.clear();
            children.clear();
        }
        // The first child last, so that it is taken first.
        for (auto child = children.rbegin(); child != children.rend(); ++child) Submit(*child);
        // From here on the node belongs to the stitching thread, which may end
        // the walk at once: nothing of it is touched after the lock is left.
        const std::lock_guard lock(signals.Mutex);
        node->Done = true;
        --pending_;
        signals.Changed.notify_all();
    }

    // Waits for the listings still being made of a walk that ends early.
    void Drain(std::vector<std::unique_ptr<Node>>& stack) {
        while (!stack.empty()) {
            std::unique_ptr<Node> node = std::move(stack.back());
            stack.pop_back();
            AwaitListing(*node);
            for (std::unique_ptr<Node>& child : node->Children) stack.push_back(std::move(child));
        }
    }

    const CollectionRules& rules_;
    WorkerPool& pool_;
    std::shared_ptr<TaskSignals> signals_ = std::make_shared<TaskSignals>();
    std::size_t pending_ = 0;  // guarded by signals_->Mutex
};

}  // namespace

void CollectFiles(const CollectionRules& rules, const std::string& directory, SearchTables tables,
                  SearchObserver& observer, WorkerPool* pool) {
    if (pool == nullptr) {
        CollectOnThisThread(rules, directory, tables, observer);
        return;
    }
    ParallelWalk walk(rules, *pool);
    walk.Collect(directory, tables, observer);
}

// ---------------------------------------------------------------- the dialog's run
void ResizeTables(FileTable& table, std::uint32_t n) { ResizeTables(SearchTables{table, MatchKeys}, n); }

void CollectFiles(const std::string& directory, const std::string& filter, FileTable& table) {
    CollectionRules rules;
    rules.Filter = filter;
    rules.IncludeSubdirectories = CurrentParameters.IncludeSubdirectories != 0;
    SearchObserver quiet;
    CollectFiles(rules, directory, SearchTables{table, MatchKeys}, quiet, nullptr);
}

}  // namespace dupfinder
