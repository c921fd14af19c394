// The installation engine: the sample packages installed, changed and
// removed through MsiInstallProductW with an external UI handler, the
// messages and progress it sends, cancellation, rollback and the results.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/run_helper.h"
#include "msi_snapshot.h"
#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/service.h"
#include "winsys/testing.h"
#include "winsys/testing_msi.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_security.h"

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

fs::path Drive() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Message {
    UINT type;
    std::string text;
    UINT kind() const { return type >> 24; }
};

// The handler of the tests: records every message and answers by a rule.
struct Recorder {
    std::vector<Message> messages;
    std::function<int(const Message&)> answer;
    int errors = 0;
};

int WINAPI OnString(LPVOID context, UINT type, LPCWSTR text) {
    auto* r = static_cast<Recorder*>(context);
    std::u16string t = text ? text : u"";
    r->messages.push_back(Message{type, Narrow(t)});
    return r->answer ? r->answer(r->messages.back()) : 1;
}

int WINAPI OnRecord(LPVOID context, UINT type, MSIHANDLE record) {
    auto* r = static_cast<Recorder*>(context);
    DWORD size = 0;
    MsiFormatRecordW(0, record, nullptr, &size);
    std::u16string text(size + 1, u'\0');
    DWORD capacity = size + 1;
    MsiFormatRecordW(0, record, text.data(), &capacity);
    text.resize(capacity);
    r->messages.push_back(Message{type, Narrow(text)});
    r->errors++;
    return r->answer ? r->answer(r->messages.back()) : 1;
}

using msi_test::Snapshot;

Snapshot Take() {
    return msi_test::TakeSnapshot();
}

class MsiInstall : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(Drive() / "Program Files" / "Harvil", ec);
        fs::remove_all(Drive() / "Program Files (x86)" / "Vudozud", ec);
        fs::remove(Drive() / "sulvane.ini", ec);
        fs::remove_all(Drive() / "Windows" / "Installer", ec);
        fs::remove_all(Drive() / "Packages", ec);
        // What every machine has: the installer's folder and key.
        fs::create_directories(Drive() / "Windows" / "Installer");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
        fs::create_directories(Drive() / "Packages");
        for (auto& e : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR)) {
            auto ext = e.path().extension();
            if (ext == ".msi" || ext == ".cab")
                fs::copy_file(e.path(), Drive() / "Packages" / e.path().filename());
        }
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(OnString, 0x7FFD, &recorder_);
        MsiSetExternalUIRecord(OnRecord, 2, &recorder_, nullptr);
    }
    void TearDown() override {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
    }

    UINT Install(const char16_t* package, const char16_t* commandLine = u"") {
        recorder_.messages.clear();
        std::u16string path = std::u16string(u"C:\\Packages\\") + package;
        return MsiInstallProductW(path.c_str(), commandLine);
    }

    // Installs Harvil64.msi answering Yes to the offer to undo a suspended
    // installation; expects success. The machine as it is once that check
    // (and the undo) is done, before the installation goes on.
    std::optional<Snapshot> InstallUndoingTheSuspended() {
        std::optional<Snapshot> undone;
        recorder_.answer = [&](const Message& m) {
            if (m.kind() == 0x01) return IDYES;
            if (m.kind() == 0x0B && m.text == "1: 2 2: 1" && !undone) undone = Take();
            return IDOK;
        };
        EXPECT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
        recorder_.answer = nullptr;
        return undone;
    }

    std::vector<std::string> Texts(UINT kind) const {
        std::vector<std::string> out;
        for (const auto& m : recorder_.messages)
            if (m.kind() == kind) out.push_back(m.text);
        return out;
    }

    // Checks that the progress of the execution phase runs forward from 0
    // to its total without passing it: reports move it, and so does each
    // action data after an action info that asks for it (until the next
    // action start).
    void ExpectMonotoneProgress() const {
        long long total = -1, done = 0, perData = 0;
        bool execution = false;
        for (const auto& m : recorder_.messages) {
            if (m.kind() == 0x08) perData = 0;
            if (m.kind() == 0x09 && execution) {
                done += perData;
                EXPECT_LE(done, total) << m.text;
            }
            if (m.kind() != 0x0A) continue;
            int f1 = 0, f2 = 0, f3 = 0, f4 = 0;
            std::sscanf(m.text.c_str(), "1: %d 2: %d 3: %d 4: %d", &f1, &f2, &f3, &f4);
            if (f1 == 0) {
                execution = f4 == 0;
                total = f2;
                done = 0;
                EXPECT_EQ(f3, 0) << m.text;
            } else if (f1 == 1) {
                perData = f3 ? f2 : 0;
            } else if (f1 == 2 && execution) {
                done += f2;
                EXPECT_LE(done, total) << m.text;
            }
        }
        EXPECT_TRUE(execution);
        EXPECT_EQ(done, total);
    }

    Recorder recorder_;
};

