// Resources of the emulated system modules: the FindResource family and
// LoadStringW.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winsys/verinfo.h"
#include "winsys/windows.h"

namespace {

// The string with index `index` of a string-table block.
std::u16string BlockString(const BYTE* p, DWORD size, int index) {
    // A string-table block is 16 entries in a row, each a WORD count of UTF-16 units followed by
    // that many units with no terminator. There is no index, so reaching an entry means stepping
    // over the ones before it. If entries 0 to 2 are empty, `at` goes 0, 2, 4, 6; the count of
    // entry 3 is read at 6 and its text starts at 8.
    DWORD at = 0;
    for (int i = 0; i < 16; ++i) {
        WORD count = 0;
        // The marker text keeps a truncated block distinct from an entry that is really empty,
        // which returns u"".
        if (size - at < 2) return u"<cut>";
        std::memcpy(&count, p + at, 2);
        at += 2;
        if (i == index) {
            std::u16string s(count, u'\0');
            // The count is in characters, so the byte length is twice that. Copying avoids any
            // alignment demand on the byte pointer.
            std::memcpy(s.data(), p + at, 2u * count);
            return s;
        }
        at += 2u * count;
    }
    // Reached only for an index outside 0 to 15 in a block that holds all its counts.
    return u"<missing>";
}

// `param` carries the address of the caller's vector through the enumeration. Returning TRUE asks
// for the next language.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

// Records like CollectLanguage, but FALSE ends the enumeration after the first call.
BOOL CALLBACK StopAtFirst(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return FALSE;
}

}  // namespace

