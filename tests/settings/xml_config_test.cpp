// XML configuration files: element handles, whole-document load and save,
// the multi-file configuration and the element-path helpers.
#include "settings/xml_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "settings/settings.h"
#include "support/settings/test_util.h"
#include "winsys/testing.h"

using namespace settings_test;

namespace {

const char* kBom = "\xEF\xBB\xBF";
const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

std::unique_ptr<xml_parser::tag> Parse(const std::string& xml) {
    xml_parser::document doc;
    xml_parser::memory_input input(xml.data(), xml.size());
    int line = 0, column = 0;
    EXPECT_TRUE(xml_parser::ParseDocument(doc, input, line, column));
    return doc.ReleaseRoot();
}

}  // namespace

TEST(XmlConfig, ConstAccessorNamesTheMissingElement) {
    auto root = Parse("<root><a><b>value</b></a></root>");
    Core::Xml::ConstAccessor handle(root.get(), "root");
    EXPECT_EQ(u"value", handle["a"]["b"].GetStringValue());
    try {
        handle["x"]["b"].GetStringValue();
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(Core::Xml::kCannotFindTag, e.GetCode());
        EXPECT_EQ(u"Cannot find tag 'x'.", e.GetText());
    }
    try {
        handle["a"]["zz"].GetStringValue();
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(u"Cannot find tag 'zz'.", e.GetText());
    }
    EXPECT_EQ("root/a/b/c", Core::Xml::ElementPath(root->FindChild("a")->FindChild("b"), "c"));
    EXPECT_EQ("root/a", Core::Xml::ElementPath(root->FindChild("a"), ""));
}

TEST(XmlConfig, SetStringValueReplacesOnlyLeadingText) {
    auto root = Parse("<root>lead<child/>tail</root>");
    Core::Xml::Accessor(root.get()).SetStringValue(u"new");
    ASSERT_EQ(2u, root->Text.size());
    EXPECT_EQ(u"new", root->Text[0]);
    EXPECT_EQ(u"tail", root->Text[1]);
    Core::Xml::Accessor created = Core::Xml::Accessor(root.get()).GetOrCreateChild("made");
    ASSERT_EQ(2u, root->Children.size());
    EXPECT_EQ(created.Element(), root->Children[1].get());
    EXPECT_EQ(root.get(), created.Element()->Parent);
    EXPECT_EQ(3u, root->Text.size());
    EXPECT_EQ(created.Element(),
              Core::Xml::Accessor(root.get()).GetOrCreateChild("made").Element());
}

TEST(XmlConfig, LoadReportsParsePosition) {
    const std::u16string path = TestFolder() + u"\\bad.xml";
    WriteText(path, "<root>\n  <a>\n</root>\n");
    try {
        FileUtils::LoadXmlFile(path);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(FileUtils::kCannotLoadXml, e.GetCode());
        EXPECT_EQ(u"Cannot load XML file.", e.GetText());
        Common::Error cause = e.Find(FileUtils::kXmlParseFailed);
        ASSERT_TRUE(cause.IsSet()) << e.ToUtf8String();
        // Where and what: the end tag of the root meets the open <a>.
        EXPECT_EQ(
            u"Failed to parse the XML at line 3, column 1: an end tag does not close the "
            u"element 'a'.",
            cause.GetText());
        EXPECT_EQ(3u, cause.GetNumber("line"));
        EXPECT_GT(cause.GetNumber("column"), 0u);
        EXPECT_EQ("line,column,$module", cause.GetParamNames());
        EXPECT_NE(std::string::npos, e.ToUtf8String().find("bad.xml"));
    }
    EXPECT_THROW(FileUtils::LoadXmlFile(TestFolder() + u"\\missing.xml"), Common::Error);
}

