// The rollback of the installation engine loses nothing: a failed major
// upgrade, a failed maintenance run, a move-back that meets a read-only or
// an open file, and a process killed inside the removal a major upgrade
// runs, each held against a whole listing of the machine's files (bytes
// and attributes) and registry taken before the run.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "winsys/testing_msi.h"
#include "winsys/testing_registry.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kAgent1[] = u"{6A1B2C3D-0007-4E5F-8A9B-000000000001}";
constexpr char16_t kAgent2[] = u"{6A1B2C3D-0007-4E5F-8A9B-000000000002}";
constexpr char16_t kCore[] = u"C:\\Program Files\\Sample Agent\\core.txt";

using msi_test::Drive;
using msi_test::ReadAll;

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

using msi_test::Snapshot;

Snapshot Take() {
    return msi_test::TakeSnapshot();
}

struct Recorder {
    std::vector<std::pair<UINT, std::string>> messages;
    std::function<int(UINT kind, const std::string& text)> answer;
};

int WINAPI OnMessage(LPVOID context, UINT type, LPCWSTR text) {
    auto* r = static_cast<Recorder*>(context);
    std::string t = text ? Narrow(text) : "";
    r->messages.emplace_back(type >> 24, t);
    return r->answer ? r->answer(type >> 24, t) : IDOK;
}

std::vector<std::string> Scripts() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(Drive() / "Windows" / "Installer"))
        if (e.path().extension() == ".rbs") out.push_back(e.path().filename().string());
    return out;
}

class MsiRollback : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        for (const char* dir :
             {"Program Files/Sample Agent", "Windows/Installer", "Packages", "Logs"})
            fs::remove_all(Drive() / dir, ec);
        msi_test::MakeInstallerPlaces();
        fs::create_directories(Drive() / "Packages");
        fs::create_directories(Drive() / "Logs");
        for (const char* name : {"agent1.msi", "agent2.msi"})
            fs::copy_file(fs::path(WI_ENGINE_PACKAGES) / name, Drive() / "Packages" / name);
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(OnMessage, 0x7FFF, &recorder_);
    }
    void TearDown() override {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiEnableLogW(0, nullptr, 0);
    }

    // Installs C:\Packages\PACKAGE with a verbose log in C:\Logs.
    UINT Install(const std::string& package, const char16_t* commandLine = u"") {
        recorder_.messages.clear();
        std::u16string log = u"C:\\Logs\\" + Wide(package) + u".log";
        EXPECT_EQ(MsiEnableLogW(0x1FDF, log.c_str(), 0), ERROR_SUCCESS);
        std::u16string path = u"C:\\Packages\\" + Wide(package);
        UINT r = MsiInstallProductW(path.c_str(), commandLine);
        MsiEnableLogW(0, nullptr, 0);
        return r;
    }
    std::string Log(const std::string& package) const {
        return ReadAll(Drive() / "Logs" / (package + ".log"));
    }
    // A copy of PACKAGE whose files come from an external cabinet that is
    // corrupt: C:\Packages\broken-PACKAGE.
    std::string Broken(const std::string& package) {
        std::string name = "broken-" + package;
        fs::copy_file(Drive() / "Packages" / package, Drive() / "Packages" / name);
        std::string command = "msibuild '" + (Drive() / "Packages" / name).string() +
                              "' -q \"UPDATE Media SET Cabinet='broken.cab'\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ofstream(Drive() / "Packages" / "broken.cab", std::ios::binary) << "MSCF, cut short";
        return name;
    }
    bool Sent(UINT kind, const std::string& start) const {
        for (const auto& [k, text] : recorder_.messages)
            if (k == kind && text.rfind(start, 0) == 0) return true;
        return false;
    }

    Recorder recorder_;
};

