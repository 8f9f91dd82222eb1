// The console program's platform layer, the wide Win32 calls: UTF-8 inside,
// UTF-16 at the call, paths of any length, UTF-16 on a console.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_handles.h"
#include "platform/win32_wide_paths.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/unicode_names.h"
#include "tests/support/win32_wide_text.h"

namespace dupfinder {
namespace {

using testing::ReadWholeFile;
using testing::TemporaryDirectory;
using testing::WideText;

// Dot entries are dropped and the rest go into a set, so callers compare names without depending
// on the order of the listing.
std::set<std::string> NamesScanned(const std::string& directory) {
    std::set<std::string> names;
    platform::DirectoryScan scan(directory, "*");
    while (scan.Next()) {
        if (scan.Name() != "." && scan.Name() != "..") names.insert(std::string(scan.Name()));
    }
    return names;
}

// Reads with a single call into a buffer of the reported size, then cuts it to the count Read
// returned, so a short read shows up as a mismatch in the caller's comparison. A failed open gives
// a marker text, which the failed expectation then prints.
std::string ReadThrough(const std::string& path) {
    platform::ReadOnlyFile file(path);
    if (!file.IsOpen()) return "<not open>";
    std::string contents(static_cast<std::size_t>(file.Size()), '\0');
    contents.resize(file.Read(reinterpret_cast<unsigned char*>(contents.data()), contents.size()));
    return contents;
}

// WideText is the reference in both directions. A round trip through WideOf and Utf8Of alone would
// miss two errors that cancel each other out.
TEST(Win32WideText, EveryNameOfTheTableTurnsIntoTheSystemsUtf16AndBack) {
    for (const testing::NamePair& pair : testing::UnicodeNamePairs()) {
        for (const std::string& name : {pair.First, pair.Second}) {
            EXPECT_EQ(win32::WideOf(name), WideText(name)) << pair.What;
            EXPECT_EQ(win32::Utf8Of(WideText(name)), name) << pair.What;
        }
    }
}

TEST(Win32WideText, ALoneSurrogateSurvivesTheWayThereAndBackAndABrokenSequenceBecomesAReplacement) {
    // The letters keep the high half D83D and the low half DC00 apart, so neither can be read as
    // part of a pair.
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xD83D), L'b', static_cast<wchar_t>(0xDC00)};
    // Each half is encoded like any other three-byte code point: D83D becomes ED A0 BD and DC00
    // becomes ED B0 80. The literal is split before "b" because b is a hex digit and would
    // otherwise extend the \xBD escape.
    EXPECT_EQ(win32::Utf8Of(lone), "a\xED\xA0\xBD" "b\xED\xB0\x80");
    EXPECT_EQ(win32::WideOf(win32::Utf8Of(lone)), lone);
    // One replacement per bad byte: FF gives the first, then C0, AF and the unfinished E2 give one
    // each, four in all.
    const std::wstring replaced = {L'a', 0xFFFD, L'b', 0xFFFD, 0xFFFD, 0xFFFD};
    EXPECT_EQ(win32::WideOf("a\xFF" "b\xC0\xAF\xE2"), replaced);
}

