// winsys-machine: makes a fresh machine root, or shows the facts of one.
//   winsys-machine init ROOT [--profile FILE]
//   winsys-machine show ROOT
// Exit status: 0 on success, 64 for a wrong command line, 70 when the
// machine or its profile cannot be used.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/machine.h"

namespace {

// Returns the exit status, so callers can print and leave in one statement.
int Usage() {
    std::fprintf(stderr,
                 "usage: winsys-machine init ROOT [--profile FILE]\n"
                 "       winsys-machine show ROOT\n");
    return 64;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "winsys-machine: %s\n", message.c_str());
    return 70;
}

int Init(const std::string& root, const std::string& profileFile) {
    std::string yaml;
    std::string source = "machine.yaml";
    if (!profileFile.empty()) {
        // Binary mode keeps the bytes as they are, line ends included.
        std::ifstream in(profileFile, std::ios::binary);
        if (!in) return Fail("cannot read the profile '" + profileFile + "'");
        std::stringstream text;
        text << in.rdbuf();
        yaml = text.str();
        source = profileFile;
        // A blank profile file becomes an empty mapping, which keeps it distinct from the empty
        // text used when no profile is given.
        if (yaml.find_first_not_of(" \t\r\n") == std::string::npos) yaml = "{}\n";
    }
    std::error_code ec;
    // With `ec` this test does not throw; if it fails, the root counts as not yet made.
    if (std::filesystem::exists(root + "/machine.yaml", ec))
        return Fail("'" + root + "' is a machine already (it has a machine.yaml)");
    try {
        // Parsed before any directory is made, so a bad profile leaves nothing behind.
        winsys::MachineProfile profile = winsys::ParseProfile(yaml, source);
        std::filesystem::create_directories(root, ec);
        // A root directory that exists already is no error here.
        if (ec) return Fail("cannot make '" + root + "' (" + ec.message() + ")");
        winsys::CreateMachineTree(root, yaml, profile);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::printf("made the machine %s\n", root.c_str());
    return 0;
}

// WINSYS_ROOT is set first, so that it is in place when LoadMachine runs.
int Show(const std::string& root) {
    ::setenv("WINSYS_ROOT", root.c_str(), 1);
    try {
        winsys::LoadMachine();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::printf("root: %s\n%s", winsys::RootDir().c_str(),
                winsys::DescribeProfile(winsys::Profile()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both commands need a ROOT, so fewer than three arguments cannot be valid.
    if (argc < 3) return Usage();
    std::string command = argv[1];
    std::string root = argv[2];
    if (command == "init") {
        std::string profile;
        for (int i = 3; i < argc; ++i) {
            std::string arg = argv[i];
            // A --profile without a value falls through to the usage text; if it is repeated, the
            // last one counts.
            if (arg == "--profile" && i + 1 < argc)
                profile = argv[++i];
            else
                return Usage();
        }
        return Init(root, profile);
    }
    // Extra arguments after ROOT are refused.
    if (command == "show" && argc == 3) return Show(root);
    return Usage();
}
