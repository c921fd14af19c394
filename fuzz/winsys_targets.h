// The bodies of the winsys fuzz targets: the machine profile reader, the
// .reg import, and the dialog template and .res readers. The winsys unit tests replay the seed
// corpus through the same functions (on the test program's machine; the fuzz targets make a scratch
// machine first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/dialog_template.h"
#include "internal/machine.h"
#include "internal/res_file.h"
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

// Any bytes read as a dialog template and as a .res file stay inside the
// input (the copy is exactly as long, for the sanitizers), and every
// record's dialog template is read too; what was read holds no more items
// or bytes than the input could.
inline void DialogTemplate(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    winsys::DialogTemplate t;
    if (winsys::ParseDialogTemplate(copy.data(), copy.size(), &t))
        WinsysCheck(t.items.size() * 18 <= size);
    std::vector<winsys::ResRecord> records;
    if (!winsys::ParseResFile(copy.data(), copy.size(), &records)) return;
    std::size_t total = 0;
    for (const winsys::ResRecord& r : records) {
        total += r.data.size();
        winsys::DialogTemplate inner;
        (void)winsys::ParseDialogTemplate(r.data.data(), r.data.size(), &inner);
    }
    WinsysCheck(total <= size);
}

}  // namespace fuzz