// The result is how many leading bytes can be written now. An unfinished sequence at the end is
// left out, so "x" with three of an emoji's four bytes gives 1. Bytes that no later piece could
// complete are counted, such as FF, or 80 without a lead byte, since waiting for more would not
// help them.
TEST(Win32WideText, TextWrittenInPiecesIsCutOnlyBetweenSequences) {
    struct Case {
        std::string Text;
        std::size_t Complete;
    };
    const Case cases[] = {
        {"", 0},           {"abc", 3},           {"a\xC3", 1},      {"a\xC3\xA4", 3},
        {"\xE6\x97", 0},   {"\xE6\x97\xA5", 3},  {"x\xF0\x9F\x98", 1}, {"x\xF0\x9F\x98\x80", 5},
        {"x\xFF", 2},      {"x\x80\x80\x80", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::CompleteUtf8Length(c.Text), c.Complete) << c.Text;
}

TEST(Win32LongPaths, OnlyPathsPastMaxPathGetThePrefixAndOnlyOncePastTheirFullPath) {
    // At 300 characters the name is past MAX_PATH (260) by itself, so each case that uses it is a
    // long path whatever stands before it.
    const std::string longName(300, 'n');
    const std::wstring wideLongName(300, L'n');
    const testing::ScopedCurrentDirectory current(std::filesystem::path("C:\\"));
    struct Case {
        std::string Path;
        std::wstring SystemPath;
    };
    const Case cases[] = {
        {"C:\\short\\名前.txt", L"C:\\short\\\x540D\x524D.txt"},
        {"relative\\x.txt", L"relative\\x.txt"},
        {"C:\\long\\" + longName, L"\\\\?\\C:\\long\\" + wideLongName},
        {"\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + wideLongName},
        {"\\\\?\\C:\\already\\" + longName, L"\\\\?\\C:\\already\\" + wideLongName},
        {"C:\\a/b\\" + longName, L"\\\\?\\C:\\a\\b\\" + wideLongName},
        {"C:\\a\\..\\b\\.\\" + longName, L"\\\\?\\C:\\b\\" + wideLongName},
        {"relative\\" + longName, L"\\\\?\\C:\\relative\\" + wideLongName},
    };
    // The message is cut to 40 characters to show the start of the path without the long run of n.
    for (const Case& c : cases) EXPECT_EQ(win32::SystemPathOf(c.Path), c.SystemPath) << c.Path.substr(0, 40);
    // These two already name the device and NT namespaces, where another prefix would change their
    // meaning, so they come back unchanged.
    EXPECT_EQ(win32::LongPathForm(L"\\\\.\\COM1"), L"\\\\.\\COM1");
    EXPECT_EQ(win32::LongPathForm(L"\\??\\C:\\x"), L"\\??\\C:\\x");
}

TEST(Win32WideDirectoryScan, EveryNameOfTheTableIsListedReadIdentifiedAndReplaced) {
    const TemporaryDirectory directory;
    std::set<std::string> names;
    for (const testing::NamePair& pair : testing::UnicodeNamePairs()) {
        // Names that differ in case only are one name to Windows.
        directory.WriteFile(pair.First, "contents of " + pair.What);
        // Only the first name of each pair is written and expected; a second one differing just in
        // case would reach the same file.
        names.insert(pair.First);
    }
    EXPECT_EQ(NamesScanned(directory.Text()), names);
    for (const testing::NamePair& pair : testing::UnicodeNamePairs()) {
        SCOPED_TRACE(pair.What);
        // No separator is added here, so Text() has to end in one.
        const std::string path = directory.Text() + pair.First;
        EXPECT_EQ(ReadThrough(path), "contents of " + pair.What);
        EXPECT_TRUE(platform::IdentityOf(path).has_value());
        EXPECT_TRUE(platform::ModificationTimeOf(path).has_value());
        platform::ReplacementFile replacement(path);
        ASSERT_TRUE(replacement.IsOpen()) << replacement.Problem();
        EXPECT_TRUE(replacement.Write("replaced"));
        EXPECT_TRUE(replacement.Commit());
        EXPECT_EQ(ReadWholeFile(path), "replaced");
    }
    // Listed again after the replacements: each file must keep its exact name, and no extra file
    // may be left beside them.
    EXPECT_EQ(NamesScanned(directory.Text()), names);
}

TEST(Win32WideDirectoryScan, DirectoriesPastMaxPathAndAThousandCharactersAreListedAndTheirFilesReadAndReplaced) {
    const TemporaryDirectory root;
    // Declared after root, so it is destroyed before root, while the temporary directory object
    // still exists.
    const testing::ScopedDeepTreeRemoval removal(root.Text());
    std::vector<std::string> chain;
    std::vector<testing::ChainFile> files;
    for (std::size_t level = 1; level <= 6; ++level) {
        // Six names of 200 characters, from b to g, so the deepest directory adds over 1,200
        // characters to the root. Each single name stays within the usual 255-character limit for
        // one component.
        chain.push_back(std::string(200, static_cast<char>('a' + level)));
        files.push_back({level, "ファイル" + std::to_string(level) + ".txt", "level " + std::to_string(level)});
    }
    ASSERT_TRUE(testing::MakeDirectoryChain(root.Text(), chain, files));
    for (const testing::ChainFile& file : files) {
        const std::string path = testing::ChainFilePath(root.Text(), chain, file);
        SCOPED_TRACE(std::to_string(path.size()) + " bytes");
        // The cut keeps the last backslash, so a file name can be appended directly.
        const std::string directory = path.substr(0, path.rfind('\\') + 1);
        std::set<std::string> expected = {file.Name};
        // Levels count from 1 and chain from 0, so chain[file.Level] is the next directory down.
        // Level 1 lists its file and the directory of c's; level 6 has its file alone.
        if (file.Level < chain.size()) expected.insert(chain[file.Level]);
        EXPECT_EQ(NamesScanned(directory), expected);
        EXPECT_EQ(ReadThrough(path), file.Contents);
        EXPECT_TRUE(platform::IdentityOf(path).has_value());
        EXPECT_TRUE(platform::ModificationTimeOf(path).has_value());
        EXPECT_TRUE(platform::IsExistingDirectory(directory));

        // Made only after the listing has been checked, because the new file would appear in it.
        const std::string results = directory + "results.txt";
        platform::ReplacementFile replacement(results);
        ASSERT_TRUE(replacement.IsOpen()) << replacement.Problem();
        EXPECT_TRUE(replacement.Write("results"));
        EXPECT_TRUE(replacement.Commit());
        EXPECT_EQ(ReadThrough(results), "results");
        EXPECT_TRUE(platform::RemoveFile(results));
    }
    EXPECT_GT(testing::ChainFilePath(root.Text(), chain, files.back()).size(), 1000u);
}

// Standard error redirected to a file for one call.
std::string WrittenToStandardError(std::string_view text) {
    const TemporaryDirectory directory;
    const std::string path = directory.TextOf("error.txt");
    const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
    {
        // The file is opened with no sharing, so the handle has to close at the end of this block
        // before the file can be read back below.
        const win32::FileHandle file(CreateFileW(WideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid() || !SetStdHandle(STD_ERROR_HANDLE, file.Get())) return "<not redirected>";
        const bool written = platform::WriteStandardText(platform::StandardStream::Error, text);
        // Put back before the block ends, so that standard error does not refer to a closed
        // handle.
        SetStdHandle(STD_ERROR_HANDLE, previous);
        if (!written) return "<not written>";
    }
    return ReadWholeFile(path);
}

// A file gets the UTF-8 bytes as they are; only the two line feeds grow, each to CR LF.
TEST(Win32WideStandardText, RedirectedTextIsItsUtf8WithCrLfLineEnds) {
    EXPECT_EQ(WrittenToStandardError("日本語 😀\nΣ\n"), "日本語 😀\r\nΣ\r\n");
}

TEST(Win32WideStandardOutput, AConsoleIsWrittenInUtf16WhateverItsCodePageAndPiecesMeetInTheMiddleOfACharacter) {
    // A process can be attached to one console at a time, and AllocConsole fails while it still
    // has one.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    // A screen buffer of its own, read back from its first line.
    const win32::FileHandle console(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                              CONSOLE_TEXTMODE_BUFFER, nullptr));
    DWORD mode = 0;
    // Wine makes a working console only where it has a display (the test
    // run's own, which the Wine prefix's set-up starts).
    if (!console.IsValid() || !GetConsoleMode(console.Get(), &mode)) GTEST_SKIP() << "the console takes no output here";
    SetConsoleOutputCP(437);  // a code page without any of these characters
    const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, console.Get()));
    const std::string text = "日本語 émoji😀 Σσ";
    // The text before the emoji takes 16 bytes, so the cut at 18 leaves F0 9F in the first piece
    // and 98 80 in the second. The first call must hold its two bytes back for the second to
    // complete.
    const std::size_t middle = std::string("日本語 émoji").size() + 2;  // inside the emoji's four bytes
    const bool written = platform::WriteStandardOutput(text.substr(0, middle)) &&
                         platform::WriteStandardOutput(text.substr(middle));
    // Restored before the checks, since a failing ASSERT returns from the test at once.
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    EXPECT_TRUE(written);

    const std::wstring expected = WideText(text);
    // Room for one element per UTF-16 unit, the emoji counting as two; the count actually read
    // then trims it, so missing output fails the comparison.
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(console.Get(), shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
    shown.resize(read);
    EXPECT_EQ(shown, expected);
    FreeConsole();
}

}  // namespace
}  // namespace dupfinder