TEST_F(MsiRollback, AFailedMajorUpgradeGivesTheRemovedVersionBackWhole) {
    ASSERT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
    const std::string broken = Broken("agent2.msi");
    Snapshot before = Take();
    EXPECT_EQ(Install(broken), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_TRUE(Sent(0x01, "Error 1335.")) << Log(broken);
    // The old version was removed inside the installation before it failed.
    int installs = 0;
    for (const auto& [kind, text] : recorder_.messages)
        if (kind == 0x08 && text.find(": INSTALL.") != std::string::npos) ++installs;
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(Take(), before) << Log(broken);
    EXPECT_EQ(MsiQueryProductStateW(kAgent1), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(kAgent2), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryFeatureStateW(kAgent1, u"Extras"), INSTALLSTATE_LOCAL);
    EXPECT_TRUE(Scripts().empty());
    EXPECT_EQ(msi_test::InProgressMarks(), 0);
}

TEST_F(MsiRollback, AFailedMaintenanceGivesTheRemovedFeatureAndItsKeyBack) {
    ASSERT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
    const std::string broken = Broken("agent1.msi");
    Snapshot before = Take();
    EXPECT_EQ(Install(broken, u"REMOVE=Extras REINSTALL=Core REINSTALLMODE=vamus"),
              static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_TRUE(Sent(0x01, "Error 1335.")) << Log(broken);
    EXPECT_EQ(Take(), before) << Log(broken);
    EXPECT_EQ(MsiQueryFeatureStateW(kAgent1, u"Extras"), INSTALLSTATE_LOCAL);
}

// The reinstalled file is read-only (the package's attribute) and so is the
// user's original it replaced: both are handled and the original comes
// back. A file held open without delete sharing cannot be put back: the
// original stays aside, byte for byte, the log names both paths and the
// code, and the installation fails whatever else happened.
TEST_F(MsiRollback, AMoveBackThatMeetsAReadOnlyOrAnOpenFile) {
    ASSERT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
    // The user's own text in the original, kept read-only.
    ASSERT_TRUE(SetFileAttributesW(kCore, FILE_ATTRIBUTE_NORMAL));
    std::ofstream(Drive() / "Program Files" / "Sample Agent" / "core.txt",
                  std::ios::binary | std::ios::trunc)
        << "the user's own core";
    ASSERT_TRUE(SetFileAttributesW(kCore, FILE_ATTRIBUTE_READONLY));
    winsys::testing::FailMsiAction(u"InstallFinalize", 1711);
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "read-only");
        Snapshot before = Take();
        HANDLE held = INVALID_HANDLE_VALUE;
        recorder_.answer = [&](UINT kind, const std::string& text) {
            if (open && kind == 0x01 && text.rfind("Error 1711.", 0) == 0)
                held = CreateFileW(kCore, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            return IDOK;
        };
        EXPECT_EQ(Install("agent1.msi", u"REINSTALL=Core REINSTALLMODE=vamus"),
                  static_cast<UINT>(ERROR_INSTALL_FAILURE));
        recorder_.answer = nullptr;
        if (!open) {
            EXPECT_EQ(Take(), before) << Log("agent1.msi");
            continue;
        }
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        CloseHandle(held);
        const std::string log = Log("agent1.msi");
        const std::string line = "The rollback could not restore " + Narrow(kCore) +
                                 "; the original stays at " + Narrow(kCore) + ".rbf";
        size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        // The open file denies its replacement.
        EXPECT_EQ(log.substr(at + line.size() + 1, 11), " (error 5).") << log.substr(at, 200);
        // The original is kept where it was moved, and nothing else differs.
        Snapshot after = Take();
        std::vector<std::string> changed = msi_test::Differences(before, after);
        ASSERT_EQ(changed.size(), 2u) << testing::PrintToString(changed);
        EXPECT_EQ(changed[0], "Program Files/Sample Agent/core.txt");
        EXPECT_EQ(changed[1].rfind("Program Files/Sample Agent/core.txt.rbf", 0), 0u);
        EXPECT_EQ(after.files[changed[1]], before.files[changed[0]]);
        EXPECT_EQ(after.registry, before.registry);
    }
}

// A process killed inside the removal that a major upgrade runs (in its
// files, before its registration goes, after it went): the next
// installation undoes it, on request, to the machine as it was.
TEST_F(MsiRollback, AKillInsideTheRemovalOfAnUpgradeIsUndoneWhole) {
    for (const char* killAt : {"RemoveRegistryValues#1", "InstallFinalize#1", "InstallFiles#2"}) {
        SCOPED_TRACE(killAt);
        ASSERT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
        Snapshot before = Take();
        auto killed = winsys_test::RunHelper(
            "msi_install_killed", {"C:\\Packages\\agent2.msi", "0", "ALLUSERS=1", killAt});
        EXPECT_EQ(killed.status, -1) << killed.err;
        EXPECT_EQ(msi_test::InProgressMarks(), 2);
        EXPECT_NE(Take(), before);
        // The undo runs before the installation goes on; the machine is
        // taken as the undo leaves it.
        std::optional<Snapshot> undone;
        recorder_.answer = [&](UINT kind, const std::string& text) {
            if (kind == 0x01) return IDYES;
            if (kind == 0x0B && text == "1: 2 2: 1" && !undone) undone = Take();
            return IDOK;
        };
        EXPECT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
        recorder_.answer = nullptr;
        EXPECT_TRUE(Sent(0x01, "Error 1704.")) << Log("agent1.msi");
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(*undone, before);
        EXPECT_EQ(msi_test::InProgressMarks(), 0);
        EXPECT_TRUE(Scripts().empty());
        ASSERT_EQ(Install("agent1.msi", u"REMOVE=ALL"), ERROR_SUCCESS);
    }
}

// What a process killed right after the in-progress marker file appeared
// left with an earlier order of the marks: an empty marker and an empty
// script. The undo offered next clears both; a marker naming a file
// outside the installer's folder as its script never deletes that file.
TEST_F(MsiRollback, LeftoverMarksAndEmptyScriptsGoWithTheUndo) {
    const fs::path installer = Drive() / "Windows" / "Installer";
    struct Case {
        const char* marker;
    } cases[] = {
        {""}, {"{6A1B2C3D-0007-4E5F-8A9B-000000000001}\nSample Agent\nC:\\Packages\\keep.rbs\n"}};
    for (const auto& c : cases) {
        std::ofstream(installer / "inprogressinstallinfo.ipi", std::ios::binary) << c.marker;
        std::ofstream(installer / "5e1f00aa.rbs", std::ios::binary);
        std::ofstream(Drive() / "Packages" / "keep.rbs", std::ios::binary) << "not a script";
        recorder_.answer = [](UINT kind, const std::string&) {
            return kind == 0x01 ? IDYES : IDOK;
        };
        ASSERT_EQ(Install("agent1.msi"), ERROR_SUCCESS);
        recorder_.answer = nullptr;
        EXPECT_TRUE(Sent(0x01, "Error 1705.")) << Log("agent1.msi");
        EXPECT_TRUE(Scripts().empty());
        EXPECT_EQ(msi_test::InProgressMarks(), 0);
        EXPECT_EQ(ReadAll(Drive() / "Packages" / "keep.rbs"), "not a script");
        ASSERT_EQ(Install("agent1.msi", u"REMOVE=ALL"), ERROR_SUCCESS);
    }
}

}  // namespace
