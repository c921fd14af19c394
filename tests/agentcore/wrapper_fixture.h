// Shared pieces of the wrapper tests: the records of the wrapper's log
// channel, the wrapper's request options and the fake service's resource
// strings and executable.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agentcore/pendix_client.h"
#include "core/resource.h"
#include "core/zip_file.h"
#include "logging/logging_manager.h"
#include "platform/reg_key.h"
#include "support/agentcore/agentcore_fixture.h"
#include "support/cloud/cloud_fixture.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"

namespace agentcore_test {

inline PendixClient::RequestOptions Options(bool enabled, std::uint32_t attempts,
                                            std::uint32_t delaySeconds) {
    PendixClient::RequestOptions o;
    o.enabled = enabled;
    o.attempts = attempts;
    o.delaySeconds = delaySeconds;
    return o;
}

// The logging library's records of every channel from `level` on.
class WrapperLog : public cloudtest::LogProbe {
public:
    explicit WrapperLog(DWORD level = 1) { EXPECT_TRUE(Attach(level, "pdx_client")); }
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
};

// An agent test whose wrappers' process-wide library settings (the default
// retry policy above all) do not outlive it.
class WrapperTest : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        savedPolicy_ = Pdx::Settings().DefaultRetryPolicy();
    }
    void TearDown() override {
        unsetenv("PDX_SERVERLESS");
        winsys::testing::ClearFailures();
        Pdx::Settings().SetDefaultRetryPolicy(savedPolicy_);
        AgentTest::TearDown();
    }

private:
    Pdx::RetryPolicy savedPolicy_;
};

// The product's resource strings in a resource archive of the machine, and
// the service's executable: a program of the profile that appends its
// arguments to a host file and exits with the code written in another.
class UnitExecutable {
public:
    static constexpr const char16_t* kExe = u"C:\\Program Files\\Vudozud\\AgentCore\\pendix.exe";

    explicit UnitExecutable(const std::string& resourceXml) {
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "unit_res";
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
        std::ofstream(dir / "src" / "resource.xml") << resourceXml;
        const std::string zip =
            "cd '" + (dir / "src").string() + "' && zip -q -X ../res.zip resource.xml";
        EXPECT_EQ(std::system(zip.c_str()), 0);
        Common::Detail::SetResourceDirectory(
            Common::Resource::OpenDirectory(u"C:\\unit_res\\res.zip"));
        host_ = dir / "host";
        fs::create_directories(host_);
        const fs::path script = host_ / "pendix.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (host_ / "args").string()
                              << "'\nexit $(cat '" << (host_ / "code").string() << "')\n";
        chmod(script.c_str(), 0755);
        SetExitCode(0);
        winsys::testing::LoadProfile(
            "programs:\n  'C:\\Program Files\\Vudozud\\AgentCore\\pendix.exe': '" +
            script.string() + "'\n");
        EXPECT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE,
                                                  u"SOFTWARE\\Vudozud\\AgentCore",
                                                  u"ExecutablePath", std::u16string(kExe), false)
                         .IsSet());
        winsys::testing::ClearSpawns();
    }
    ~UnitExecutable() {
        Common::Detail::SetResourceDirectory(nullptr);
        winsys::testing::LoadProfile("");
    }
    UnitExecutable(const UnitExecutable&) = delete;
    UnitExecutable& operator=(const UnitExecutable&) = delete;

    void SetExitCode(int code) { std::ofstream(host_ / "code") << code << "\n"; }
    std::string Arguments() const {
        std::ifstream in(host_ / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path host_;
};

}  // namespace agentcore_test
