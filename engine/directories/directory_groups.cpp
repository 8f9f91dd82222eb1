// Whole directories that are copies of each other, found from the file
// groups and the walk's list of directories: a directory's tree is described
// by its entries' names, each file by its group, each link by its text and
// each subdirectory by its own description, and equal descriptions are
// copies when every entry of both was looked at. In the looser sense the
// description is of the tree's files and links alone, as a multiset: a sum
// of their hashes, which a parent adds up from its children's.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/stages.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace dupfinder {

namespace {

using platform::IsSeparator;


using PathIndex = std::unordered_map<std::string_view, std::uint32_t>;

PathIndex IndexOf(const std::vector<WalkedDirectory>& directories) {
    PathIndex index;
    index.reserve(directories.size());
    for (std::size_t d = 0; d < directories.size(); ++d) {
        index.emplace(directories[d].Path, static_cast<std::uint32_t>(d));
    }
    return index;
}

constexpr std::uint32_t NotWalked = DirectoryGroups::NotWalked;

std::uint32_t DirectoryIndexOf(const PathIndex& index, std::string_view path) {
    const auto found = index.find(platform::DirectoryPartOf(path));
    return found == index.end() ? NotWalked : found->second;
}

// The walked directory of a record. The walk appends each directory's
// records in one run, in its order: a record still at its place (as the
// content rule leaves them) is found among the runs, its path confirming
// it; any other by its directory's path.
class RecordDirectories {
public:
    explicit RecordDirectories(const std::vector<WalkedDirectory>& directories) : directories_(directories) {
        firsts_.reserve(directories.size());
        std::uint64_t next = 0;
        for (const WalkedDirectory& directory : directories) {
            firsts_.push_back(next);
            next += directory.Files;
        }
    }

    std::uint32_t Of(std::uint32_t record, std::string_view path) {
        const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), std::uint64_t{record});
        if (after != firsts_.begin()) {
            const auto d = static_cast<std::uint32_t>(after - firsts_.begin() - 1);
            const std::string& directory = directories_[d].Path;
            if (record < firsts_[d] + directories_[d].Files && platform::DirectoryPartOf(path) == directory) return d;
        }
        return ByPath(path);
    }

    std::uint32_t ByPath(std::string_view path) {
        if (index_.empty()) index_ = IndexOf(directories_);
        return DirectoryIndexOf(index_, path);
    }

private:
    const std::vector<WalkedDirectory>& directories_;
    std::vector<std::uint64_t> firsts_;  // each directory's first record, had the records stayed in place
    PathIndex index_;                    // made at the first record not in place
};

struct Description {
    XXH128_hash_t Hash{};
    bool operator==(const Description& other) const { return XXH128_isEqual(Hash, other.Hash) != 0; }
};
struct DescriptionHash {
    std::size_t operator()(const Description& description) const {
        return static_cast<std::size_t>(description.Hash.low64);
    }
};

// One entry of a directory as its description holds it: the name, then
// what it is, each part with its length so that no two lists run together.
void AddPart(std::string& text, std::string_view part) {
    const auto length = static_cast<std::uint64_t>(part.size());
    text.append(reinterpret_cast<const char*>(&length), sizeof length);
    text.append(part);
}

struct Item {
    std::string_view Name;
    char Kind = 'f';         // a file, a symbolic link ('l') or a subdirectory ('d')
    XXH128_hash_t Value{};   // a file's group, a subdirectory's description
    std::string_view Link;   // a link's text
};

// The kind of an item and what tells it from others of its name.
void AddWhat(std::string& text, const Item& item) {
    text.push_back(item.Kind);
    if (item.Kind == 'l') {
        AddPart(text, item.Link);
    } else {
        text.append(reinterpret_cast<const char*>(&item.Value), sizeof item.Value);
    }
}

// A multiset of items: the count and the sums of their 128-bit hashes.
struct ItemSum {
    std::uint64_t Count = 0;
    std::uint64_t Low = 0;
    std::uint64_t High = 0;
    void Add(const Item& item, std::string& what) {
        what.clear();
        AddWhat(what, item);
        const XXH128_hash_t hash = XXH3_128bits(what.data(), what.size());
        ++Count;
        Low += hash.low64;
        High += hash.high64;
    }
    void Add(const ItemSum& other) {
        Count += other.Count;
        Low += other.Low;
        High += other.High;
    }
};

}  // namespace

