#include "winsys/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "registry/store.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

std::string U8(const char16_t* s) {
    return std::string(s, s + std::char_traits<char16_t>::length(s));
}

std::vector<BYTE> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}

HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr));
    return k;
}

LONG Open(HKEY root, const char16_t* path, REGSAM sam, HKEY* k) {
    return RegOpenKeyExW(root, path, 0, sam, k);
}

bool Exists(HKEY root, const char16_t* path, REGSAM view = 0) {
    HKEY k = nullptr;
    if (Open(root, path, KEY_READ | view, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

[[nodiscard]] ::testing::AssertionResult SetSz(HKEY k, const char16_t* name,
                                               const std::u16string& s) {
    CHECK_EQ(ERROR_SUCCESS,
             RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                            static_cast<DWORD>((s.size() + 1) * 2)));
    return ::testing::AssertionSuccess();
}

TEST(Registry, FreshMachineHasSeedKeysInBothViews) {
    WCHAR buf[128];
    DWORD cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           u"CurrentBuild", RRF_RT_REG_SZ, nullptr, buf, &cb));
    EXPECT_EQ(std::u16string(u"20348"), buf);
    DWORD ubr = 0;
    cb = sizeof ubr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           u"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &cb));
    EXPECT_EQ(2582u, ubr);
    // The 32-bit program sees the x86 program folder, the 64-bit view the other.
    struct {
        REGSAM view;
        const char16_t* expected;
    } cases[] = {{0, u"C:\\Program Files (x86)"},
                 {KEY_WOW64_32KEY, u"C:\\Program Files (x86)"},
                 {KEY_WOW64_64KEY, u"C:\\Program Files"}};
    for (auto& c : cases) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                       KEY_READ | c.view, &k));
        cb = sizeof buf;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"ProgramFilesDir", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(buf), &cb));
        EXPECT_EQ(std::u16string(c.expected), buf) << c.view;
        RegCloseKey(k);
    }
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software"));
}

TEST(Registry, ViewsAndRedirection) {
    struct {
        const char16_t* path;      // created without a view flag
        const char16_t* physical;  // where it lands (64-bit view path)
    } cases[] = {
        {u"SOFTWARE\\Vendor\\App", u"SOFTWARE\\WOW6432Node\\Vendor\\App"},
        {u"SOFTWARE\\Classes\\.xyz", u"SOFTWARE\\Classes\\.xyz"},
        {u"SOFTWARE\\Classes\\CLSID\\{1}", u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}"},
        {u"SOFTWARE\\Policies\\P", u"SOFTWARE\\Policies\\P"},
        {u"SYSTEM\\CurrentControlSet\\Services\\S", u"SYSTEM\\CurrentControlSet\\Services\\S"},
    };
    for (auto& c : cases) {
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, c.path));
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.physical, KEY_WOW64_64KEY)) << U8(c.path);
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.path)) << U8(c.path);
    }
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_WOW64_64KEY));
    // A 64-bit key is not seen by the 32-bit view, and a handle keeps its view.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64", KEY_ALL_ACCESS | KEY_WOW64_64KEY));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64"));
    HKEY software = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_64KEY, &software));
    EXPECT_TRUE(Exists(software, u"Only64"));
    EXPECT_FALSE(Exists(software, u"Only64", KEY_WOW64_32KEY));
    RegCloseKey(software);
    // HKCR is HKLM\SOFTWARE\Classes.
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u".XYZ"));
    // RegDeleteKeyEx honours the view.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64", KEY_WOW64_32KEY, 0));
    EXPECT_EQ(ERROR_SUCCESS,
              RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64", KEY_WOW64_64KEY, 0));
}

TEST(Registry, SixtyFourBitProcessHasNoRedirection) {
    winsys::testing::LoadProfile("process:\n  bits: 64\n");
    winsys::testing::ResetRegistry();
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Native"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Native", KEY_WOW64_64KEY));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Native", KEY_WOW64_32KEY));
}

// A store that fails its transaction: the change is refused with the
// documented I/O code, and a reset that cannot happen says so instead of
// leaving the registry of the test before.
TEST(Registry, AFailedTransactionIsAnIoErrorAndAFailedResetThrows) {
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Kept"));
    winsys::testing::FailNextCalls("sqlite3_exec", 1, 0);
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED,
              RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\New"));
    winsys::testing::FailNextCalls("sqlite3_exec", 1, 0);
    try {
        winsys::testing::ResetRegistry();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be reset: error 1016"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Kept"));
    winsys::testing::ResetRegistry();
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Kept"));
}

