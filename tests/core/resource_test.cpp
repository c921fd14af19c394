// The resource archive: localized files through the language list, the
// message catalogue of the current language (and the built-in English one
// for damaged catalogues), named strings of "resource.xml", the ".dat"
// file beside the program, and programs with an appended archive: one
// made by the build and one made here with zip and cat.
#include "core/resource.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <winsys/registry.h>
#include <winsys/windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/text.h"
#include "support/check_result.h"
#include "support/core/core_assert_capture.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Common::ref_ptr;

fs::path HostDir() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "restests";
}

void WriteHostFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string ReadHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The built-in catalogue with message 382 replaced by `text`.
std::string Catalogue(const std::u16string& text) {
    std::size_t size = 0;
    const unsigned char* builtin = Common::BuiltinCatalogue(&size);
    std::string c(reinterpret_cast<const char*>(builtin), size);
    if (c.size() % 2) c += '\0';
    std::size_t at = c.size();
    for (char16_t u : text + u'\0') {
        c += static_cast<char>(u & 0xFF);
        c += static_cast<char>(u >> 8);
    }
    Put32(c, 4 * 382, static_cast<std::uint32_t>(at - 4 * 382));
    Put32(c, 0, static_cast<std::uint32_t>(c.size()));
    return c;
}

std::string ResourceXml(const std::string& greeting, const std::string& components) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resources>\n"
           "  <string name=\"empty\"/>\n"
           "  <string name=\"greeting\">" +
           greeting +
           "</string>\n"
           "  <string name=\"embedded-components\">" +
           components +
           "</string>\n"
           "  <string name=\"nested\">a<b/>c</string>\n"
           "</resources>\n";
}

std::u16string U(const std::string& s) {
    return Core::ConvertFromUtf8(s);
}

// The probe program the build made, with its archive appended.
std::string ProbePath() {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    fs::path dir = fs::path(std::string(self, n > 0 ? n : 0)).parent_path();
    return (dir / ".." / "tools" / "resarchive" / "resource_probe").string();
}

