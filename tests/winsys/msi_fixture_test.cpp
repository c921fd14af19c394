// The installation engine over small packages, one behaviour each: their
// conditions, feature changes, registry values, sources and registration,
// installed through MsiInstallProductW without a user interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/check_result.h"
#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/systime.h"

namespace fs = std::filesystem;

namespace {

fs::path Drive() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c";
}

// A file time as the machine's local time: year, month, day, hour, minute
// and second (empty when it does not convert).
std::vector<int> LocalTime(const FILETIME& utc) {
    FILETIME local{};
    SYSTEMTIME t{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return {};
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// An installed file has the File table's read-only, hidden and system
// attributes `attributes` and the fixtures' time stamp.
void ExpectPlaced(const char16_t* path, DWORD attributes) {
    SCOPED_TRACE(Narrow(path));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              attributes);
    EXPECT_EQ(LocalTime(data.ftLastWriteTime), (std::vector<int>{2021, 3, 4, 5, 6, 8}));
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MsiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        for (const char* dir : {"GateFixture", "BadConditionFixture", "ExtrasFixture",
                                "RegistryFixture", "SourceFixture", "LargeFixture"})
            fs::remove_all(Drive() / "Program Files" / dir, ec);
        fs::remove_all(Drive() / "Program Files (x86)" / "ExtrasFixture32", ec);
        fs::remove_all(Drive() / "Windows" / "Installer", ec);
        fs::remove_all(Drive() / "Packages", ec);
        fs::create_directories(Drive() / "Windows" / "Installer");
        fs::create_directories(Drive() / "Packages");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    }
    void TearDown() override { MsiEnableLogW(0, nullptr, 0); }

    // Copies the fixture NAME.msi to C:\Packages.
    void Stage(const std::string& name) {
        fs::copy_file(fs::path(WI_ENGINE_PACKAGES) / (name + ".msi"),
                      Drive() / "Packages" / (name + ".msi"), fs::copy_options::overwrite_existing);
    }

    // Installs C:\Packages\NAME.msi with a verbose log in C:\Packages\NAME.log.
    UINT Install(const std::string& name, const char16_t* commandLine = u"") {
        std::u16string base = u"C:\\Packages\\" + std::u16string(name.begin(), name.end());
        std::u16string log = base + u".log";
        EXPECT_EQ(MsiEnableLogW(0x1FDF, log.c_str(), 0), ERROR_SUCCESS);
        std::u16string package = base + u".msi";
        UINT r = MsiInstallProductW(package.c_str(), commandLine);
        MsiEnableLogW(0, nullptr, 0);
        return r;
    }
    std::string Log(const std::string& name) const {
        return ReadAll(Drive() / "Packages" / (name + ".log"));
    }
    static fs::path Folder(const char* name) { return Drive() / "Program Files" / name; }
};

constexpr char16_t kGate[] = u"{6A1B2C3D-0001-4E5F-8A9B-000000000001}";
constexpr char16_t kBadCondition[] = u"{6A1B2C3D-0002-4E5F-8A9B-000000000001}";

