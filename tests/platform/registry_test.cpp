// Registry key and value objects, the free functions, and the access
// object underneath them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/reg_key.h"
#include "platform/registry_access.h"
#include "platform/security.h"
#include "platform_fixture.h"
#include "support/check_result.h"
#include "winsys/testing.h"

namespace {

using Common::RegValueVariant;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kBase = u"Software\\PlatformRegTest";

Bytes Utf16(const std::u16string& s) {
    Bytes b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

[[nodiscard]] ::testing::AssertionResult SetRaw(const std::u16string& path,
                                                const std::u16string& name, DWORD type,
                                                const Bytes& b) {
    Windows::Registry r(HKEY_CURRENT_USER, 2);
    CHECK_TRUE(
        r.SetValue(path, name, b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size()), type));
    return ::testing::AssertionSuccess();
}

std::string Narrow(const char16_t* s) {
    return s ? Core::ConvertToUtf8(s) : "(null)";
}

TEST(PlatformRegistry, ValuesReadByTypeAndSize) {
    SetEnvironmentVariableW(u"PLATFORM_REG_VAR", u"expanded");
    struct Case {
        const char* what;
        DWORD type;
        Bytes data;
        bool expand;
        std::uint32_t error;  // 0: read succeeds with `expected`
        RegValueVariant expected;
    } cases[] = {
        {"sz without NUL", REG_SZ, Utf16(u"abc"), false, 0, std::u16string(u"abc")},
        {"sz with two NULs", REG_SZ, Utf16(std::u16string(u"abc\0\0", 5)), false, 0,
         std::u16string(u"abc")},
        {"sz of one byte", REG_SZ, Bytes{0x41}, false, 0, std::u16string()},
        {"sz of three bytes", REG_SZ, Bytes{0x41, 0, 0x42}, false, 0, std::u16string(u"A")},
        {"expand, not expanded", REG_EXPAND_SZ, Utf16(std::u16string(u"%PLATFORM_REG_VAR%\0", 19)),
         false, 0, std::u16string(u"%PLATFORM_REG_VAR%")},
        {"expand, expanded", REG_EXPAND_SZ, Utf16(std::u16string(u"<%PLATFORM_REG_VAR%>\0", 21)),
         true, 0, std::u16string(u"<expanded>")},
        {"sz is never expanded", REG_SZ, Utf16(std::u16string(u"%PLATFORM_REG_VAR%\0", 19)), true,
         0, std::u16string(u"%PLATFORM_REG_VAR%")},
        {"multi a,b", REG_MULTI_SZ, Utf16(std::u16string(u"a\0b\0\0", 5)), false, 0,
         std::vector<std::u16string>{u"a", u"b"}},
        {"multi stops at an empty string", REG_MULTI_SZ, Utf16(std::u16string(u"a\0\0b\0\0", 6)),
         false, 0, std::vector<std::u16string>{u"a"}},
        {"dword", REG_DWORD, Bytes{0x2A, 0, 0, 0}, false, 0, std::uint32_t{42}},
        {"dword of two bytes", REG_DWORD, Bytes{0x2A, 0}, false, 0, std::uint32_t{0}},
        {"qword", REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}, false, 0,
         std::uint64_t{0x8000000000000001ull}},
        {"qword of twelve bytes", REG_QWORD, Bytes(12, 1), false, Common::kRegReadQwordFailed, {}},
        {"binary", REG_BINARY, Bytes{1, 2, 3}, false, 0, Bytes{1, 2, 3}},
        {"empty binary", REG_BINARY, Bytes{}, false, 0, Bytes{}},
        {"none", REG_NONE, Bytes{9}, false, 0, Common::RegTypedBinary{REG_NONE, Bytes{9}}},
        {"big endian dword", REG_DWORD_BIG_ENDIAN, Bytes{0, 0, 0, 1}, false, 0,
         Common::RegTypedBinary{REG_DWORD_BIG_ENDIAN, Bytes{0, 0, 0, 1}}},
        {"type 42", 42, Bytes{7, 7}, false, 0, Common::RegTypedBinary{42, Bytes{7, 7}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetRaw(kBase, u"v", c.type, c.data));
        RegValueVariant value = std::u16string(u"untouched");
        Common::Error e =
            Common::RegistryReadVariant(HKEY_CURRENT_USER, kBase, u"v", value, c.expand);
        EXPECT_EQ(c.error, e.GetCode()) << c.what;
        if (c.error) {
            EXPECT_EQ(RegValueVariant(std::u16string(u"untouched")), value) << c.what;
            EXPECT_EQ("v", Narrow(e.GetWideString("name"))) << c.what;
        } else {
            EXPECT_EQ(c.expected, value) << c.what;
        }
    }
}

TEST(PlatformRegistry, WritesEveryAlternativeAndReadsItBack) {
    RegValueVariant values[] = {
        std::u16string(u"text"),
        std::u16string(),
        std::vector<std::u16string>{u"a", u"b"},
        std::vector<std::u16string>{},
        std::uint32_t{0xFFFFFFFF},
        std::uint64_t{1} << 40,
        Bytes{0, 1, 2},
        Common::RegTypedBinary{REG_LINK, Bytes{5}},
    };
    for (const RegValueVariant& v : values) {
        ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kBase + u"\\New\\Path", u"w",
                                                  v, false));
        RegValueVariant back;
        ASSERT_FALSE(Common::RegistryReadVariant(HKEY_CURRENT_USER, kBase + u"\\New\\Path", u"w",
                                                 back, false));
        EXPECT_EQ(v, back) << v.index();
    }
    // The stored bytes: a, NUL, b, NUL, NUL; an empty list is one NUL; an
    // expandable string is REG_EXPAND_SZ.
    Windows::Registry r(HKEY_CURRENT_USER, 2);
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kBase, u"m",
                                              std::vector<std::u16string>{u"a", u"b"}, false));
    DWORD size = 0, type = 0;
    ASSERT_TRUE(r.QueryValueInfo(kBase, u"m", &size, &type));
    EXPECT_EQ(10u, size);
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kBase, u"m",
                                              std::vector<std::u16string>{}, false));
    ASSERT_TRUE(r.QueryValueInfo(kBase, u"m", &size, &type));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kBase, u"x",
                                              std::u16string(u"%TEMP%"), true));
    ASSERT_TRUE(r.QueryValueInfo(kBase, u"x", &size, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
}

TEST(PlatformRegistry, ErrorsCarryPathAndName) {
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::RegistryCreateKey(HKEY_CURRENT_USER, kBase + u"\\E", key));
    RegValueVariant value;

    struct Case {
        const char* what;
        Common::Error error;
        std::uint32_t code;
        const char* path;
        const char* name;
    } cases[] = {
        {"free function on a missing key",
         Common::RegistryReadVariant(HKEY_CURRENT_USER, kBase + u"\\Missing\\Deep", u"v", value,
                                     false),
         Common::kRegSubkeyNotFound, "", "Software\\PlatformRegTest\\Missing\\Deep"},
        {"missing value",
         Common::RegistryReadVariant(HKEY_CURRENT_USER, kBase + u"\\E", u"nope", value, false),
         Common::kRegValueNotFound, "Software\\PlatformRegTest\\E", "nope"},
        {"missing subkey",
         [&] {
             std::unique_ptr<Common::RegKey> sub;
             return key->OpenSubkey(u"Absent", sub);
         }(),
         Common::kRegSubkeyNotFound, "Software\\PlatformRegTest\\E", "Absent"},
        {"delete a missing value", key->DeleteValue(u"nope"), Common::kRegValueNotFound,
         "Software\\PlatformRegTest\\E", "nope"},
        {"delete a missing subkey", key->DeleteSubkey(u"Absent"), Common::kRegSubkeyNotFound,
         "Software\\PlatformRegTest\\E", "Absent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, c.error.GetCode()) << c.what;
        EXPECT_EQ(c.path, Narrow(c.error.GetWideString("path"))) << c.what;
        EXPECT_EQ(c.name, Narrow(c.error.GetWideString("name"))) << c.what;
        EXPECT_EQ("path,name,$module", c.error.GetParamNames()) << c.what;
        EXPECT_EQ(nullptr, c.error.GetWideString("Path")) << c.what;  // names are exact
    }
    EXPECT_EQ(std::u16string(u"The value cannot be found."), cases[1].error.GetText());

    // A type mismatch is a plain error and leaves the output alone.
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kBase + u"\\E", u"d",
                                              std::uint32_t{5}, false));
    std::u16string text = u"keep";
    Common::Error e = Common::RegistryReadValue(HKEY_CURRENT_USER, kBase + u"\\E", u"d", text);
    EXPECT_EQ(Common::kRegTypeMismatch, e.GetCode());
    EXPECT_EQ(std::u16string(u"keep"), text);
    std::uint32_t number = 0;
    EXPECT_FALSE(Common::RegistryReadValue(HKEY_CURRENT_USER, kBase + u"\\E", u"d", number));
    EXPECT_EQ(5u, number);

    // A read-only key does not create subkeys.
    std::unique_ptr<Common::RegKey> ro, sub;
    ASSERT_FALSE(Common::RegistryOpenKey(HKEY_CURRENT_USER, kBase + u"\\E", true, ro));
    EXPECT_EQ(Common::kRegSubkeyNotFound, ro->CreateSubkey(u"New", sub).GetCode());
    EXPECT_EQ(nullptr, sub);

    // The free functions that only want a state treat absence as success.
    bool exists = true;
    EXPECT_FALSE(Common::RegistryKeyExists(HKEY_CURRENT_USER, kBase + u"\\Missing", exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(Common::RegistryValueExists(HKEY_CURRENT_USER, kBase + u"\\E", u"zz", exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(Common::RegistryValueExists(HKEY_CURRENT_USER, kBase + u"\\E", u"d", exists));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(Common::RegistryDeleteValue(HKEY_CURRENT_USER, kBase + u"\\Missing", u"v"));
    EXPECT_FALSE(Common::RegistryDeleteValue(HKEY_CURRENT_USER, kBase + u"\\E", u"zz"));
    EXPECT_FALSE(Common::RegistryDeleteKey(HKEY_CURRENT_USER, kBase + u"\\Missing"));
}

// Gives the key to SYSTEM with a DACL that only lets SYSTEM in.
[[nodiscard]] ::testing::AssertionResult LockForSystem(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    CHECK_EQ(ERROR_SUCCESS,
             RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    Windows::SecurityAttributes sa(u"S-1-5-18", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    CHECK_EQ(0u, sa.Status());
    CHECK_EQ(ERROR_SUCCESS, RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sa.Descriptor()));
    PSID system = Windows::ConvertStringToSid(u"S-1-5-18");
    CHECK_EQ(ERROR_SUCCESS, SetSecurityInfo(k, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, system,
                                            nullptr, nullptr, nullptr));
    FreeSid(system);
    RegCloseKey(k);
    return ::testing::AssertionSuccess();
}

TEST(PlatformRegistry, KeyThatCannotBeReadGivesTheOpenErrorWithCause) {
    ASSERT_TRUE(LockForSystem(HKEY_CURRENT_USER, u"Software\\PlatformRegTest\\Locked"));
    bool exists = true;
    Common::Error e = Common::RegistryKeyExists(HKEY_CURRENT_USER, kBase + u"\\Locked", exists);
    EXPECT_EQ(Common::kRegOpenSubkeyFailed, e.GetCode());
    EXPECT_FALSE(exists);
    ASSERT_TRUE(e.GetCause().IsSet());
    EXPECT_EQ("Software\\PlatformRegTest\\Locked", Narrow(e.GetWideString("name")));
}

TEST(PlatformRegistry, TheViewSelectorChoosesTheRegistryView) {
    // Selector 3 writes the 32-bit view (WOW6432Node), 0 and 2 see the
    // 64-bit view, 1 (no flag) is the 32-bit view of this 32-bit process.
    std::unique_ptr<Common::RegKey> root32;
    ASSERT_FALSE(Common::OpenRootRegKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", false, 3, root32));
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(root32->CreateSubkey(u"PlatformViewTest", key));
    ASSERT_FALSE(Common::RegKeyWriteValue(*key, u"v", std::uint32_t{32}, false));
    EXPECT_NE("", winsys::testing::ExportRegistryText(HKEY_LOCAL_MACHINE,
                                                      u"SOFTWARE\\WOW6432Node\\PlatformViewTest"));
    struct Case {
        unsigned selector;
        bool sees;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {9, false}};
    for (const Case& c : cases) {
        std::unique_ptr<Common::RegKey> k;
        Common::Error e = Common::OpenRootRegKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatformViewTest",
                                                 true, c.selector, k);
        EXPECT_EQ(c.sees ? 0u : Common::kRegSubkeyNotFound, e.GetCode()) << c.selector;
    }
    // The free functions always work in the 64-bit view.
    bool exists = true;
    EXPECT_FALSE(
        Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatformViewTest", exists));
    EXPECT_FALSE(exists);
    // And the access object adds the view flag to each mask.
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_64KEY),
              Windows::Registry(HKEY_LOCAL_MACHINE, 1).ViewFlags());
    EXPECT_EQ(static_cast<REGSAM>(KEY_WOW64_32KEY),
              Windows::Registry(HKEY_LOCAL_MACHINE, 3).ViewFlags());
    EXPECT_EQ(0u, Windows::Registry(HKEY_LOCAL_MACHINE, 0).ViewFlags());
}

TEST(PlatformRegistry, EnumerationOrderAndNames) {
    std::unique_ptr<Common::RegKey> key, sub;
    ASSERT_FALSE(Common::RegistryCreateKey(HKEY_CURRENT_USER, kBase + u"\\Enum\\", key));
    for (const char16_t* n : {u"beta", u"Alpha", u"gamma"}) ASSERT_FALSE(key->CreateSubkey(n, sub));
    for (const char16_t* n : {u"z", u"", u"a"})
        ASSERT_FALSE(Common::RegKeyWriteValue(*key, n, std::uint32_t{1}, false));

    std::vector<std::u16string> names;
    for (auto it = key->GetSubkeys(); it->IsValid(); it->Next()) {
        std::unique_ptr<Common::RegKey> k = it->GetCurrent();
        ASSERT_NE(nullptr, k);
        std::u16string n;
        k->GetName(n);
        names.push_back(n);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}), names);
    names.clear();
    for (auto it = key->GetValues(); it->IsValid(); it->Next()) {
        std::u16string n;
        it->Get()->GetName(n);
        names.push_back(n);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"z", u"", u"a"}), names);  // written order

    std::u16string name;
    key->GetName(name);
    EXPECT_EQ(std::u16string(u"Enum"), name);  // trailing backslash ignored
    std::unique_ptr<Common::RegKey> root;
    ASSERT_FALSE(Common::OpenRegRoot(HKEY_CURRENT_USER, true, root));
    root->GetName(name);
    EXPECT_EQ(std::u16string(), name);

    // An iterator over a key that is gone is invalid from the start.
    std::unique_ptr<Common::RegKey::KeyIterator> it;
    ASSERT_FALSE(Common::RegistryGetSubkeys(HKEY_CURRENT_USER, kBase + u"\\Enum", true, it));
    ASSERT_FALSE(Common::RegistryDeleteKey(HKEY_CURRENT_USER, kBase + u"\\Enum"));
    EXPECT_FALSE(key->GetSubkeys()->IsValid());
    EXPECT_FALSE(key->GetValues()->IsValid());
}

