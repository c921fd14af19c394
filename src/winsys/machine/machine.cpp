// Placeholder loader: default facts only (machine.yaml is read by the
// machine area once it lands).
#include "internal/machine.h"

#include <cstdlib>
#include <filesystem>

#include "winsys/testing.h"

namespace winsys {
namespace {
MachineProfile g_profile;
std::string g_root;
}  // namespace

const MachineProfile& Profile() { return g_profile; }

const std::string& RootDir() {
    if (g_root.empty()) {
        const char* env = std::getenv("WINSYS_ROOT");
        if (env) g_root = env;
    }
    return g_root;
}

namespace testing {

std::string CreateMachine(const std::string& profileYaml) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "winsys-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    std::string root = made ? made : tmpl;
    std::filesystem::create_directories(root + "/drive_c");
    ::setenv("WINSYS_ROOT", root.c_str(), 1);
    g_root = root;
    LoadProfile(profileYaml);
    return root;
}

void LoadProfile(const std::string& /*profileYaml*/) { g_profile = MachineProfile{}; }

}  // namespace testing
}  // namespace winsys
