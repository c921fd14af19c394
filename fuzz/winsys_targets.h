// The bodies of the winsys fuzz targets: the machine profile reader and the
// .reg import. The winsys unit tests replay the seed corpus through the same
// functions (on the test program's machine; the fuzz targets make a scratch
// machine first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/machine.h"
#include "winsys/testing_registry.h"

namespace fuzz {

inline void WinsysCheck(bool condition) {
    if (!condition) std::abort();
}

// Any text is read without harm: a profile, or a ProfileError whose text is
// one line (programs print it as their one line before they stop).
inline void MachineProfile(const std::uint8_t* data, std::size_t size) {
    std::string yaml(reinterpret_cast<const char*>(data), size);
    try {
        winsys::MachineProfile p = winsys::ParseProfile(yaml, "fuzz.yaml");
        (void)winsys::DescribeProfile(p);
    } catch (const winsys::ProfileError& e) {
        WinsysCheck(std::string(e.what()).find('\n') == std::string::npos);
    }
}

// Any text imports all or nothing, and what an import wrote below
// HKEY_CURRENT_USER\Fuzz exports to a text that imports back to the same
// tree. The tree is removed again, so that inputs do not pile up.
inline void RegImport(const std::uint8_t* data, std::size_t size) {
    // Each input starts on a fresh machine's registry: what an earlier
    // input imported elsewhere than HKCU\Fuzz would pile up and slow
    // every later one.
    winsys::testing::ResetRegistry();
    const std::string kClear = "Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\Fuzz]\n";
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    bool ok = winsys::testing::ImportRegistryText(text, &error);
    std::string first = winsys::testing::ExportRegistryText(HKEY_CURRENT_USER, u"Fuzz");
    if (!ok) {
        WinsysCheck(!error.empty());
        WinsysCheck(first.empty());
        return;
    }
    if (first.empty()) return;
    WinsysCheck(winsys::testing::ImportRegistryText(kClear));
    WinsysCheck(winsys::testing::ImportRegistryText(first, &error));
    WinsysCheck(winsys::testing::ExportRegistryText(HKEY_CURRENT_USER, u"Fuzz") == first);
    WinsysCheck(winsys::testing::ImportRegistryText(kClear));
}

}  // namespace fuzz
