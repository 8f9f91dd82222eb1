// Deep trees on Win32: made and removed through the wide calls with the
// "\\?\" prefix, which take a path of any length the file system allows.
// Texts are UTF-8.
#include <windows.h>

#include "platform/win32_handles.h"
#include "tests/support/deep_tree.h"
#include "tests/support/win32_wide_text.h"

namespace dupfinder::testing {

namespace {

// The prefixed form of a full path with backslashes, ending in one.
std::wstring Prefixed(const std::string& directory) {
    // The prefix switches off the system's own path parsing, so `directory` must already be a full
    // path with backslashes: "/" and ".." are not resolved. "C:\t" becomes "\\?\C:\t\". Thanks to
    // the prefix, back() has a character to read even when the text is empty.
    std::wstring path = L"\\\\?\\" + WideText(directory);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

bool WriteFileIn(const std::wstring& directory, const ChainFile& file) {
    const win32::FileHandle out(CreateFileW((directory + WideText(file.Name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A call that succeeds but writes fewer bytes than Contents holds counts as a failure, hence
    // the comparison with `written`. CREATE_ALWAYS replaces a file of the same name.
    DWORD written = 0;
    return out.IsValid() &&
           WriteFile(out.Get(), file.Contents.data(), static_cast<DWORD>(file.Contents.size()), &written, nullptr) &&
           written == file.Contents.size();
}

bool WriteFilesOfLevel(const std::wstring& directory, std::size_t level, const std::vector<ChainFile>& files) {
    bool written = true;
    for (const ChainFile& file : files) {
        // The call stands left of && so that a failed file does not keep the later ones from being
        // written.
        if (file.Level == level) written = WriteFileIn(directory, file) && written;
    }
    return written;
}

// Removes what `directory` (prefixed, ending in "\") holds, depth first.
bool RemoveContents(const std::wstring& directory) {
    WIN32_FIND_DATAW entry{};
    std::vector<std::wstring> files;
    std::vector<std::wstring> subdirectories;
    {
        // The names are gathered first and the find handle's scope ends before any deletion, so no
        // search is still walking the directory while its entries go.
        win32::FindHandle find(FindFirstFileW((directory + L"*").c_str(), &entry));
        if (!find.IsValid()) return false;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? subdirectories : files).push_back(name);
        } while (FindNextFileW(find.Get(), &entry));
    }
    bool removed = true;
    // Deleting stands left of &&, so one stubborn entry makes the result false but the rest are
    // still tried.
    for (const std::wstring& name : files) removed = DeleteFileW((directory + name).c_str()) && removed;
    for (const std::wstring& name : subdirectories) {
        // Contents go first, since RemoveDirectoryW takes only an empty directory. The recursion
        // needs the trailing backslash, the removal goes without it. The call depth equals the
        // depth of the tree.
        removed = RemoveContents(directory + name + L"\\") && removed;
        removed = RemoveDirectoryW((directory + name).c_str()) && removed;
    }
    return removed;
}

}  // namespace

bool MakeDirectoryChain(const std::string& base, const std::vector<std::string>& chain,
                        const std::vector<ChainFile>& files) {
    std::wstring directory = Prefixed(base);
    if (!WriteFilesOfLevel(directory, 0, files)) return false;
    for (std::size_t level = 1; level <= chain.size(); ++level) {
        directory += WideText(chain[level - 1]);
        if (!CreateDirectoryW(directory.c_str(), nullptr)) return false;
        directory += L'\\';
        if (!WriteFilesOfLevel(directory, level, files)) return false;
    }
    return true;
}

std::string ChainFilePath(const std::string& base, const std::vector<std::string>& chain, const ChainFile& file) {
    std::string path = base;
    if (path.empty() || path.back() != '\\') path += '\\';
    // file.Level must not exceed chain.size(), as the index is not checked. Level 0 adds nothing
    // and leaves the file in the base itself.
    for (std::size_t level = 0; level < file.Level; ++level) path += chain[level] + '\\';
    return path + file.Name;
}

bool RemoveEverythingBelow(const std::string& base) { return RemoveContents(Prefixed(base)); }

}  // namespace dupfinder::testing