// Runs a program with arguments; its standard output.
std::string RunProgram(const std::string& program, const std::string& args) {
    std::string out;
    FILE* p = popen(("'" + program + "' " + args).c_str(), "r");
    if (!p) return out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

[[nodiscard]] ::testing::AssertionResult SetAllowResourceFile(bool allowed) {
    HKEY key = nullptr;
    CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    DWORD value = allowed ? 1 : 0;
    RegSetValueExW(key, u"AllowResourceFile", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
    return ::testing::AssertionSuccess();
}

class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The catalogue initialisation is registered by the first lookup.
        Common::GetMessageText(382);
        fs::path src = HostDir() / "src";
        fs::remove_all(HostDir());
        WriteHostFile(src / "webinstaller.msg", "");
        WriteHostFile(src / "resource.xml", ResourceXml("Hello", "ALL"));
        WriteHostFile(src / "locales", "en,de,pt,pt_BR,xx,yy,zz");
        WriteHostFile(src / "de" / "webinstaller.msg", Catalogue(u"Erfolg"));
        WriteHostFile(src / "de" / "resource.xml", ResourceXml("Hallo", "de-components"));
        WriteHostFile(src / "pt" / "webinstaller.msg", Catalogue(u"Sucesso (pt)"));
        WriteHostFile(src / "pt" / "resource.xml", ResourceXml("Ol\xC3\xA1 (pt)", "pt"));
        WriteHostFile(src / "pt" / "only-pt.txt", "pt only");
        WriteHostFile(src / "pt_BR" / "webinstaller.msg", Catalogue(u"Sucesso (pt_BR)"));
        WriteHostFile(src / "pt_BR" / "resource.xml",
                      ResourceXml("Ol\xC3\xA1 (pt_BR)", "pt_BR-components"));
        // Damaged catalogues: wrong tag, wrong size, a slot leading outside.
        std::string bad = Catalogue(u"bad tag");
        Put32(bad, 4, 5452);
        WriteHostFile(src / "xx" / "webinstaller.msg", bad);
        bad = Catalogue(u"bad size");
        Put32(bad, 0, static_cast<std::uint32_t>(bad.size() + 2));
        WriteHostFile(src / "yy" / "webinstaller.msg", bad);
        bad = Catalogue(u"bad slot");
        Put32(bad, 4 * 382, static_cast<std::uint32_t>(bad.size()));
        WriteHostFile(src / "zz" / "webinstaller.msg", bad);
        std::string cmd = "cd '" + src.string() + "' && zip -q -X -r ../res.zip .";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    static void TearDownTestSuite() {
        Common::Detail::SetResourceDirectory(nullptr);
        Common::Detail::SetLanguageList({"en"});
        Common::InstallBuiltinCatalogue();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud");
    }
    void SetUp() override {
        Common::Detail::SetLanguageList({"en"});
        Common::Detail::SetResourceDirectory(
            Common::Resource::OpenDirectory(u"C:\\restests\\res.zip"));
        ASSERT_TRUE(Common::GetResourceDirectory());
    }

    static std::string Localized(const char* name, const char* language, std::string* code) {
        char used[16] = "?";
        ref_ptr<Common::sized_input> f(Common::Resource::OpenFile(
            Common::GetResourceDirectory(), name, language, used, sizeof used));
        *code = used;
        if (!f) return "(none)";
        std::string out(f->GetSize(), '\0');
        f->ReadExact(out.data(), out.size());
        return out;
    }
};

TEST_F(Resources, LocalizedFilesFollowTheLanguageList) {
    const struct {
        Strings languages;
        const char* name;
        const char* language;
        const char* code;
        std::string content;
    } cases[] = {
        {{"pt_BR", "pt"},
         "resource.xml",
         nullptr,
         "pt_BR",
         ResourceXml("Ol\xC3\xA1 (pt_BR)", "pt_BR-components")},
        {{"pt_BR", "pt"}, "only-pt.txt", nullptr, "pt", "pt only"},
        {{"fr", "it"}, "resource.xml", nullptr, "en", ResourceXml("Hello", "ALL")},
        {{"de"}, "missing.txt", nullptr, "en", "(none)"},
        {{"pt_BR"}, "resource.xml", "de", "de", ResourceXml("Hallo", "de-components")},
        {{"pt_BR"}, "resource.xml", "en", "en", ResourceXml("Hello", "ALL")},
        {{"de"}, "resource.xml", "fr", "?", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.languages[0]);
        Common::Detail::SetLanguageList(c.languages);
        std::string code;
        EXPECT_EQ(Localized(c.name, c.language, &code), c.content);
        EXPECT_EQ(code, c.code);
    }
    // The language found, cut to the caller's buffer.
    Common::Detail::SetLanguageList({"pt_BR", "pt"});
    char code[3] = "";
    Common::Resource::FindFileLanguage(Common::GetResourceDirectory(), "resource.xml", code,
                                       sizeof code);
    EXPECT_STREQ(code, "pt");
    std::size_t size = 0;
    unsigned char* whole = Common::ReadResourceFile("only-pt.txt", &size);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(whole), size), "pt only");
    std::free(whole);
    EXPECT_EQ(Common::GetAvailableLocales(),
              (Strings{"en", "de", "pt", "pt_BR", "xx", "yy", "zz"}));
}

