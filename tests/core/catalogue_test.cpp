#include <gtest/gtest.h>
#include <winsys/windows.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/messages.h"
#include "core/text.h"

namespace {

std::string SourceDir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}

void Put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

// A second, independent writer of the catalogue format.
std::vector<unsigned char> MakeCatalogue(const std::map<std::uint32_t, std::u16string>& texts) {
    std::vector<unsigned char> v(Common::kCatalogueTextsOffset, 0);
    std::size_t empty = v.size();
    v.resize(v.size() + 2, 0);
    for (std::uint32_t n = 2; n <= 5447; ++n) {
        std::size_t at = empty;
        auto it = texts.find(n);
        if (it != texts.end()) {
            at = v.size();
            for (char16_t u : it->second) {
                v.push_back(static_cast<unsigned char>(u));
                v.push_back(static_cast<unsigned char>(u >> 8));
            }
            v.push_back(0);
            v.push_back(0);
        }
        Put32(v, 4 * n, static_cast<std::uint32_t>(at - 4 * n));
    }
    Put32(v, 0, static_cast<std::uint32_t>(v.size()));
    Put32(v, 4, 5451);
    return v;
}

class Catalogue : public ::testing::Test {
protected:
    void TearDown() override {
        Common::SetCatalogueInitializer(nullptr);
        Common::InstallBuiltinCatalogue();
    }
};

TEST_F(Catalogue, BuiltinHoldsTheTable) {
    std::size_t size = 0;
    const unsigned char* image = Common::BuiltinCatalogue(&size);
    ASSERT_TRUE(Common::IsValidCatalogue(image, size));
    EXPECT_EQ(image[4] | (image[5] << 8), 5451);
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");

    // Every line of the table reads back exactly, escapes included.
    std::ifstream in(SourceDir() + "/../../src/core/messages/en.tsv");
    ASSERT_TRUE(in) << "message table not found";
    std::string line;
    int checked = 0;
    std::map<std::uint32_t, bool> listed;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::uint32_t n = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
        std::string text = line.substr(tab + 1);
        text = text.substr(0, text.find('\t'));
        std::string raw;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                char c = text[++i];
                raw += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                raw += text[i];
            }
        }
        EXPECT_EQ(Core::ConvertToUtf8(Common::GetMessageText(n)), raw) << n;
        listed[n] = true;
        ++checked;
    }
    EXPECT_GT(checked, 300);
    for (std::uint32_t n : {2u, 3u, 1000u, 5447u}) {
        if (!listed.count(n)) {
            EXPECT_EQ(std::u16string(Common::GetMessageText(n)), u"");
        }
    }
    EXPECT_EQ(std::u16string(Common::GetMessageText(0)), u"");
    EXPECT_EQ(std::u16string(Common::GetMessageText(5448)), u"");
    EXPECT_EQ(std::u16string(Common::GetMessageText(0xFFFFFFFF)), u"");
}

TEST_F(Catalogue, SpecQuotedTexts) {
    struct Case {
        std::uint32_t n;
        const char16_t* text;
    } cases[] = {
        {376, u"function"},
        {378, u"Error"},
        {379, u"file"},
        {380, u"line"},
        {381, u"error"},
        {382, u"Success"},
        {3714, u"Bytes"},
        {3715, u"GB"},
        {3716, u"KB"},
        {3717, u"MB"},
        {3718, u"TB"},
        {2506, u"Failed to convert text from UTF-8 to UTF-16."},
        {387, u"The string resource is not found."},
        // A text with quotation marks inside is whole.
        {5321,
         u"Cannot find the requested host. Check whether the host is online and not in "
         u"\"Maintenance Mode\"."},
    };
    for (const Case& c : cases) EXPECT_EQ(std::u16string(Common::GetMessageText(c.n)), c.text);
}

TEST_F(Catalogue, FirstLookupKeepsTheLastError) {
    Common::Detail::ResetMessageCatalogueState();
    // The one-time initialisation fails to open a language file.
    Common::SetCatalogueInitializer([] { SetLastError(ERROR_FILE_NOT_FOUND); });
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
}

TEST_F(Catalogue, LanguageCatalogueAndRetainedTexts) {
    auto image = MakeCatalogue({{382, u"Erfolg"}, {378, u"Fehler"}});
    ASSERT_TRUE(Common::InstallCatalogue(image.data(), image.size()));
    const char16_t* text = Common::GetMessageText(382);
    EXPECT_EQ(std::u16string(text), u"Erfolg");
    Common::Error e = Common::Error::ErrorWithText({}, 3, text);
    EXPECT_EQ(e.Head()->size, sizeof(Common::ErrorRecord));  // referenced, not copied
    image.assign(image.size(), 0xEE);                        // the caller's buffer goes away
    Common::InstallBuiltinCatalogue();
    EXPECT_EQ(std::u16string(text), u"Erfolg");
    EXPECT_EQ(e.GetText(), u"Erfolg");
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");
}

TEST_F(Catalogue, MalformedCataloguesAreRefused) {
    auto good = MakeCatalogue({{382, u"x"}});
    ASSERT_TRUE(Common::IsValidCatalogue(good.data(), good.size()));
    struct Case {
        const char* what;
        void (*spoil)(std::vector<unsigned char>&);
    } cases[] = {
        {"size field",
         [](std::vector<unsigned char>& v) {
             Put32(v, 0, static_cast<std::uint32_t>(v.size() + 4));
         }},
        {"tag", [](std::vector<unsigned char>& v) { Put32(v, 4, 5452); }},
        {"slot past the end", [](std::vector<unsigned char>& v) { Put32(v, 4 * 382, 0x7FFFFFF0); }},
        {"slot into the slots", [](std::vector<unsigned char>& v) { Put32(v, 4 * 382, 0); }},
        {"odd slot",
         [](std::vector<unsigned char>& v) { Put32(v, 4 * 382, 4 * (5448 - 382) + 1); }},
        {"no NUL",
         [](std::vector<unsigned char>& v) {
             v.resize(v.size() - 2);
             Put32(v, 0, static_cast<std::uint32_t>(v.size()));
         }},
        {"truncated",
         [](std::vector<unsigned char>& v) {
             v.resize(100);
             Put32(v, 0, 100);
         }},
    };
    for (const Case& c : cases) {
        auto bad = good;
        c.spoil(bad);
        EXPECT_FALSE(Common::IsValidCatalogue(bad.data(), bad.size())) << c.what;
        EXPECT_FALSE(Common::InstallCatalogue(bad.data(), bad.size())) << c.what;
    }
    EXPECT_FALSE(Common::IsValidCatalogue(nullptr, 0));
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");
}

}  // namespace
