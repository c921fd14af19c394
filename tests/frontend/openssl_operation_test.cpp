// The OpenSSL set-up: the FIPS decision, the files extracted from the
// appended archive and the FIPS provider installation by the extracted
// program (here a scripted stand-in).
#include "frontend/openssl_operation.h"

#include <filesystem>
#include <set>

#include "operations/fips_install.h"
#include "support/domain/files_test_util.h"
#include "support/domain/machine_profiles.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/testing_registry.h"
#include "winsys/windows.h"

namespace {

using fronttest::MakeLogic;
namespace fs = std::filesystem;

fs::path TempRoot() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c/ProgramData/Vudozud/Temp";
}

// The storage folders under the maker's temporary folder.
std::vector<fs::path> Storages() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(TempRoot(), ec))
        if (e.is_directory()) out.push_back(e.path());
    return out;
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string ReadMachineFile(const char* relative) {
    return filestest::ReadFile(fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / relative);
}

// Whether the process token may create a file in a folder of that
// security.
bool MayAddFile(PSECURITY_DESCRIPTOR descriptor) {
    HANDLE process = nullptr, token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
    EXPECT_TRUE(DuplicateToken(process, SecurityImpersonation, &token));
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD length = sizeof privileges, granted = 0;
    BOOL allowed = FALSE;
    EXPECT_TRUE(AccessCheck(descriptor, token, FILE_ADD_FILE, &mapping, &privileges, &length,
                            &granted, &allowed));
    CloseHandle(token);
    CloseHandle(process);
    return allowed != FALSE;
}

class OpensslSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        archive_ = std::make_unique<fronttest::ArchiveScope>(
            std::vector<std::pair<std::string, std::string>>{
                {"msvcr120.dll", ""},
                {"libcrypto-3.dll", "crypto"},
                {"libssl-3.dll", "ssl"},
                {"openssl.exe", filestest::ReadFile(WI_FIPS_STAND_IN)},
                {"fips.dll", "provider"},
                {"fipsmodule.cnf", "[fips_sect]\n"},
                {"openssl.cnf", "config\n"}});
        std::error_code ec;
        fs::remove(fs::path(std::getenv("WINSYS_ROOT")) / "drive_c/fips-stand-in.txt", ec);
    }
    void TearDown() override {
        archive_.reset();
        winsys::testing::LoadProfile("");
    }
    void StandInExits(int code) {
        filestest::WriteFile(
            fs::path(std::getenv("WINSYS_ROOT")) / "drive_c/fips-stand-in-exit.txt",
            std::to_string(code));
    }
    std::uint32_t Execute(const std::shared_ptr<fronttest::TestLogic>& logic) {
        TolvInstaller::InitializeOpensslOperation operation(logic);
        return fronttest::Execute(operation, error_);
    }
    std::unique_ptr<fronttest::ArchiveScope> archive_;
    Common::Error error_;
};

TEST_F(OpensslSetUp, FipsModeInstallsTheProviderWithTheExtractedProgram) {
    StandInExits(0);
    fronttest::LogProbe log;
    {
        auto logic = MakeLogic(u"--quiet --fips=enabled");
        ASSERT_EQ(Execute(logic), 0u);
        const auto storages = Storages();
        ASSERT_EQ(storages.size(), 1u);
        EXPECT_EQ(
            FilesIn(storages[0]),
            (std::set<std::string>{"fips.dll", "fipsmodule.cnf", "libcrypto-3.dll", "libssl-3.dll",
                                   "msvcr120.dll", "openssl.cnf", "openssl-3.exe"}));
        const std::string dir =
            "C:\\ProgramData\\Vudozud\\Temp\\" + storages[0].filename().string() + "\\";
        const std::string command = "\"" + dir + "openssl-3.exe\" fipsinstall -module \"" + dir +
                                    "fips.dll\" -out \"" + dir + "fipsmodule.cnf\"";
        EXPECT_EQ(ReadMachineFile("fips-stand-in.txt"), command);
        EXPECT_TRUE(log.Has("fips: '1'"));
        EXPECT_TRUE(log.Has("command: '" + command + "'."));
        EXPECT_TRUE(log.Has("result: '0'."));
        EXPECT_TRUE(log.Contains("Output:\r\nINSTALL FAILED"));
        // Only administrators may put files beside the libraries.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(Core::ConvertFromUtf8(dir).c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(MayAddFile(descriptor));
        winsys::testing::LoadProfile(profiles::kNonAdministrator);
        EXPECT_FALSE(MayAddFile(descriptor));
        LocalFree(descriptor);
        winsys::testing::LoadProfile("");
    }
    // The logic's end removes the folder.
    EXPECT_TRUE(Storages().empty());
}

