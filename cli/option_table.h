// Every option of dupfind, once: its names, its value, the builds that have
// it and its help. The reading of the arguments, --help and --help-all and
// the bash completion are made from this table; a test holds the manual
// page's list of options to it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dupfinder::cli {

enum class OptionId {
    Output, Filter, NoSubdirs, Exclude, Hidden, OneFileSystem, MinSize, MaxSize, Format, Null, Match, Verify,
    Hardlinks, Threads, ReadDepth, Cache, CacheFile, Quiet, Reference, Isolate, Dirs, Unique, CopiesUnder,
    CopiesOver, Remove, Link, LinkAnyOwner, Symlink, Clone, MoveTo, Keep, Protect, DryRun, From, Review,
    ListFiles, HashFiles, Machine, Sha256Files, KeptElsewhere, Help, HelpAll, Version,
};

// What an option's value is, for the completion to offer.
enum class ValueKind {
    None,       // takes no value
    File,
    Directory,
    Choice,     // one of its Choices
    Text,       // a pattern, a size, a count, a name: nothing to offer
};

// The builds that have an option.
enum class Builds {
    Every,
    Linux,  // not the Windows console program
};

// Where --help-all lists it.
enum class HelpSection { Search, Actions, FleetRecords, Program };

struct Option {
    OptionId Id;
    std::string_view Name;           // the long name, without "--"
    char Short = 0;                  // 0: none
    std::string_view Argument = {};  // the value as the help names it; empty: none
    ValueKind Value = ValueKind::None;
    // The names a Choice takes, in the order messages give them.
    std::vector<std::string_view> (*Choices)() = nullptr;
    bool Repeatable = false;    // else a value may be given only once
    // The value may be left out, and is given only as --name=VALUE.
    bool ArgumentOptional = false;
    bool Acts = false;          // an action on the copies; one at a time
    bool ShapesSearch = false;  // a saved report's groups have no such thing
    Builds In = Builds::Every;
    // The one line a build without it says, "dupfind: " before it.
    std::string_view NotInThisBuild = {};
    HelpSection Section = HelpSection::Search;
    std::string_view Help = {};           // --help-all's text, its lines joined by '\n'
    std::string_view BriefArgument = {};  // --help's name of the value, where it is another
    std::string_view Brief = {};          // --help's text; empty: --help leaves it out
};

// In --help-all's order.
std::span<const Option> Options();
const Option& OptionOf(OptionId id);

// "--name".
std::string LongName(const Option& option);
// What follows the option in "write --name VALUE": its choices joined by
// '|', or its Argument.
std::string ValueWords(const Option& option);
// The names of a Choice's values, joined: "first, oldest or newest".
std::string ChoicesInWords(const Option& option);

// Items joined by `separator`, the last two by `last`: ("a", "b", "c"), ", ",
// " or " gives "a, b or c".
std::string Listed(const std::vector<std::string>& items, std::string_view separator, std::string_view last);

// True when this build has the option.
bool InThisBuild(const Option& option);

// Names of a table of {Name, ...} entries, in its order.
template <const auto& Table>
std::vector<std::string_view> NamesOf() {
    std::vector<std::string_view> names;
    for (const auto& entry : Table) names.push_back(entry.Name);
    return names;
}

}  // namespace dupfinder::cli
