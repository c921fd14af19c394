// The fake register tool (tests/servers/register_tool.sh) installed as
// the register tool of the machine: its registry value, the string
// resources that name it, and the folder where it reads its script and
// records its runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/resource.h"
#include "core/zip_file.h"
#include "platform/reg_key.h"
#include "support/cloud/cloud_fixture.h"
#include "support/domain/files_test_util.h"
#include "winsys/testing.h"

namespace cloudtest {

inline constexpr const char16_t* kToolPath = u"C:\\Reg Tool\\register.exe";

// The string resources that name the tool's registry value.
class ToolResources {
public:
    ToolResources() {
        zip_ = filestest::StoredZip(
            {{"resource.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>"
              "<string name=\"register_agent_tool_registry_key\">SOFTWARE\\Vudozud\\"
              "RegisterAgentTool</string>"
              "<string name=\"register_agent_tool_exe_path\">ExePath</string></resource>"}});
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(zip_.data(), zip_.size())));
    }
    ~ToolResources() { Common::Detail::SetResourceDirectory(nullptr); }
    ToolResources(const ToolResources&) = delete;
    ToolResources& operator=(const ToolResources&) = delete;

private:
    std::string zip_;
};

// The fake tool installed at kToolPath: registered in HKLM, mapped by the
// profile, its folder (where it reads its script and records its runs) on
// the host.
class FakeTool {
public:
    FakeTool() : folder_(fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "Reg Tool") {
        Reset();
        winsys::testing::LoadProfile("programs:\n  \"C:\\\\Reg Tool\\\\register.exe\": " +
                                     ServerScript("register_tool.sh") + "\n");
        EXPECT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE,
                                                  u"SOFTWARE\\Vudozud\\RegisterAgentTool",
                                                  u"ExePath", std::u16string(kToolPath), false)
                         .IsSet());
    }
    ~FakeTool() {
        winsys::testing::LoadProfile("");
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    FakeTool(const FakeTool&) = delete;
    FakeTool& operator=(const FakeTool&) = delete;

    // Forgets the script and the runs.
    void Reset() {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void Script(const std::string& exitCodes, const std::string& output = "") {
        std::ofstream(folder_ / "exit_code") << exitCodes;
        std::ofstream(folder_ / "output", std::ios::binary) << output;
    }
    void RegisterWith(const std::string& caFile) { std::ofstream(folder_ / "register") << caFile; }
    // The arguments of every run, without the program.
    std::vector<std::vector<std::string>> Runs() const {
        std::vector<std::vector<std::string>> runs(1);
        std::istringstream lines(ReadFile(folder_ / "runs.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line == "--end")
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        runs.pop_back();
        return runs;
    }

private:
    fs::path folder_;
};

}  // namespace cloudtest