TEST_F(OpensslSetUp, AFailedProviderInstallationFailsTheOperation) {
    StandInExits(3);
    fronttest::LogProbe log;
    auto logic = MakeLogic(u"--quiet --fips=enabled");
    EXPECT_EQ(Execute(logic), FipsInstall::kErrFipsInstall);
    EXPECT_EQ(error_.GetText(), u"The installation of the FIPS provider failed.");
    EXPECT_EQ(error_.GetNumber("result"), 3u);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.rfind("result:", 0), std::string::npos);
    // The storage was never handed over: it is gone already.
    EXPECT_TRUE(Storages().empty());
}

TEST_F(OpensslSetUp, TheFipsDecision) {
    struct Case {
        const char* profile;
        const char16_t* commandLine;
        const char* registry;  // the compliance switch, null for none
        bool fips;
    } cases[] = {
        {"", u"--quiet --fips=enabled", nullptr, true},
        {"", u"--quiet --fips=Enabled", nullptr, false},
        {"", u"--quiet --fips=disabled", "1", false},
        {"", u"--quiet", "1", true},
        {"", u"--quiet", "0", false},
        {"", u"--quiet", nullptr, false},
        // Windows Server 2012 R2 is a legacy system whatever is asked for.
        {"windows: {major: 6, minor: 3, build: 9600}\n", u"--quiet --fips=enabled", "1", false},
    };
    StandInExits(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.commandLine));
        winsys::testing::LoadProfile(c.profile);
        // The system generation is read from the registry the profile seeds.
        winsys::testing::ResetRegistry();
        std::string body =
            "Windows Registry Editor Version 5.00\n\n"
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global]\n";
        if (c.registry)
            body += std::string(
                        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global]\n"
                        "\"EnableFipsComplianceMode\"=\"") +
                    c.registry + "\"\n";
        std::string error;
        ASSERT_TRUE(winsys::testing::ImportRegistryText(body, &error)) << error;
        fronttest::LogProbe log;
        auto logic = MakeLogic(c.commandLine);
        ASSERT_EQ(Execute(logic), 0u);
        EXPECT_TRUE(log.Has(c.fips ? "fips: '1'" : "fips: '0'"));
        ASSERT_EQ(Storages().size(), 1u);
        EXPECT_EQ(FilesIn(Storages()[0]).size(), c.fips ? 7u : 3u);
    }
}

// The product's string resources name the seven files that a program's
// archive made with the OpenSSL entries carries.
TEST(OpensslArchive, TheProgramsArchiveCarriesTheSevenFiles) {
    const std::string bytes = filestest::ReadFile(WI_OPENSSL_ARCHIVE);
    Common::Detail::SetResourceDirectory(
        Common::OpenZipFile(Common::OpenMemoryInput(bytes.data(), bytes.size())));
    {
        EnterpriseInstaller::TemporaryDllStorage storage(TolvInstaller::MakeOpensslFileTable(true));
        const auto storages = Storages();
        ASSERT_EQ(storages.size(), 1u);
        EXPECT_EQ(
            FilesIn(storages[0]),
            (std::set<std::string>{"fips.dll", "fipsmodule.cnf", "libcrypto-3.dll", "libssl-3.dll",
                                   "msvcr120.dll", "openssl.cnf", "openssl-3.exe"}));
        EXPECT_EQ(filestest::ReadFile(storages[0] / "openssl-3.exe"),
                  filestest::ReadFile(WI_OPENSSL_LAUNCHER));
    }
    Common::Detail::SetResourceDirectory(nullptr);
}

// The shipped "openssl.exe" runs Debian's openssl, which has no FIPS
// provider to install: the installation fails.
TEST_F(OpensslSetUp, TheShippedProgramCannotInstallAProviderHere) {
    const fs::path folder = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c/ossl";
    fs::create_directories(folder);
    fs::copy_file(WI_OPENSSL_LAUNCHER, folder / "openssl-3.exe",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(WI_OPENSSL_EMPTY_MODULE, folder / "fips.dll",
                  fs::copy_options::overwrite_existing);
    std::u16string command;
    std::uint32_t result = 0;
    std::string output;
    try {
        FipsInstall::RunFipsInstall(u"C:\\ossl\\", &command, &result, &output);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FipsInstall::kErrFipsInstall);
    }
    EXPECT_EQ(result, 1u);
    EXPECT_NE(output.find("INSTALL FAILED"), std::string::npos) << output;
    EXPECT_EQ(command,
              u"\"C:\\ossl\\openssl-3.exe\" fipsinstall -module \"C:\\ossl\\fips.dll\" -out "
              u"\"C:\\ossl\\fipsmodule.cnf\"");
}

}  // namespace