TEST_F(Resources, CatalogueOfTheCurrentLanguage) {
    Common::Detail::SetLanguageList({"pt_BR", "pt"});
    const char16_t* text = Common::GetMessageText(382);
    EXPECT_EQ(std::u16string(text), u"Sucesso (pt_BR)");
    EXPECT_EQ(Common::GetMessageCatalogueLanguage(), "pt_BR");
    // Messages the catalogue leaves as they were are the same texts.
    EXPECT_EQ(std::u16string(Common::GetMessageText(387)), u"The string resource is not found.");

    Common::SetInterfaceLanguage("de");
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Erfolg");
    // A text handed out earlier stays readable.
    EXPECT_EQ(std::u16string(text), u"Sucesso (pt_BR)");

    // Damaged catalogues and the empty top-level one give the built-in texts.
    for (const char* code : {"xx", "yy", "zz", "fr", "en"}) {
        SCOPED_TRACE(code);
        Common::SetInterfaceLanguage("de");
        Common::Detail::SetLanguageList({code});
        EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");
        std::size_t size = 0;
        EXPECT_TRUE(Common::CurrentCatalogue(&size) == Common::BuiltinCatalogue(nullptr));
    }

    // A message of another language, without changing the current one.
    std::u16string out;
    EXPECT_TRUE(Common::ReadMessageFromCatalogue(out, 382, "pt"));
    EXPECT_EQ(out, u"Sucesso (pt)");
    EXPECT_EQ(Common::GetMessageTextIn(382, "xx"), u"Success");
    EXPECT_EQ(Common::GetMessageTextIn(382, "it"), u"Success");
    EXPECT_EQ(std::u16string(Common::GetMessageText(382)), u"Success");
}

TEST_F(Resources, NamedStringsFollowTheLanguage) {
    coretest::AssertionCapture capture;
    Common::SetInterfaceLanguage("de");
    const char16_t* hallo = Common::FindStringResource("greeting");
    ASSERT_TRUE(hallo);
    EXPECT_EQ(std::u16string(hallo), u"Hallo");
    EXPECT_EQ(Common::GetStringResource("embedded-components"), u"de-components");
    Common::SetInterfaceLanguage("pt_BR");
    EXPECT_EQ(Common::GetStringResource("greeting"), U("Ol\xC3\xA1 (pt_BR)"));
    EXPECT_EQ(std::u16string(hallo), u"Hallo");  // the old document is kept
    Common::SetInterfaceLanguage("it");          // no folder: the top level
    EXPECT_EQ(Common::GetStringResource("greeting"), u"Hello");
    EXPECT_EQ(std::u16string(Common::FindStringResource("empty")), u"");
    EXPECT_TRUE(capture.Expressions().empty());
    // A string with markup inside is reported, and gives its first piece.
    EXPECT_EQ(std::u16string(Common::FindStringResource("nested")), u"a");
    EXPECT_EQ(capture.Expressions(), (Strings{"(*iter)->Text.size() == 1"}));

    // An absent name is no broken invariant: the caller gets the error.
    capture.Clear();
    EXPECT_EQ(Common::FindStringResource("no-such-name"), nullptr);
    EXPECT_EQ(capture.Expressions(), (Strings{"(*iter)->Text.size() == 1"}));
    try {
        Common::GetStringResource("no-such-name");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 25u);
        EXPECT_EQ(e.GetText(), u"The string resource is not found.");
        EXPECT_STREQ(e.GetString("token"), "no-such-name");
        EXPECT_NE(e.ToString().find(u"no-such-name"), std::u16string::npos);
    }
}

TEST_F(Resources, XmlResourcesReloadOnceAfterAChange) {
    coretest::AssertionCapture capture;
    Common::archive_dir* dir = Common::GetResourceDirectory();
    Common::Resource::XmlResource* a = Common::Resource::LoadXmlResource(dir, "resource.xml");
    Common::Resource::XmlResource* b = Common::Resource::LoadXmlResource(dir, "resource.xml");
    ASSERT_TRUE(a && b);
    const char16_t* a1 = Common::Resource::GetXmlText(a, "greeting");
    const char16_t* b1 = Common::Resource::GetXmlText(b, "greeting");
    EXPECT_EQ(std::u16string(a1), u"Hello");
    EXPECT_EQ(Common::Resource::GetXmlText(a, "greeting"), a1);  // no reload without a change
    Common::SetInterfaceLanguage("de");
    const char16_t* a2 = Common::Resource::GetXmlText(a, "greeting");
    const char16_t* b2 = Common::Resource::GetXmlText(b, "greeting");
    EXPECT_EQ(std::u16string(a2), u"Hallo");
    EXPECT_EQ(std::u16string(b2), u"Hallo");
    EXPECT_EQ(Common::Resource::GetXmlText(a, "greeting"), a2);
    EXPECT_EQ(Common::Resource::GetXmlText(b, "greeting"), b2);
    EXPECT_EQ(std::u16string(a1) + std::u16string(b1), u"HelloHello");
    Common::Resource::FreeXmlResource(a);
    Common::Resource::FreeXmlResource(b);
    EXPECT_EQ(Common::Resource::LoadXmlResource(dir, "missing.xml"), nullptr);
}