TEST(XmlConfig, SaveWritesBomHeaderAndCrLf) {
    const std::u16string path = TestFolder() + u"\\out.xml";
    auto root = Parse("<config><a>1</a></config>");
    FileUtils::SaveXmlFile(path, *root);
    const std::string text = ReadText(path);
    EXPECT_EQ(std::string(kBom) + kHeader, text.substr(0, 3 + std::strlen(kHeader)));
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    EXPECT_NE(std::string::npos, text.find("<a>1</a>"));
    EXPECT_FALSE(FileUtils::FileExist(path + u".new"));
    EXPECT_EQ(u"1", Core::Xml::File(path).GetConstAccessor()["a"].GetStringValue());
}

TEST(XmlConfig, FailedSaveLeavesTheOldFileWhole) {
    const std::u16string path = TestFolder() + u"\\keep.xml";
    auto root = Parse("<config><a>old</a></config>");
    FileUtils::SaveXmlFile(path, *root);
    const std::string before = ReadText(path);
    Core::Xml::Accessor(root->FindChild("a")).SetStringValue(std::u16string(5000, u'x'));
    winsys::testing::FailNextCalls("WriteFile", 64,
                                   ERROR_DISK_FULL);  // the file layer retries in halves
    try {
        FileUtils::SaveXmlFile(path, *root);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(FileUtils::kCannotSaveXml, e.GetCode());
        EXPECT_EQ(u"Cannot save XML file.", e.GetText());
    }
    EXPECT_EQ(before, ReadText(path));
    EXPECT_FALSE(FileUtils::FileExist(path + u".new"));
}

TEST(XmlConfig, MultiFileSuffixRootAndMalformedFiles) {
    const std::u16string dir = TestFolder();
    WriteText(dir + u"\\good.xml", "<cfg><a>good</a></cfg>");
    WriteText(dir + u"\\upper.XML", "<cfg><a>upper</a></cfg>");
    WriteText(dir + u"\\.xml", "<cfg><a>bare</a></cfg>");
    WriteText(dir + u"\\broken.xml", "<cfg><a>broken</cfg>");
    WriteText(dir + u"\\other.xml", "<other><a>other</a></other>");
    WriteText(dir + u"\\notes.txt", "<cfg><a>text</a></cfg>");
    Core::Xml::MultiFileConfig config(dir, {".xml", "cfg"});
    ASSERT_EQ(1u, config.Files().size());
    EXPECT_EQ(dir + u"\\good.xml", config.Files()[0].second);

    Core::Xml::MultiFileConfig anyRoot(dir, {".xml", ""});
    EXPECT_EQ(2u, anyRoot.Files().size());
    Core::Xml::MultiFileConfig noSuffix(dir, {"", ""});
    EXPECT_TRUE(noSuffix.Files().empty());
    EXPECT_THROW(Core::Xml::MultiFileConfig(dir + u"\\absent", {".xml", ""}), Common::Error);
}

TEST(XmlConfig, MultiFileFindsEveryMatchAndLaterDirectoryWins) {
    const std::u16string base = TestFolder();
    WriteText(base + u"\\one\\a.xml", "<c><p><v>1</v><v>2</v></p><p><v>3</v></p></c>");
    WriteText(base + u"\\two\\b.xml", "<c><p><v>4</v></p></c>");
    Settings::MultiFileConfigAccessor accessor({base + u"\\one", base + u"\\two"}, {".xml", "c"});
    struct Collect : Core::Xml::TagProcessor {
        std::vector<std::u16string> values;
        void Process(Core::Xml::ConstAccessor e) override {
            EXPECT_EQ("v", e.Name());
            values.push_back(e.GetStringValue());
        }
    } collect;
    accessor.Enumerate("p/v", collect);
    EXPECT_EQ((std::vector<std::u16string>{u"1", u"2", u"3", u"4"}), collect.values);
    std::u16string value = u"unchanged";
    EXPECT_FALSE(accessor.GetString("p/v", &value));
    EXPECT_EQ(u"4", value);
    value = u"unchanged";
    Common::Error e = accessor.GetString("p/missing", &value);
    EXPECT_EQ(Settings::kMultiFilePathNotFound, e.GetCode());
    EXPECT_EQ(u"Tagpath 'p/missing' not found in multifile config.", e.GetText());
    EXPECT_EQ(u"unchanged", value);
    EXPECT_EQ(Settings::kMultiFilePathNotFound, accessor.GetString("p//v", &value).GetCode());

    // A write sets every element of the first directory that holds the path.
    EXPECT_FALSE(accessor.SetString("p/v", u"9"));
    EXPECT_NE(std::string::npos, ReadText(base + u"\\one\\a.xml").find("<v>9</v>"));
    EXPECT_NE(std::string::npos, ReadText(base + u"\\two\\b.xml").find("<v>4</v>"));
}

