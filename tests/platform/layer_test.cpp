// The API layer: forwarding on NT, ANSI conversion on 9x, late-bound
// functions and their fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform_fixture.h"

namespace {

using platform_test::Windows9xMachine;

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { Windows::ReinitializeApiLayer(); }
    void TearDown() override { Windows::ReinitializeApiLayer(); }
};

HKEY CreateKey(const char16_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    return key;
}

TEST_F(LayerTest, NtMachineGetsTheNtLayerWhichBehavesAsTheWFunctions) {
    Windows::LayerNT* layer = Windows::CurrentLayer();
    ASSERT_NE(nullptr, layer);
    EXPECT_EQ(nullptr, dynamic_cast<Windows::Layer9x*>(layer));
    EXPECT_EQ(layer, Windows::CurrentLayer());  // one object per process

    HKEY key = CreateKey(u"Software\\LayerNt\\Sub");
    RegCloseKey(key);
    struct Case {
        const char16_t* path;
        REGSAM sam;
    } cases[] = {{u"Software\\LayerNt\\Sub", KEY_READ},
                 {u"Software\\LayerNt\\Missing", KEY_READ},
                 {u"", KEY_READ},
                 {u"Software\\LayerNt", KEY_ALL_ACCESS}};
    for (const Case& c : cases) {
        HKEY a = nullptr, b = nullptr;
        LSTATUS viaLayer = layer->RegOpenKeyEx(HKEY_CURRENT_USER, c.path, 0, c.sam, &a);
        LSTATUS direct = RegOpenKeyExW(HKEY_CURRENT_USER, c.path, 0, c.sam, &b);
        EXPECT_EQ(direct, viaLayer);
        if (a) RegCloseKey(a);
        if (b) RegCloseKey(b);
    }
    // Text passes through unchanged, also outside the ANSI code page.
    HKEY k = CreateKey(u"Software\\LayerNt");
    const char16_t text[] = u"\u65e5\u672c";
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegSetValueEx(k, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   sizeof(text)));
    char16_t out[8] = {};
    DWORD size = sizeof(out), type = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegQueryValueEx(k, u"v", nullptr, &type, reinterpret_cast<BYTE*>(out), &size));
    EXPECT_EQ(std::u16string(text), out);
    EXPECT_EQ(sizeof(text), size);
    RegCloseKey(k);
}

TEST_F(LayerTest, LateBoundEntriesResolveThroughLoadedModulesOnly) {
    const Windows::LateBoundFunctions& t = Windows::LateBound();
    EXPECT_NE(nullptr, t.RegDeleteKeyExW);
    EXPECT_NE(nullptr, t.GetNativeSystemInfo);
    EXPECT_NE(nullptr, t.Wow64DisableWow64FsRedirection);
    // "version" and "shell32" are not in the process: nothing is loaded for them.
    EXPECT_EQ(nullptr, t.GetFileVersionInfoW);
    EXPECT_EQ(nullptr, t.SHGetFileInfoW);
    EXPECT_EQ(nullptr, GetModuleHandleA("version"));
}