DirectoryGroups FindDirectoryGroups(const std::vector<WalkedDirectory>& directories,
                                    const std::vector<DuplicateGroup>& groups, const FileTable& files,
                                    const std::unordered_set<std::string>& unread, const StartTrees& trees,
                                    std::size_t referenceTrees, bool acrossTrees, DirectorySense sense) {
    const bool byTree = sense == DirectorySense::Tree;
    DirectoryGroups found;
    const std::size_t m = directories.size();
    found.InsideACopy.assign(m, 0);
    if (m == 0) {
        for (const DuplicateGroup& group : groups) found.MemberDirectories.insert(found.MemberDirectories.end(), group.Members.size(), NotWalked);
        return found;
    }
    RecordDirectories directoryOf(directories);

    // Each directory's grouped files. The records are visited in their
    // order, not the groups': the table and the paths are read front to
    // back, and each directory's records lie together.
    std::vector<std::uint32_t> grouped(m, 0);
    std::vector<std::uint32_t> unreadHere(m, 0);
    std::vector<std::uint64_t> bytes(m, 0);
    std::vector<std::uint8_t> notCompared(m, 0);
    const std::uint32_t n = files.Count;
    std::vector<std::uint32_t> groupOf(n, 0);  // the group + 1, 0 for none
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::uint32_t member : groups[g].Members) {
            if (member < n) groupOf[member] = static_cast<std::uint32_t>(g + 1);
        }
    }
    std::vector<std::uint32_t> directoryOfRecord(n, NotWalked);
    for (std::uint32_t member = 0; member < n; ++member) {
        if (groupOf[member] == 0) continue;
        const FileRecord& record = files.Records[member];
        const std::uint32_t d = directoryOf.Of(member, record.Path());
        directoryOfRecord[member] = d;
        if (d == NotWalked) continue;
        ++grouped[d];
        bytes[d] += record.Size;
        // A second path may lead outside: removing this one would not
        // free it, and what it leads to was not compared here. Where the
        // walk could not tell (a listing without link counts), the file
        // is asked.
        if (record.MayHaveAnotherPath != 0) {
            const std::string path(record.Path());
            if (platform::IsMountRoot(path) || platform::NameCountOf(path) != std::uint64_t{1}) notCompared[d] = 1;
        }
    }
    found.MemberDirectories.reserve(n);
    for (const DuplicateGroup& group : groups) {
        for (const std::uint32_t member : group.Members) {
            found.MemberDirectories.push_back(member < n ? directoryOfRecord[member] : NotWalked);
        }
    }
    for (const std::string& path : unread) {
        const std::uint32_t d = directoryOf.ByPath(path);
        if (d == NotWalked) continue;
        ++unreadHere[d];
        notCompared[d] = 1;
    }
    std::vector<std::vector<std::uint32_t>> children(m);
    for (std::size_t d = 0; d < m; ++d) {
        const std::uint32_t parent = directories[d].Parent;
        if (parent != WalkedDirectory::NoParent && parent < m) children[parent].push_back(static_cast<std::uint32_t>(d));
    }

    // Bottom up (children come after their parents in the walk's list):
    // which trees have a file without a counterpart, and their sizes.
    std::vector<std::uint8_t> differs(m, 0);     // a file in its tree has no counterpart
    std::vector<std::uint8_t> comparable(m, 0);  // and every entry was looked at and compared
    std::vector<std::uint32_t> filesInTree(m, 0);
    std::vector<std::uint64_t> bytesInTree(m, 0);
    std::vector<std::uint64_t> entriesInTree(m, 0);
    std::vector<std::uint32_t> subtreeEnd(m, 0);
    for (std::size_t r = m; r-- > 0;) {
        const WalkedDirectory& directory = directories[r];
        bool treeDiffers = grouped[r] + unreadHere[r] < directory.Files;
        bool treeComparable = !directory.LeftSomethingOut && notCompared[r] == 0;
        filesInTree[r] = grouped[r];
        bytesInTree[r] = bytes[r];
        entriesInTree[r] = grouped[r] + directory.Links.size();
        subtreeEnd[r] = static_cast<std::uint32_t>(r + 1);
        for (const std::uint32_t child : children[r]) {
            treeDiffers = treeDiffers || differs[child] != 0;
            treeComparable = treeComparable && comparable[child] != 0;
            filesInTree[r] += filesInTree[child];
            bytesInTree[r] += bytesInTree[child];
            entriesInTree[r] += 1 + entriesInTree[child];
            subtreeEnd[r] = std::max(subtreeEnd[r], subtreeEnd[child]);
        }
        differs[r] = treeDiffers ? 1 : 0;
        comparable[r] = !treeDiffers && treeComparable ? 1 : 0;
    }

    // The entries of the trees that may be copies, and their descriptions.
    std::vector<std::vector<Item>> items(m);
    for (std::size_t d = 0; d < m; ++d) {
        if (differs[d] == 0) items[d].reserve(grouped[d] + directories[d].Links.size() + children[d].size());
    }
    for (std::uint32_t member = 0; member < n; ++member) {
        const std::uint32_t d = directoryOfRecord[member];
        if (d == NotWalked || differs[d] != 0) continue;
        Item& item = items[d].emplace_back();
        item.Name = files.Records[member].Path().substr(directories[d].Path.size());
        item.Value.low64 = groupOf[member] - 1;
    }
    std::vector<Description> descriptions(m);
    std::vector<ItemSum> sums(byTree ? 0 : m);
    std::string text;
    std::string what;
    for (std::size_t r = m; r-- > 0;) {
        if (differs[r] != 0) continue;
        const WalkedDirectory& directory = directories[r];
        std::vector<Item>& entries = items[r];
        for (const auto& [name, link] : directory.Links) {
            Item& item = entries.emplace_back();
            item.Name = name;
            item.Kind = 'l';
            item.Link = link;
        }
        if (!byTree) {
            ItemSum& sum = sums[r];
            for (const Item& item : entries) sum.Add(item, what);
            for (const std::uint32_t child : children[r]) sum.Add(sums[child]);
            const std::uint64_t parts[] = {sum.Count, sum.Low, sum.High};
            descriptions[r].Hash = XXH3_128bits(parts, sizeof parts);
            entries = {};
            continue;
        }
        for (const std::uint32_t child : children[r]) {
            Item& item = entries.emplace_back();
            item.Name = directories[child].Path;
            item.Name.remove_prefix(directory.Path.size());
            item.Name.remove_suffix(1);  // the separator
            item.Kind = 'd';
            item.Value = descriptions[child].Hash;
        }
        std::sort(entries.begin(), entries.end(), [](const Item& a, const Item& b) { return a.Name < b.Name; });
        text.clear();
        for (const Item& item : entries) {
            AddPart(text, item.Name);
            what.clear();
            AddWhat(what, item);
            AddPart(text, what);
        }
        descriptions[r].Hash = XXH3_128bits(text.data(), text.size());
        entries = {};
    }

    // Directories of one description, each list in walk order.
    std::unordered_map<Description, std::vector<std::uint32_t>, DescriptionHash> alike;
    for (std::size_t d = 0; d < m; ++d) {
        if (differs[d] == 0 && filesInTree[d] > 0) alike[descriptions[d]].push_back(static_cast<std::uint32_t>(d));
    }
    std::vector<const std::vector<std::uint32_t>*> classes;
    std::vector<std::uint8_t> near(m, 0);
    for (const auto& [description, members] : alike) {
        if (members.size() < 2) continue;
        classes.push_back(&members);
        for (const std::uint32_t d : members) near[d] = comparable[d] == 0 ? 1 : 0;
    }
    // Larger trees first: an outer copy is settled before anything inside it.
    // (A class's trees hold as many entries, or in the looser sense as many
    // files and links; each class's first member is its outermost.)
    const auto sizeOf = [&](std::uint32_t d) { return byTree ? entriesInTree[d] : sums[d].Count; };
    std::sort(classes.begin(), classes.end(), [&](const auto* a, const auto* b) {
        if (sizeOf(a->front()) != sizeOf(b->front())) return sizeOf(a->front()) > sizeOf(b->front());
        return a->front() < b->front();
    });
    const auto treeOf = [&](std::uint32_t d) { return TreeOf(trees, directories[d].Path); };
    std::vector<std::uint32_t> keptOf;
    for (const std::vector<std::uint32_t>* members : classes) {
        std::vector<std::uint32_t> open;
        for (const std::uint32_t d : *members) {
            if (comparable[d] == 0 || found.InsideACopy[d] != 0) continue;
            // In the looser sense a directory that holds only one other holds
            // its files too: never a copy of what lies inside it.
            if (!open.empty() && d < subtreeEnd[open.back()]) continue;
            open.push_back(d);
        }
        if (open.size() < 2) continue;
        std::vector<std::uint32_t> chosen;
        if (referenceTrees > 0) {
            // A reference directory is kept, the others' are the copies.
            const auto reference = std::find_if(open.begin(), open.end(),
                                                [&](std::uint32_t d) { return treeOf(d) < referenceTrees; });
            if (reference == open.end()) continue;
            chosen.push_back(*reference);
            for (const std::uint32_t d : open) {
                if (treeOf(d) >= referenceTrees) chosen.push_back(d);
            }
        } else {
            chosen = open;
        }
        if (chosen.size() < 2) continue;
        if (acrossTrees) {
            const std::size_t first = treeOf(chosen.front());
            if (std::all_of(chosen.begin(), chosen.end(), [&](std::uint32_t d) { return treeOf(d) == first; })) continue;
        }
        FoundDirectoryGroup& group = found.Groups.emplace_back();
        group.Size = bytesInTree[chosen.front()];
        group.Files = filesInTree[chosen.front()];
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            group.Paths.push_back(directories[chosen[k]].Path);
            if (const std::optional<platform::FileIdentity>& identity = directories[chosen[k]].Identity) {
                group.Seen.push_back(SeenFile{*identity, std::nullopt});
            } else {
                group.Seen.emplace_back();
            }
            if (k == 0) continue;
            for (std::uint32_t d = chosen[k]; d < subtreeEnd[chosen[k]]; ++d) found.InsideACopy[d] = 1;
        }
        keptOf.push_back(chosen.front());
    }
    // Largest first; ties in the walk's order of the kept directories.
    std::vector<std::size_t> order(found.Groups.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (found.Groups[a].Size != found.Groups[b].Size) return found.Groups[a].Size > found.Groups[b].Size;
        return keptOf[a] < keptOf[b];
    });
    std::vector<FoundDirectoryGroup> sorted;
    sorted.reserve(order.size());
    for (const std::size_t k : order) sorted.push_back(std::move(found.Groups[k]));
    found.Groups = std::move(sorted);

    // The near copies, the topmost of each nest, outside what is reported.
    for (std::size_t d = 0; d < m; ++d) {
        if (near[d] == 0 || found.InsideACopy[d] != 0) continue;
        const std::uint32_t parent = directories[d].Parent;
        if (parent != WalkedDirectory::NoParent && parent < m && near[parent] != 0) continue;
        ++found.NearCopies;
    }
    return found;
}