constexpr char16_t kHarvil64[] = u"{FE1F661E-08B4-51C4-8944-8B22E90467BC}";

TEST_F(MsiInstall, FreshInstallLaysOutTheFilesAsMsiextractDoesAndRegisters) {
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);

    fs::path reference = fs::path(std::getenv("WINSYS_ROOT")) / "msiextract";
    fs::remove_all(reference);
    fs::create_directories(reference);
    std::string command = "cd '" + (Drive() / "Packages").string() + "' && msiextract -C '" +
                          reference.string() + "' Harvil64.msi > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int compared = 0;
    for (auto& e : fs::recursive_directory_iterator(reference)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), reference).string();
        // msiextract leaves out the standard folders: the product's
        // folder lies in Program Files, the root file at the root drive.
        fs::path ours =
            rel.rfind("Harvil/", 0) == 0 ? Drive() / "Program Files" / rel : Drive() / rel;
        EXPECT_EQ(ReadAll(ours), ReadAll(e.path())) << rel;
        ++compared;
    }
    EXPECT_EQ(compared, 23);

    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryFeatureStateW(kHarvil64, u"AgentCore"), INSTALLSTATE_LOCAL);
    char16_t local[300] = {};
    DWORD size = 300;
    ASSERT_EQ(MsiGetProductInfoW(kHarvil64, u"LocalPackage", local, &size), ERROR_SUCCESS);
    std::u16string localPackage(local, size);
    EXPECT_EQ(localPackage.rfind(u"C:\\Windows\\Installer\\", 0), 0u) << Narrow(localPackage);
    EXPECT_EQ(GetFileAttributesW(local) != INVALID_FILE_ATTRIBUTES, true);
    // Nothing is left marked as in progress.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress",
                            0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(Drive() / "Windows" / "Installer" / "inprogressinstallinfo.ipi"));
}

TEST_F(MsiInstall, MessagesComeInTheDocumentedOrder) {
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
    const auto& m = recorder_.messages;
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[0].kind(), 0x0Bu);
    EXPECT_EQ(m[0].text, "1: 0 2: 1033 3: 1252");
    EXPECT_EQ(m[1].kind(), 0x0Bu);
    EXPECT_EQ(m[1].text, "1: 1 2: Vudozud Harvil");
    auto starts = Texts(0x08);
    ASSERT_FALSE(starts.empty());
    EXPECT_NE(starts[0].find(": INSTALL."), std::string::npos) << starts[0];
    auto progress = Texts(0x0A);
    std::vector<std::string> resets;
    for (const auto& p : progress)
        if (p.rfind("1: 0 ", 0) == 0) resets.push_back(p);
    // Script generation, execution and the commit phase.
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_NE(resets[0].find(" 3: 0 4: 1"), std::string::npos) << resets[0];
    EXPECT_NE(resets[1].find(" 3: 0 4: 0"), std::string::npos) << resets[1];
    EXPECT_NE(resets[2].find(" 3: 0 4: 0"), std::string::npos) << resets[2];
    EXPECT_NE(std::find(progress.begin(), progress.end(), "1: 1 2: 0 3: 1"), progress.end());
    // Each copied file: its action data, then its report.
    int files = 0;
    for (const auto& d : Texts(0x09))
        if (d.rfind("File: ", 0) == 0) ++files;
    EXPECT_EQ(files, 23);
    ExpectMonotoneProgress();
    EXPECT_EQ(recorder_.errors, 0);
}

