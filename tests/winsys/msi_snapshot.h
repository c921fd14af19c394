// A listing of the whole machine for the installation engine's tests: every
// file and folder of C:\ with its bytes and attributes (the installation
// lock and the folder C:\Logs, where the tests keep the runs' logs, left
// out) and the whole registry of every root, for comparing before and after
// a run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "winsys/file.h"
#include "winsys/registry.h"
#include "winsys/service.h"
#include "winsys/testing_registry.h"

namespace msi_test {

inline std::filesystem::path Drive() {
    return std::filesystem::path(std::getenv("WINSYS_ROOT")) / "drive_c";
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What every machine has for the installer: its folder and its key.
inline void MakeInstallerPlaces() {
    std::filesystem::create_directories(Drive() / "Windows" / "Installer");
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer",
                    0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    RegCloseKey(key);
}

struct Snapshot {
    std::map<std::string, std::string> files;  // path below C:\ -> "attributes:bytes"
    std::string registry;
    bool operator==(const Snapshot&) const = default;
};

inline void PrintTo(const Snapshot& s, std::ostream* os) {
    for (const auto& [path, bytes] : s.files) *os << "\n  " << path << " (" << bytes.size() << ")";
    *os << "\n" << s.registry;
}

inline Snapshot TakeSnapshot() {
    namespace fs = std::filesystem;
    // The service manager writes the keys of its services on its first use
    // (an installation uses it): it is used before the registry is listed.
    if (SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT))
        CloseServiceHandle(scm);
    const fs::path drive = Drive();
    Snapshot s;
    for (auto& e : fs::recursive_directory_iterator(drive)) {
        std::string rel = fs::relative(e.path(), drive).string();
        if (rel == "Windows/Installer/msiexec.lock" || rel == "Logs" || rel.rfind("Logs/", 0) == 0)
            continue;
        std::u16string windows = u"C:\\" + std::u16string(rel.begin(), rel.end());
        for (char16_t& c : windows)
            if (c == u'/') c = u'\\';
        std::string entry = std::to_string(GetFileAttributesW(windows.c_str())) + ":";
        entry += e.is_regular_file() ? ReadAll(e.path()) : std::string("<dir>");
        s.files[rel] = std::move(entry);
    }
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER})
        s.registry += winsys::testing::ExportRegistryText(root, u"");
    return s;
}

// How many of the marks of an installation in progress the machine shows:
// the InProgress key and the marker file (2 for a killed installation, 0
// once it is undone).
inline int InProgressMarks() {
    HKEY key = nullptr;
    int marks =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    return marks +
           std::filesystem::exists(Drive() / "Windows" / "Installer" / "inprogressinstallinfo.ipi");
}

// The paths whose entries differ between two listings.
inline std::vector<std::string> Differences(const Snapshot& a, const Snapshot& b) {
    std::vector<std::string> out;
    for (const auto& [path, data] : a.files) {
        auto it = b.files.find(path);
        if (it == b.files.end() || it->second != data) out.push_back(path);
    }
    for (const auto& [path, data] : b.files)
        if (!a.files.count(path)) out.push_back(path);
    return out;
}

}  // namespace msi_test