TEST_F(Resources, DataFileBesideTheProgramOnlyWhenAllowed) {
    const struct {
        const char16_t* path;
        const char16_t* dat;
    } names[] = {
        {u"C:\\a\\setup.exe", u"C:\\a\\setup.dat"},
        {u"C:\\a.b\\setup", u"C:\\a.b\\setup.dat"},  // a dot of a folder does not count
        {u"C:/a.b/setup", u"C:/a.b/setup.dat"},
        {u"setup.tar.gz", u"setup.tar.dat"},
        {u".profile", u".profile.dat"},
    };
    for (const auto& n : names) EXPECT_EQ(Common::Resource::DataFilePath(n.path), n.dat);

    fs::copy_file(HostDir() / "res.zip", HostDir() / "prog.exe",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(0, std::system(("cd '" + (HostDir() / "src").string() +
                              "' && zip -q -X ../prog.dat locales resource.xml && "
                              "printf 'dat' > ../only-in-dat && cd .. && "
                              "zip -q -X prog.dat only-in-dat")
                                 .c_str()));
    auto has = [](const char16_t* entry) {
        ref_ptr<Common::archive_dir> dir(
            Common::Resource::OpenDirectory(u"C:\\restests\\prog.exe"));
        return dir && ref_ptr<Common::sized_input>(dir->OpenI(entry, 0));
    };
    EXPECT_TRUE(has(u"de/resource.xml"));
    EXPECT_FALSE(has(u"only-in-dat"));
    ASSERT_TRUE(SetAllowResourceFile(true));
    EXPECT_TRUE(has(u"only-in-dat"));
    EXPECT_FALSE(has(u"de/resource.xml"));
    ASSERT_TRUE(SetAllowResourceFile(false));
    EXPECT_FALSE(has(u"only-in-dat"));
    // Without a path only the catalogue is made sure of.
    EXPECT_EQ(Common::Resource::OpenDirectory(nullptr), nullptr);
}

TEST_F(Resources, ResourceFileWrapperCarriesTheArchiveError) {
    ref_ptr<Common::sized_input> f(Common::OpenResourceFile(u"resource.xml"));
    ASSERT_TRUE(f);
    std::string text(f->GetSize(), '\0');
    EXPECT_TRUE(f->ReadExact(text.data(), text.size()));
    EXPECT_EQ(text, ResourceXml("Hello", "ALL"));
    EXPECT_FALSE(f->Rewind());
    EXPECT_EQ(f->LastError().GetCode(), Common::kErrorSeekFailed);
    EXPECT_EQ(f->LastError().GetCause().GetCode(), Common::kErrorNotSupported);
    EXPECT_STREQ(f->LastError().Head()->location.function,
                 "`anonymous-namespace'::SIFileWrapper::Rewind");
    std::size_t n = 5;
    f->Read(text.data(), 4, &n);  // a failed wrapper does nothing
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f->GetSize(), 0u);
    EXPECT_EQ(Common::OpenResourceFile(u"missing.txt"), nullptr);

    // A member whose CRC is wrong.
    std::string zip = ReadHostFile(HostDir() / "res.zip");
    std::string name = "de/resource.xml";
    std::size_t local = zip.find("PK\x03\x04");
    while (local != std::string::npos && zip.compare(local + 30, name.size(), name) != 0)
        local = zip.find("PK\x03\x04", local + 4);
    ASSERT_NE(local, std::string::npos);
    std::size_t central = zip.find("PK\x01\x02");
    while (central != std::string::npos && zip.compare(central + 46, name.size(), name) != 0)
        central = zip.find("PK\x01\x02", central + 4);
    ASSERT_NE(central, std::string::npos);
    zip[local + 14] ^= 1;
    zip[central + 16] ^= 1;
    WriteHostFile(HostDir() / "badcrc.zip", zip);
    Common::Detail::SetResourceDirectory(
        Common::Resource::OpenDirectory(u"C:\\restests\\badcrc.zip"));
    Common::SetInterfaceLanguage("de");
    f.reset(Common::OpenResourceFile(u"resource.xml"));
    ASSERT_TRUE(f);
    std::string all;
    char buf[100];
    do {
        f->Read(buf, sizeof buf, &n);
        all.append(buf, n);
    } while (n != 0);
    EXPECT_EQ(f->LastError().GetCode(), Common::kErrorReadFailed);
    EXPECT_EQ(f->LastError().GetCause().GetCode(), Common::kErrorFileCorrupted);
    EXPECT_EQ(all, ResourceXml("Hallo", "de-components"));
    // The whole-file read refuses it.
    std::size_t size = 0;
    EXPECT_EQ(Common::ReadResourceFile("resource.xml", &size), nullptr);
    std::size_t length = 0;
    ref_ptr<Common::sized_input> member(
        Common::Resource::OpenFile(Common::GetResourceDirectory(), "resource.xml", "de"));
    while (Common::Resource::ReadFile(member.get(), buf, sizeof buf, &n) && n != 0) {
    }
    char* error = Common::Resource::GetFileErrorText(member.get(), &length);
    ASSERT_TRUE(error);
    EXPECT_NE(std::string(error).find("The file is corrupted."), std::string::npos) << error;
    std::free(error);
    EXPECT_TRUE(member->IsOk());  // the error was taken out
}