TEST(PlatformRegistry, KeyObjectOutlivesItsKey) {
    std::unique_ptr<Common::RegKey> key, sub;
    ASSERT_FALSE(Common::RegistryCreateKey(HKEY_CURRENT_USER, kBase + u"\\Gone", key));
    ASSERT_FALSE(Common::RegKeyWriteValue(*key, u"v", std::uint32_t{1}, false));
    ASSERT_FALSE(Common::RegistryDeleteKey(HKEY_CURRENT_USER, kBase + u"\\Gone"));
    std::unique_ptr<Common::RegValue> v;
    EXPECT_EQ(Common::kRegValueSizeFailed, key->OpenValue(u"v", v).GetCode());
    EXPECT_EQ(Common::kRegDeleteValueFailed, key->DeleteValue(u"v").GetCode());
    EXPECT_EQ(Common::kRegSubkeyNotFound, key->OpenSubkey(u"x", sub).GetCode());
    EXPECT_EQ(Common::kRegSubkeyNotFound, key->DeleteSubkey(u"x").GetCode());
    // A write creates the key path again.
    EXPECT_FALSE(Common::RegKeyWriteValue(*key, u"v", std::uint32_t{2}, false));
    EXPECT_FALSE(key->OpenValue(u"v", v));
}

TEST(PlatformRegistry, AccessObjectReadsDeletesAndSizes) {
    Windows::Registry r(HKEY_CURRENT_USER, 2);
    ASSERT_TRUE(SetRaw(kBase + u"\\A\\B\\C", u"bin", REG_BINARY, Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(SetRaw(kBase + u"\\A", u"q", REG_QWORD, Bytes(8, 1)));
    // A short buffer: the size is returned, nothing is read.
    BYTE buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(4u, r.GetBinaryValue(kBase + u"\\A\\B\\C", u"bin", buffer, 2));
    EXPECT_EQ(9, buffer[0]);
    EXPECT_EQ(4u, r.GetBinaryValue(kBase + u"\\A\\B\\C", u"bin", buffer, 4));
    EXPECT_EQ(1, buffer[0]);
    EXPECT_EQ(0u, r.GetBinaryValue(kBase, u"none", buffer, 4));
    // Any four-byte value reads as a DWORD; eight bytes give the default.
    EXPECT_EQ(0x04030201u, r.GetDwordValue(kBase + u"\\A\\B\\C", u"bin", 7));
    EXPECT_EQ(7u, r.GetDwordValue(kBase + u"\\A", u"q", 7));
    EXPECT_EQ(std::u16string(u"dflt"), r.GetStringValue(kBase, u"none", u"dflt"));
    ASSERT_TRUE(r.SetStringValue(kBase, u"empty", u"", REG_SZ));
    DWORD size = 0;
    ASSERT_TRUE(r.QueryValueInfo(kBase, u"empty", &size));
    EXPECT_EQ(2u, size);

    bool notFound = false;
    EXPECT_FALSE(r.DeleteValue(kBase + u"\\NoKey", u"v", &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(r.DeleteValue(kBase, u"nothing", &notFound));
    EXPECT_TRUE(notFound);

    // A three-level tree goes at once; an absent key reports not found.
    EXPECT_TRUE(r.DeleteKey(kBase + u"\\A", &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(r.OpenKey(kBase + u"\\A", 0, true, nullptr));
    EXPECT_FALSE(r.DeleteKey(kBase + u"\\A", &notFound));
    EXPECT_TRUE(notFound);
}

TEST(PlatformRegistry, TreeDeletionStopsAtASubkeyThatStays) {
    Windows::Registry r(HKEY_CURRENT_USER, 2);
    ASSERT_TRUE(
        platform_test::ImportReg("[HKEY_CURRENT_USER\\Software\\PlatformRegTest\\T\\Free]\n\n"
                                 "[HKEY_CURRENT_USER\\Software\\PlatformRegTest\\T\\Locked]\n"));
    ASSERT_TRUE(LockForSystem(HKEY_CURRENT_USER, u"Software\\PlatformRegTest\\T\\Locked\\Inner"));
    bool notFound = true;
    EXPECT_FALSE(r.DeleteKey(kBase + u"\\T", &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(r.OpenKey(kBase + u"\\T", 0, true, nullptr));  // the parent stays
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::RegistryOpenKey(HKEY_CURRENT_USER, kBase, false, key));
    EXPECT_EQ(Common::kRegDeleteSubkeyFailed, key->DeleteSubkey(u"T").GetCode());
}

// A layer whose data reads (queries with a buffer) fail, as when the value
// changes between the size query and the read.
class FailingDataReads : public Windows::LayerNT {
public:
    LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) override {
        if (data) return ERROR_MORE_DATA;
        return LayerNT::RegQueryValueEx(key, name, reserved, type, data, size);
    }
};

TEST(PlatformRegistry, AFailedDataReadIsAnErrorNotEmptyData) {
    ASSERT_TRUE(SetRaw(kBase, u"s", REG_SZ, Utf16(std::u16string(u"text\0", 5))));
    ASSERT_TRUE(SetRaw(kBase, u"d", REG_DWORD, Bytes{1, 0, 0, 0}));
    ASSERT_TRUE(SetRaw(kBase, u"m", REG_MULTI_SZ, Utf16(std::u16string(u"a\0\0", 3))));
    FailingDataReads layer;
    Windows::ReplaceApiLayer(&layer);
    for (const char16_t* name : {u"s", u"d", u"m"}) {
        RegValueVariant value = std::uint64_t{77};
        Common::Error e = Common::RegistryReadVariant(HKEY_CURRENT_USER, kBase, name, value, false);
        EXPECT_EQ(Common::kRegReadValueFailed, e.GetCode()) << Narrow(name);
        EXPECT_EQ(RegValueVariant(std::uint64_t{77}), value);
    }
    Windows::ReinitializeApiLayer();
}

}  // namespace