TEST(Registry, CreateDispositionAndIntermediateKeys) {
    HKEY k = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, &disp));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\a\\b\\c\\", 0, nullptr,
                                             0, KEY_READ, nullptr, &k, &disp));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
    RegCloseKey(k);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"SOFTWARE\\A\\B"));
    // Nothing is made at the top of HKLM.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"NewTop", 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &k, nullptr));
}

TEST(Registry, ValueTypesKeepExactBytesAndSizeProtocol) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Types");
    const BYTE threeByteSz[] = {'A', 0, 'B'};
    const char16_t twoNuls[] = u"ab\0";
    const BYTE twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {u"none", REG_NONE, {}},
        {u"sz-no-nul", REG_SZ, Bytes(u"abc", 6)},
        {u"sz-two-nuls", REG_SZ, Bytes(twoNuls, 8)},
        {u"sz-3-bytes", REG_SZ, Bytes(threeByteSz, 3)},
        {u"dword-2-bytes", REG_DWORD, {1, 2}},
        {u"qword-12", REG_QWORD, Bytes(twelve, 12)},
        {u"binary", REG_BINARY, {0xde, 0xad, 0xbe, 0xef}},
        {u"type-42", 42, {9}},
        {u"", REG_SZ, Bytes(u"default", 16)},
    };
    for (auto& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, c.name, 0, c.type, c.data.data(),
                                                static_cast<DWORD>(c.data.size())));
    for (auto& c : cases) {
        DWORD type = 99, size = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &size));
        EXPECT_EQ(c.type, type);
        ASSERT_EQ(c.data.size(), size) << U8(c.name);
        std::vector<BYTE> buf(size + 4, 0xCC);
        if (size > 0) {
            DWORD small = size - 1;
            EXPECT_EQ(ERROR_MORE_DATA,
                      RegQueryValueExW(k, c.name, nullptr, &type, buf.data(), &small));
            EXPECT_EQ(size, small);
        }
        DWORD big = static_cast<DWORD>(buf.size());
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, c.name, nullptr, &type, buf.data(), &big));
        EXPECT_EQ(size, big);
        EXPECT_EQ(c.data, std::vector<BYTE>(buf.begin(), buf.begin() + big));
    }
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(k, u"missing", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"BINARY"));  // names without case
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(k, u"binary"));
    RegCloseKey(k);
}

TEST(Registry, GetValueTypeRestrictions) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Get");
    DWORD four = 7;
    RegSetValueExW(k, u"d", 0, REG_DWORD, reinterpret_cast<BYTE*>(&four), 4);
    RegSetValueExW(k, u"bin4", 0, REG_BINARY, reinterpret_cast<BYTE*>(&four), 4);
    RegSetValueExW(k, u"bin3", 0, REG_BINARY, reinterpret_cast<BYTE*>(&four), 3);
    RegSetValueExW(k, u"nonul", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"xy"), 4);
    setenv("WINSYS_REG_TEST", "expanded", 1);
    std::u16string ex = u"%WINSYS_REG_TEST%\\x";
    RegSetValueExW(k, u"ex", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(ex.c_str()),
                   static_cast<DWORD>((ex.size() + 1) * 2));
    struct {
        const char16_t* name;
        DWORD flags;
        LONG rc;
        DWORD type;
    } cases[] = {
        {u"d", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD},
        {u"d", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0},
        {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY},
        {u"bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0},
        {u"nonul", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ},
        {u"ex", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ},
        {u"ex", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ},
        {u"ex", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0},
        {u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0},
    };
    for (auto& c : cases) {
        BYTE buf[256];
        DWORD cb = sizeof buf, type = 0;
        EXPECT_EQ(c.rc, RegGetValueW(k, nullptr, c.name, c.flags, &type, buf, &cb))
            << U8(c.name) << " " << c.flags;
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_EQ(c.type, type);
        }
    }
    WCHAR text[64];
    DWORD cb = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(k, nullptr, u"nonul", RRF_RT_REG_SZ, nullptr, text, &cb));
    EXPECT_EQ(6u, cb);  // the terminating NUL is added
    EXPECT_EQ(std::u16string(u"xy"), text);
    cb = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(k, nullptr, u"ex", RRF_RT_REG_SZ, nullptr, text, &cb));
    EXPECT_EQ(std::u16string(u"expanded\\x"), text);
    cb = 2;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegGetValueW(k, nullptr, u"nonul", RRF_RT_REG_SZ, nullptr, text, &cb));
    EXPECT_EQ(6u, cb);
    RegCloseKey(k);
}