TEST_F(LayerTest, FallbacksRunWhenExportsAreAbsent) {
    winsys::testing::SetExportAbsent("advapi32", "RegDeleteKeyExW");
    winsys::testing::SetExportAbsent("kernel32", "Wow64DisableWow64FsRedirection");
    winsys::testing::SetExportAbsent("kernel32", "Wow64RevertWow64FsRedirection");
    winsys::testing::SetExportAbsent("kernel32", "GetNativeSystemInfo");
    Windows::ReinitializeApiLayer();
    const Windows::LateBoundFunctions& t = Windows::LateBound();
    EXPECT_EQ(nullptr, t.RegDeleteKeyExW);
    EXPECT_EQ(nullptr, t.GetNativeSystemInfo);
    Windows::LayerNT* layer = Windows::CurrentLayer();

    // RegDeleteKeyEx falls back to RegDeleteKey, ignoring mask and reserved.
    RegCloseKey(CreateKey(u"Software\\LayerFallback\\Gone"));
    EXPECT_EQ(ERROR_SUCCESS,
              layer->RegDeleteKeyEx(HKEY_CURRENT_USER, u"Software\\LayerFallback\\Gone",
                                    KEY_WOW64_32KEY, 77));
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\LayerFallback\\Gone", 0, KEY_READ, &k));

    // The redirection calls report FALSE and leave the old value alone.
    PVOID old = reinterpret_cast<PVOID>(0x1234);
    EXPECT_FALSE(layer->Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(reinterpret_cast<PVOID>(0x1234), old);
    EXPECT_FALSE(layer->Wow64RevertWow64FsRedirection(old));

    // GetNativeSystemInfo falls back to GetSystemInfo.
    SYSTEM_INFO info{}, expected{};
    std::memset(&info, 0xCC, sizeof(info));
    layer->GetNativeSystemInfo(&info);
    GetSystemInfo(&expected);
    EXPECT_EQ(expected.wProcessorArchitecture, info.wProcessorArchitecture);
    EXPECT_EQ(expected.dwNumberOfProcessors, info.dwNumberOfProcessors);
    EXPECT_EQ(expected.dwPageSize, info.dwPageSize);
}

TEST_F(LayerTest, Windows9xMachineGetsTheAnsiLayer) {
    Windows9xMachine machine;
    EXPECT_NE(nullptr, dynamic_cast<Windows::Layer9x*>(Windows::CurrentLayer()));
}

TEST_F(LayerTest, Windows9xRegistryTextGoesThroughTheAnsiCodePage) {
    Windows9xMachine machine;
    Windows::LayerNT* layer = Windows::CurrentLayer();
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\L9x\\Gr\u00fc\u00dfe", 0,
                                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // A REG_SZ written through the layer is stored as ANSI text by the A
    // function and reads back the same through the layer.
    const char16_t text[] = u"Caf\u00e9 \u20ac";  // both characters are in 1252
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegSetValueEx(k, u"name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   sizeof(text)));
    char16_t out[32] = {};
    DWORD type = REG_SZ;
    DWORD size = sizeof(out);
    ASSERT_EQ(ERROR_SUCCESS, layer->RegQueryValueEx(k, u"name", nullptr, &type,
                                                    reinterpret_cast<BYTE*>(out), &size));
    EXPECT_EQ(std::u16string(text), out);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(2u * 7u, size);  // 6 ANSI bytes and the NUL, doubled

    // A buffer of 20 bytes with the type preset reads at most 10 ANSI bytes.
    const char16_t longer[] = u"abcdefghijklmnop";
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegSetValueEx(k, u"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longer),
                                   sizeof(longer)));
    char16_t small[10] = {};
    type = REG_SZ;
    size = 20;
    EXPECT_EQ(ERROR_MORE_DATA, layer->RegQueryValueEx(k, u"long", nullptr, &type,
                                                      reinterpret_cast<BYTE*>(small), &size));
    EXPECT_EQ(2u * 17u, size);

    // The key name comes back through RegEnumKeyEx converted, with the
    // doubled length of the 9x variant.
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\L9x", 0, KEY_READ, &parent));
    char16_t name[64] = {};
    DWORD length = 128;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegEnumKeyEx(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::u16string(u"Gr\u00fc\u00dfe"), name);
    EXPECT_EQ(10u, length);

    // RegEnumValue: REG_SZ data widened and its size doubled; a data
    // buffer smaller than twice the ANSI size gives ERROR_INVALID_FUNCTION.
    char16_t valueName[16] = {};
    DWORD nameLength = 16;
    BYTE data[64] = {};
    DWORD dataSize = sizeof(data);
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegEnumValue(k, 0, valueName, &nameLength, nullptr, &type, data, &dataSize));
    EXPECT_EQ(std::u16string(u"name"), valueName);
    EXPECT_EQ(4u, nameLength);
    EXPECT_EQ(std::u16string(text), reinterpret_cast<const char16_t*>(data));
    EXPECT_EQ(14u, dataSize);
    BYTE tiny[10] = {};
    std::memset(tiny, 0x5A, sizeof(tiny));
    nameLength = 16;
    dataSize = sizeof(tiny);
    EXPECT_EQ(ERROR_INVALID_FUNCTION,
              layer->RegEnumValue(k, 0, valueName, &nameLength, nullptr, &type, tiny, &dataSize));
    EXPECT_EQ(0x5A, tiny[0]);
    RegCloseKey(parent);
    RegCloseKey(k);

    // A character outside the ANSI code page does not survive the trip.
    const char16_t cjk[] = u"\u65e5";
    HKEY k2 = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, layer->RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\L9x", 0, nullptr,
                                                   0, KEY_ALL_ACCESS, nullptr, &k2, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, layer->RegSetValueEx(k2, u"cjk", 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(cjk), sizeof(cjk)));
    char16_t back[8] = {};
    type = REG_SZ;
    size = sizeof(back);
    ASSERT_EQ(ERROR_SUCCESS, layer->RegQueryValueEx(k2, u"cjk", nullptr, &type,
                                                    reinterpret_cast<BYTE*>(back), &size));
    EXPECT_NE(std::u16string(cjk), back);
    RegCloseKey(k2);
}

