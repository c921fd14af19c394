#include "domain/installer_xml.h"

#include <gtest/gtest.h>

#include <map>

#include "domain_test_util.h"

namespace {

using domaintest::BytesOf;
using domaintest::ErrorText;
using domaintest::FileOf;
using EnterpriseInstaller::MemorySpecification;

std::shared_ptr<MemorySpecification> Read(const std::string& xml, const std::string& arch,
                                          const std::string& gen) {
    auto spec = std::make_shared<MemorySpecification>();
    auto file = FileOf(xml);
    EnterpriseInstaller::ReadUnitsFromFile(*file, *spec, arch, gen);
    return spec;
}

std::string Db(const std::string& records) {
    return "<resource><string id=\"s\">x</string><installer><db>" + records +
           "</db></installer></resource>";
}

TEST(ReadUnitsFromFile, RecordsApplyByArchitectureAndGeneration) {
    const std::string xml =
        Db("<record arch=\"x86;x64\"><field name=\"id\" value=\"both\"/></record>"
           "<record arch=\"X64\"><field name=\"id\" value=\"upper\"/></record>"
           "<record osGen=\"legacy\"><field name=\"id\" value=\"old\"/></record>"
           "<other><field name=\"id\" value=\"anywhere\"/></other>");
    struct Case {
        const char* arch;
        const char* gen;
        std::vector<std::u16string> ids;
    } cases[] = {
        {"x86", "modern", {u"both", u"anywhere"}},
        {"x64", "legacy", {u"both", u"old", u"anywhere"}},
        {"arm64", "modern", {u"anywhere"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> ids;
        for (const auto& u : Read(xml, c.arch, c.gen)->Select(nullptr))
            ids.push_back(u->GetProperty("id"));
        EXPECT_EQ(ids, c.ids) << c.arch << " " << c.gen;
    }
}

TEST(ReadUnitsFromFile, FieldsPickTheirConditionsValuesAndText) {
    const std::string xml =
        Db("<record><field name=\"id\" value=\"agentCore\"/>"
           "<field name=\"msi.package\" arch=\"x86\" osGen=\"legacy\" value=\"a.msi\"/>"
           "<field name=\"msi.package\" arch=\"x64\" osGen=\"modern\" value=\"b.msi\"/>"
           "<field name=\"msi.package\" arch=\"arm64\" value=\"c.msi\"/>"
           "<field name=\"both\" value=\"attr\">text</field>"
           "<field name=\"empty\"/>"
           "<field name=\"tree\">a: b;<x/>c: d;</field>"
           "<field osGen=\"legacy\" value=\"nameless but skipped\"/>"
           "<note name=\"ignored\" value=\"1\"/>"
           "<field name=\"settings.password\" hidden=\"1\" value=\"pw\"/></record>");
    auto unit = Read(xml, "x64", "modern")->Get(u"agentCore");
    EXPECT_EQ(unit->GetProperty("msi.package"), u"b.msi");
    EXPECT_EQ(unit->GetPropertyAttributes("msi.package"),
              (EnterpriseInstaller::PropertyAttributes{{"arch", u"x64"}, {"osGen", u"modern"}}));
    EXPECT_EQ(unit->GetProperty("both"), u"attr");
    EXPECT_EQ(unit->GetProperty("empty"), u"");
    EXPECT_EQ(unit->GetProperty("tree"), u"a: b;c: d;");
    EXPECT_FALSE(unit->HasProperty("ignored"));
    EXPECT_TRUE(EnterpriseInstaller::IsHiddenProperty(*unit, "settings.password"));
    EXPECT_EQ(unit->GetPropertyNames(),
              (std::vector<std::string>{"both", "empty", "id", "msi.package", "settings.password",
                                        "tree"}));
}

TEST(ReadUnitsFromFile, BadInputGivesItsErrorAndKeepsEarlierRecords) {
    struct Case {
        std::string xml;
        std::u16string error;
        std::size_t kept;
    } cases[] = {
        {"", u"Failed to parse the XML at line 1, column 1: the file holds no element.", 0},
        {"not xml at all",
         u"Failed to parse the XML at line 1, column 1: the markup is not well-formed.", 0},
        {"<resource><installer><db><r>",
         u"Failed to parse the XML at line 1, column 29: the file ends before the element 'r' "
         u"is closed.",
         0},
        {"<resource><installer/></resource>", u"The configuration holds no element 'installer/db'.",
         0},
        {"<resource><db/></resource>", u"The configuration holds no element 'installer/db'.", 0},
        {Db("<r><field name=\"id\" value=\"a\"/></r><r><field value=\"v\"/></r>"),
         u"An internal error.", 1},
        {Db("<r><field name=\"id\" value=\"a\"/></r><r><field name=\"x\" value=\"v\"/></r>"),
         u"Property 'id' is not found.", 1},
        {Db("<r><field name=\"id\" value=\"a\"/></r><r><field name=\"id\" value=\"a\"/></r>"),
         u"An internal error.", 1},
    };
    for (const auto& c : cases) {
        MemorySpecification spec;
        auto file = FileOf(c.xml);
        EXPECT_EQ(ErrorText([&] {
                      EnterpriseInstaller::ReadUnitsFromFile(*file, spec, "x64", "modern");
                  }),
                  c.error)
            << c.xml;
        EXPECT_EQ(spec.Select(nullptr).size(), c.kept) << c.xml;
    }
}

TEST(WriteUnitsToFile, HeaderAttributeOrderAndHiddenValues) {
    MemorySpecification spec;
    auto unit = domaintest::Unit({{"id", u"registration"}, {"settings.password", u"s3cret"}});
    unit->SetPropertyAttributes("settings.password",
                                {{"hidden", u"1"}, {"osGen", u"modern"}, {"arch", u"x64"}});
    spec.Add(unit);

    for (bool hide : {true, false}) {
        std::shared_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
        EnterpriseInstaller::WriteUnitsToFile(spec, *file, hide);
        const std::string text = BytesOf(*file);
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n", 0), 0u)
            << text;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        const std::string value = hide ? "" : "s3cret";
        EXPECT_NE(text.find("<field arch=\"x64\" hidden=\"1\" name=\"settings.password\" "
                            "osGen=\"modern\" value=\"" +
                            value + "\""),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("s3cret") == std::string::npos, hide);

        file->Rewind();
        MemorySpecification back;
        EnterpriseInstaller::ReadUnitsFromFile(*file, back, "x64", "modern");
        auto read = back.Get(u"registration");
        EXPECT_EQ(read->GetProperty("settings.password"), hide ? u"" : u"s3cret");
        EXPECT_EQ(read->GetPropertyAttributes("settings.password").size(), 3u);
    }
}

// A folder-backed source of installation files.
class FolderFiles : public EnterpriseInstaller::InstallationFiles {
public:
    std::map<std::u16string, std::string> files;
    std::vector<std::u16string> opened;

    std::shared_ptr<si_file> Open(const std::u16string& name) override {
        opened.push_back(name);
        auto it = files.find(name);
        if (it == files.end())
            throw Common::Error(Common::MakeErrorLocation("tests/domain", "FolderFiles::Open", 0),
                                0x01760003);
        return FileOf(it->second);
    }
    std::u16string Extract(const std::u16string& name, o_dir*) override { return name; }
    void CopyTo(EnterpriseInstaller::ProgressCallback&, const std::u16string&, o_dir&,
                std::uint64_t, std::uint64_t&, Common::Event&) override {}
    bool IsEmbedded(const std::u16string&) override { return false; }
    int GetKind() override { return 3; }
    std::u16string GetLocation(const std::u16string& name) override { return name; }
};

TEST(OpenLocalizedResourceXml, TriesTheLanguageFolderThenTheTop) {
    struct Case {
        const char* language;
        bool translated;
        std::vector<std::u16string> opened;
        std::string content;
    } cases[] = {
        {"de", true, {u"de/resource.xml"}, "de"},
        {"de", false, {u"de/resource.xml", u"resource.xml"}, "top"},
        {"en", true, {u"resource.xml"}, "top"},
        {"", true, {u"resource.xml"}, "top"},
    };
    for (const auto& c : cases) {
        FolderFiles files;
        files.files[u"resource.xml"] = "top";
        if (c.translated) files.files[u"de/resource.xml"] = "de";
        auto file = EnterpriseInstaller::OpenLocalizedResourceXml(files, c.language);
        char buffer[8] = {};
        std::uint32_t n = 0;
        file->Read(buffer, sizeof buffer, &n);
        EXPECT_EQ(std::string(buffer, n), c.content) << c.language;
        EXPECT_EQ(files.opened, c.opened) << c.language;
    }
    FolderFiles empty;
    EXPECT_THROW(EnterpriseInstaller::OpenLocalizedResourceXml(empty, "de"), Common::Error);
}

}  // namespace