TEST_F(MsiInstall, RemoveAllRestoresTheMachine) {
    Snapshot before = Take();
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
    ASSERT_EQ(Install(u"Harvil64.msi", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_UNKNOWN);
    Snapshot after = Take();
    EXPECT_EQ(after.registry, before.registry);
    for (const auto& [path, bytes] : after.files) EXPECT_TRUE(before.files.count(path)) << path;
    for (const auto& [path, bytes] : before.files) EXPECT_TRUE(after.files.count(path)) << path;
}

TEST_F(MsiInstall, CancelDuringInstallFilesRollsBackAndAnswersUserExit) {
    Snapshot before = Take();
    int files = 0;
    recorder_.answer = [&](const Message& m) {
        if (m.kind() == 0x09 && m.text.rfind("File: ", 0) == 0 && ++files == 5) return IDCANCEL;
        return IDOK;
    };
    ASSERT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_USEREXIT));
    bool backward = false;
    for (const auto& p : Texts(0x0A))
        if (p.rfind("1: 0 ", 0) == 0 && p.find(" 3: 1") != std::string::npos) backward = true;
    EXPECT_TRUE(backward);
    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_UNKNOWN);
    Snapshot after = Take();
    EXPECT_EQ(after.registry, before.registry);
    EXPECT_EQ(after.files, before.files);
}

// The files an installation replaces and the files a removal takes are
// moved aside before the change; a failure after it puts each one back.
TEST_F(MsiInstall, ReplacedAndRemovedFilesAreBackAfterAFailure) {
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
    // Each installed file gets a text of its own, which a put-back keeps.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(Drive() / "Program Files" / "Harvil"))
        if (e.is_regular_file() && ++files)
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc)
                << "kept " << e.path().filename().string();
    ASSERT_GT(files, 5);
    winsys::testing::FailMsiAction(u"InstallFinalize", 1711);
    for (const char16_t* commandLine : {u"REINSTALL=ALL REINSTALLMODE=amus", u"REMOVE=ALL"}) {
        SCOPED_TRACE(Narrow(commandLine));
        Snapshot before = Take();
        EXPECT_EQ(Install(u"Harvil64.msi", commandLine), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(Take(), before);
        EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_DEFAULT);
    }
}

TEST_F(MsiInstall, ResultsOfBadInputAndBusyMachine) {
    std::ofstream(Drive() / "Packages" / "text.msi") << "not a package";
    Snapshot before = Take();
    struct Case {
        const char16_t* package;
        const char16_t* commandLine;
        bool holdLock;
        UINT result;
    } cases[] = {
        {u"missing.msi", u"", false, ERROR_INSTALL_PACKAGE_OPEN_FAILED},
        {u"text.msi", u"", false, ERROR_INSTALL_PACKAGE_INVALID},
        {u"Harvil64.msi", u"A=\"open", false, ERROR_INVALID_COMMAND_LINE},
        {u"Harvil64.msi", u"", true, ERROR_INSTALL_ALREADY_RUNNING},
    };
    for (const auto& c : cases) {
        winsys::testing::HoldMsiInstallLock(c.holdLock);
        EXPECT_EQ(Install(c.package, c.commandLine), c.result) << Narrow(c.package);
        winsys::testing::HoldMsiInstallLock(false);
        EXPECT_EQ(Take(), before) << Narrow(c.package);
    }
}

