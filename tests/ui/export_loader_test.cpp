// The two exported functions called from another module: this program
// loads dupfinder.exe as a library and calls them, as another program
// would. It is linked at an image base of its own so the executable can be
// mapped at its preferred one.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/ui/program_path.h"
#include "tests/ui/window_helpers.h"

namespace dupfinder {
namespace {

using testing::SystemFileHundredths;

using VersionOfName = long double(__stdcall*)(BSTR);
using VersionOfClasses = long double(__stdcall*)(std::uint32_t);

template <typename T>
T RvaPointer(HMODULE module, DWORD rva) {
    return reinterpret_cast<T>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_NT_HEADERS32* HeadersOf(HMODULE module) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    return RvaPointer<const IMAGE_NT_HEADERS32*>(module, static_cast<DWORD>(dos->e_lfanew));
}

// Fills the import entries that the loader left unresolved (Wine does not
// resolve the imports of an .exe loaded as a library; Windows does, and
// then nothing is left to fill). Returns the number of entries filled.
int FillUnresolvedImports(HMODULE module) {
    const IMAGE_DATA_DIRECTORY& directory = HeadersOf(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int filled = 0;
    for (auto* import = RvaPointer<IMAGE_IMPORT_DESCRIPTOR*>(module, directory.VirtualAddress); import->Name != 0;
         ++import) {
        HMODULE library = LoadLibraryA(RvaPointer<const char*>(module, import->Name));
        if (library == nullptr) continue;
        auto* names = RvaPointer<IMAGE_THUNK_DATA32*>(module, import->OriginalFirstThunk);
        auto* addresses = RvaPointer<IMAGE_THUNK_DATA32*>(module, import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (addresses->u1.Function != names->u1.AddressOfData) continue;  // already resolved
            FARPROC address = nullptr;
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                address = GetProcAddress(library, MAKEINTRESOURCEA(IMAGE_ORDINAL32(names->u1.Ordinal)));
            } else {
                const auto* byName = RvaPointer<const IMAGE_IMPORT_BY_NAME*>(module, names->u1.AddressOfData);
                address = GetProcAddress(library, reinterpret_cast<const char*>(byName->Name));
            }
            DWORD previous = 0;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &previous);
            addresses->u1.Function = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(address));
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, previous, &previous);
            ++filled;
        }
    }
    return filled;
}

// Applies the image's base relocations when the loader mapped it away from
// its preferred base without applying them. Whether they were applied is
// seen at the first relocated address: it must point into the image where
// it now stands. Returns false when the image cannot be made usable.
bool RelocateIfNeeded(HMODULE module) {
    const IMAGE_OPTIONAL_HEADER32& header = HeadersOf(module)->OptionalHeader;
    const std::uintptr_t actual = reinterpret_cast<std::uintptr_t>(module);
    const std::uintptr_t preferred = header.ImageBase;
    if (actual == preferred) return true;
    const IMAGE_DATA_DIRECTORY& directory = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    if (directory.Size == 0) return false;
    auto sitesOf = [&](auto&& visit) {
        auto* block = RvaPointer<IMAGE_BASE_RELOCATION*>(module, directory.VirtualAddress);
        const auto* end = RvaPointer<const BYTE*>(module, directory.VirtualAddress + directory.Size);
        while (reinterpret_cast<const BYTE*>(block) < end && block->SizeOfBlock != 0) {
            const auto* entries = reinterpret_cast<const WORD*>(block + 1);
            const std::size_t count = (block->SizeOfBlock - sizeof *block) / sizeof(WORD);
            for (std::size_t i = 0; i < count; ++i) {
                if ((entries[i] >> 12) == IMAGE_REL_BASED_HIGHLOW) {
                    if (!visit(RvaPointer<DWORD*>(module, block->VirtualAddress + (entries[i] & 0xFFFu)))) return;
                }
            }
            block = reinterpret_cast<IMAGE_BASE_RELOCATION*>(reinterpret_cast<BYTE*>(block) + block->SizeOfBlock);
        }
    };
    bool applied = false;
    sitesOf([&](DWORD* site) {
        applied = *site >= actual && *site < actual + header.SizeOfImage;
        return false;  // the first site tells
    });
    std::printf("program mapped at %#x instead of %#x; relocated by the %s\n", static_cast<unsigned>(actual),
                static_cast<unsigned>(preferred), applied ? "system loader" : "test");
    if (applied) return true;
    const DWORD delta = static_cast<DWORD>(actual - preferred);
    sitesOf([&](DWORD* site) {
        DWORD previous = 0;
        VirtualProtect(site, sizeof *site, PAGE_READWRITE, &previous);
        *site += delta;
        VirtualProtect(site, sizeof *site, previous, &previous);
        return true;
    });
    return true;
}

std::uint16_t ControlWord() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void SetControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// count / 100 at 64-bit precision, whatever this program's precision is.
long double Hundredths(std::int64_t count) {
    const std::uint16_t saved = ControlWord();
    SetControlWord(0x37F);
    volatile long double result = static_cast<long double>(count) / 100.0L;
    SetControlWord(saved);
    return result;
}

BSTR ByteString(const std::string& text) {
    return SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
}

class ExportLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MEMORY_BASIC_INFORMATION preferred{};
        VirtualQuery(reinterpret_cast<void*>(0x400000), &preferred, sizeof preferred);
        std::printf("before loading, 0x400000 is %s\n", preferred.State == MEM_FREE ? "free" : "taken");
        program = LoadLibraryA(testing::ProgramPath().c_str());
        if (program == nullptr) return;
        relocated = RelocateIfNeeded(program);
        FillUnresolvedImports(program);
    }
    void SetUp() override {
        ASSERT_NE(program, nullptr) << testing::ProgramPath() << ": error " << GetLastError();
        ASSERT_TRUE(relocated);
    }
    static inline HMODULE program = nullptr;
    static inline bool relocated = false;
};

