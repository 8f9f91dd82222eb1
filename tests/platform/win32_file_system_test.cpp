/*
 * Checks the platform layer against the real Windows file system: how directory entries are
 * classified, how files are identified, how scans end, how targets are replaced and how bytes
 * reach standard output. Apart from the classification table, the tests work in a temporary
 * directory and often use Windows calls directly to set up a state or to check the result
 * independently. Identities tie the parts together: the same file must give the same one by path,
 * through an open file and from a scan, and a replaced target must take on that of the writer's
 * new file. Some tests change the current directory or the standard output handle, which belong to
 * the whole process, and so must put them back.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_handles.h"
#include "platform/win32_reparse.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder {
namespace {

using platform::EntryKind;
using platform::FileIdentity;
using testing::NamesIn;
using testing::ReadWholeFile;
using testing::TemporaryDirectory;

// Tags the cross compiler's headers do not name.
constexpr DWORD ReparseTagLinuxSymlink = 0xA000001D;
// Windows marks name surrogates with bit 0x20000000 of the tag. Both 0xA000001D and 0xA0000027
// have it set, so directories with these tags count as links.
constexpr DWORD ReparseTagContainerLink = 0xA0000027;


// Every entry of a directory as the walk sees it, by name.
struct ScannedEntry {
    // A copy, so the entry stays usable after the scan has moved on or ended.
    std::string Name;
    std::optional<FileIdentity> Identity;
};
// Does not ask Failed, so a scan that could not start gives the same empty list as an empty
// directory. Callers have to check that the entries they need are there.
std::vector<ScannedEntry> Scan(const std::string& directory) {
    std::vector<ScannedEntry> entries;
    platform::DirectoryScan scan(directory, "*");
    while (scan.Next()) {
        // These two name the directory itself and its parent; with them the entry counts below
        // would be wrong.
        if (scan.Name() == "." || scan.Name() == "..") continue;
        entries.push_back({std::string(scan.Name()), scan.Identity()});
    }
    return entries;
}

// Asks through an opened file instead of the path. The identity is returned by value and outlives
// the file, which is closed on return.
std::optional<FileIdentity> IdentityOfOpenFile(const std::string& path) {
    const platform::ReadOnlyFile file(path);
    return file.Identity();
}

TEST(Win32ReparsePoints, OnlyDirectoriesThatAreNameSurrogatesAreLinksAndEveryOtherDirectoryIsSearched) {
    constexpr DWORD Directory = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD ReparseDirectory = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD ReparseFile = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        const char* Description;
        DWORD Attributes;
        DWORD Tag;
        EntryKind Expected;
    };
    // DirectoryLink needs three things at once: the directory attribute, the reparse attribute and
    // a surrogate tag. The mount point tag shows it: with both attributes it gives DirectoryLink,
    // without the reparse attribute Directory, and without the directory attribute File.
    const Case cases[] = {
        {"plain directory", Directory, 0, EntryKind::Directory},
        {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::File},
        {"read-only hidden file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, EntryKind::File},
        {"directory symbolic link", ReparseDirectory, IO_REPARSE_TAG_SYMLINK, EntryKind::DirectoryLink},
        {"junction", ReparseDirectory, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::DirectoryLink},
        {"linux symbolic link", ReparseDirectory, ReparseTagLinuxSymlink, EntryKind::DirectoryLink},
        {"container link", ReparseDirectory, ReparseTagContainerLink, EntryKind::DirectoryLink},
        {"cloud placeholder", ReparseDirectory, IO_REPARSE_TAG_CLOUD, EntryKind::Directory},
        {"cloud placeholder 1", ReparseDirectory, IO_REPARSE_TAG_CLOUD_1, EntryKind::Directory},
        {"cloud placeholder F", ReparseDirectory, IO_REPARSE_TAG_CLOUD_F, EntryKind::Directory},
        {"online storage", ReparseDirectory, IO_REPARSE_TAG_ONEDRIVE, EntryKind::Directory},
        {"deduplicated", ReparseDirectory, IO_REPARSE_TAG_DEDUP, EntryKind::Directory},
        {"compressed overlay", ReparseDirectory, IO_REPARSE_TAG_WOF, EntryKind::Directory},
        {"container", ReparseDirectory, IO_REPARSE_TAG_WCI, EntryKind::Directory},
        {"container 1", ReparseDirectory, IO_REPARSE_TAG_WCI_1, EntryKind::Directory},
        {"projected", ReparseDirectory, IO_REPARSE_TAG_PROJFS, EntryKind::Directory},
        {"application alias", ReparseDirectory, IO_REPARSE_TAG_APPEXECLINK, EntryKind::Directory},
        {"storage sync", ReparseDirectory, IO_REPARSE_TAG_STORAGE_SYNC, EntryKind::Directory},
        {"hierarchical storage", ReparseDirectory, IO_REPARSE_TAG_HSM, EntryKind::Directory},
        // dwReserved0 means nothing without the reparse attribute.
        {"directory with a stale tag", Directory, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::Directory},
        {"file symbolic link", ReparseFile, IO_REPARSE_TAG_SYMLINK, EntryKind::File},
        {"file with a mount point tag", ReparseFile, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::File},
        {"cloud file", ReparseFile, IO_REPARSE_TAG_CLOUD_1, EntryKind::File},
        {"application alias file", ReparseFile, IO_REPARSE_TAG_APPEXECLINK, EntryKind::File},
        {"deduplicated file", ReparseFile, IO_REPARSE_TAG_DEDUP, EntryKind::File},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::EntryKindOf(c.Attributes, c.Tag), c.Expected) << c.Description;
    }
}

TEST(Win32FileIdentity, HardLinksShareOneIdentityAndAnotherFileHasItsOwnWhicheverWayItIsAsked) {
    const TemporaryDirectory directory;
    const std::string first = directory.WriteFile("first.bin", "same bytes");
    // The same bytes as the first file, so equal contents cannot pass for equal identity.
    const std::string other = directory.WriteFile("other.bin", "same bytes");
    const std::string link = directory.TextOf("link.bin");
    // The new name comes first, the existing file second. A hard link must stay on one volume,
    // which holds here as both names are in one directory.
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), first.c_str(), nullptr));

    const auto byPath = [](const std::string& path) { return platform::IdentityOf(path); };
    // Scanned once, after all three names exist; byScan only searches this list and would not see
    // a file made later.
    const std::vector<ScannedEntry> scanned = Scan(directory.Text());
    const auto byScan = [&](const std::string& path) -> std::optional<FileIdentity> {
        for (const ScannedEntry& entry : scanned) {
            // Compared as text, so a path is found only if it is spelled the way TextOf spells it.
            if (directory.TextOf(entry.Name) == path) return entry.Identity;
        }
        return std::nullopt;
    };
    struct Way {
        const char* Description;
        // std::function lets one table hold two lambdas, one of them with captures, and a plain
        // function.
        std::function<std::optional<FileIdentity>(const std::string&)> Ask;
    };
    const Way ways[] = {{"IdentityOf", byPath}, {"ReadOnlyFile", IdentityOfOpenFile}, {"DirectoryScan", byScan}};
    for (const Way& way : ways) {
        const auto ofFirst = way.Ask(first);
        const auto ofLink = way.Ask(link);
        const auto ofOther = way.Ask(other);
        // Has to stop the test here, because the checks below dereference all three.
        ASSERT_TRUE(ofFirst && ofLink && ofOther) << way.Description;
        EXPECT_EQ(*ofFirst, *ofLink) << way.Description;
        EXPECT_NE(*ofFirst, *ofOther) << way.Description;
        // Every way names a file by the same identity.
        EXPECT_EQ(*ofFirst, *platform::IdentityOf(first)) << way.Description;
    }
}

TEST(Win32FileIdentity, ADirectoryHasAnIdentityAndAMissingFileHasNone) {
    const TemporaryDirectory directory;
    const std::string sub = directory.MakeDirectory("sub");
    EXPECT_TRUE(platform::IdentityOf(sub).has_value());
    EXPECT_NE(platform::IdentityOf(sub), platform::IdentityOf(directory.Text()));
    EXPECT_FALSE(platform::IdentityOf(directory.TextOf("missing.bin")).has_value());
    // Opening a missing file does not throw; the object exists and simply has no identity.
    EXPECT_FALSE(platform::ReadOnlyFile(directory.TextOf("missing.bin")).Identity().has_value());
}

TEST(Win32DirectoryScan, FailsForAMissingDirectoryButNotForAPatternThatMatchesNothing) {
    const TemporaryDirectory directory;
    directory.WriteFile("present.txt", "x");

    platform::DirectoryScan missing(directory.TextOf("missing\\"), "*");
    EXPECT_FALSE(missing.Next());
    // Next returns false both at the end and on an error; only Failed tells the two apart.
    EXPECT_TRUE(missing.Failed());

    platform::DirectoryScan nothing(directory.Text(), "*.none");
    EXPECT_FALSE(nothing.Next());
    EXPECT_FALSE(nothing.Failed());

    platform::DirectoryScan everything(directory.Text(), "*.txt");
    ASSERT_TRUE(everything.Next());
    EXPECT_EQ(everything.Name(), "present.txt");
    EXPECT_FALSE(everything.Next());
    EXPECT_FALSE(everything.Failed());
}

TEST(Win32DirectoryScan, FailsWhenTheTextIsTooLongForTheSystem) {
    const TemporaryDirectory directory;
    // MAX_PATH is 260, so this one name fills the limit before the directory is even counted. It
    // is also longer than the 255 characters NTFS allows for a single name.
    const std::string longName(MAX_PATH, 'a');
    platform::DirectoryScan scan(directory.Text() + longName + "\\", "*");
    EXPECT_FALSE(scan.Next());
    EXPECT_TRUE(scan.Failed());
}

TEST(Win32ReplacementFile, ReplacesTheWholeTargetAndLeavesNoOtherFile) {
    const TemporaryDirectory directory;
    // Far longer than the 12 bytes written below, so writing over the old file without cutting it
    // would leave 9988 old bytes at the end.
    const std::string target = directory.WriteFile("results.txt", std::string(10000, 'o'));
    platform::ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    EXPECT_EQ(file.Problem(), "");
    // The target stays as it was until the commit.
    EXPECT_TRUE(file.Write("new\r\n"));
    EXPECT_TRUE(file.Write("lines\r\n"));
    EXPECT_EQ(ReadWholeFile(target), std::string(10000, 'o'));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(ReadWholeFile(target), "new\r\nlines\r\n");
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
    // A commit works once; the second call reports false although the first succeeded.
    EXPECT_FALSE(file.Commit());
}

TEST(Win32ReplacementFile, AWriterDestroyedWithoutCommitLeavesTheTargetByteForByteAndNoOtherFile) {
    const TemporaryDirectory directory;
    const std::string old = testing::RandomBytes(70000, 7);
    const std::string target = directory.WriteFile("results.txt", old);
    {
        platform::ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(file.Write("half a results file"));
        // While the writer lives, its unfinished file stands in the same directory as the target,
        // hence two names. The destructor has to bring this back to one.
        EXPECT_EQ(NamesIn(directory.Path()).size(), 2u);
    }
    EXPECT_EQ(ReadWholeFile(target), old);
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(Win32ReplacementFile, MakesANewTargetAndNamesTheNewFileAndTheTargetAsItsFiles) {
    const TemporaryDirectory directory;
    const std::string target = directory.TextOf("results.txt");
    {
        platform::ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        // Only the new file: there is no target yet.
        ASSERT_EQ(file.Identities().size(), 1u);
        EXPECT_TRUE(file.Write("first"));
        EXPECT_TRUE(file.Commit());
        // The identities can still be asked for after the commit, and the new file keeps its
        // identity when it takes the target's name.
        EXPECT_EQ(platform::IdentityOf(target), file.Identities()[0]);
    }
    EXPECT_EQ(ReadWholeFile(target), "first");

    platform::ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    // Scanned while the writer is open, the only time its new file can be seen under its own name.
    const std::vector<ScannedEntry> entries = Scan(directory.Text());
    ASSERT_EQ(entries.size(), 2u);
    // The order of a scan is not fixed, so the new file is found as the entry that is not the
    // target.
    const ScannedEntry& newFile = entries[0].Name == "results.txt" ? entries[1] : entries[0];
    // The order is part of the check: new file first, then the old target. This must run before
    // Commit, since afterwards IdentityOf(target) gives the new file's identity.
    EXPECT_EQ(file.Identities(), (std::vector<FileIdentity>{*newFile.Identity, *platform::IdentityOf(target)}));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(platform::IdentityOf(target), *newFile.Identity);
    // A commit without any Write is valid and leaves an empty target.
    EXPECT_EQ(ReadWholeFile(target), "");
}

TEST(Win32ReplacementFile, KeepsTheAttributesOfTheFileItReplaces) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    // A newly made file is not hidden by default, so the hidden bit shows that the attributes were
    // carried over. They are compared as a whole, so an extra bit fails too.
    constexpr DWORD Attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), Attributes));
    platform::ReplacementFile file(target);
    ASSERT_TRUE(file.IsOpen()) << file.Problem();
    EXPECT_TRUE(file.Write("new"));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(GetFileAttributesA(target.c_str()), Attributes);
}

TEST(Win32ReplacementFile, AReadOnlyTargetStaysAsItWasAndCommitFails) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    // Read back instead of assumed, so the later comparison holds whatever other bits the system
    // reports.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    {
        platform::ReplacementFile file(target);
        // Neither IsOpen nor this result is checked: the writer may notice the read-only target at
        // any step, as long as Commit fails.
        file.Write("new");
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(GetFileAttributesA(target.c_str()), attributes);
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
    // Windows refuses to delete a read-only file, which would get in the way of removing the
    // temporary directory.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32ReplacementFile, ATargetHeldOpenByAnotherProgramStaysAsItWasAndCommitFails) {
    const TemporaryDirectory directory;
    const std::string target = directory.WriteFile("results.txt", "old");
    // Share mode 0 keeps others from opening the target for reading, writing or deleting while
    // this handle is open. Declared outside the block, it also outlasts the writer, whose cleanup
    // therefore runs with the target still held.
    const win32::FileHandle holder(
        CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.IsValid());
    {
        platform::ReplacementFile file(target);
        // Opening still succeeds, as it needs only the new file; the conflict first shows at
        // Commit.
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(file.Write("new"));
        EXPECT_FALSE(file.Commit());
    }
    char contents[8] = {};
    DWORD got = 0;
    // Read through the holder's own handle, because its share mode would turn away a second open.
    ASSERT_TRUE(ReadFile(holder.Get(), contents, sizeof contents, &got, nullptr));
    EXPECT_EQ(std::string(contents, got), "old");
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"});
}

TEST(Win32ReplacementFile, ADeviceIsWrittenInPlaceAndNoFileIsMade) {
    const TemporaryDirectory directory;
    // The bare names resolve against the current directory, so a file made by mistake for one of
    // them would show up in the listing.
    const testing::ScopedCurrentDirectory current(directory.Path());
    // The name counts as the device in upper, lower or mixed case, with one or more extensions,
    // and behind a device prefix, a drive or a full directory path.
    const std::vector<std::string> targets = {"NUL",       "nul",       "Nul.txt", "NUL.results.log",
                                              "\\\\.\\NUL", "C:nul.txt", directory.TextOf("nul")};
    for (const std::string& target : targets) {
        platform::ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << target << ": " << file.Problem();
        EXPECT_TRUE(file.Write("results")) << target;
        EXPECT_TRUE(file.Commit()) << target;
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{}) << target;
    }
}

TEST(Win32ReplacementFile, NamesLikeDevicesThatAreNotDevicesAreReplaced) {
    const TemporaryDirectory directory;
    // Each is close to a device name without being one: longer words, a port number of 0 or 10, or
    // a digit where the device has none.
    for (const char* name : {"NULL", "CONSOLE.txt", "COM0", "LPT10", "AUXILIARY.log", "prn2"}) {
        const std::string target = directory.WriteFile(name, "old");
        platform::ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << name << ": " << file.Problem();
        EXPECT_TRUE(file.Write("new")) << name;
        EXPECT_TRUE(file.Commit()) << name;
        EXPECT_EQ(ReadWholeFile(target), "new") << name;
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{name}) << name;
        // Clears the way for the next name, as each round expects a single file. The writer is
        // still in scope here, so this also relies on it not blocking removal after its commit.
        std::filesystem::remove(target);
    }
}

TEST(Win32ReplacementFile, ABareOrDriveRelativeNameIsReplacedInTheCurrentDirectory) {
    const TemporaryDirectory directory;
    const testing::ScopedCurrentDirectory current(directory.Path());
    // The drive letter and colon, such as "C:". Put before the name without a backslash,
    // "C:results.txt" means the file in that drive's current directory, not in its root.
    const std::string drive = directory.Text().substr(0, 2);
    for (const std::string& target : {std::string("results.txt"), drive + "results.txt"}) {
        // Written anew each round, so the second cannot pass on the "new" left by the first.
        directory.WriteFile("results.txt", "old");
        platform::ReplacementFile file(target);
        ASSERT_TRUE(file.IsOpen()) << target << ": " << file.Problem();
        EXPECT_TRUE(file.Write("new")) << target;
        EXPECT_TRUE(file.Commit()) << target;
        EXPECT_EQ(ReadWholeFile(directory.TextOf("results.txt")), "new") << target;
        EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"results.txt"}) << target;
    }
}

TEST(Win32ReplacementFile, ATargetThatCannotBeMadeIsNotOpenAndSaysWhyInTheSystemsWords) {
    const TemporaryDirectory directory;
    // The word of the call that makes the new file: GetTempFileNameA with
    // the ANSI calls, CreateFileW with the wide ones.
    const DWORD missingDirectoryError = platform::NamesAreUtf8() ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY;
    struct Case {
        std::string Target;
        DWORD Error;
    };
    // In order: a directory that does not exist, a name that is too long, a path with no file
    // name, and a target that is itself a directory. MakeDirectory runs while the table is built,
    // so "sub" exists before the first writer and is the one name expected at the end.
    const Case cases[] = {
        {directory.TextOf("missing\\results.txt"), missingDirectoryError},
        {directory.Text() + std::string(MAX_PATH, 'a'), ERROR_FILENAME_EXCED_RANGE},
        {directory.Text(), ERROR_INVALID_NAME},
        {directory.MakeDirectory("sub"), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        platform::ReplacementFile file(c.Target);
        EXPECT_FALSE(file.IsOpen()) << c.Target;
        // The system's message, without what ends it.
        char message[512] = {};
        // Inserts are ignored because no arguments are passed for placeholders in the message.
        const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.Error,
                                            0, message, sizeof message, nullptr);
        const std::string whole(message, length);
        // An empty text would match the empty prefix compared next.
        ASSERT_FALSE(file.Problem().empty()) << c.Target;
        EXPECT_EQ(whole.substr(0, file.Problem().size()), file.Problem()) << c.Target;
        // After the shared prefix only closing punctuation and line ends may remain. If the system
        // says "Access is denied." with a line end and Problem gives "Access is denied", the
        // search starts at 16, meets only the period, \r and \n, and returns npos.
        EXPECT_EQ(whole.find_first_not_of(".\r\n ", file.Problem().size()), std::string::npos)
            << c.Target << ": " << file.Problem() << " of " << whole;
        EXPECT_FALSE(file.Write("x")) << c.Target;
        EXPECT_FALSE(file.Commit()) << c.Target;
        EXPECT_TRUE(file.Identities().empty()) << c.Target;
    }
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"sub"});
}

TEST(Win32StandardOutput, BytesReachTheStandardOutputHandleUnchanged) {
    const TemporaryDirectory directory;
    const std::string path = directory.TextOf("out.bin");
    const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    {
        // Declared in a block so that it is closed before the file is read back; with share mode 0
        // a second open would be refused until then.
        const win32::FileHandle file(
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.IsValid());
        ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, file.Get()));
        // Holds what a text mode or a C string would spoil: a lone \n, \r\n, 0x1A and a zero byte.
        // The result is kept and checked only after the handle is restored, so that a failure
        // message does not land in the file. "end" is a separate literal because its "e" would
        // otherwise be read as part of the hex escape.
        const bool written = platform::WriteStandardOutput("a\nb\r\n\x1A" + std::string(1, '\0') + "end");
        SetStdHandle(STD_OUTPUT_HANDLE, previous);
        EXPECT_TRUE(written);
    }
    EXPECT_EQ(ReadWholeFile(path), "a\nb\r\n\x1A" + std::string(1, '\0') + "end");
}

}  // namespace
}  // namespace dupfinder