TEST_F(MsiInstall, CorruptCabinetGivesError1335AndRollsBack) {
    // The external cabinet of the last files, cut short.
    fs::path cab = Drive() / "Packages" / "Harvil64_rest.cab";
    std::string bytes = ReadAll(cab);
    std::ofstream(cab, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    Snapshot before = Take();
    EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    bool error1335 = false;
    for (const auto& m : recorder_.messages)
        if (m.kind() == 0x01 && m.text.rfind("Error 1335. ", 0) == 0) error1335 = true;
    EXPECT_TRUE(error1335);
    EXPECT_EQ(Take(), before);
}

TEST_F(MsiInstall, ForcedDiskFullGivesError1307) {
    Snapshot before = Take();
    winsys::testing::FailNextCalls("WriteFile", 1, ERROR_DISK_FULL);
    EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    bool error1307 = false;
    for (const auto& m : recorder_.messages)
        if (m.kind() == 0x01 && m.text.rfind("Error 1307. ", 0) == 0) error1307 = true;
    EXPECT_TRUE(error1307);
    EXPECT_EQ(Take(), before);
}

TEST_F(MsiInstall, ActionHooksSendMessagesAndFailActions) {
    winsys::testing::SendMsiMessageAtAction(u"InstallFiles", INSTALLMESSAGE_INFO,
                                            {u"", u"marker text"});
    winsys::testing::FailMsiAction(u"PublishProduct", 1711);
    Snapshot before = Take();
    EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    auto infos = Texts(0x04);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "1: marker text"), infos.end());
    bool error1711 = false;
    for (const auto& m : recorder_.messages)
        if (m.kind() == 0x01 && m.text.rfind("Error 1711. ", 0) == 0) error1711 = true;
    EXPECT_TRUE(error1711);
    EXPECT_EQ(Take(), before);
}

TEST_F(MsiInstall, VerboseLogIsRewrittenAndHidesHiddenProperties) {
    const char16_t* log = u"C:\\Packages\\Harvil64.msi.log";
    std::ofstream(Drive() / "Packages" / "Harvil64.msi.log") << "an earlier run\n";
    ASSERT_EQ(MsiEnableLogW(0x1FDF, log, 0), ERROR_SUCCESS);
    EXPECT_EQ(Install(u"Harvil64.msi",
                      u"MsiHiddenProperties=TOKEN;PASS TOKEN=tok-s3cret PASS=\"pa ss\" "
                      u"VISIBLE=shown"),
              ERROR_SUCCESS);
    MsiEnableLogW(0, nullptr, 0);
    std::string text = ReadAll(Drive() / "Packages" / "Harvil64.msi.log");
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
    EXPECT_EQ(text.find("tok-s3cret"), std::string::npos);
    EXPECT_EQ(text.find("pa ss"), std::string::npos);
    EXPECT_NE(text.find("Property(S): TOKEN = *****"), std::string::npos);
    EXPECT_NE(text.find("Property(S): VISIBLE = shown"), std::string::npos);
}

}  // namespace

namespace {

constexpr char16_t kEngine123[] = u"{5E6F7A80-1111-4A2B-8C3D-000000000123}";
constexpr char16_t kEngine130[] = u"{5E6F7A80-1111-4A2B-8C3D-000000000130}";

std::u16string RegText(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\EngineSample", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t buffer[300] = {};
    DWORD size = sizeof buffer - 2, type = 0;
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) return u"<no value>";
    if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, buffer, 4);
        std::string n = "dword:" + std::to_string(v);
        return std::u16string(n.begin(), n.end());
    }
    return buffer;
}

bool ServiceExists(const char16_t* name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE service = OpenServiceW(scm, name, SERVICE_QUERY_STATUS);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return service != nullptr;
}

std::u16string Version(const char16_t* product) {
    char16_t buffer[64] = {};
    DWORD size = 64;
    if (MsiGetProductInfoW(product, u"VersionString", buffer, &size) != ERROR_SUCCESS) return {};
    return buffer;
}