TEST(Resources, ShfolderStringTableBlock) {
    HMODULE shfolder = LoadLibraryA("shfolder");
    ASSERT_NE(shfolder, nullptr);
    // String ids are grouped by 16: id / 16 + 1 names the block and id % 16 the entry. Id 3 is
    // therefore entry 3 of block 1.
    HRSRC info = FindResourceExW(shfolder, RT_STRING, MAKEINTRESOURCEW(1), 0x409);
    ASSERT_NE(info, nullptr);
    HGLOBAL loaded = LoadResource(shfolder, info);
    ASSERT_NE(loaded, nullptr);
    const auto* data = static_cast<const BYTE*>(LockResource(loaded));
    DWORD size = SizeofResource(shfolder, info);
    // Even a block of 16 empty strings takes 16 * 2 = 32 bytes for its counts.
    ASSERT_GE(size, 32u);  // at least 16 counts
    EXPECT_EQ(BlockString(data, size, 3), u"Application Data");
    EXPECT_EQ(BlockString(data, size, 0), u"");
    EXPECT_EQ(BlockString(data, size, 15), u"");

    // The same block by "#1", and a neutral language that falls back to it.
    EXPECT_EQ(FindResourceExW(shfolder, RT_STRING, u"#1", 0x409), info);
    // "#6" is the decimal text form of the integer type RT_STRING. Comparing with `info` requires
    // the same handle, not merely equal data.
    EXPECT_EQ(FindResourceExW(shfolder, u"#6", MAKEINTRESOURCEW(1), 0), info);

    // The lookup goes by type, then name, then language, and the error tells which level failed.
    // The TEXT row has a valid name and language but still reports the type. "#1x" is not a whole
    // decimal number, so it does not match id 1.
    struct Miss {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    } misses[] = {
        {RT_STRING, MAKEINTRESOURCEW(1), 0x407, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(2), 0x409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_STRING, u"APPDATA", 0x409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_STRING, u"#1x", 0x409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_VERSION, MAKEINTRESOURCEW(1), 0x409, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"TEXT", MAKEINTRESOURCEW(1), 0x409, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Miss& m : misses) {
        // Cleared for each row so that an error left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(shfolder, m.type, m.name, m.language), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
    EXPECT_TRUE(FreeLibrary(shfolder));
}

TEST(Resources, UnknownModulesAndHandles) {
    // kernel32 is loaded but carries none of these; the program neither.
    SetLastError(0);
    EXPECT_EQ(FindResourceExW(GetModuleHandleW(u"kernel32"), RT_STRING, MAKEINTRESOURCEW(1), 0x409),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A null module stands for the program itself.
    EXPECT_EQ(FindResourceExW(nullptr, RT_VERSION, MAKEINTRESOURCEW(1), 0x409), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

    // A module that is not loaded, and a handle that is no module.
    HMODULE shfolder = LoadLibraryW(u"SHFOLDER.DLL");
    ASSERT_NE(shfolder, nullptr);
    // The handle value is kept after its last reference is dropped, which gives the next lookup a
    // stale module handle.
    ASSERT_TRUE(FreeLibrary(shfolder));
    EXPECT_EQ(FindResourceExW(shfolder, RT_STRING, MAKEINTRESOURCEW(1), 0x409), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    int local = 0;
    auto* bogus = reinterpret_cast<HMODULE>(&local);
    EXPECT_EQ(FindResourceExW(bogus, RT_STRING, MAKEINTRESOURCEW(1), 0x409), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    WCHAR buffer[8];
    EXPECT_EQ(LoadStringW(bogus, 3, buffer, 8), 0);
    std::vector<WORD> languages;
    // The enumeration has to fail before it calls back, so the vector stays empty.
    EXPECT_FALSE(EnumResourceLanguagesW(bogus, RT_VERSION, MAKEINTRESOURCEW(1), CollectLanguage,
                                        reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(languages.empty());

    // A resource handle that is not one.
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&local)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Resources, Shell32VersionLanguages) {
    HMODULE shell32 = LoadLibraryW(u"shell32.dll");
    ASSERT_NE(shell32, nullptr);
    std::vector<WORD> languages;
    ASSERT_TRUE(EnumResourceLanguagesW(shell32, RT_VERSION, MAKEINTRESOURCEW(1), CollectLanguage,
                                       reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, std::vector<WORD>{0x409});
    languages.clear();
    // A stop requested by the callback still counts as success.
    EXPECT_TRUE(EnumResourceLanguagesW(shell32, RT_VERSION, MAKEINTRESOURCEW(1), StopAtFirst,
                                       reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages.size(), 1u);
    EXPECT_FALSE(EnumResourceLanguagesW(shell32, RT_STRING, MAKEINTRESOURCEW(1), CollectLanguage,
                                        reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_FALSE(EnumResourceLanguagesW(shell32, RT_VERSION, MAKEINTRESOURCEW(2), CollectLanguage,
                                        reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    // The block is a well-formed version resource in that language.
    HRSRC info = FindResourceExW(shell32, RT_VERSION, MAKEINTRESOURCEW(1), 0x409);
    ASSERT_NE(info, nullptr);
    const void* block = LockResource(LoadResource(shell32, info));
    WORD length = 0;
    // A version resource starts with a WORD giving its total length, here compared with the size
    // of the resource.
    std::memcpy(&length, block, 2);
    EXPECT_EQ(length, SizeofResource(shell32, info));
    void* value = nullptr;
    UINT size = 0;
    // The root query yields the fixed file information. `value` points into the block, so it is
    // not freed and needs shell32 to stay loaded.
    ASSERT_TRUE(VerQueryValueW(block, u"\\", &value, &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // The high word holds the major version: 0x000A0000 >> 16 is 10.
    EXPECT_EQ(fixed.dwFileVersionMS >> 16, 10u);  // the default profile's Windows 10 family
    // Each translation is a pair of WORDs, language then code page, so 4 bytes mean one pair. Code
    // page 1200 is UTF-16.
    ASSERT_TRUE(VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &size));
    ASSERT_EQ(size, 4u);
    WORD translation[2];
    std::memcpy(translation, value, 4);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1200);
    FreeLibrary(shell32);
}

TEST(Resources, LoadStringBufferProtocol) {
    HMODULE shfolder = LoadLibraryA("shfolder");
    ASSERT_NE(shfolder, nullptr);
    WCHAR buffer[64];
    // The returned length leaves out the terminator.
    EXPECT_EQ(LoadStringW(shfolder, 3, buffer, 64), 16);
    EXPECT_EQ(std::u16string(buffer), u"Application Data");

    // Too small: cut and NUL-ended.
    std::memset(buffer, 0x55, sizeof buffer);
    // The 0x55 fill removes the earlier terminator, so the call has to write its own. A size of 5
    // leaves room for 4 characters and the NUL; a size of 1 holds only the NUL and returns 0.
    EXPECT_EQ(LoadStringW(shfolder, 3, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"Appl");
    EXPECT_EQ(LoadStringW(shfolder, 3, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);

    // cchBufferMax 0: a pointer to the read-only text, which is not NUL-ended.
    const WCHAR* text = nullptr;
    // In this mode the buffer argument is the address of a pointer to fill in. The returned 16 is
    // the only way to know where the text ends, hence the explicit length below.
    EXPECT_EQ(LoadStringW(shfolder, 3, reinterpret_cast<LPWSTR>(&text), 0), 16);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 16), u"Application Data");

    // Empty and missing strings, and strings of blocks that do not exist.
    std::memset(buffer, 0x55, sizeof buffer);
    // Id 4 lies in the existing block 1 but is empty, so the result is 0 with a NUL written.
    EXPECT_EQ(LoadStringW(shfolder, 4, buffer, 64), 0);
    EXPECT_EQ(buffer[0], 0);
    // 16 / 16 + 1 = 2, and the module has no block 2, so the name is what is missing.
    EXPECT_EQ(LoadStringW(shfolder, 16, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadStringW(shfolder, 0x10000, buffer, 64), 0);
    EXPECT_EQ(LoadStringW(GetModuleHandleW(u"kernel32"), 3, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A null buffer with a non-zero size is a parameter error, although the string exists.
    EXPECT_EQ(LoadStringW(shfolder, 3, nullptr, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    FreeLibrary(shfolder);
}

TEST(Resources, ExportedByTheirModules) {
    // GetModuleHandleW takes no reference, so nothing is freed here; it finds only modules that
    // are already loaded.
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"kernel32"), "FindResourceExW"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"kernel32"), "EnumResourceLanguagesW"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"user32"), "LoadStringW"), nullptr);
}
