// Collecting the files of a search: the directory walk and the FileTable.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "engine/names/name_text.h"
#include "engine/parallel/task_group.h"
#include "engine/stages.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

bool IsOwnFile(const OwnFiles& own, platform::DirectoryScan& scan) {
    if (own.Identities.empty()) return false;
    const std::string_view name = scan.Name();
    bool nameMatches = false;
    for (const std::string& ownName : own.Names) {
        nameMatches = nameMatches || (platform::UsesDrivePaths ? EqualIgnoringAsciiCase(ownName, name) : ownName == name);
    }
    if (!nameMatches) return false;
    const std::optional<platform::FileIdentity> identity = scan.Identity();
    if (!identity) return false;
    return std::find(own.Identities.begin(), own.Identities.end(), *identity) != own.Identities.end();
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

// What one listing takes from the search.
struct WalkRules {
    const SearchRequest& Request;
    const OwnFiles& Own;
};

void ListDirectory(const WalkRules& rules, const std::string& directory, DirectoryListing& listing) {
    const SearchRequest& request = rules.Request;
    const std::string& filter = request.Filter;
    const bool includeSubdirectories = request.IncludeSubdirectories;
    // A filter that matches every name lists the same entries, in the same
    // order, as the sub-directory pass: one enumeration then serves both.
    const bool oneScanServesBoth = includeSubdirectories && (filter == "*" || filter == "*.*");

    const auto noteSubdirectory = [&](platform::DirectoryScan& scan) {
        // Links to directories are never followed, so every walk ends.
        if (scan.Kind() != platform::EntryKind::Directory) return;
        const std::string_view name = scan.Name();
        if (name.empty() || name.front() == '.') return;
        if (IsExcluded(request.Excludes, name)) return;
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
            if (!request.Excludes.empty() && IsExcluded(request.Excludes, files.Name())) continue;
            const std::optional<std::uint64_t> size = files.Size();
            if (!size) {
                listing.Skips.push_back({EntryPath(directory, files.Name()),
                                         files.EntryAccessDenied() ? SkipReason::AccessDenied : SkipReason::Vanished});
                continue;
            }
            if (*size < request.MinimumSize || *size > request.MaximumSize) continue;
            if (IsOwnFile(rules.Own, files)) continue;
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
    for (const DirectoryListing::File& file : listing.Files) {
        if (!AppendRecord(tables, directory, listing.NameOf(file.NameOffset, file.NameLength), file.Size)) return false;
        observer.FilesFound(tables.Files.Count);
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

void CollectOnThisThread(const WalkRules& rules, const std::string& directory, SearchTables tables,
                         SearchObserver& observer) {
    DirectoryListing listing;
    ListDirectory(rules, directory, listing);
    if (!AppendListing(directory, listing, tables, observer)) return;
    for (const DirectoryListing::Name& name : listing.Subdirectories) {
        CollectOnThisThread(rules, ChildDirectory(directory, listing, name), tables, observer);
    }
}

// The walk on a pool: tasks list directories as they are found, and the
// calling thread stitches the listings together in the single-threaded
// walk's order (depth first, each directory's files before its
// sub-directories), so the records are the same whatever the thread count.
// A listing is dropped as soon as it is stitched in.
struct WalkNode {
    explicit WalkNode(std::string directory) : Directory(std::move(directory)) {}
    std::string Directory;
    DirectoryListing Listing;
    std::vector<std::unique_ptr<WalkNode>> Children;
    bool Listed = false;  // guarded by the walk's task group
};

// Lists a node's directory, makes its children and starts their listings.
void ListNode(const WalkRules& rules, WalkNode& node, TaskGroup& group) {
    ListDirectory(rules, node.Directory, node.Listing);
    if (rules.Request.IncludeSubdirectories) {
        node.Children.reserve(node.Listing.Subdirectories.size());
        for (const DirectoryListing::Name& name : node.Listing.Subdirectories) {
            node.Children.push_back(std::make_unique<WalkNode>(ChildDirectory(node.Directory, node.Listing, name)));
        }
    }
    // The first child last, so that it is taken first.
    for (auto child = node.Children.rbegin(); child != node.Children.rend(); ++child) {
        WalkNode* started = child->get();
        group.Run([&rules, started, &group] { ListNode(rules, *started, group); });
    }
    // From here on the node belongs to the stitching thread.
    group.Publish([&node] { node.Listed = true; });
}

void CollectOnPool(const WalkRules& rules, const std::string& directory, SearchTables tables,
                   SearchObserver& observer, WorkerPool& pool) {
    // Every node a task may still fill is held here or by a node held here,
    // and the group, made after it, waits for its tasks before it goes.
    std::vector<std::unique_ptr<WalkNode>> stack;
    stack.push_back(std::make_unique<WalkNode>(directory));
    TaskGroup group(pool);
    WalkNode* root = stack.back().get();
    group.Run([&rules, root, &group] { ListNode(rules, *root, group); });
    while (!stack.empty()) {
        WalkNode& node = *stack.back();
        group.AwaitUntil([&node] { return node.Listed; });
        std::unique_ptr<WalkNode> stitched = std::move(stack.back());
        stack.pop_back();
        for (auto child = stitched->Children.rbegin(); child != stitched->Children.rend(); ++child) {
            stack.push_back(std::move(*child));
        }
        if (!AppendListing(stitched->Directory, stitched->Listing, tables, observer)) {
            // A full table: the listings being made are waited for, no more begun.
            group.Cancel();
            break;
        }
    }
    group.Wait();
}

}  // namespace

bool IsExcluded(const std::vector<std::string>& excludes, std::string_view name) {
    for (const std::string& pattern : excludes) {
        if (platform::WildcardMatch(pattern, name)) return true;
    }
    return false;
}

void CollectFiles(const SearchRequest& request, const OwnFiles& own, const std::string& directory,
                  SearchTables tables, SearchObserver& observer, WorkerPool* pool) {
    const WalkRules rules{request, own};
    if (pool == nullptr || pool->Threads() < 2) {
        CollectOnThisThread(rules, directory, tables, observer);
        return;
    }
    CollectOnPool(rules, directory, tables, observer, *pool);
}

}  // namespace dupfinder