std::vector<DuplicateGroup> LeaveOutCopyDirectories(std::vector<DuplicateGroup> groups, const DirectoryGroups& found) {
    if (found.Groups.empty()) return groups;
    std::size_t next = 0;  // in MemberDirectories
    std::vector<DuplicateGroup> kept;
    kept.reserve(groups.size());
    for (DuplicateGroup& group : groups) {
        const auto insideACopy = [&](std::size_t k) {
            const std::size_t at = next + k;
            const std::uint32_t d = at < found.MemberDirectories.size() ? found.MemberDirectories[at] : NotWalked;
            return d != NotWalked && found.InsideACopy[d] != 0;
        };
        bool untouched = true;
        for (std::size_t k = 0; k < group.Members.size() && untouched; ++k) untouched = !insideACopy(k);
        if (untouched) {
            // Most groups: kept as they are, nothing copied.
            next += group.Members.size();
            if (group.Members.size() >= 2) kept.push_back(std::move(group));
            continue;
        }
        DuplicateGroup left = group.WithoutMembers();
        for (std::size_t k = 0; k < group.Members.size(); ++k) {
            const std::uint32_t d = next < found.MemberDirectories.size() ? found.MemberDirectories[next] : NotWalked;
            ++next;
            if (d != NotWalked && found.InsideACopy[d] != 0) continue;
            left.AddMemberOf(group, k);
        }
        if (left.Members.size() >= 2) kept.push_back(std::move(left));
    }
    return kept;
}

}  // namespace dupfinder
