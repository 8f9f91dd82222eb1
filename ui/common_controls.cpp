// Common-controls initialisation and system file versions. Everything here
// must work in a process that loaded the executable as a library, where
// the executable's C runtime was never started.
#include "ui/common_controls.h"

#include <commctrl.h>
#include <winver.h>

#include "platform/win32_handles.h"

namespace dupfinder::ui {

namespace {

// 64-bit mantissa, round to nearest, every exception masked.
constexpr std::uint16_t ExtendedPrecisionControlWord = 0x37F;
const std::int32_t Hundred = 100;

constexpr std::size_t PathRoom = MAX_PATH;  // 259 characters and the NUL

static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);

// Appends `text` to the NUL-terminated `path`, cutting at PathRoom - 1.
void AppendCut(char* path, const char* text, std::size_t textLength) {
    std::size_t length = 0;
    while (path[length] != '\0') ++length;
    for (std::size_t i = 0; i < textLength && text[i] != '\0' && length < PathRoom - 1; ++i) path[length++] = text[i];
    path[length] = '\0';
}

// Owners of what the two functions hold for the length of a call. Only
// destructors, nothing that needs the C runtime.
struct ByteStringTraits {
    using Value = BSTR;
    static constexpr BSTR None = nullptr;
    static bool IsNone(BSTR text) { return text == nullptr; }
    static bool Close(BSTR text) {
        SysFreeString(text);
        return true;
    }
};

struct HeapBlockTraits {
    using Value = void*;
    static constexpr void* None = nullptr;
    static bool IsNone(void* block) { return block == nullptr; }
    static bool Close(void* block) { return HeapFree(GetProcessHeap(), 0, block) != FALSE; }
};

using ByteStringOwner = ScopedOwner<ByteStringTraits>;
using HeapBlock = ScopedOwner<HeapBlockTraits>;

}  // namespace

long double VersionNumberFromHundredths(std::int64_t hundredths) {
    std::uint16_t saved = 0;
    long double result;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw %[extended]\n\t"
        "fildll %[count]\n\t"
        "fidivl %[hundred]\n\t"
        "fldcw %[saved]"
        : [saved] "+m"(saved), "=t"(result)
        : [extended] "m"(ExtendedPrecisionControlWord), [count] "m"(hundredths), [hundred] "m"(Hundred));
    return result;
}

std::int64_t HundredthsOfVersionNumber(long double version) {
    std::uint16_t saved = 0;
    std::int64_t hundredths = 0;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw %[extended]\n\t"
        "fldt %[version]\n\t"
        "fimull %[hundred]\n\t"
        "fistpll %[count]\n\t"
        "fldcw %[saved]"
        : [saved] "+m"(saved), [count] "=m"(hundredths)
        : [extended] "m"(ExtendedPrecisionControlWord), [version] "m"(version), [hundred] "m"(Hundred));
    return hundredths;
}

}  // namespace dupfinder::ui

using dupfinder::ui::AllClassicControlClasses;

extern "C" long double __stdcall GETSYSFILEVER(BSTR fileName) {
    const dupfinder::ui::ByteStringOwner name(fileName);  // taken over from the caller
    char path[dupfinder::ui::PathRoom] = {};
    const UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
    if (directoryLength == 0 || directoryLength >= MAX_PATH) path[0] = '\0';
    std::size_t length = 0;
    while (path[length] != '\0') ++length;
    if (length == 0 || path[length - 1] != '\\') dupfinder::ui::AppendCut(path, "\\", 1);
    if (fileName != nullptr) {
        dupfinder::ui::AppendCut(path, reinterpret_cast<const char*>(fileName), SysStringByteLen(fileName));
    }

    std::int64_t hundredths = 0;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size != 0) {
        const dupfinder::ui::HeapBlock buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
        if (buffer.Get() != nullptr) {
            GetFileVersionInfoA(path, size, size, buffer.Get());
            void* block = nullptr;
            UINT blockLength = 0;
            char root[] = "\\";
            // Without a root block the version counts as unknown: 0.
            if (VerQueryValueA(buffer.Get(), root, &block, &blockLength) && block != nullptr &&
                blockLength >= sizeof(VS_FIXEDFILEINFO)) {
                const DWORD versionMs = static_cast<const VS_FIXEDFILEINFO*>(block)->dwFileVersionMS;
                hundredths = 100 * static_cast<std::int64_t>(HIWORD(versionMs)) + LOWORD(versionMs);
            }
        }
    }
    return dupfinder::ui::VersionNumberFromHundredths(hundredths);
}

extern "C" long double __stdcall INITCOMCTL32(std::uint32_t classes) {
    dupfinder::win32::LibraryHandle library(LoadLibraryA("COMCTL32.DLL"));
    if (library.Get() == nullptr) return 0.0L;

    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initEx = reinterpret_cast<InitEx>(
        reinterpret_cast<void (*)()>(GetProcAddress(library.Get(), "InitCommonControlsEx")));
    if (initEx != nullptr) {
        INITCOMMONCONTROLSEX request{};
        request.dwSize = sizeof request;
        request.dwICC = classes != 0 ? classes : AllClassicControlClasses;
        initEx(&request);
    } else {
        InitCommonControls();
    }
    // The executable imports InitCommonControls too, so the library and its
    // classes stay loaded.
    library.Close();

    const char name[] = "COMCTL32.DLL";
    const long double version = GETSYSFILEVER(SysAllocStringByteLen(name, sizeof name - 1));
    return dupfinder::ui::VersionNumberFromHundredths(dupfinder::ui::HundredthsOfVersionNumber(version));
}
