// Collecting the files of a search: the directory walk and the FileTable.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/cache/hash_memory.h"
#include "engine/names/name_text.h"
#include "engine/parallel/task_group.h"
#include "engine/parallel/worker_pool.h"
#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder {

namespace {

using platform::FileIdentity;

using IdentitySet = std::unordered_set<FileIdentity, platform::FileIdentityHash>;

using platform::IsSeparator;

// An exclude with a separator is matched against the path below the start
// directory, any other against the name.
bool IsPathPattern(std::string_view pattern) { return std::any_of(pattern.begin(), pattern.end(), IsSeparator); }

bool IsOwnFile(const OwnFiles& own, platform::DirectoryScan& scan) {
    if (own.Identities.empty()) return false;
    // Where the identity costs nothing more, every file is asked, so that the
    // search's own files are known whatever path names them; elsewhere only
    // the entries of their names.
    if constexpr (!platform::ScanGivesIdentityWithSize) {
        const std::string_view name = scan.Name();
        bool nameMatches = false;
        for (const std::string& ownName : own.Names) {
            nameMatches = nameMatches || (platform::UsesDrivePaths ? EqualIgnoringAsciiCase(ownName, name) : ownName == name);
        }
        if (!nameMatches) return false;
    }
    const std::optional<FileIdentity> identity = scan.Identity();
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
        bool MayHaveAnotherPath = true;
        std::uint32_t IndexHint = 0;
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
    // Parallel to Files where the walk keeps the attributes it listed.
    std::vector<platform::FileAttributes> Attributes;
    std::vector<Name> Subdirectories;
    std::vector<Skip> Skips;
    std::uint64_t HiddenDirectories = 0;
    // For the search for whole directories: what it holds that was not looked
    // at, and its symbolic links.
    bool LeftSomethingOut = false;
    bool IsMountRoot = false;
    std::vector<std::pair<std::string, std::string>> Links;
    // The directory's identity, when it could be opened and the walk tells
    // directories by identity.
    std::optional<FileIdentity> Identity;
    // Not listed: the walk had this directory already.
    bool Declined = false;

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
    WalkRules(const SearchRequest& request, const OwnFiles& own) : Request(request), Own(own) {
        for (const std::string& filter : request.Filters) {
            Filters.push_back(filter.empty() ? std::string(EveryNameFilter) : filter);
        }
        if (Filters.empty()) Filters.emplace_back(EveryNameFilter);
        // One filter is handed to the system's enumeration (the Windows program's
        // way); several are matched here on a listing of every name, and so is
        // one where a file the filter leaves out must be known.
        TracksDirectories = request.DirectoryGroups;
        ScanPattern = Filters.size() == 1 && !TracksDirectories ? Filters.front() : std::string("*");
        for (const std::string& pattern : request.Excludes) {
            if (!IsPathPattern(pattern)) {
                NamePatterns.push_back(pattern);
                continue;
            }
            // Separators as the walk writes them; one at either end only says
            // "below the start directory" or "a directory".
            std::string path = pattern;
            for (char& c : path) {
                if (IsSeparator(c)) c = platform::PathSeparator;
            }
            while (!path.empty() && path.front() == platform::PathSeparator) path.erase(0, 1);
            while (!path.empty() && path.back() == platform::PathSeparator) path.pop_back();
            if (!path.empty()) PathPatterns.push_back(std::move(path));
        }
        TrackIdentities = platform::WalkMayReachADirectoryTwice || request.StartDirectories.size() > 1;
        // A hash memory compares its entries with what the listing saw: the
        // status the walk takes anyway, rather than one more per file.
        KeepAttributes = request.Hashes != nullptr || request.KeepWalkAttributes;
    }

    const SearchRequest& Request;
    const OwnFiles& Own;
    std::vector<std::string> Filters;       // an empty filter made "*.*"
    std::string ScanPattern;                // what the file pass lists
    std::vector<std::string> NamePatterns;  // excludes matched against names
    std::vector<std::string> PathPatterns;  // excludes matched against paths below the start directory
    bool TrackIdentities = false;
    bool KeepAttributes = false;  // each file's, as listed
    bool TracksDirectories = false;  // what each directory left out, for whole directories
    // Of the start directory being walked.
    std::size_t StartLength = 0;
    std::optional<std::uint64_t> StartDevice;  // with OneFileSystem

    bool MatchesAFilter(std::string_view name) const {
        for (const std::string& filter : Filters) {
            if (platform::WildcardMatch(filter, name)) return true;
        }
        return false;
    }

    bool Excludes(const std::string& directory, std::string_view name) const {
        if (IsExcluded(NamePatterns, name)) return true;
        if (PathPatterns.empty()) return false;
        std::string below(std::string_view(directory).substr(std::min(StartLength, directory.size())));
        below.append(name);
        return IsExcluded(PathPatterns, below);
    }
};

// An entry that is neither a file nor a directory the walk enters: a
// symbolic link is kept by its text; anything else was not looked at.
void NoteOtherEntry(const std::string& directory, platform::DirectoryScan& scan, bool includeSubdirectories,
                    DirectoryListing& listing) {
    const std::string_view name = scan.Name();
    if (name.empty() || name == "." || name == "..") return;
    const platform::EntryKind kind = scan.Kind();
    if (kind == platform::EntryKind::Directory) {
        if (!includeSubdirectories) listing.LeftSomethingOut = true;
        return;
    }
    if (std::optional<std::string> text = platform::SymbolicLinkText(EntryPath(directory, name))) {
        listing.Links.emplace_back(std::string(name), std::move(*text));
        return;
    }
    listing.LeftSomethingOut = true;
}

// Asked, once a directory is open, whether to list it: false when the walk
// has it already. None: list it whatever it is.
using ListingClaim = std::function<bool(const FileIdentity&)>;

void ListDirectory(const WalkRules& rules, const std::string& directory, const ListingClaim& claim,
                   DirectoryListing& listing) {
    const SearchRequest& request = rules.Request;
    const bool includeSubdirectories = request.IncludeSubdirectories;
    const bool oneFilter = rules.Filters.size() == 1 && !rules.TracksDirectories;
    const bool tracks = rules.TracksDirectories;
    const auto leftOut = [&listing, tracks] {
        if (tracks) listing.LeftSomethingOut = true;
    };
    const std::string& pattern = rules.ScanPattern;
    const bool everyName = pattern == "*" || pattern == "*.*";
    // A hash memory that has its entries checks each file as it is listed,
    // and one that knows it holds none for the search (a first run) has no
    // use for them: the listing then keeps no attributes.
    HashMemory* const checking = request.Hashes != nullptr && !request.KeepWalkAttributes &&
                                         request.Hashes->ChecksListings()
                                     ? request.Hashes
                                     : nullptr;
    const bool keepAttributes =
        rules.KeepAttributes && checking == nullptr &&
        (request.KeepWalkAttributes || request.Hashes == nullptr || request.Hashes->MayAnswer());
    std::string listedPath;  // the path of a file checked as it is listed
    // A pattern that matches every name lists the same entries, in the same
    // order, as the sub-directory pass: one enumeration then serves both.
    const bool oneScanServesBoth = includeSubdirectories && everyName;

    const auto noteSubdirectory = [&](platform::DirectoryScan& scan) {
        // Links to directories are never followed, so every walk ends.
        if (scan.Kind() != platform::EntryKind::Directory) return;
        const std::string_view name = scan.Name();
        if (name.empty() || name == "." || name == "..") return;
        if (rules.Excludes(directory, name)) return leftOut();
        if (name.front() == '.' && !request.SearchHiddenDirectories) {
            ++listing.HiddenDirectories;
            return leftOut();
        }
        if (rules.StartDevice) {
            const std::optional<FileIdentity> identity = scan.Identity();
            if (identity && identity->Device != *rules.StartDevice) return leftOut();
        }
        listing.Subdirectories.push_back(listing.Keep(name));
    };

    // File pass: the entries matching the filter that are files. The
    // enumeration is closed before the walk descends, so the depth of a walk
    // is not limited by the number of handles a process may hold open.
    {
        platform::DirectoryScan files(directory, pattern);
        // A mount is never part of a copy, nor is what holds one: removing
        // it would reach into another file system or another place.
        if (tracks) {
            std::string path = directory;
            if (path.size() > 1) path.pop_back();
            listing.IsMountRoot = platform::IsMountRoot(path);
            if (listing.IsMountRoot) listing.LeftSomethingOut = true;
        }
        if (rules.TrackIdentities) {
            listing.Identity = files.DirectoryIdentity();
            if (listing.Identity && claim && !claim(*listing.Identity)) {
                listing.Declined = true;
                return;
            }
        }
        while (files.Next()) {
            if (files.Kind() != platform::EntryKind::File) {
                if (oneScanServesBoth) noteSubdirectory(files);
                if (tracks) NoteOtherEntry(directory, files, includeSubdirectories, listing);
                continue;
            }
            if (!oneFilter && !rules.MatchesAFilter(files.Name())) {
                leftOut();
                continue;
            }
            if (!request.Excludes.empty() && rules.Excludes(directory, files.Name())) {
                leftOut();
                continue;
            }
            const std::optional<std::uint64_t> size = files.Size();
            if (!size) {
                leftOut();
                listing.Skips.push_back({EntryPath(directory, files.Name()),
                                         files.EntryAccessDenied() ? SkipReason::AccessDenied : SkipReason::Vanished});
                continue;
            }
            if (*size < request.MinimumSize || *size > request.MaximumSize || IsOwnFile(rules.Own, files)) {
                leftOut();
                continue;
            }
            const DirectoryListing::Name name = listing.Keep(files.Name());
            const bool otherPaths = !request.PathsOfOneFileAreOneFile || files.MayHaveAnotherPath();
            listing.Files.push_back({name.Offset, name.Length, *size, otherPaths, files.IndexHint()});
            // Given with the size: both come from the one status.
            if (keepAttributes) {
                listing.Attributes.push_back(files.Attributes().value_or(platform::FileAttributes{}));
            } else if (checking != nullptr) {
                if (const std::optional<platform::FileAttributes> attributes = files.Attributes()) {
                    listedPath.assign(directory);
                    listedPath.append(files.Name());
                    checking->Listed(listedPath, *attributes);
                }
            }
        }
        if (files.Failed()) {
            leftOut();
            listing.Skips.push_back({directory, SkipReason::DirectoryUnreadable});
        }
    }
    if (!includeSubdirectories || oneScanServesBoth) return;

    // Sub-directory pass: every entry, whatever the filter (with
    // directories tracked, the file pass listed every entry).
    platform::DirectoryScan entries(directory, "*");
    while (entries.Next()) noteSubdirectory(entries);
}

// Appends a directory's files to the table, and the directory to the walk's
// list when it keeps one (under `parent`); false once the table is full.
bool AppendListing(const std::string& directory, DirectoryListing& listing, SearchTables tables,
                   SearchObserver& observer, WalkTotals& totals, bool tracks, std::uint32_t parent) {
    if (tracks) {
        WalkedDirectory& walked = totals.Directories.emplace_back();
        walked.Path = directory;
        walked.Parent = parent;
        walked.Files = static_cast<std::uint32_t>(listing.Files.size());
        walked.LeftSomethingOut = listing.LeftSomethingOut;
        walked.Identity = listing.Identity;
        walked.Links = std::move(listing.Links);
        if (listing.IsMountRoot && parent != WalkedDirectory::NoParent) totals.Directories[parent].LeftSomethingOut = true;
    }
    const platform::FileAttributes* attributes = nullptr;
    if (tables.Files.KeepsWalkAttributes && !listing.Attributes.empty()) {
        // Moved, not copied: the list keeps its storage, no more than it holds.
        listing.Attributes.shrink_to_fit();
        tables.Files.WalkAttributeLists.push_back(std::move(listing.Attributes));
        attributes = tables.Files.WalkAttributeLists.back().data();
    }
    totals.HiddenDirectories += listing.HiddenDirectories;
    for (const DirectoryListing::Skip& skip : listing.Skips) observer.EntrySkipped(skip.Path, skip.Reason);
    for (std::size_t i = 0; i < listing.Files.size(); ++i) {
        const DirectoryListing::File& file = listing.Files[i];
        const std::string_view name = listing.NameOf(file.NameOffset, file.NameLength);
        if (!AppendRecord(tables, directory, name, file.Size, file.MayHaveAnotherPath, file.IndexHint,
                          attributes != nullptr ? attributes + i : nullptr)) {
            return false;
        }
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

// What a walk of one or more start directories shares.
struct WalkState {
    SearchTables Tables;
    SearchObserver& Observer;
    WalkTotals Totals;
    // Directories walked, in the walk's order: the first place the walk
    // reaches a directory is the one it is walked at.
    IdentitySet Walked;
    // The one-thread walk is below a mount that shows a directory walked before.
    bool BelowMountReachedAgain = false;
};

// True when the sub-directories of a directory the walk had already are
// still looked into: at a mount (or below one) that shows a directory walked
// before, what is mounted below it may differ from what lies below the place
// walked, and may be reachable only here. Elsewhere the two are one tree.
bool LooksBelowPlaceReachedAgain(const std::string& directory, bool belowMountReachedAgain) {
    return belowMountReachedAgain || platform::IsMountRoot(directory);
}

void CollectOnThisThread(const WalkRules& rules, const std::string& directory, WalkState& walk,
                         std::uint32_t parent = WalkedDirectory::NoParent);

// A directory reached again below `parent`: the walk did not look at it there.
void PassedOverBelow(const WalkRules& rules, WalkState& walk, std::uint32_t parent) {
    if (rules.TracksDirectories && parent != WalkedDirectory::NoParent) {
        walk.Totals.Directories[parent].LeftSomethingOut = true;
    }
}

// The sub-directories of a directory walked already, each asked (its files
// were walked at the other place). Apart from the walk's own frame, and its
// listing on the heap, so that those frames stay small for deep trees.
void CollectBelowPlaceReachedAgain(const WalkRules& rules, const std::string& directory, WalkState& walk) {
    const auto again = std::make_unique<DirectoryListing>();
    ListDirectory(rules, directory, ListingClaim(), *again);
    const bool below = std::exchange(walk.BelowMountReachedAgain, true);
    for (const DirectoryListing::Name& name : again->Subdirectories) {
        CollectOnThisThread(rules, ChildDirectory(directory, *again, name), walk);
    }
    walk.BelowMountReachedAgain = below;
}

void CollectOnThisThread(const WalkRules& rules, const std::string& directory, WalkState& walk,
                         std::uint32_t parent) {
    DirectoryListing listing;
    ListDirectory(rules, directory, [&walk](const FileIdentity& identity) { return walk.Walked.insert(identity).second; },
                  listing);
    if (listing.Declined) {
        PassedOverBelow(rules, walk, parent);
        if (LooksBelowPlaceReachedAgain(directory, walk.BelowMountReachedAgain)) {
            CollectBelowPlaceReachedAgain(rules, directory, walk);
        }
        return;
    }
    const auto self = static_cast<std::uint32_t>(walk.Totals.Directories.size());
    if (!AppendListing(directory, listing, walk.Tables, walk.Observer, walk.Totals, rules.TracksDirectories, parent)) {
        return;
    }
    for (const DirectoryListing::Name& name : listing.Subdirectories) {
        CollectOnThisThread(rules, ChildDirectory(directory, listing, name), walk, self);
    }
}

// The walk on a pool: tasks list directories as they are found, and the
// calling thread stitches the listings together in the single-threaded
// walk's order (depth first, each directory's files before its
// sub-directories), so the records are the same whatever the thread count.
// A listing is dropped as soon as it is stitched in.
//
// Which place of a directory reached twice is walked is settled by the
// stitching thread alone, in the walk's order; the listings below a place
// passed over are abandoned, so that little is listed for nothing.
struct WalkNode {
    explicit WalkNode(std::string directory) : Directory(std::move(directory)) {}
    std::string Directory;
    DirectoryListing Listing;
    std::vector<std::unique_ptr<WalkNode>> Children;
    // The stitching thread's own: the directory above in the walk's list.
    std::uint32_t Parent = WalkedDirectory::NoParent;
    bool Listed = false;  // guarded by the walk's task group
    std::atomic<bool> Abandoned{false};
    bool BelowMountReachedAgain = false;  // the stitching thread's alone
};

// Lists a node's directory, makes its children and starts their listings.
// With `readers`, a listing that waited on the disk counts among their
// waits, and while the reads wait the children are listed on the further
// readers too (the stitching keeps the records as they are).
void ListNode(const WalkRules& rules, WalkNode& node, TaskGroup& group, const Readers* readers) {
    if (node.Abandoned.load(std::memory_order_relaxed)) return;  // nobody waits for it
    const ReadWaits::Probe probe;
    ListDirectory(rules, node.Directory, ListingClaim(), node.Listing);
    // A depth asked for keeps to the reading passes.
    const bool further = readers != nullptr && readers->Further != nullptr && readers->Waits != nullptr;
    if (further) {
        // Reading an entry's status from memory costs far below a page.
        constexpr std::uint64_t BytesAnEntry = 4096;
        const std::size_t entries = node.Listing.Files.size() + node.Listing.Subdirectories.size() + 1;
        readers->Waits->Took(probe, entries * BytesAnEntry);
    }
    if (rules.Request.IncludeSubdirectories) {
        node.Children.reserve(node.Listing.Subdirectories.size());
        for (const DirectoryListing::Name& name : node.Listing.Subdirectories) {
            node.Children.push_back(std::make_unique<WalkNode>(ChildDirectory(node.Directory, node.Listing, name)));
        }
    }
    // The first child last, so that it is taken first; none below a place
    // passed over meanwhile.
    for (auto child = node.Children.rbegin(); child != node.Children.rend(); ++child) {
        if (node.Abandoned.load(std::memory_order_relaxed)) break;
        WalkNode* child_ = child->get();
        const auto list = [&rules, child_, &group, readers] { ListNode(rules, *child_, group, readers); };
        WorkerPool* const furtherNow = further ? readers->FurtherNow() : nullptr;
        if (furtherNow != nullptr) {
            group.RunOn(*furtherNow, list);
        } else {
            group.Run(list);
        }
    }
    // From here on the node belongs to the stitching thread.
    group.Publish([&node] { node.Listed = true; });
}

void CollectOnPool(const WalkRules& rules, const std::string& directory, WalkState& walk, WorkerPool& pool,
                   const Readers* readers) {
    // Every node a task may still fill is held here or by a node held here,
    // and the group, made after them, waits for its tasks before it goes.
    std::vector<std::unique_ptr<WalkNode>> stack;
    std::vector<std::unique_ptr<WalkNode>> passedOver;  // reached again: not walked, maybe still being listed
    stack.push_back(std::make_unique<WalkNode>(directory));
    TaskGroup group(pool);
    WalkNode* root = stack.back().get();
    group.Run([&rules, root, &group, readers] { ListNode(rules, *root, group, readers); });
    while (!stack.empty()) {
        WalkNode& node = *stack.back();
        group.AwaitUntil([&node] { return node.Listed; });
        std::unique_ptr<WalkNode> stitched = std::move(stack.back());
        stack.pop_back();
        if (const std::optional<FileIdentity>& identity = stitched->Listing.Identity) {
            if (!walk.Walked.insert(*identity).second) {
                if (LooksBelowPlaceReachedAgain(stitched->Directory, stitched->BelowMountReachedAgain)) {
                    // Its files were walked at the other place; its sub-directories are each asked.
                    for (auto child = stitched->Children.rbegin(); child != stitched->Children.rend(); ++child) {
                        (*child)->BelowMountReachedAgain = true;
                        stack.push_back(std::move(*child));
                    }
                } else {
                    for (const std::unique_ptr<WalkNode>& child : stitched->Children) {
                        child->Abandoned.store(true, std::memory_order_relaxed);
                    }
                }
                PassedOverBelow(rules, walk, stitched->Parent);
                passedOver.push_back(std::move(stitched));
                continue;
            }
        }
        const auto self = static_cast<std::uint32_t>(walk.Totals.Directories.size());
        for (auto child = stitched->Children.rbegin(); child != stitched->Children.rend(); ++child) {
            (*child)->BelowMountReachedAgain = stitched->BelowMountReachedAgain;
            (*child)->Parent = self;
            stack.push_back(std::move(*child));
        }
        if (!AppendListing(stitched->Directory, stitched->Listing, walk.Tables, walk.Observer, walk.Totals,
                           rules.TracksDirectories, stitched->Parent)) {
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

WalkTotals CollectFiles(const SearchRequest& request, const OwnFiles& own, SearchTables tables,
                        SearchObserver& observer, WorkerPool* pool, const Readers* readers) {
    WalkRules rules(request, own);
    tables.Files.KeepsWalkAttributes = rules.KeepAttributes;
    // What an earlier search kept; from here on each list is taken over
    // before the records that point into it are appended.
    tables.Files.WalkAttributeLists.clear();
    WalkState walk{tables, observer, {}, {}};
    for (const std::string& directory : request.StartDirectories) {
        rules.StartLength = directory.size();
        rules.StartDevice.reset();
        if (request.OneFileSystem) {
            if (const std::optional<FileIdentity> start = platform::IdentityOf(directory)) rules.StartDevice = start->Device;
        }
        const std::uint32_t before = tables.Files.Count;
        if (pool == nullptr || pool->Threads() < 2) {
            CollectOnThisThread(rules, directory, walk);
        } else {
            CollectOnPool(rules, directory, walk, *pool, readers);
        }
        walk.Totals.FilesOfEachStart.push_back(tables.Files.Count - before);
    }
    return walk.Totals;
}

}  // namespace dupfinder