TEST(Registry, EnumerationOrderAndShortBuffers) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Enum");
    for (const char16_t* n : {u"v4", u"v2.0.50727", u"V3.0", u"a", u"B"}) RegCloseKey(Create(k, n));
    for (const char16_t* n : {u"zeta", u"alpha", u"Mid"}) ASSERT_TRUE(SetSz(k, n, u"x"));
    std::vector<std::u16string> keys;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = 256;
        LONG rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        EXPECT_EQ(std::u16string(name).size(), cch);
        keys.push_back(name);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"B", u"v2.0.50727", u"V3.0", u"v4"}), keys);
    auto values = [&] {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            DWORD cch = 256;
            LONG rc = RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) break;
            out.push_back(name);
        }
        return out;
    };
    EXPECT_EQ((std::vector<std::u16string>{u"zeta", u"alpha", u"Mid"}), values());
    // A rewritten value keeps its place; one written anew comes last, also
    // after the last one was removed.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"Mid"));
    ASSERT_TRUE(SetSz(k, u"new", u"x"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"zeta"));
    ASSERT_TRUE(SetSz(k, u"zeta", u"y"));
    ASSERT_TRUE(SetSz(k, u"ALPHA", u"z"));
    EXPECT_EQ((std::vector<std::u16string>{u"alpha", u"new", u"zeta"}), values());
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"new"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"zeta"));
    ASSERT_TRUE(SetSz(k, u"zeta", u"x"));
    ASSERT_TRUE(SetSz(k, u"Mid", u"x"));
    DWORD cch = 10;  // "v2.0.50727" needs 11 with the NUL
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr));
    DWORD subkeys = 0, maxSub = 0, nvalues = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &nvalues,
                               &maxName, &maxData, nullptr, nullptr));
    EXPECT_EQ(5u, subkeys);
    EXPECT_EQ(10u, maxSub);
    EXPECT_EQ(3u, nvalues);
    EXPECT_EQ(5u, maxName);
    EXPECT_EQ(4u, maxData);
    RegCloseKey(k);
}

TEST(Registry, AccessMasksOnHandles) {
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Acc"));
    struct {
        REGSAM sam;
        bool canSet, canCreate, canEnum, canQuery;
    } cases[] = {
        {KEY_READ, false, false, true, true},
        {KEY_WRITE, true, true, false, false},
        {KEY_SET_VALUE, true, false, false, false},
        {KEY_CREATE_SUB_KEY, false, true, false, false},
        {KEY_ENUMERATE_SUB_KEYS, false, false, true, false},
        {KEY_QUERY_VALUE, false, false, false, true},
        {KEY_ALL_ACCESS, true, true, true, true},
        {GENERIC_READ, false, false, true, true},
    };
    auto expect = [](bool ok, LONG rc) {
        return ok ? rc == ERROR_SUCCESS : rc == ERROR_ACCESS_DENIED;
    };
    int n = 0;
    for (auto& c : cases) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Acc", c.sam, &k));
        DWORD v = 1;
        EXPECT_TRUE(
            expect(c.canSet, RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4)))
            << c.sam;
        HKEY sub = nullptr;
        std::u16string subName = u"new" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
        LONG rc =
            RegCreateKeyExW(k, subName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr);
        EXPECT_TRUE(expect(c.canCreate, rc)) << c.sam;
        if (rc == ERROR_SUCCESS) RegCloseKey(sub);
        WCHAR name[64];
        DWORD cch = 64;
        rc = RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(c.canEnum ? rc != ERROR_ACCESS_DENIED : rc == ERROR_ACCESS_DENIED) << c.sam;
        DWORD size = 0;
        rc = RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size);
        EXPECT_TRUE(c.canQuery ? rc != ERROR_ACCESS_DENIED : rc == ERROR_ACCESS_DENIED) << c.sam;
        RegCloseKey(k);
    }
}

TEST(Registry, DeletingKeysWithChildrenAndDeletedHandles) {
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Del");
    RegCloseKey(Create(parent, u"Child\\Grandchild"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del"));
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(parent, u"Child", KEY_ALL_ACCESS, &child));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"Child\\Grandchild"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"child"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"child"));
    // The handle to the deleted key now fails everything.
    DWORD v = 1, size = 4;
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegSetValueExW(child, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(child, u"x", nullptr, nullptr, nullptr, &size));
    HKEY again = nullptr;
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(child, u"s", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &again, nullptr));
    // Even when a key of the same name comes back.
    RegCloseKey(Create(parent, u"Child"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(child, u"x", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child));
    // RegDeleteTree takes a whole tree.
    RegCloseKey(Create(parent, u"T\\U\\V"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, u"T"));
    EXPECT_FALSE(Exists(parent, u"T"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""));
    RegCloseKey(parent);
}

