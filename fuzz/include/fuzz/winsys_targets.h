// The bodies of the winsys fuzz targets: the machine profile reader, the .reg import, the
// installation engine's conditions, and the dialog template and .res readers. The winsys unit tests
// replay the seed corpus through the same functions (on the test program's machine; the fuzz
// targets make a scratch machine first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fuzz/winsys_rtf_target.h"
#include "internal/dialog_template.h"
#include "internal/machine.h"
#include "internal/res_file.h"
#include "msi/engine/condition.h"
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

// A fixed set of properties, environment variables, feature and component
// states, files and folders for the engine's conditions and formatted text.
class MsiConditionSymbols : public winsys::msi::engine::Symbols {
public:
    std::u16string Property(const std::u16string& name) const override {
        static const std::map<std::u16string, std::u16string> kProperties = {
            {u"VersionNT", u"603"}, {u"Installed", u""},       {u"NAME", u"Agent"},
            {u"LOWER", u"agent"},   {u"NUMBER", u"12"},        {u"INNER", u"NAME"},
            {u"EMPTY", u""},        {u"PATH", u"C:\\Tools\\"}, {u"ALLOWINSTALL", u"1"}};
        auto it = kProperties.find(name);
        return it == kProperties.end() ? std::u16string() : it->second;
    }
    std::u16string Environment(const std::u16string& name) const override {
        return name == u"OS" ? u"Windows_NT" : u"";
    }
    INSTALLSTATE FeatureAction(const std::u16string& f) const override {
        return f == u"Core" ? INSTALLSTATE_LOCAL : INSTALLSTATE_UNKNOWN;
    }
    INSTALLSTATE FeatureInstalled(const std::u16string& f) const override {
        return f == u"Core" ? INSTALLSTATE_ABSENT : INSTALLSTATE_UNKNOWN;
    }
    INSTALLSTATE ComponentAction(const std::u16string& c) const override {
        return c == u"cMain" ? INSTALLSTATE_LOCAL : INSTALLSTATE_UNKNOWN;
    }
    INSTALLSTATE ComponentInstalled(const std::u16string& c) const override {
        return c == u"cMain" ? INSTALLSTATE_LOCAL : INSTALLSTATE_UNKNOWN;
    }
    std::u16string FilePath(const std::u16string& f) const override {
        return f == u"fMain" ? u"C:\\Tools\\main.exe" : u"";
    }
    std::u16string ComponentFolder(const std::u16string& c) const override {
        return c == u"cMain" ? u"C:\\Tools\\" : u"";
    }
};

// Any text (its bytes as characters) evaluates to one of the four results,
// the same each time; a condition that holds or fails gives the opposite
// under NOT when the nesting allows one more level; formatting it ends.
inline void MsiCondition(const std::uint8_t* data, std::size_t size) {
    using winsys::msi::engine::EvaluateCondition;
    std::u16string text(data, data + size);
    MsiConditionSymbols symbols;
    MSICONDITION first = EvaluateCondition(text, symbols);
    WinsysCheck(first == MSICONDITION_NONE || first == MSICONDITION_TRUE ||
                first == MSICONDITION_FALSE || first == MSICONDITION_ERROR);
    WinsysCheck(EvaluateCondition(text, symbols) == first);
    // Every level of nesting starts with '(' or an N of NOT.
    std::size_t openers = 0;
    for (char16_t c : text)
        if (c == u'(' || c == u'N' || c == u'n') ++openers;
    if ((first == MSICONDITION_TRUE || first == MSICONDITION_FALSE) &&
        openers + 2 < winsys::msi::engine::kMaxConditionDepth) {
        MSICONDITION negated = EvaluateCondition(u"NOT (" + text + u")", symbols);
        WinsysCheck(negated ==
                    (first == MSICONDITION_TRUE ? MSICONDITION_FALSE : MSICONDITION_TRUE));
    }
    (void)winsys::msi::engine::FormatText(text, symbols);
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