TEST_F(ExportLoaderTest, TheProgramIsAnExecutableWithItsRelocationsAndTwoExports) {
    const IMAGE_NT_HEADERS32* headers = HeadersOf(program);
    EXPECT_EQ(headers->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_NE(headers->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
    EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_NE(headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
    const IMAGE_DATA_DIRECTORY& exports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* table = RvaPointer<const IMAGE_EXPORT_DIRECTORY*>(program, exports.VirtualAddress);
    EXPECT_EQ(table->Base, 1u);
    EXPECT_EQ(table->NumberOfFunctions, 2u);
    EXPECT_EQ(table->NumberOfNames, 2u);
}

TEST_F(ExportLoaderTest, EachFunctionIsFoundByNameAndByItsOrdinal) {
    const FARPROC byName1 = GetProcAddress(program, "GETSYSFILEVER");
    const FARPROC byName2 = GetProcAddress(program, "INITCOMCTL32");
    ASSERT_NE(byName1, nullptr);
    ASSERT_NE(byName2, nullptr);
    EXPECT_EQ(byName1, GetProcAddress(program, MAKEINTRESOURCEA(1)));
    EXPECT_EQ(byName2, GetProcAddress(program, MAKEINTRESOURCEA(2)));
    EXPECT_EQ(GetProcAddress(program, "_GETSYSFILEVER@4"), nullptr);
    EXPECT_EQ(GetProcAddress(program, "GETSYSFILEVER@4"), nullptr);
    EXPECT_EQ(GetProcAddress(program, "getsysfilever"), nullptr);
}

TEST_F(ExportLoaderTest, GetSysFileVerGivesTheVersionOfASystemFileAndZeroForNone) {
    const auto getSysFileVer =
        reinterpret_cast<VersionOfName>(reinterpret_cast<void (*)()>(GetProcAddress(program, "GETSYSFILEVER")));
    ASSERT_NE(getSysFileVer, nullptr);
    const std::int64_t comctl = SystemFileHundredths("COMCTL32.DLL");
    ASSERT_GT(comctl, 0);
    EXPECT_EQ(getSysFileVer(ByteString("COMCTL32.DLL")), Hundredths(comctl));
    EXPECT_EQ(getSysFileVer(ByteString("kernel32.dll")), Hundredths(SystemFileHundredths("kernel32.dll")));
    EXPECT_EQ(getSysFileVer(ByteString("no-such-library.dll")), 0.0L);
    EXPECT_EQ(getSysFileVer(nullptr), 0.0L);
    // The name is taken over and freed by the callee, call after call.
    for (int i = 0; i < 1000; ++i) getSysFileVer(ByteString("COMCTL32.DLL"));
}

TEST_F(ExportLoaderTest, InitComCtl32GivesTheLibrarysVersionForAllAndForNoFlags) {
    const auto initComCtl32 =
        reinterpret_cast<VersionOfClasses>(reinterpret_cast<void (*)()>(GetProcAddress(program, MAKEINTRESOURCEA(2))));
    ASSERT_NE(initComCtl32, nullptr);
    const long double expected = Hundredths(SystemFileHundredths("COMCTL32.DLL"));
    EXPECT_EQ(initComCtl32(255), expected);
    EXPECT_EQ(initComCtl32(0), expected);
}

// The stack pointer moved by a call with one 32-bit argument of 0: 0 when
// the function removed its argument itself (__stdcall). The result is
// taken off the FPU stack, and the stack pointer is put back either way.
std::int32_t StackLeftByCall(FARPROC function) {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    __asm__ volatile(
        "movl %%esp, %[before]\n\t"
        "pushl $0\n\t"
        "call *%[function]\n\t"
        "fstp %%st(0)\n\t"
        "movl %%esp, %[after]\n\t"
        "movl %[before], %%esp"
        : [before] "=&r"(before), [after] "=&r"(after)
        : [function] "r"(function)
        : "eax", "ecx", "edx", "memory", "cc");
    return static_cast<std::int32_t>(before - after);
}

TEST_F(ExportLoaderTest, BothFunctionsRemoveTheirArgumentFromTheStack) {
    EXPECT_EQ(StackLeftByCall(GetProcAddress(program, "GETSYSFILEVER")), 0);
    EXPECT_EQ(StackLeftByCall(GetProcAddress(program, "INITCOMCTL32")), 0);
}

TEST_F(ExportLoaderTest, TheResultHasSixtyFourBitPrecisionUnderACallerWithFiftyThreeBits) {
    const auto getSysFileVer =
        reinterpret_cast<VersionOfName>(reinterpret_cast<void (*)()>(GetProcAddress(program, MAKEINTRESOURCEA(1))));
    const std::int64_t comctl = SystemFileHundredths("COMCTL32.DLL");
    const std::uint16_t saved = ControlWord();
    SetControlWord(0x27F);
    const long double result = getSysFileVer(ByteString("COMCTL32.DLL"));
    const std::uint16_t after = ControlWord();
    SetControlWord(saved);
    EXPECT_EQ(after, 0x27F);
    EXPECT_EQ(result, Hundredths(comctl));
    if (comctl % 100 != 0) {
        // A 53-bit quotient would differ in the last bits of the mantissa.
        volatile double rounded = static_cast<double>(comctl) / 100.0;
        EXPECT_NE(result, static_cast<long double>(rounded));
    }
}

}  // namespace
}  // namespace dupfinder