TEST(Registry, AnsiFormsUseCodePage1252) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xe9", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const char text[] = "\x80 5 \x93quoted\x94";  // euro sign and curly quotes
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "n\xe4me", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text), sizeof text));
    WCHAR wide[64];
    DWORD cb = sizeof wide;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Caf\u00e9", u"n\u00e4me",
                                          RRF_RT_REG_SZ, nullptr, wide, &cb));
    EXPECT_EQ(std::u16string(u"\u20ac 5 \u201cquoted\u201d"), wide);
    char back[64];
    DWORD size = 0, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "N\xc4ME", nullptr, &type, nullptr, &size));
    EXPECT_EQ(sizeof text, size);
    size = sizeof back;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(k, "n\xe4me", nullptr, &type, reinterpret_cast<BYTE*>(back), &size));
    EXPECT_STREQ(text, back);
    char name[32];
    DWORD cch = sizeof name;
    DWORD vsize = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 0, name, &cch, nullptr, nullptr, nullptr, &vsize));
    EXPECT_STREQ("n\xe4me", name);
    RegCloseKey(k);
}

// The class of a key, as RegQueryInfoKeyW and RegEnumKeyExW give it, under
// the size protocol of each.
std::u16string ClassOf(HKEY k) {
    WCHAR buffer[64];
    DWORD cch = 64;
    if (RegQueryInfoKeyW(k, buffer, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return u"<error>";
    return std::u16string(buffer, cch);
}

TEST(Registry, KeyClassesAreKeptFromCreationAndReturned) {
    HKEY k = nullptr;
    WCHAR keyClass[] = u"ServiceClass";
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Cls\\Mid\\Leaf", 0, keyClass, 0,
                              KEY_ALL_ACCESS, nullptr, &k, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    EXPECT_EQ(u"ServiceClass", ClassOf(k));
    // Opening the key again with another class keeps the first; the keys
    // made above it have none.
    HKEY again = nullptr;
    WCHAR other[] = u"Other";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Cls\\Mid\\Leaf", 0,
                                             other, 0, KEY_READ, nullptr, &again, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    EXPECT_EQ(u"ServiceClass", ClassOf(again));
    RegCloseKey(again);

    HKEY mid = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Cls\\Mid", KEY_READ, &mid));
    EXPECT_EQ(u"", ClassOf(mid));
    // The size protocol: the length alone, then a buffer one too small.
    DWORD cch = 0, maxClass = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, &cch, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(12u, cch);
    WCHAR small[12];
    cch = 12;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryInfoKeyW(k, small, &cch, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(12u, cch);
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryInfoKeyW(k, small, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
    // The parent knows its longest subkey class, and enumeration gives it.
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(mid, nullptr, nullptr, nullptr, nullptr, nullptr, &maxClass, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(12u, maxClass);
    WCHAR name[32], enumClass[32];
    DWORD nameCch = 32;
    cch = 32;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumKeyExW(mid, 0, name, &nameCch, nullptr, enumClass, &cch, nullptr));
    EXPECT_EQ(std::u16string(u"Leaf"), name);
    EXPECT_EQ(std::u16string(u"ServiceClass"), std::u16string(enumClass, cch));
    nameCch = 32;
    cch = 12;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumKeyExW(mid, 0, name, &nameCch, nullptr, enumClass, &cch, nullptr));
    RegCloseKey(k);

    // The A forms take and give the class in the ANSI code page.
    char ansiClass[] = "Caf\xe9";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Cls\\Mid\\Ansi", 0,
                                             ansiClass, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    EXPECT_EQ(u"Caf\u00e9", ClassOf(k));
    char text[16];
    DWORD bytes = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, text, &bytes, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string("Caf\xe9"), std::string(text, bytes));
    char ansiName[16];
    DWORD ansiNameCch = sizeof ansiName;
    bytes = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumKeyExA(mid, 0, ansiName, &ansiNameCch, nullptr, text, &bytes, nullptr));
    EXPECT_STREQ("Ansi", ansiName);
    EXPECT_EQ(std::string("Caf\xe9"), std::string(text, bytes));
    RegCloseKey(k);
    RegCloseKey(mid);
}

// A machine whose registry was made before keys had classes opens, keeps
// its keys and values, and its new keys take classes.
TEST(Registry, ARegistryMadeBeforeKeyClassesOpens) {
    winsys::testing::CreateMachine();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(winsys::testing::RegistryDatabasePath().c_str(), &db,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"));
    const char* older =
        "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
        " name BLOB NOT NULL, folded BLOB NOT NULL, sd BLOB, written INTEGER NOT NULL DEFAULT 0,"
        " UNIQUE(parent, folded));"
        "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,"
        " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));"
        "CREATE INDEX vals_by_key ON vals(key, id);"
        "INSERT INTO keys(id, parent, name, folded) VALUES"
        " (1, 0, 'H', 'H'), (2, 0, 'U', 'U'), (3, 0, 'C', 'C');"
        // HKCU\Old (UTF-16 name, big-endian upper-case folded form) with
        // one REG_DWORD value "v" = 7.
        "INSERT INTO keys(id, parent, name, folded) VALUES"
        " (4, 3, x'4f006c006400', x'004f004c0044');"
        "INSERT INTO vals(key, name, folded, type, data) VALUES"
        " (4, x'7600', x'0056', 4, x'07000000');";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, older, nullptr, nullptr, nullptr));
    sqlite3_close(db);

    DWORD value = 0, size = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Old", u"v", RRF_RT_REG_DWORD,
                                          nullptr, &value, &size));
    EXPECT_EQ(7u, value);
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Old", KEY_READ, &k));
    EXPECT_EQ(u"", ClassOf(k));
    RegCloseKey(k);
    WCHAR keyClass[] = u"Fresh";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Old\\New", 0, keyClass, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    EXPECT_EQ(u"Fresh", ClassOf(k));
    RegCloseKey(k);
    winsys::testing::CreateMachine();
}

