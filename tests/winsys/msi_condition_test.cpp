// The engine's conditions and formatted text over a fixed set of symbols.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "msi/engine/condition.h"

namespace {

using winsys::msi::engine::EvaluateCondition;
using winsys::msi::engine::FormatText;

class FixedSymbols : public winsys::msi::engine::Symbols {
public:
    std::u16string Property(const std::u16string& name) const override {
        static const std::map<std::u16string, std::u16string> kProperties = {
            {u"VersionNT", u"603"}, {u"Installed", u""},      {u"NAME", u"Agent"},
            {u"LOWER", u"agent"},   {u"NUMBER", u"12"},       {u"INNER", u"NAME"},
            {u"EMPTY", u""},        {u"PATH", u"C:\\Tools\\"}};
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

TEST(MsiCondition, EvaluatesTheInstallerGrammar) {
    FixedSymbols symbols;
    struct Case {
        const char16_t* condition;
        MSICONDITION result;
    } cases[] = {
        {u"", MSICONDITION_NONE},
        {u"   ", MSICONDITION_NONE},
        {u"VersionNT", MSICONDITION_TRUE},
        {u"Installed", MSICONDITION_FALSE},
        {u"NOT Installed", MSICONDITION_TRUE},
        {u"not installed", MSICONDITION_TRUE},  // keywords without case; a missing property
        {u"VersionNT >= 600", MSICONDITION_TRUE},
        {u"VersionNT < 600", MSICONDITION_FALSE},
        {u"NUMBER = 12 AND NAME = \"Agent\"", MSICONDITION_TRUE},
        {u"NAME = \"agent\"", MSICONDITION_FALSE},
        {u"NAME ~= \"agent\"", MSICONDITION_TRUE},
        {u"NAME >< \"gen\"", MSICONDITION_TRUE},
        {u"NAME << \"Ag\"", MSICONDITION_TRUE},
        {u"NAME >> \"nt\"", MSICONDITION_TRUE},
        {u"LOWER ~<< \"AG\"", MSICONDITION_TRUE},
        {u"EMPTY OR NAME", MSICONDITION_TRUE},
        {u"EMPTY XOR NAME", MSICONDITION_TRUE},
        {u"NAME EQV NUMBER", MSICONDITION_TRUE},
        {u"NAME IMP EMPTY", MSICONDITION_FALSE},
        {u"(EMPTY OR NAME) AND NOT (NUMBER = 13)", MSICONDITION_TRUE},
        {u"%OS = \"Windows_NT\"", MSICONDITION_TRUE},
        {u"&Core = 3", MSICONDITION_TRUE},
        {u"!Core = 2", MSICONDITION_TRUE},
        {u"$cMain = 3 AND ?cMain = 3", MSICONDITION_TRUE},
        {u"&Missing = 3", MSICONDITION_FALSE},
        {u"&Missing = -1", MSICONDITION_TRUE},
        {u"\"12\" = 12", MSICONDITION_FALSE},  // a quoted literal is text
        {u"NAME = ", MSICONDITION_ERROR},
        {u"(NAME", MSICONDITION_ERROR},
        {u"NAME = \"open", MSICONDITION_ERROR},
        {u"NAME ~", MSICONDITION_ERROR},
        {u"AND", MSICONDITION_ERROR},
    };
    for (const auto& c : cases) {
        std::u16string text = c.condition;
        EXPECT_EQ(EvaluateCondition(text, symbols), c.result)
            << std::string(text.begin(), text.end());
    }
}

TEST(MsiCondition, FormatsPropertiesFilesFoldersAndEscapes) {
    FixedSymbols symbols;
    struct Case {
        const char16_t* text;
        const char16_t* result;
    } cases[] = {
        {u"Hello [NAME]", u"Hello Agent"},
        {u"[MISSING]x", u"x"},
        {u"[[INNER]]", u"Agent"},
        {u"[#fMain] /run", u"C:\\Tools\\main.exe /run"},
        {u"[!fMain]", u"C:\\Tools\\main.exe"},
        {u"[$cMain]data", u"C:\\Tools\\data"},
        {u"[%OS]", u"Windows_NT"},
        {u"[\\[]NAME[\\]]", u"[NAME]"},
        {u"a[~]b", nullptr},  // a null character between the two
        {u"no brackets", u"no brackets"},
        {u"[open", u"[open"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        std::u16string expected = c.result ? c.result : std::u16string(u"a\0b", 3);
        EXPECT_EQ(FormatText(text, symbols), expected) << std::string(text.begin(), text.end());
    }
}

}  // namespace
