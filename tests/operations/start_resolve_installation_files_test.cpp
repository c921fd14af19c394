// The resolution of the installation files over the sample product laid
// out as a folder and as a ZIP file, with the program's archive in memory.
#include <gtest/gtest.h>

#include "domain/installation_files.h"
#include "domain/temporary_directory.h"
#include "operations/resolve_installation_files.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

namespace {

using namespace starttest;
using TolvInstaller::ResolveInstallationFilesOperation;

const std::string kVersion = Core::ConvertToUtf8(GetInstallerVersion());

class ResolveInstallationFiles : public ::testing::Test {
protected:
    void Start(const std::string& profile, const std::string& version,
               const std::string& arm64Architecture = "") {
        archive_.reset();
        winsys::testing::CreateMachine(profile);
        const auto files = ProductFiles(version, arm64Architecture);
        WriteProduct("product", files);
        auto entries = files;
        entries.emplace_back("cert_bundle.pem", "PEM");
        archive_ = std::make_unique<ArchiveScope>(entries);
    }
    // The code of the error the run throws (0 for none), with its text.
    std::uint32_t Resolve(const std::u16string& commandLine, std::u16string* text = nullptr) {
        logic_ = MakeLogic(commandLine);
        ResolveInstallationFilesOperation operation(logic_, nullptr);
        EXPECT_EQ(operation.GetName(), "ResolveInstallationFilesOperation");
        try {
            starttest::Run(operation);
        } catch (const Common::Error& e) {
            if (text) *text = e.GetText();
            return e.GetCode();
        }
        return 0;
    }
    std::u16string Source() {
        return logic_->GetSpecification()
            ->Get(u"installationFiles")
            ->GetProperty("settings.source");
    }

    optest::LogProbe log_;
    std::unique_ptr<ArchiveScope> archive_;
    std::shared_ptr<Logic> logic_;
};

TEST_F(ResolveInstallationFiles, FromAFolderAndFromAZip) {
    Start("", kVersion);
    const struct {
        const char16_t* option;
        const char* location;
        int kind;
    } cases[] = {
        {u"--installation-files=C:\\product", "C:\\product", 3},
        {u"--installation-files=C:\\product.zip", "C:\\product.zip", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        ASSERT_EQ(Resolve(c.option), 0u);
        const auto lines = log_.Lines();
        for (const std::string& line : {
                 std::string("architecture: 'x64'."),
                 std::string("os generation: 'modern'."),
                 "installation files: '" + std::string(c.location) + "'.",
                 "installer version: '" + kVersion + "', installation files version: '" + kVersion +
                     "'.",
                 std::string("os architecture: 'x64', installation files architecture: 'x64'."),
             })
            EXPECT_TRUE(Contains(lines, line)) << line << "\n" << Joined(lines);
        EXPECT_EQ(logic_->GetInstallationFiles()->GetKind(), c.kind);
        EXPECT_EQ(Core::ConvertToUtf8(Source()), c.location);
        EXPECT_TRUE(logic_->GetPackageRepository()->GetPackage(u"Harvil64.msi"));
        EXPECT_FALSE(logic_->GetCertificates()->GetPath().empty());
    }
}

TEST_F(ResolveInstallationFiles, AnotherVersionIsRefused) {
    Start("", "24.5.100.0");
    std::u16string text;
    EXPECT_EQ(Resolve(u"--installation-files=C:\\product", &text),
              TolvInstaller::kErrorAlienVersion);
    EXPECT_EQ(Core::ConvertToUtf8(text), "The version of the installer (" + kVersion +
                                             ") and the version of the installation files "
                                             "(24.5.100.0) are different. Please specify other "
                                             "installation files.");
}

TEST_F(ResolveInstallationFiles, AnX64PackageOnArm64IsRefusedAfterTheVersionCheck) {
    Start("processor:\n  architecture: arm64\n", kVersion, "x64");
    std::u16string text;
    EXPECT_EQ(Resolve(u"--installation-files=C:\\product", &text),
              TolvInstaller::kErrorAlienArchitecture);
    EXPECT_EQ(text, u"The update does not match the processor architecture of the installer.");
    EXPECT_TRUE(
        Contains(log_.Lines(), "os architecture: 'arm64', installation files architecture: 'x64'."))
        << Joined(log_.Lines());
}

TEST_F(ResolveInstallationFiles, AllowAlienInstallationFilesPassesBothChecks) {
    const struct {
        const char* profile;
        const char* version;
        const char* arm64Architecture;
    } cases[] = {
        {"", "24.5.100.0", ""},
        {"processor:\n  architecture: arm64\n", kVersion.c_str(), "x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Start(c.profile, c.version, c.arm64Architecture);
        ASSERT_TRUE(SetDebugValue(u"AllowAlienInstallationFiles", u"1"));
        EXPECT_EQ(Resolve(u"--installation-files=C:\\product"), 0u);
    }
}

TEST_F(ResolveInstallationFiles, TheOptionBeatsTheConfigurationFile) {
    Start("", kVersion);
    std::string config = ProductResourceXml();
    const std::string empty = "<field name=\"settings.source\" value=\"\"/>";
    const std::size_t at = config.find(empty);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, empty.size(), "<field name=\"settings.source\" value=\"C:\\product.zip\"/>");
    WriteFile(HostPath("config.xml"), config);

    ASSERT_EQ(Resolve(u"--configuration-file=C:\\config.xml --installation-files=C:\\product"), 0u);
    EXPECT_TRUE(Contains(log_.Lines(), "configuration file: 'C:\\config.xml'."));
    EXPECT_TRUE(Contains(log_.Lines(),
                         "path to the installation files from configuration file: "
                         "'C:\\product.zip'."));
    EXPECT_EQ(Source(), u"C:\\product");

    // Without the option the configured location is the source.
    ASSERT_EQ(Resolve(u"--configuration-file=C:\\config.xml"), 0u);
    EXPECT_EQ(Source(), u"C:\\product.zip");
    EXPECT_EQ(logic_->GetInstallationFiles()->GetKind(), 2);
}

TEST_F(ResolveInstallationFiles, AConfigurationFileThatCannotBeOpenedEndsTheRun) {
    Start("", kVersion);
    EXPECT_NE(Resolve(u"--configuration-file=C:\\absent.xml"), 0u);
    EXPECT_FALSE(logic_->GetInstallationFiles());
}

}  // namespace