// On a Japanese machine (ANSI code page 932) key names and classes take
// their double-byte form through the A functions and come back whole.
TEST_F(LayerTest, Windows9xKeyNamesAndClassesRoundTripThroughCodePage932) {
    Windows9xMachine machine("locale:\n  ansi_code_page: 932\n");
    Windows::LayerNT* layer = Windows::CurrentLayer();
    WCHAR keyClass[] = u"\u30AF\u30E9\u30B9";  // three katakana, six bytes
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\L9xJa\\\u65E5\u672C", 0,
                                    keyClass, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              layer->RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\L9xJa", 0, KEY_READ, &parent));
    char16_t name[16] = {};
    char16_t gotClass[16] = {};
    DWORD nameLength = 32, classLength = 32;  // bytes, as the 9x variant reads them
    ASSERT_EQ(ERROR_SUCCESS, layer->RegEnumKeyEx(parent, 0, name, &nameLength, nullptr, gotClass,
                                                 &classLength, nullptr));
    EXPECT_EQ(std::u16string(u"\u65E5\u672C"), name);
    EXPECT_EQ(std::u16string(keyClass), gotClass);
    EXPECT_EQ(8u, nameLength);    // four ANSI bytes, doubled
    EXPECT_EQ(12u, classLength);  // six ANSI bytes, doubled
    RegCloseKey(parent);
}

TEST_F(LayerTest, Windows9xLocaleAndEnvironmentCallsConvertTheirResults) {
    Windows9xMachine machine;
    Windows::LayerNT* layer = Windows::CurrentLayer();
    char16_t buffer[64] = {};
    EXPECT_EQ(5, layer->GetLocaleInfo(0x0407, LOCALE_SMONTHNAME3, buffer, 64));  // ANSI bytes
    EXPECT_EQ(std::u16string(u"M\u00e4rz"), buffer);

    SYSTEMTIME st{2024, 12, 0, 31, 13, 5, 9, 0};
    int n = layer->GetDateFormat(0x0409, 0, &st, u"MMMM d, yyyy", buffer, 64);
    EXPECT_EQ(18, n);
    EXPECT_EQ(std::u16string(u"December 31, 2024"), buffer);
    EXPECT_EQ(11, layer->GetTimeFormat(0x0409, 0, &st, nullptr, nullptr, 0));  // length only
    EXPECT_EQ(11, layer->GetTimeFormat(0x0409, 0, &st, nullptr, buffer, 64));
    EXPECT_EQ(std::u16string(u"1:05:09 PM"), buffer);

    ASSERT_TRUE(layer->SetEnvironmentVariable(u"LAYER_9X_VAR", u"\u00e9t\u00e9"));
    EXPECT_EQ(3u, layer->GetEnvironmentVariable(u"LAYER_9X_VAR", buffer, 64));
    EXPECT_EQ(std::u16string(u"\u00e9t\u00e9"), buffer);
    DWORD needed = layer->ExpandEnvironmentStrings(u"[%LAYER_9X_VAR%]", buffer, 64);
    EXPECT_EQ(6u, needed);
    EXPECT_EQ(std::u16string(u"[\u00e9t\u00e9]"), buffer);
}

}  // namespace