class MsiEnginePackage : public MsiInstall {
protected:
    void SetUp() override {
        MsiInstall::SetUp();
        std::error_code ec;
        fs::remove_all(Drive() / "Program Files" / "EngineSample", ec);
        fs::remove_all(Drive() / "ProgramData" / "EngineSampleData", ec);
        for (auto& e : fs::directory_iterator(WI_ENGINE_PACKAGES))
            fs::copy_file(e.path(), Drive() / "Packages" / e.path().filename());
    }
    bool Sent(UINT kind, const std::string& start) const {
        for (const auto& m : recorder_.messages)
            if (m.kind() == kind && m.text.rfind(start, 0) == 0) return true;
        return false;
    }
};

TEST_F(MsiEnginePackage, InstallsFilesRegistryValuesServiceAndRegistration) {
    ASSERT_EQ(Install(u"engine-1.2.3.msi"), ERROR_SUCCESS);
    fs::path dir = Drive() / "Program Files" / "EngineSample";
    EXPECT_EQ(ReadAll(dir / "main.txt"), "Engine sample main file, first release.\n");
    EXPECT_TRUE(fs::exists(dir / "samplesvc.exe"));
    // Level 3 is above INSTALLLEVEL 1: not installed.
    EXPECT_FALSE(fs::exists(dir / "extra.txt"));
    // The folder set by the type-35 action.
    EXPECT_EQ(ReadAll(Drive() / "ProgramData" / "EngineSampleData" / "data.txt"),
              "Shared data of the engine sample.\n");
    EXPECT_FALSE(fs::exists(Drive() / "ProgramData" / "EngineSampleDefault"));
    // Formatted values, the property set by the type-51 action, a DWORD.
    EXPECT_EQ(Narrow(RegText(u"InstallDir")), "C:\\Program Files\\EngineSample\\");
    EXPECT_EQ(Narrow(RegText(u"Greeting")), "Hello from Engine Sample 1.2.3");
    EXPECT_EQ(Narrow(RegText(u"Count")), "dword:42");
    EXPECT_TRUE(ServiceExists(u"EngineSampleSvc"));
    EXPECT_EQ(MsiQueryProductStateW(kEngine123), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryFeatureStateW(kEngine123, u"Main"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(kEngine123, u"Extra"), INSTALLSTATE_ABSENT);
    ExpectMonotoneProgress();
}

TEST_F(MsiEnginePackage, AddLocalAndRemoveChangeOneFeature) {
    ASSERT_EQ(Install(u"engine-1.2.3.msi"), ERROR_SUCCESS);
    fs::path extra = Drive() / "Program Files" / "EngineSample" / "extra.txt";
    ASSERT_EQ(Install(u"engine-1.2.3.msi", u"ADDLOCAL=Extra"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(extra));
    EXPECT_EQ(MsiQueryFeatureStateW(kEngine123, u"Extra"), INSTALLSTATE_LOCAL);
    ASSERT_EQ(Install(u"engine-1.2.3.msi", u"REMOVE=Extra"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_TRUE(fs::exists(Drive() / "Program Files" / "EngineSample" / "main.txt"));
    EXPECT_EQ(MsiQueryFeatureStateW(kEngine123, u"Extra"), INSTALLSTATE_ABSENT);
    // REINSTALL puts back a file that went missing.
    fs::remove(Drive() / "Program Files" / "EngineSample" / "main.txt");
    ASSERT_EQ(Install(u"engine-1.2.3.msi", u"REINSTALL=Main REINSTALLMODE=omus"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(Drive() / "Program Files" / "EngineSample" / "main.txt"));
}

TEST_F(MsiEnginePackage, MajorUpgradeLeavesOneProductAndADowngradeFails) {
    ASSERT_EQ(Install(u"engine-1.2.3.msi"), ERROR_SUCCESS);
    ASSERT_EQ(Install(u"engine-1.3.0.msi"), ERROR_SUCCESS) << [&] {
        std::string all;
        for (const auto& m : recorder_.messages)
            if (m.kind() == 0x01 || m.kind() == 0x08) all += m.text + "\n";
        return all;
    }();
    EXPECT_EQ(MsiQueryProductStateW(kEngine123), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(kEngine130), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(Narrow(Version(kEngine130)), "1.3.0");
    char16_t related[40] = {};
    EXPECT_EQ(MsiEnumRelatedProductsW(u"{7D3C5A10-2B44-4C7E-9F1A-5E2B8C9D0E11}", 0, 0, related),
              ERROR_SUCCESS);
    EXPECT_EQ(MsiEnumRelatedProductsW(u"{7D3C5A10-2B44-4C7E-9F1A-5E2B8C9D0E11}", 0, 1, related),
              static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(ReadAll(Drive() / "Program Files" / "EngineSample" / "main.txt"),
              "Engine sample main file, second release with more text.\n");
    EXPECT_TRUE(ServiceExists(u"EngineSampleSvc"));
    EXPECT_EQ(Narrow(RegText(u"Greeting")), "Hello from Engine Sample 1.3.0");
    // One action data per related product, and a nested removal that
    // starts with its own INSTALL.
    int found = 0, installs = 0;
    for (const auto& m : recorder_.messages) {
        if (m.kind() == 0x09 && m.text == "Found application: " + Narrow(kEngine123)) ++found;
        if (m.kind() == 0x08 && m.text.find(": INSTALL.") != std::string::npos) ++installs;
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(installs, 2);

    Snapshot before = Take();
    EXPECT_EQ(Install(u"engine-1.2.3.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_TRUE(Sent(0x01, "A newer version of Engine Sample is already installed."));
    EXPECT_EQ(Take(), before);
}

TEST_F(MsiEnginePackage, TheSameProductAtAnotherVersionGives1638) {
    ASSERT_EQ(Install(u"engine-1.2.3.msi"), ERROR_SUCCESS);
    EXPECT_EQ(Install(u"engine-1.2.4.msi"), static_cast<UINT>(ERROR_PRODUCT_VERSION));
    EXPECT_EQ(Narrow(Version(kEngine123)), "1.2.3");
}

TEST_F(MsiEnginePackage, RemoveAllRestoresFilesRegistryAndServices) {
    Snapshot before = Take();
    ASSERT_EQ(Install(u"engine-1.2.3.msi", u"ADDLOCAL=ALL"), ERROR_SUCCESS);
    ASSERT_EQ(Install(u"engine-1.2.3.msi", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(ServiceExists(u"EngineSampleSvc"));
    EXPECT_EQ(Take(), before);
}

TEST_F(MsiEnginePackage, CustomActionFailuresRollBack) {
    struct Case {
        const char16_t* commandLine;
        const char* message;
    } cases[] = {
        {u"FAIL_REASON=asked", "Stopped on request: asked"},
        {u"RUN_TOOL=1", "Error 1723. There is a problem with this Windows Installer package."},
    };
    for (const auto& c : cases) {
        Snapshot before = Take();
        EXPECT_EQ(Install(u"engine-1.2.3.msi", c.commandLine),
                  static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_TRUE(Sent(0x01, c.message)) << c.message;
        EXPECT_FALSE(ServiceExists(u"EngineSampleSvc"));
        EXPECT_EQ(Take(), before) << c.message;
    }
}

TEST_F(MsiEnginePackage, ARebootUnderReallySuppressGives3010WithoutShutdown) {
    winsys::testing::ClearShutdownRequests();
    EXPECT_EQ(Install(u"engine-1.2.3.msi", u"NEED_REBOOT=1 REBOOT=ReallySuppress"),
              static_cast<UINT>(ERROR_SUCCESS_REBOOT_REQUIRED));
    EXPECT_TRUE(winsys::testing::ShutdownRequests().empty());
    EXPECT_EQ(MsiQueryProductStateW(kEngine123), INSTALLSTATE_DEFAULT);
}

TEST_F(MsiEnginePackage, ThePackagesHiddenPropertiesStayOutOfTheLog) {
    ASSERT_EQ(MsiEnableLogW(0x1FDF, u"C:\\Packages\\engine-1.2.3.msi.log", 0), ERROR_SUCCESS);
    EXPECT_EQ(Install(u"engine-1.2.3.msi", u"SERVICE_PASSWORD=\"S3cret pass\""), ERROR_SUCCESS);
    MsiEnableLogW(0, nullptr, 0);
    std::string text = ReadAll(Drive() / "Packages" / "engine-1.2.3.msi.log");
    EXPECT_NE(text.find("Command Line: SERVICE_PASSWORD=*****"), std::string::npos);
    EXPECT_EQ(text.find("S3cret"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MsiInstall, AKilledInstallationIsUndoneOnRequestBeforeTheNextOne) {
    Snapshot before = Take();
    auto killed = winsys_test::RunHelper("msi_install_killed", {"C:\\Packages\\Harvil64.msi", "5"});
    EXPECT_EQ(killed.status, -1) << killed.err;
    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(msi_test::InProgressMarks(), 2);
    EXPECT_TRUE(fs::exists(Drive() / "Program Files" / "Harvil"));

    // Declined: nothing is undone and nothing installed.
    recorder_.answer = [](const Message& m) { return m.kind() == 0x01 ? IDNO : IDOK; };
    EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(msi_test::InProgressMarks(), 2);

    // Accepted: the machine is as before the killed run when the
    // installation goes on, and the installation succeeds.
    std::optional<Snapshot> undone = InstallUndoingTheSuspended();
    auto errors = Texts(0x01);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error 1704. An installation for Vudozud Harvil is currently "
                              "suspended.",
                              0),
              0u)
        << errors[0];
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(*undone, before);
    EXPECT_EQ(msi_test::InProgressMarks(), 0);
    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_DEFAULT);
}

// A removal killed after its files were moved aside (a folder whole, and a
// file at the drive's root) is undone from its script by the next run.
TEST_F(MsiInstall, AKilledRemovalIsUndoneOnRequest) {
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
    Snapshot installed = Take();
    auto killed = winsys_test::RunHelper(
        "msi_install_killed", {"C:\\Packages\\Harvil64.msi", "0", "REMOVE=ALL", "InstallFinalize"});
    EXPECT_EQ(killed.status, -1) << killed.err;
    EXPECT_EQ(msi_test::InProgressMarks(), 2);
    EXPECT_FALSE(fs::exists(Drive() / "Program Files" / "Harvil" / "bin" / "agent.txt"));
    EXPECT_FALSE(fs::exists(Drive() / "sulvane.ini"));

    std::optional<Snapshot> undone = InstallUndoingTheSuspended();
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(*undone, installed);
    EXPECT_EQ(msi_test::InProgressMarks(), 0);
    EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_DEFAULT);
}

}  // namespace

namespace {

TEST_F(MsiEnginePackage, NamesThatLeaveTheirFolderAreRefused) {
    struct Case {
        const char* query;
    } cases[] = {
        {"UPDATE Directory SET DefaultDir = '..' WHERE Directory = 'INSTALLDIR'"},
        {"UPDATE Directory SET DefaultDir = 'a\\b' WHERE Directory = 'INSTALLDIR'"},
        {"UPDATE File SET FileName = '..\\..\\Windows\\win.ini' WHERE File = 'fMain'"},
        {"UPDATE File SET FileName = 'C:x.txt' WHERE File = 'fMain'"},
    };
    Snapshot before = Take();
    for (const auto& c : cases) {
        fs::path bad = Drive() / "Packages" / "bad.msi";
        fs::copy_file(Drive() / "Packages" / "engine-1.2.3.msi", bad,
                      fs::copy_options::overwrite_existing);
        std::string command = "msibuild '" + bad.string() + "' -q \"" + c.query + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.query;
        Snapshot withPackage = Take();
        EXPECT_EQ(Install(u"bad.msi"), static_cast<UINT>(ERROR_INSTALL_PACKAGE_INVALID)) << c.query;
        EXPECT_EQ(Take(), withPackage) << c.query;
        fs::remove(bad);
    }
    EXPECT_EQ(Take(), before);
}

}  // namespace

namespace {

TEST_F(MsiInstall, AFileLargerThanTheFreeSpaceGivesError1307) {
    winsys::testing::LoadProfile(
        "volumes:\n  - {letter: C, file_system: NTFS, type: fixed, total_bytes: 1000000, "
        "free_bytes: 120}\n");
    Snapshot before = Take();
    EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // Taken on the same profile: another writes other services' keys.
    Snapshot after = Take();
    winsys::testing::LoadProfile("");
    bool error1307 = false;
    for (const auto& m : recorder_.messages)
        if (m.kind() == 0x01 && m.text.rfind("Error 1307. There is not enough disk space", 0) == 0)
            error1307 = true;
    EXPECT_TRUE(error1307);
    EXPECT_EQ(after, before);
}

}  // namespace

namespace {

TEST_F(MsiInstall, AnInProgressMarkWithoutScriptIsOfferedAs1705) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress", 0,
                        nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    recorder_.answer = [](const Message& m) { return m.kind() == 0x01 ? IDYES : IDOK; };
    ASSERT_EQ(Install(u"Harvil64.msi"), ERROR_SUCCESS);
    auto errors = Texts(0x01);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("Error 1705. A previous installation for this product is in progress.", 0),
        0u)
        << errors[0];
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress",
                            0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_FILE_NOT_FOUND);
}

// Marks that cannot be written end the installation with error 1711 before
// anything is installed, and none of them stays behind to be offered later.
TEST_F(MsiInstall, InProgressMarksThatCannotBeWrittenFailTheInstallationWith1711) {
    for (const char* function : {"RegCreateKeyExW", "RegSetValueExW"}) {
        SCOPED_TRACE(function);
        recorder_.messages.clear();
        // The service manager writes its services' keys on its first use; it
        // runs before the failure is armed, so the failure meets the marks.
        if (SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT))
            CloseServiceHandle(scm);
        winsys::testing::FailNextCalls(function, 1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(Install(u"Harvil64.msi"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        winsys::testing::ClearFailures();
        auto errors = Texts(0x01);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Error 1711.", 0), 0u) << errors[0];
        EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(msi_test::InProgressMarks(), 0);
        HKEY key = nullptr;
        EXPECT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(fs::exists(Drive() / "Windows" / "Installer" / "inprogressinstallinfo.ipi"));
        for (auto& e : fs::directory_iterator(Drive() / "Windows" / "Installer"))
            EXPECT_NE(e.path().extension(), ".rbs") << e.path();
    }
}

}  // namespace

namespace {

// A machine whose profile cancels installations at one action: each ends as
// a user's cancel does, rolled back with ERROR_INSTALL_USEREXIT, wherever
// in the sequence the action stands; an action the package lacks cancels
// nothing.
TEST_F(MsiInstall, AProfileCancelActionEndsTheInstallationAsCancelled) {
    struct Case {
        const char* action;
        UINT result;
    };
    for (const Case& c :
         {Case{"CostFinalize", ERROR_INSTALL_USEREXIT},
          Case{"InstallFiles", ERROR_INSTALL_USEREXIT},
          Case{"InstallFinalize", ERROR_INSTALL_USEREXIT}, Case{"NoSuchAction", ERROR_SUCCESS}}) {
        SCOPED_TRACE(c.action);
        winsys::testing::LoadProfile(std::string("windows_installer:\n  cancel_at_action: ") +
                                     c.action + "\n");
        Snapshot before = Take();
        EXPECT_EQ(Install(u"Harvil64.msi"), c.result);
        // Taken on the same profile: another writes other services' keys.
        Snapshot after = Take();
        winsys::testing::LoadProfile("");
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_DEFAULT);
            EXPECT_EQ(Install(u"Harvil64.msi", u"REMOVE=ALL"), ERROR_SUCCESS);
            continue;
        }
        EXPECT_EQ(MsiQueryProductStateW(kHarvil64), INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(after.registry, before.registry);
        EXPECT_EQ(after.files, before.files);
    }
}

}  // namespace
