// The installer's coded option table and the help it gives.
#include <gtest/gtest.h>

#include "app/options_processor.h"
#include "core/text.h"

namespace {

using TolvInstaller::OptionDescriptor;

std::string Utf8(const TolvInstaller::TextFunction& f) {
    return f ? Core::ConvertToUtf8(f()) : std::string();
}

TEST(InstallerOptionsProvider, RowsInTableOrder) {
    struct Row {
        const char* name;
        bool takesValue;
        const char* value;
        const char* group;
        const char* groupCaption;
        const char* key;
        const char* check;
        bool hidden;
        const char* descriptionStart;
    } rows[] = {
        {"help", false, "", "#", "Setup program parameters", "", "", false, "Shows this page."},
        {"quiet", false, "", "#", "Setup program parameters", "intermediateSettings.silentMode", "",
         false, "Runs the setup program without"},
        {"log-dir", true, "<path>", "#", "Setup program parameters", "", "", false,
         "Path to a folder where the installation logs"},
        {"language", true, "<code>", "#", "Setup program parameters", "", "", false,
         "Language that the product"},
        {"register-only", false, "", "#", "Setup program parameters", "", "BOOTSTRAPPER_OPTIONS",
         false, "Skips the installation and shows the registration page only"},
        {"continue", false, "", "#", "Setup program parameters", "intermediateSettings.continue",
         "BOOTSTRAPPER_OPTIONS", true, "Continue the installation after the system reboot."},
        {"report-file", true, "<path>", "#", "Setup program parameters", "", "BOOTSTRAPPER_OPTIONS",
         true, "Path to a file where the setup program will report"},
        {"rollback-suspended-installation", false, "", "#", "Setup program parameters", "",
         "BOOTSTRAPPER_OPTIONS", true, "Rolls back the changes made by a suspended installation."},
        {"skip-sha2-kb-check", false, "", "#", "Setup program parameters",
         "intermediateSettings.skipSha2KbCheck", "", true,
         "Do not check for SHA-2 code signing support."},
        {"fips", true, "[enabled | disabled]", "#", "Setup program parameters",
         "intermediateSettings.fips", "BOOTSTRAPPER_OPTIONS", false,
         "Enable or disable FIPS-compliant mode."},
        {"installation-files", true, "<path/url>", "#0", "Installation files",
         "installationFiles.settings.source", "", false,
         "URL or file-system path to the installation files."},
        {"configuration-file", true, "<path>", "#0", "Installation files",
         "installationFiles.settings.configurationFile", "", true,
         "Path to a file containing the configuration of installation."},
        {"skip-https-cert-verification", false, "", "#0", "Installation files",
         "installationFiles.settings.skipHttpsCertVerification", "", false,
         "Skip server certificate verification"},
        {"skip-file-trust-verification", false, "", "#0", "Installation files",
         "installationFiles.settings.skipFileTrustVerification", "", false,
         "Skip trust verification of the downloaded installation files."},
        {"http-proxy", true, "[none | system | custom]", "4", "HTTP proxy server", "", "HTTP_PROXY",
         false, "Instructs whether to use an HTTP proxy server"},
        {"http-proxy-address", true, "<host>:<port>", "4", "HTTP proxy server", "", "HTTP_PROXY",
         false, "Name/IP and port of the custom HTTP proxy server."},
        {"http-proxy-login", true, "<login>", "4", "HTTP proxy server", "", "HTTP_PROXY", false,
         "Login for the custom HTTP proxy server."},
        {"http-proxy-password", true, "<password>", "4", "HTTP proxy server", "", "HTTP_PROXY",
         false, "Password for the custom HTTP proxy server."},
    };
    const std::vector<OptionDescriptor> options =
        TolvInstaller::InstallerOptionsProvider().GetOptions();
    ASSERT_EQ(options.size(), std::size(rows));
    for (std::size_t i = 0; i < options.size(); ++i) {
        const Row& r = rows[i];
        const OptionDescriptor& o = options[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(o.name, r.name);
        EXPECT_EQ(o.takesValue, r.takesValue);
        EXPECT_EQ(Utf8(o.valueDescription), r.value);
        EXPECT_EQ(o.group, r.group);
        EXPECT_EQ(Utf8(o.groupDescription), r.groupCaption);
        EXPECT_EQ(o.property, r.key);
        EXPECT_EQ(o.check, r.check);
        EXPECT_EQ(o.hidden, r.hidden);
        EXPECT_EQ(Utf8(o.description).rfind(r.descriptionStart, 0), 0u) << Utf8(o.description);
    }
}

// The groups come out in byte order of their keys, each under its caption,
// and a switch shows no "=" part.
TEST(InstallerOptionsProvider, HelpListsGroupsInKeyOrder) {
    TolvInstaller::OptionsProcessor processor(u"--help");
    processor.Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    const std::string help = Core::ConvertToUtf8(processor.GetHelpText());
    const std::size_t setup = help.find("---Setup program parameters---");
    const std::size_t files = help.find("---Installation files---");
    const std::size_t proxy = help.find("---HTTP proxy server---");
    ASSERT_NE(setup, std::string::npos);
    ASSERT_NE(files, std::string::npos);
    ASSERT_NE(proxy, std::string::npos);
    EXPECT_LT(setup, files);
    EXPECT_LT(files, proxy);
    EXPECT_LT(help.find("\n--fips=[enabled | disabled]\n  Enable or disable FIPS-compliant mode."),
              files);
    const std::size_t source = help.find("\n--installation-files=<path/url>\n  URL or");
    EXPECT_GT(source, files);
    EXPECT_LT(source, proxy);
    EXPECT_GT(help.find("\n--http-proxy-password=<password>\n  Password"), proxy);
    EXPECT_NE(help.find("\n--continue\n  Continue"), std::string::npos);
    EXPECT_NE(help.find("\n--report-file=<path>\n"), std::string::npos);
    EXPECT_EQ(help.find("--quiet="), std::string::npos);
}

}  // namespace