TEST_F(Resources, ProgramsWithAnAppendedArchive) {
    std::string probe = ProbePath();
    ASSERT_TRUE(fs::exists(probe)) << probe;
    // As the build made it: English only.
    std::string out = RunProgram(probe, "");
    EXPECT_NE(out.find("message-382=Success\n"), std::string::npos) << out;
    EXPECT_NE(out.find("catalogue-language=en\n"), std::string::npos) << out;
    EXPECT_NE(out.find("embedded-components=ALL\n"), std::string::npos) << out;
    EXPECT_NE(out.find("locales=en\n"), std::string::npos) << out;
    out = RunProgram(probe, "--language de");
    EXPECT_NE(out.find("message-382=Success\n"), std::string::npos) << out;

    // The same program with this test's archive, put together with cat.
    fs::path program = HostDir() / "prog";
    ASSERT_EQ(0, std::system(("cat '" + probe + "' '" + (HostDir() / "res.zip").string() + "' > '" +
                              program.string() + "' && chmod +x '" + program.string() + "'")
                                 .c_str()));
    const struct {
        const char* args;
        const char* message;
        const char* language;
        const char* components;
    } cases[] = {
        {"--languages pt_BR,pt", "Sucesso (pt_BR)", "pt_BR", "pt_BR-components"},
        {"--language de", "Erfolg", "de", "de-components"},
        {"--language xx", "Success", "xx", "ALL"},  // damaged catalogue
        {"--language fr", "Success", "en", "ALL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        out = RunProgram(program.string(), c.args);
        EXPECT_NE(out.find(std::string("message-382=") + c.message + "\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("catalogue-language=") + c.language + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("embedded-components=") + c.components + "\n"),
                  std::string::npos)
            << out;
    }
    // The stored language, read at start.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string de = u"de";
    RegSetValueExW(key, u"language", 0, REG_SZ, reinterpret_cast<const BYTE*>(de.c_str()), 6);
    RegCloseKey(key);
    out = RunProgram(program.string(), "");
    EXPECT_NE(out.find("message-382=Erfolg\n"), std::string::npos) << out;
    EXPECT_NE(out.find("locales=en,de,pt,pt_BR,xx,yy,zz\n"), std::string::npos) << out;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud");
}

}  // namespace