TEST(XmlConfig, OverrideAccessorCreatesReadsAndWrites) {
    const std::u16string path = TestFolder() + u"\\sub\\dir\\override.xml";
    Settings::OverrideConfigAccessor accessor(path, "overrides");
    const std::string created = ReadText(path);
    EXPECT_EQ(std::string(kBom) + kHeader, created.substr(0, 3 + std::strlen(kHeader)));
    EXPECT_NE(std::string::npos, created.find("<overrides"));

    std::u16string value;
    Common::Error e = accessor.GetString("a/b", &value);
    EXPECT_EQ(Settings::kOverridePathNotFound, e.GetCode());
    EXPECT_EQ(u"Tagpath 'a/b' not found in override config.", e.GetText());
    EXPECT_EQ(Core::Xml::kCannotFindTag, e.GetCause().GetCode());
    EXPECT_EQ(u"Cannot find tag 'a'.", e.GetCause().GetText());

    EXPECT_FALSE(accessor.SetString("a/b", u"v\u00E9"));
    EXPECT_FALSE(accessor.GetString("a/b", &value));
    EXPECT_EQ(u"v\u00E9", value);
    Settings::OverrideConfigAccessor reopened(path, "ignored");
    EXPECT_FALSE(reopened.GetString("a/b", &value));
    EXPECT_EQ(u"v\u00E9", value);
}

TEST(XmlConfig, OverrideWriteThatCannotBeSavedKeepsFileAndValue) {
    const std::u16string path = TestFolder() + u"\\override.xml";
    Settings::OverrideConfigAccessor accessor(path, "overrides");
    ASSERT_FALSE(accessor.SetString("k", u"stored"));
    const std::string before = ReadText(path);
    winsys::testing::FailNextCalls("WriteFile", 64,
                                   ERROR_DISK_FULL);  // the file layer retries in halves
    Common::Error e = accessor.SetString("k", u"lost");
    EXPECT_EQ(FileUtils::kCannotSaveXml, e.GetCode());
    EXPECT_EQ(before, ReadText(path));
    std::u16string value;
    EXPECT_FALSE(accessor.GetString("k", &value));
    EXPECT_EQ(u"stored", value);
}

TEST(XmlConfig, XpathAndAttributes) {
    auto root = Parse("<r><a x=\"1\" w=\"\xC3\xA9t\xC3\xA9\"><b/></a></r>");
    EXPECT_EQ(root->FindChild("a")->FindChild("b"), InstSupp::GetXpath(root.get(), "a/b"));
    EXPECT_EQ(nullptr, InstSupp::GetXpath(root.get(), "a//b"));
    EXPECT_EQ(nullptr, InstSupp::GetXpath(root.get(), "q"));
    try {
        InstSupp::GetXpath(nullptr, "a/b");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(InstSupp::kTagIsNull, e.GetCode());
        EXPECT_EQ(u"Tag is null for path: 'a/b'.", e.GetText());
    }
    const auto& attributes = root->FindChild("a")->Attributes;
    EXPECT_EQ(u"\u00E9t\u00E9", InstSupp::GetAttributeW(attributes, "w"));
    EXPECT_EQ(std::string("\xE9t\xE9"), InstSupp::GetAttribute(attributes, "w"));
    EXPECT_EQ(u"", InstSupp::GetAttributeW(attributes, "none"));
    EXPECT_TRUE(InstSupp::HasAttribute(root->FindChild("a"), "x"));
    EXPECT_FALSE(InstSupp::HasAttribute(root->FindChild("a"), "y"));
}