TEST(Registry, SecurityDescriptorsAreKeptPerKey) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Sec");
    DWORD size = 0;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER,
              RegGetKeySecurity(k, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                &size));
    // A self-relative descriptor with a DACL of one empty ACL.
    BYTE sd[28] = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0, 20,   0,    0, 0, 2, 0, 8, 0, 0, 0, 0, 0};
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd));
    std::vector<BYTE> out(256);
    size = static_cast<DWORD>(out.size());
    ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, out.data(), &size));
    EXPECT_EQ(28u, size);
    EXPECT_EQ(0, std::memcmp(out.data() + 20, sd + 20, 8));
    // The empty DACL now denies reading; the owner keeps READ_CONTROL.
    HKEY ro = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_CURRENT_USER, u"Software\\Sec", KEY_READ, &ro));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Sec", READ_CONTROL, &ro));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetKeySecurity(ro, DACL_SECURITY_INFORMATION, sd));
    RegCloseKey(ro);
    RegCloseKey(k);
}

TEST(Registry, ForcedFailures) {
    winsys::testing::FailNextCalls("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED);
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_CURRENT_USER, u"Software", KEY_READ, &k));
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software", KEY_READ, &k));
    RegCloseKey(k);
}

constexpr const char* kRegText =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Fixture]\n"
    "@=\"default \\\"quoted\\\" C:\\\\dir\"\n"
    "\"dw\"=dword:0000002a\n"
    "\"bin\"=hex:01,02,ff\n"
    "\"ex\"=hex(2):25,00,41,00,25,00,00,00\n"
    "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"q\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"odd\"=hex(4):01,02\n"
    "\"none\"=hex(0):\n"
    "\"long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Fixture\\Sub]\n"
    "\"s\"=\"x\"\n"
    "\n";

TEST(Registry, RegTextRoundTrip) {
    std::string error;
    ASSERT_TRUE(winsys::testing::ImportRegistryText(kRegText, &error)) << error;
    DWORD dw = 0, cb = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Fixture", u"dw",
                                          RRF_RT_REG_DWORD, nullptr, &dw, &cb));
    EXPECT_EQ(42u, dw);
    WCHAR text[64];
    cb = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Fixture", u"",
                                          RRF_RT_REG_SZ, nullptr, text, &cb));
    EXPECT_EQ(std::u16string(u"default \"quoted\" C:\\dir"), text);
    std::string exported =
        winsys::testing::ExportRegistryText(HKEY_CURRENT_USER, u"Software\\Fixture");
    EXPECT_EQ(kRegText, exported);
    // Deletions.
    ASSERT_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Fixture]\n"
        "\"dw\"=-\n\n[-HKEY_CURRENT_USER\\Software\\Fixture\\Sub]\n",
        &error))
        << error;
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Fixture\\Sub"));
    DWORD size = 0;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Fixture", KEY_READ, &k));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(k, u"dw", nullptr, nullptr, nullptr, &size));
    RegCloseKey(k);
}