TEST_F(MsiFixture, AQuotedLiteralGateComparesTheCommandLinesValueAsText) {
    Stage("gate");
    EXPECT_EQ(Install("gate"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_FALSE(fs::exists(Folder("GateFixture")));
    EXPECT_EQ(Install("gate", u"ALLOWINSTALL=2"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    ASSERT_EQ(Install("gate", u"ALLOWINSTALL=1"), ERROR_SUCCESS);
    EXPECT_EQ(ReadAll(Folder("GateFixture") / "core.txt"), "core file\n");
    // The file keeps the cabinet's time stamp, a local time of the machine.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\Program Files\\GateFixture\\core.txt",
                                     GetFileExInfoStandard, &data));
    EXPECT_EQ(LocalTime(data.ftLastWriteTime), (std::vector<int>{2021, 3, 4, 5, 6, 8}));
    EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    EXPECT_EQ(MsiQueryProductStateW(kGate), INSTALLSTATE_DEFAULT);
    // Maintenance passes the gate through Installed.
    ASSERT_EQ(Install("gate", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryProductStateW(kGate), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiFixture, AConditionThatDoesNotParseFailsWithTheErrorInTheLog) {
    Stage("bad_condition");
    EXPECT_EQ(Install("bad_condition"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_NE(Log("bad_condition")
                  .find("The launch condition is not valid: Installed OR NAME = "
                        "\"open"),
              std::string::npos)
        << Log("bad_condition");
    EXPECT_FALSE(fs::exists(Folder("BadConditionFixture")));
    EXPECT_EQ(MsiQueryProductStateW(kBadCondition), INSTALLSTATE_UNKNOWN);
}

constexpr char16_t kExtras[] = u"{6A1B2C3D-0003-4E5F-8A9B-000000000001}";
constexpr char16_t kExtrasOther[] = u"{6A1B2C3D-0004-4E5F-8A9B-000000000001}";
constexpr char16_t kExtra1[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E1}";
constexpr char16_t kExtra2[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E2}";
constexpr char16_t kShared[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E3}";
constexpr char16_t kCore[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000C1}";

INSTALLSTATE ComponentPath(const char16_t* product, const char16_t* component) {
    char16_t buffer[300];
    DWORD size = 300;
    return MsiGetComponentPathW(product, component, buffer, &size);
}

// A feature removed in maintenance takes its components' registration for
// the product with it; a component another product holds keeps that
// product's registration and its file.
TEST_F(MsiFixture, AFeatureRemovedInMaintenanceIsNoLongerRegistered) {
    Stage("extras");
    Stage("extras_other");
    ASSERT_EQ(Install("extras"), ERROR_SUCCESS);
    ASSERT_EQ(Install("extras_other"), ERROR_SUCCESS);
    for (const char16_t* c : {kCore, kExtra1, kExtra2, kShared})
        EXPECT_EQ(ComponentPath(kExtras, c), INSTALLSTATE_LOCAL);
    ASSERT_EQ(Install("extras", u"REMOVE=Extras"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryFeatureStateW(kExtras, u"Extras"), INSTALLSTATE_ABSENT);
    fs::path dir = Folder("ExtrasFixture");
    EXPECT_FALSE(fs::exists(dir / "extra1.txt"));
    EXPECT_FALSE(fs::exists(dir / "extra2.txt"));
    EXPECT_TRUE(fs::exists(dir / "extra3.txt"));
    for (const char16_t* c : {kExtra1, kExtra2, kShared})
        EXPECT_EQ(ComponentPath(kExtras, c), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(ComponentPath(kExtras, kCore), INSTALLSTATE_LOCAL);
    EXPECT_EQ(ComponentPath(kExtrasOther, kShared), INSTALLSTATE_LOCAL);
    // A key path file that went missing makes the component absent.
    fs::remove(dir / "core.txt");
    EXPECT_EQ(ComponentPath(kExtras, kCore), INSTALLSTATE_ABSENT);
    ASSERT_EQ(Install("extras", u"REMOVE=ALL"), ERROR_SUCCESS);
    ASSERT_EQ(Install("extras_other", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(ComponentPath(kExtrasOther, kShared), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(dir));
}

constexpr char16_t kRegistryFixture[] = u"{6A1B2C3D-0005-4E5F-8A9B-000000000001}";
constexpr char16_t kRegistryKey[] = u"SOFTWARE\\Vudozud\\RegistryFixture";

[[nodiscard]] ::testing::AssertionResult SetMulti(const char16_t* name,
                                                  const std::u16string& items) {
    HKEY key = nullptr;
    CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    std::u16string data = items + u'\0';
    RegSetValueExW(key, name, 0, items.empty() ? REG_SZ : REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() * sizeof(char16_t)));
    RegCloseKey(key);
    return ::testing::AssertionSuccess();
}

// A value as "TYPE:text", multi-string items joined by '|', binary bytes in
// hex; "none" when there is no such value.
std::string Value(const char16_t* name, const std::u16string& path = kRegistryKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return "none";
    BYTE data[512];
    DWORD size = sizeof data, type = 0;
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) return "none";
    std::string out;
    if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, data, 4);
        return "dword:" + std::to_string(v);
    }
    if (type == REG_BINARY) {
        char hex[4];
        for (DWORD i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", data[i]);
            out += hex;
        }
        return "bin:" + out;
    }
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    for (char16_t& c : text)
        if (c == u'\0') c = u'|';
    return (type == REG_MULTI_SZ ? "multi:" : "sz:") + Narrow(text);
}

// Multi-strings marked [~] at the start append to what they find and at
// the end prepend (an item already there moves), others replace; removal
// takes back only the items the package added. An odd count of hex digits
// reads as if led by a 0; [%SystemRoot] is the machine's; a registry key
// path is registered as "NN:\key\name" (22: HKLM in the 64-bit view).
TEST_F(MsiFixture, RegistryValuesMergeMultiStringsAndKeyPathsRegisterTheirRoot) {
    Stage("registry");
    ASSERT_TRUE(SetMulti(u"Append", std::u16string(u"a\0c\0b", 5)));
    ASSERT_TRUE(SetMulti(u"Prepend", std::u16string(u"a\0b", 3)));
    ASSERT_TRUE(SetMulti(u"Replace", std::u16string(u"old", 3)));
    ASSERT_EQ(Install("registry"), ERROR_SUCCESS) << Log("registry");
    EXPECT_EQ(Value(u"Append"), "multi:a|b|c|d");
    EXPECT_EQ(Value(u"Prepend"), "multi:x|a|b");
    EXPECT_EQ(Value(u"Replace"), "multi:p|q");
    EXPECT_EQ(Value(u"Hex"), "bin:0ABC");
    EXPECT_EQ(Value(u"Root"), "sz:C:\\Windows\\System32");
    // The File table's attributes (read-only and hidden for core.txt) and
    // the cabinet's time stamp, for a file followed by another in the
    // cabinet and for its last file.
    struct {
        const char16_t* path;
        DWORD attributes;
    } placed[] = {
        {u"C:\\Program Files\\RegistryFixture\\core.txt",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {u"C:\\Program Files\\RegistryFixture\\note.txt", 0},
    };
    for (const auto& p : placed) ExpectPlaced(p.path, p.attributes);
    char16_t path[300];
    DWORD size = 300;
    EXPECT_EQ(MsiGetComponentPathW(kRegistryFixture, u"{6A1B2C3D-0005-4E5F-8A9B-0000000000C2}",
                                   path, &size),
              INSTALLSTATE_LOCAL);
    EXPECT_EQ(Narrow(path), "22:\\SOFTWARE\\Vudozud\\RegistryFixture\\Installed");
    ASSERT_EQ(Install("registry", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(Value(u"Append"), "multi:a|b");
    EXPECT_EQ(Value(u"Prepend"), "multi:a|b");
    EXPECT_EQ(Value(u"Replace"), "none");
    EXPECT_EQ(Value(u"Hex"), "none");
    EXPECT_EQ(Value(u"Installed"), "none");
    EXPECT_FALSE(fs::exists(Folder("RegistryFixture")));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, KEY_WOW64_64KEY, 0);
}

// A cabinet with an entry too large to be held in memory is written entry
// by entry by the reader; its files get the same data, time stamp and
// attributes as those of a cabinet of small entries.
TEST_F(MsiFixture, ACabinetWithALargeEntryIsWrittenWholeWithItsTimesAndAttributes) {
    Stage("large");
    ASSERT_EQ(Install("large"), ERROR_SUCCESS) << Log("large");
    std::string expected;
    char line[32];
    for (int i = 0; i < 400000; ++i) {
        std::snprintf(line, sizeof line, "line %06d\n", i);
        expected += line;
    }
    EXPECT_TRUE(ReadAll(Folder("LargeFixture") / "large.txt") == expected);
    EXPECT_EQ(ReadAll(Folder("LargeFixture") / "core.txt"), "core file\n");
    struct {
        const char16_t* path;
        DWORD attributes;
    } placed[] = {
        {u"C:\\Program Files\\LargeFixture\\large.txt", 0},
        {u"C:\\Program Files\\LargeFixture\\core.txt", FILE_ATTRIBUTE_HIDDEN},
    };
    for (const auto& p : placed) ExpectPlaced(p.path, p.attributes);
    ASSERT_EQ(Install("large", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Folder("LargeFixture")));
}

constexpr char16_t kSourceFixture[] = u"{6A1B2C3D-0006-4E5F-8A9B-000000000001}";

// An external cabinet that is not beside the package is a missing source
// (1311, naming it); one that is there but unreadable is corrupt (1335).
TEST_F(MsiFixture, AMissingExternalCabinetIsASourceErrorAndABrokenOneIsCorrupt) {
    Stage("source");
    EXPECT_EQ(Install("source"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_NE(Log("source").find("Error 1311. Source file not found: C:\\Packages\\source.cab."),
              std::string::npos)
        << Log("source");
    EXPECT_FALSE(fs::exists(Folder("SourceFixture")));
    std::ofstream(Drive() / "Packages" / "source.cab", std::ios::binary) << "MSCF truncated";
    EXPECT_EQ(Install("source"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_NE(Log("source").find("Error 1335. The cabinet file 'source.cab'"), std::string::npos)
        << Log("source");
    EXPECT_FALSE(fs::exists(Folder("SourceFixture")));
    EXPECT_EQ(MsiQueryProductStateW(kSourceFixture), INSTALLSTATE_UNKNOWN);
}

std::string Info(const char16_t* product, const char16_t* attribute) {
    char16_t buffer[300];
    DWORD size = 300;
    UINT r = MsiGetProductInfoW(product, attribute, buffer, &size);
    return r == ERROR_SUCCESS ? Narrow(buffer) : "error " + std::to_string(r);
}

// The names and values of a key's values, as Value shows them.
std::map<std::string, std::string> AllValues(const std::u16string& path,
                                             REGSAM view = KEY_WOW64_64KEY) {
    std::map<std::string, std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS)
        return out;
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD size = 256;
        if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    for (const auto& n : names)
        out[Narrow(n)] = view == KEY_WOW64_64KEY ? Value(n.c_str(), path) : "";
    return out;
}

constexpr char16_t kInstallerKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\";

// An installed product has its Add/Remove Programs entry and the
// registration Windows Installer keeps; removal takes the entry with it.
// The entry has every text of its kind, empty when the package does not set
// it; ARPNOMODIFY makes the change button remove; the size counts the files
// and the cached package in pages of 4 KiB. InstallProperties holds the same
// values beside LocalPackage.
TEST_F(MsiFixture, AnInstalledProductIsRegisteredForAddRemovePrograms) {
    Stage("extras");
    ASSERT_EQ(Install("extras"), ERROR_SUCCESS);
    const std::u16string uninstall =
        std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kExtras;
    const std::string code = Narrow(kExtras);
    auto arp = [&](const char16_t* name) { return Value(name, uninstall); };
    EXPECT_EQ(arp(u"DisplayName"), "sz:Extras Fixture");
    EXPECT_EQ(arp(u"DisplayVersion"), "sz:1.0.0");
    EXPECT_EQ(arp(u"Publisher"), "sz:Vudozud");
    EXPECT_EQ(arp(u"InstallSource"), "sz:C:\\Packages\\");
    EXPECT_EQ(arp(u"UninstallString"), "sz:MsiExec.exe /X" + code);
    EXPECT_EQ(arp(u"ModifyPath"), "sz:MsiExec.exe /X" + code);
    EXPECT_EQ(arp(u"Language"), "dword:1033");
    EXPECT_EQ(arp(u"Version"), "dword:16777216");
    EXPECT_EQ(arp(u"VersionMajor"), "dword:1");
    EXPECT_EQ(arp(u"VersionMinor"), "dword:0");
    EXPECT_EQ(arp(u"WindowsInstaller"), "dword:1");
    EXPECT_EQ(arp(u"NoModify"), "dword:1");
    EXPECT_EQ(arp(u"NoRemove"), "none");
    EXPECT_EQ(arp(u"SystemComponent"), "none");
    EXPECT_EQ(arp(u"Contact"), "sz:Vudozud support");
    EXPECT_EQ(arp(u"URLInfoAbout"), "sz:https://vudozud.invalid/about");
    for (const char16_t* empty :
         {u"AuthorizedCDFPrefix", u"Comments", u"HelpLink", u"HelpTelephone", u"InstallLocation",
          u"Readme", u"Size", u"URLUpdateInfo"})
        EXPECT_EQ(arp(empty), "sz:") << Narrow(empty);
    // Four files of a few bytes, a page each, and the cached package.
    const std::string local = Info(kExtras, u"LocalPackage");
    ASSERT_EQ(local.rfind("C:\\Windows\\Installer\\", 0), 0u) << local;
    const auto cached = fs::file_size(Drive() / "Windows" / "Installer" / local.substr(21));
    EXPECT_EQ(arp(u"EstimatedSize"), "dword:" + std::to_string(4 * (4 + (cached + 4095) / 4096)));
    const std::u16string props = std::u16string(kInstallerKey) +
                                 u"UserData\\S-1-5-18\\Products\\D3C2B1A63000F5E4A8B90000000000"
                                 u"10\\InstallProperties";
    std::map<std::string, std::string> entry = AllValues(uninstall), kept = AllValues(props);
    EXPECT_EQ(entry.size(), 24u);
    for (const auto& [name, value] : entry) EXPECT_EQ(kept[name], value) << name;
    EXPECT_EQ(kept["LocalPackage"], "sz:" + local);
    std::string date = arp(u"InstallDate");
    ASSERT_EQ(date.size(), 11u) << date;  // "sz:" and YYYYMMDD
    EXPECT_EQ(Info(kExtras, u"InstallDate"), date.substr(3));
    EXPECT_EQ(Info(kExtras, u"Publisher"), "Vudozud");
    EXPECT_EQ(Info(kExtras, u"InstallSource"), "C:\\Packages\\");
    EXPECT_EQ(Info(kExtras, u"PackageName"), "extras.msi");
    EXPECT_EQ(Info(kExtras, u"LastUsedSource"), "n;1;C:\\Packages\\");
    EXPECT_EQ(Info(kExtras, u"URLInfoAbout"), "https://vudozud.invalid/about");
    EXPECT_EQ(Info(kExtras, u"VersionMajor"), "1");
    EXPECT_EQ(Info(kExtras, u"AssignmentType"), "1");
    // A documented attribute the product does not set is an empty text.
    EXPECT_EQ(Info(kExtras, u"HelpLink"), "");
    EXPECT_EQ(Info(kExtras, u"ProductID"), "");
    EXPECT_EQ(Info(kExtras, u"NoSuchAttribute"), "error " + std::to_string(ERROR_UNKNOWN_PROPERTY));
    // The package code is the package's revision number.
    MSIHANDLE summary = 0;
    ASSERT_EQ(MsiGetSummaryInformationW(0, u"C:\\Packages\\extras.msi", 0, &summary),
              ERROR_SUCCESS);
    char16_t revision[64] = {};
    DWORD size = 64;
    UINT type = 0;
    ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary, PID_REVNUMBER, &type, nullptr, nullptr, revision,
                                         &size),
              ERROR_SUCCESS);
    MsiCloseHandle(summary);
    EXPECT_EQ(Info(kExtras, u"PackageCode"), Narrow(revision));
    // The same through the machine context.
    char16_t buffer[64];
    size = 64;
    EXPECT_EQ(
        MsiGetProductInfoExW(kExtras, nullptr, MSIINSTALLCONTEXT_MACHINE, u"State", buffer, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(Narrow(buffer), "5");
    size = 64;
    EXPECT_EQ(MsiGetProductInfoExW(kExtras, nullptr, MSIINSTALLCONTEXT_MACHINE, u"Publisher",
                                   buffer, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(buffer), "Vudozud");
    size = 64;
    EXPECT_EQ(MsiGetProductInfoExW(kExtras, nullptr, MSIINSTALLCONTEXT_USERUNMANAGED, u"State",
                                   buffer, &size),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    EXPECT_EQ(MsiGetProductInfoExW(kExtras, u"S-1-5-18", MSIINSTALLCONTEXT_MACHINE, u"State",
                                   buffer, &size),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
    // Maintenance keeps the entry; removal takes it.
    ASSERT_EQ(Install("extras", u"REMOVE=Extras"), ERROR_SUCCESS);
    EXPECT_EQ(arp(u"InstallDate"), date);
    ASSERT_EQ(Install("extras", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(arp(u"DisplayName"), "none");
    EXPECT_EQ(Info(kExtras, u"Publisher"), "error " + std::to_string(ERROR_UNKNOWN_PRODUCT));
}

// The published product lists its clients (":" is the machine); each
// feature is published with its parent (empty at the top) and lists the
// compressed codes of its components, and the engine reads its states back
// from them: a feature removed in maintenance is absent.
TEST_F(MsiFixture, FeaturesAreRegisteredWithTheCompressedCodesOfTheirComponents) {
    Stage("extras");
    ASSERT_EQ(Install("extras"), ERROR_SUCCESS);
    const std::u16string packed = u"D3C2B1A63000F5E4A8B9000000000010";
    EXPECT_EQ(Value(u"Clients", u"SOFTWARE\\Classes\\Installer\\Products\\" + packed), "multi::");
    const std::u16string published = u"SOFTWARE\\Classes\\Installer\\Features\\" + packed;
    const std::u16string lists =
        std::u16string(kInstallerKey) + u"UserData\\S-1-5-18\\Products\\" + packed + u"\\Features";
    EXPECT_EQ(AllValues(published),
              (std::map<std::string, std::string>{{"Core", "sz:"}, {"Extras", "sz:"}}));
    // Computed apart from the engine: the GUID's 16 bytes as four numbers,
    // each in five digits of base 85, lowest first.
    EXPECT_EQ(AllValues(lists),
              (std::map<std::string, std::string>{{"Core", "sz:med+J)~!4ANS(!!?OV%g"},
                                                  {"Extras",
                                                   "sz:med+J)~!4ANS(!!`qhBqmed+J)~!4ANS(!!az(_q"
                                                   "med+J)~!4ANS(!!b(Izq"}}));
    ASSERT_EQ(Install("extras", u"REMOVE=Extras"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryFeatureStateW(kExtras, u"Extras"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryFeatureStateW(kExtras, u"Core"), INSTALLSTATE_LOCAL);
    char16_t feature[39], parent[39];
    ASSERT_EQ(MsiEnumFeaturesW(kExtras, 1, feature, parent), ERROR_SUCCESS);
    EXPECT_EQ(Narrow(feature) + "|" + Narrow(parent), "Extras|");
    // A damaged list is no state.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, lists.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    RegSetValueExW(key, u"Core", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"short"), 12);
    RegCloseKey(key);
    EXPECT_EQ(MsiQueryFeatureStateW(kExtras, u"Core"), INSTALLSTATE_BADCONFIG);
    ASSERT_EQ(Install("extras", u"REMOVE=ALL"), ERROR_SUCCESS);
}

// A 32-bit package's entry is in the 32-bit view of the registry, with the
// change button of a package that lets its features be changed.
TEST_F(MsiFixture, AThirtyTwoBitPackagesEntryIsInTheThirtyTwoBitView) {
    Stage("extras32");
    ASSERT_EQ(Install("extras32"), ERROR_SUCCESS);
    const std::u16string code = u"{6A1B2C3D-0008-4E5F-8A9B-000000000001}";
    const std::u16string entry =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    EXPECT_TRUE(AllValues(entry).empty());
    EXPECT_EQ(
        AllValues(u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code)
            .count("DisplayName"),
        1u);
    EXPECT_EQ(
        Value(u"ModifyPath",
              u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code),
        "sz:MsiExec.exe /I" + Narrow(code));
    EXPECT_EQ(
        Value(u"NoModify",
              u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code),
        "none");
    EXPECT_EQ(Info(code.c_str(), u"InstalledProductName"), "Extras Fixture 32");
    ASSERT_EQ(Install("extras32", u"REMOVE=ALL"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key),
              ERROR_FILE_NOT_FOUND);
}

// Tables that name rows that are not there, or a registry row with an
// unknown root: 1603 with the fault in the verbose log, nothing installed.
TEST_F(MsiFixture, InconsistentTablesFailWithTheFaultInTheLog) {
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"bad_component", "FeatureComponents names the component cMissing"},
        {"bad_feature", "FeatureComponents names the feature NoFeature"},
        {"bad_directory", "the component cCore is in the directory NODIR"},
        {"bad_root", "the registry row rOdd has the unknown root 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage(c.name);
        EXPECT_EQ(Install(c.name, u"ALLOWINSTALL=1"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_NE(Log(c.name).find(std::string("The package is not valid: ") + c.fault),
                  std::string::npos)
            << Log(c.name);
        EXPECT_FALSE(fs::exists(Folder("GateFixture")));
        EXPECT_EQ(MsiQueryProductStateW(kGate), INSTALLSTATE_UNKNOWN);
    }
}

}  // namespace