TEST(Registry, MalformedRegTextChangesNothing) {
    using namespace std::string_literals;
    struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"REGEDIT4\n", "line 1:"},
        {"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Bad]\n"
         "\"a\"=\"ok\"\n\"b\"=dword:xyz\n",
         "line 5:"},
        {"Windows Registry Editor Version 5.00\n\"a\"=\"x\"\n", "line 2:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\X]\n", "line 2:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Bad]\n"
         "\"h\"=hex:01,\\\n  zz\n",
         "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=\"open\n",
         "line 3:"},
        // names are NUL-terminated: one with a NUL would be stored cut short
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Bad\\a\0b]\n"s,
         "line 2: a key name cannot hold a NUL"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Bad]\n\"v\0w\"=\"x\"\n"s,
         "line 3: a value name cannot hold a NUL"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(winsys::testing::ImportRegistryText(c.text, &error)) << c.text;
        EXPECT_EQ(0u, error.rfind(c.error, 0)) << error;
        EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Bad"));
    }
}

TEST(Registry, KilledWriterLeavesWholeKeysAndValues) {
    std::string helper = std::string(WINSYS_HELPER_DIR) + "/winsys_helper_registry_writer";
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(helper.c_str(), helper.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[8] = {};
    ASSERT_GT(read(out[0], buf, 5), 0);
    usleep(300 * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    HKEY burst = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Burst", KEY_READ, &burst));
    DWORD count = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(burst, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
    EXPECT_GT(count, 0u);
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[64];
        DWORD cch = 64;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegEnumKeyExW(burst, i, name, &cch, nullptr, nullptr, nullptr, nullptr));
        unsigned n = 0;
        for (const WCHAR* p = name + 1; *p; ++p) n = n * 10 + (*p - u'0');
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, Open(burst, name, KEY_READ, &k));
        std::vector<BYTE> data(8192);
        DWORD size = static_cast<DWORD>(data.size());
        LONG rc = RegQueryValueExW(k, u"b", nullptr, nullptr, data.data(), &size);
        if (rc == ERROR_SUCCESS) {
            ASSERT_EQ(4096u, size);
            for (DWORD j = 0; j < size; ++j) ASSERT_EQ(static_cast<BYTE>(n), data[j]);
        } else {
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
        }
        RegCloseKey(k);
    }
    RegCloseKey(burst);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(winsys::testing::RegistryDatabasePath().c_str(), &db,
                                         SQLITE_OPEN_READWRITE, "unix"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Starts the hammer helper once per entry of `rounds`, all at once (on the
// machine `root`, or this test's machine when empty), and waits for them
// all; returns the output of each that did not end with 0.
std::vector<std::string> HammerAtOnce(const std::vector<const char*>& rounds,
                                      const std::string& root = {}) {
    std::string helper = std::string(WINSYS_HELPER_DIR) + "/winsys_helper_registry_hammer";
    char dir[] = "/tmp/winsys-hammer-XXXXXX";
    if (!mkdtemp(dir)) return {"no scratch folder"};
    std::vector<std::pair<pid_t, std::string>> children;
    for (const char* n : rounds) {
        std::string out = std::string(dir) + "/" + std::to_string(children.size());
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (!root.empty()) setenv("WINSYS_ROOT", root.c_str(), 1);
            execl(helper.c_str(), helper.c_str(), n, static_cast<char*>(nullptr));
            _exit(127);
        }
        children.emplace_back(pid, out);
    }
    std::vector<std::string> failures;
    for (const auto& [pid, out] : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::string text;
        if (std::FILE* f = std::fopen(out.c_str(), "r")) {
            char buf[512];
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures.push_back("status " + std::to_string(status) + ": " + text);
        std::remove(out.c_str());
    }
    rmdir(dir);
    return failures;
}

// Processes that read and write one set of keys at once all succeed: a
// read never fails because another process is writing, and a process
// that opens the registry while others write finds it whole.
TEST(Registry, ProcessesReadingAndWritingOneKeySetAtOnceAllSucceed) {
    // Six long runs, and short ones that each open the database afresh
    // while the long ones write.
    std::vector<const char*> rounds(6, "400");
    rounds.insert(rounds.end(), 40, "4");
    EXPECT_EQ(std::vector<std::string>{}, HammerAtOnce(rounds));
}

#ifdef WINSYS_MACHINE_TOOL
// Processes that all open, at the same instant, a machine's registry that
// no process has open (as two installers started at once do) all succeed,
// wave after wave.
TEST(Registry, ProcessesOpeningAnIdleRegistryAtOnceAllSucceed) {
    char dir[] = "/tmp/winsys-idle-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string root = std::string(dir) + "/m";
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(WINSYS_MACHINE_TOOL, WINSYS_MACHINE_TOOL, "init", root.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int wave = 0; wave < 10; ++wave)
        EXPECT_EQ(std::vector<std::string>{}, HammerAtOnce(std::vector<const char*>(8, "3"), root))
            << "wave " << wave;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
#endif

// The keys and values the database holds as another connection (another
// process) sees them: only what is committed.
struct Committed {
    sqlite3* db = nullptr;
    Committed() {
        // The database exists once the registry is first used.
        Exists(HKEY_CURRENT_USER, u"Software");
        EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(winsys::testing::RegistryDatabasePath().c_str(), &db,
                                             SQLITE_OPEN_READONLY, "unix"));
    }
    ~Committed() { sqlite3_close(db); }
    long long Rows() {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_prepare_v2(
                      db, "SELECT (SELECT COUNT(*) FROM keys) + (SELECT COUNT(*) FROM vals)", -1,
                      &st, nullptr));
        long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
};

DWORD ValueOf(const char16_t* key, const char16_t* name) {
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
        return 0;
    return v;
}

[[nodiscard]] ::testing::AssertionResult SetDword(const char16_t* key, const char16_t* name,
                                                  DWORD v) {
    HKEY k = Create(HKEY_CURRENT_USER, key);
    const LSTATUS rc =
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
    CHECK_EQ(ERROR_SUCCESS, rc);
    return ::testing::AssertionSuccess();
}

// A batch makes the changes of this thread one transaction: they are seen
// by this thread at once, by other connections only after Commit, and not
// at all without it; an inner change that fails is undone alone, and a
// batch inside another is part of it.
TEST(Registry, ABatchCommitsItsChangesAtOnceOrNotAtAll) {
    Committed other;
    const long long before = other.Rows();
    {
        winsys::reg::Batch batch;
        ASSERT_TRUE(SetDword(u"Software\\Batch\\a", u"n", 1));
        ASSERT_TRUE(SetDword(u"Software\\Batch\\b", u"n", 2));
        EXPECT_EQ(2u, ValueOf(u"Software\\Batch\\b", u"n"));
        {
            winsys::reg::Batch inner;
            ASSERT_TRUE(SetDword(u"Software\\Batch\\a", u"m", 3));
            EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), inner.Commit());
        }
        // A change that fails leaves nothing of itself behind.
        std::int64_t id = 0;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
                  winsys::reg::Transact(true, [&](winsys::reg::Tx& tx) -> DWORD {
                      id = tx.CreatePath(winsys::reg::kCurrentUserRoot,
                                         {u"Software", u"Batch", u"failed"});
                      tx.SetValue(id, u"n", REG_DWORD, winsys::reg::Dword(4));
                      return ERROR_ACCESS_DENIED;
                  }));
        EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Batch\\failed"));
        EXPECT_EQ(before, other.Rows());
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), batch.Commit());
    }
    EXPECT_LT(before, other.Rows());
    EXPECT_EQ(1u, ValueOf(u"Software\\Batch\\a", u"n"));
    EXPECT_EQ(3u, ValueOf(u"Software\\Batch\\a", u"m"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Batch\\failed"));

    const long long committed = other.Rows();
    {
        winsys::reg::Batch batch;
        ASSERT_TRUE(SetDword(u"Software\\Batch\\c", u"n", 5));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Batch\\a"));
    }
    EXPECT_EQ(committed, other.Rows());
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Batch\\c"));
    EXPECT_EQ(1u, ValueOf(u"Software\\Batch\\a", u"n"));
}

// Keys and values made many to a statement are what one-by-one calls
// make: a name that is there (in any case) keeps its key, a name given
// twice is one key, the last write of a value wins, ids are never given
// again, and the rows past the last full statement go in too.
TEST(Registry, ManyKeysAndValuesAtOnceAreTheOneByOneResult) {
    using winsys::reg::Tx;
    std::vector<std::u16string> names;
    for (int i = 0; i < 300; ++i) {
        std::string n = "k" + std::to_string(i);
        names.emplace_back(n.begin(), n.end());
    }
    names[10] = u"Existing";
    names[270] = u"EXISTING";
    names[20] = names[5];
    std::int64_t existing = 0, parent = 0, later = 0, highest = 0;
    std::vector<std::int64_t> ids, found;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), winsys::reg::Transact(true, [&](Tx& tx) -> DWORD {
                  parent = tx.CreatePath(winsys::reg::kCurrentUserRoot, {u"Software", u"Many"});
                  existing = tx.CreatePath(parent, {u"existing"});
                  // The highest id the table has had goes; none is given
                  // again.
                  highest = tx.CreatePath(parent, {u"gone"});
                  tx.DeleteKey(highest);
                  ids = tx.CreateChildren(parent, names);
                  for (const auto& n : names) {
                      std::int64_t id = 0;
                      found.push_back(tx.FindChild(parent, n, &id) ? id : -1);
                  }
                  std::vector<winsys::reg::ValueWrite> values;
                  for (size_t i = 0; i < ids.size(); ++i)
                      values.push_back(
                          {ids[i], u"v", REG_DWORD, winsys::reg::Dword(static_cast<DWORD>(i))});
                  values.push_back({ids[0], u"V", REG_DWORD, winsys::reg::Dword(999)});
                  values.push_back({ids[0], u"w", REG_DWORD, winsys::reg::Dword(7)});
                  tx.SetValues(values);
                  later = tx.CreatePath(parent, {u"later"});
                  return ERROR_SUCCESS;
              }));
    EXPECT_EQ(ids, found);
    EXPECT_EQ(ids[10], existing);
    EXPECT_EQ(ids[270], existing);
    EXPECT_EQ(ids[20], ids[5]);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != existing) {
            EXPECT_GT(ids[i], highest) << i;
        }
    for (auto id : ids) EXPECT_LT(id, later);
    // 300 names, of which two spell the existing key and one repeats.
    DWORD subkeys = 0;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Many", KEY_READ, &k));
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(k);
    EXPECT_EQ(subkeys, 299u);  // 297 made, "existing" and "later"
    EXPECT_EQ(ValueOf((u"Software\\Many\\" + names[299]).c_str(), u"v"), 299u);
    EXPECT_EQ(ValueOf(u"Software\\Many\\Existing", u"v"), 270u);
    EXPECT_EQ(ValueOf((u"Software\\Many\\" + names[5]).c_str(), u"v"), 20u);
    // The first key's value was written again under another case, then
    // a second value added after it.
    std::vector<winsys::reg::ValueRow> rows;
    winsys::reg::Transact(false, [&](Tx& tx) -> DWORD {
        rows = tx.Values(ids[0]);
        return ERROR_SUCCESS;
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, u"v");
    EXPECT_EQ(rows[0].data, winsys::reg::Dword(999));
    EXPECT_EQ(rows[1].name, u"w");
}

// Another process's changes wait for a batch to end (within the busy
// time-out) rather than fail.
TEST(Registry, AnotherProcessWritesAfterABatchEnds) {
    std::string helper = std::string(WINSYS_HELPER_DIR) + "/winsys_helper_registry_hammer";
    int status = -1;
    {
        winsys::reg::Batch batch;
        ASSERT_TRUE(SetDword(u"Software\\Batch\\held", u"n", 1));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(helper.c_str(), helper.c_str(), "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(300 * 1000);
        // Still waiting for the write lock.
        EXPECT_EQ(0, waitpid(pid, &status, WNOHANG));
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), batch.Commit());
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Hammer\\k2"));
}

// Another thread of the process waits for the registry while a batch is
// open, and goes on once it is committed.
TEST(Registry, AnotherThreadWaitsForABatch) {
    std::atomic<bool> done{false};
    std::thread other;
    {
        winsys::reg::Batch batch;
        ASSERT_TRUE(SetDword(u"Software\\Batch\\threads", u"first", 1));
        other = std::thread([&] {
            EXPECT_TRUE(SetDword(u"Software\\Batch\\threads", u"second", 2));
            done = true;
        });
        usleep(100 * 1000);
        EXPECT_FALSE(done.load());
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), batch.Commit());
        other.join();
        EXPECT_TRUE(done.load());
    }
    EXPECT_EQ(1u, ValueOf(u"Software\\Batch\\threads", u"first"));
    EXPECT_EQ(2u, ValueOf(u"Software\\Batch\\threads", u"second"));
}

}  // namespace
