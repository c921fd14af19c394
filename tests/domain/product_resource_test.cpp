// The sample product's resource file, read as each machine reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/option_checks.h"
#include "app/options_processor.h"
#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/installer_xml.h"
#include "domain/selection_impl.h"
#include "domain_test_util.h"

namespace {

using domaintest::BytesOf;
using domaintest::FileOf;
using EnterpriseInstaller::Specification;
using List = std::vector<std::u16string>;

std::filesystem::path SamplePath() {
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "product" / "resource.xml";
}

std::string SampleBytes() {
    std::ifstream in(SamplePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::shared_ptr<Specification> ReadSample(const std::string& arch, const std::string& gen) {
    auto file = FileOf(SampleBytes());
    return EnterpriseInstaller::CreateSpecificationFromFile(*file, gen, arch);
}

std::u16string Value(const std::shared_ptr<Specification>& spec, const char16_t* id,
                     const char* name) {
    auto unit = spec->Get(id);
    return unit->HasProperty(name) ? unit->GetProperty(name) : u"(none)";
}

struct Relation {
    const char16_t* id;
    const char16_t* state;
    bool supportive;
    const char16_t* depends;
    const char16_t* extends;
    std::set<std::string> archs;
};

const std::set<std::string> kAll = {"x86", "x64", "arm64"};
const std::set<std::string> kIntel = {"x86", "x64"};

// The selectable units, their relations and architectures, in the order of the data.
const Relation kTable[] = {
    {u"sulvane", u"0", true, u"", u"agentCore", kAll},
    {u"agentCore", u"0", true, u"agent", u"", kAll},
    {u"zarurOroZor", u"0", false, u"trayMonitor", u"", kIntel},
    {u"registration", u"1", true, u"", u"", kAll},
    {u"siemLogForwarder", u"0", false, u"agent", u"", kIntel},
    {u"urlfExtension", u"0", false, u"agent", u"", kAll},
    {u"agent", u"0", true, u"", u"", kAll},
    {u"agentForAd", u"0", false, u"agentForWindows", u"", kIntel},
    {u"agentForAmp", u"0", false, u"agentForWindows", u"", kAll},
    {u"agentForDlp", u"0", false, u"agentForWindows;trayMonitor", u"", kIntel},
    {u"agentForEsx", u"0", false, u"agentForWindows", u"", {"x64"}},
    {u"agentForExchange", u"0", false, u"agentForWindows", u"", kIntel},
    {u"agentForHyperV", u"0", false, u"agentForWindows", u"", {"x64"}},
    {u"agentForOffice365", u"0", false, u"agentCore", u"", kIntel},
    {u"agentForOracle", u"0", false, u"agentForWindows", u"", kIntel},
    {u"agentForSql", u"0", false, u"agentForWindows", u"", kIntel},
    {u"agentForWindows", u"0", false, u"agentCore", u"", kAll},
    {u"commandLine", u"0", false, u"", u"", kAll},
    {u"httpProxy", u"0", true, u"", u"agent;managementServer", kAll},
    {u"mediaBuilder", u"0", false, u"", u"", kAll},
    {u"product", u"1", true, u"", u"", kAll},
    {u"systemMonitor", u"0", true, u"", u"agentForWindows", kAll},
    {u"ombrasil", u"0", true, u"", u"agentForWindows", kAll},
    {u"trayMonitor", u"0", false, u"agent", u"", kAll},
    {u"vcRedist2022", u"0", true, u"", u"agent", {"arm64"}},
};

std::u16string Optional(const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& u,
                        const char* name) {
    return u->HasProperty(name) ? u->GetProperty(name) : u"";
}

TEST(ProductResource, IsWellFormed) {
    const std::string command = "xmllint --noout '" + SamplePath().string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ProductResource, SelectableUnitsFollowTheTablePerArchitecture) {
    for (const char* arch : {"x86", "x64", "arm64"}) {
        for (const char* gen : {"legacy", "modern"}) {
            SCOPED_TRACE(std::string(arch) + " " + gen);
            auto spec = ReadSample(arch, gen);
            List expected, read;
            for (const Relation& r : kTable)
                if (r.archs.count(arch)) expected.push_back(r.id);
            for (const auto& u : spec->Select(nullptr))
                if (u->HasProperty("selection.state")) read.push_back(u->GetProperty("id"));
            EXPECT_EQ(read, expected);
            for (const Relation& r : kTable) {
                if (!r.archs.count(arch)) continue;
                auto u = spec->Get(r.id);
                EXPECT_EQ(u->GetProperty("selection.state"), r.state);
                EXPECT_EQ(u->HasProperty("selection.supportive"), r.supportive);
                EXPECT_EQ(Optional(u, "selection.depends"), r.depends);
                EXPECT_EQ(Optional(u, "selection.extends"), r.extends);
                EXPECT_FALSE(Optional(u, "displayName").empty());
            }
            int trees = 0;
            for (const auto& u : spec->Select(nullptr)) trees += u->GetProperty("id") == u"guiTree";
            EXPECT_EQ(trees, 1);
            // The wizard walks its component tree from "root": one flat entry
            // of selectable components, each with its unit.
            std::u16string tree = Value(spec, u"guiTree", "adjacencyList");
            tree = Common::TrimSpacesW(tree);
            ASSERT_EQ(tree.back(), u';');
            tree.pop_back();
            ASSERT_EQ(tree.find(u';'), std::u16string::npos);
            const auto colon = tree.find(u':');
            ASSERT_NE(colon, std::u16string::npos);
            EXPECT_EQ(Common::TrimSpacesW(tree.substr(0, colon)), u"root");
            std::u16string children = tree.substr(colon + 1);
            int shown = 0;
            for (std::u16string::size_type at = 0; at <= children.size(); ++shown) {
                const auto comma = std::min(children.find(u',', at), children.size());
                const std::u16string id = Common::TrimSpacesW(children.substr(at, comma - at));
                const auto unit = spec->Find(id);
                EXPECT_TRUE(unit && unit->HasProperty("selection.state"))
                    << std::string(id.begin(), id.end());
                at = comma + 1;
            }
            EXPECT_GE(shown, 6);
        }
    }
}

TEST(ProductResource, PackagesPerArchitectureAndGeneration) {
    struct Case {
        const char* arch;
        const char* gen;
        const char16_t* package;
    } cases[] = {
        {"x86", "legacy", u"HarvilLegacyOs.msi"}, {"x64", "legacy", u"HarvilLegacyOs64.msi"},
        {"x86", "modern", u"Harvil.msi"},         {"x64", "modern", u"Harvil64.msi"},
        {"arm64", "modern", u"HarvilArm64.msi"},  {"arm64", "legacy", u"HarvilArm64.msi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arch) + " " + c.gen);
        auto spec = ReadSample(c.arch, c.gen);
        EXPECT_EQ(Value(spec, u"agentCore", "msi.package"), c.package);
        EXPECT_EQ(Value(spec, u"product", "mainPackage"), c.package);
        EXPECT_EQ(spec->Find(u"vcRedist2022") != nullptr, std::string(c.arch) == "arm64");
        for (const auto& u : spec->Select(nullptr)) {
            if (u->HasProperty("msi.package")) {
                EXPECT_EQ(u->GetProperty("msi.package"), c.package) << Optional(u, "id").size();
            }
        }
    }
    auto spec = ReadSample("x64", "modern");
    EXPECT_EQ(spec->Get(u"agentCore")->GetPropertyAttributes("msi.package"),
              (EnterpriseInstaller::PropertyAttributes{{"arch", u"x64"}, {"osGen", u"modern"}}));
    EXPECT_FALSE(Value(spec, u"product", "upgradeCode").empty());
    EXPECT_FALSE(Value(spec, u"msiPropertiesGenerators", "generators").empty());
    EXPECT_NE(Value(spec, u"guiTree", "adjacencyList").find(u"agentForEsx"), std::u16string::npos);
}

TEST(ProductResource, EmptySelectorsTakeTheRunningSystems) {
    // The default machine is a current 64-bit Windows Server.
    auto spec = ReadSample("", "");
    EXPECT_EQ(Value(spec, u"agentCore", "msi.package"), u"Harvil64.msi");
    EXPECT_TRUE(spec->Find(u"agentForHyperV"));
}

TEST(ProductResource, TheSelectionCascadesOverTheSample) {
    auto spec = ReadSample("x64", "modern");
    EnterpriseInstaller::SelectionImpl selection(spec);
    selection.Select(spec->Get(u"agentForSql"));
    auto selected = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    selected->RequireValue("selection.state", u"1");
    List ids;
    for (const auto& u : spec->Select(selected)) ids.push_back(u->GetProperty("id"));
    EXPECT_EQ(ids,
              (List{u"sulvane", u"agentCore", u"registration", u"agent", u"agentForSql",
                    u"agentForWindows", u"httpProxy", u"product", u"systemMonitor", u"ombrasil"}));
}

// Gives every secret setting of the sample a value of its own (the
// product ships none), and strips the "hidden" mark from one of them: a
// secret is kept out by its kind, whatever the product data marks.
std::vector<std::string> FillSecrets(Specification& spec) {
    std::vector<std::string> secrets;
    for (const auto& u : spec.Select(nullptr)) {
        for (const auto& name : u->GetPropertyNames()) {
            if (!EnterpriseInstaller::IsHiddenProperty(*u, name)) continue;
            secrets.push_back("Secret-" + std::to_string(secrets.size()) + "-x");
            u->SetProperty(name, Core::WidenUtf8String(secrets.back()));
            if (name == "settings.esxServer.password") u->SetPropertyAttributes(name, {});
        }
    }
    return secrets;
}

TEST(ProductResource, ShipsNoCredentialValues) {
    // Whatever the wizard would show or a run would send on a fresh machine
    // comes from the user, never from the product data.
    for (const char* arch : {"x86", "x64", "arm64"}) {
        SCOPED_TRACE(arch);
        auto spec = ReadSample(arch, "modern");
        std::size_t looked = 0;
        for (const auto& u : spec->Select(nullptr)) {
            for (const auto& name : u->GetPropertyNames()) {
                const bool login =
                    name.size() > 6 && (name.ends_with(".login") || name.ends_with(".user"));
                if (!EnterpriseInstaller::IsHiddenProperty(*u, name) &&
                    !(login && name.rfind("settings.", 0) == 0))
                    continue;
                ++looked;
                if (name.ends_with(".thumbprint")) continue;
                EXPECT_EQ(u->GetProperty(name), u"")
                    << Core::ConvertToUtf8(u->GetProperty("id")) << " " << name;
            }
        }
        EXPECT_GE(looked, 10u);
    }
}

TEST(ProductResource, ConfigXmlKeepsNoSecretAndReadsBackEqual) {
    for (const char* arch : {"x86", "x64", "arm64"}) {
        SCOPED_TRACE(arch);
        auto spec = ReadSample(arch, "modern");
        const auto secrets = FillSecrets(*spec);
        EXPECT_GE(secrets.size(), std::string(arch) == "x64" ? 9u : 8u);

        std::shared_ptr<Common::MemoryFile> hidden(Common::MemoryFile::Create());
        EnterpriseInstaller::WriteUnitsToFile(*spec, *hidden, true);
        const std::string text = BytesOf(*hidden);
        for (const auto& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        // An independent parser accepts what was written.
        const auto path = std::filesystem::temp_directory_path() /
                          ("domain-config-" + std::to_string(::getpid()) + ".xml");
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(std::system(("xmllint --noout '" + path.string() + "'").c_str()), 0);
        std::filesystem::remove(path);

        std::shared_ptr<Common::MemoryFile> plain(Common::MemoryFile::Create());
        EnterpriseInstaller::WriteUnitsToFile(*spec, *plain, false);
        plain->Rewind();
        auto back = EnterpriseInstaller::CreateSpecificationFromFile(*plain, "modern", arch);
        auto units = spec->Select(nullptr);
        auto read = back->Select(nullptr);
        ASSERT_EQ(read.size(), units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(read[i]->GetPropertyNames(), units[i]->GetPropertyNames());
            for (const auto& name : units[i]->GetPropertyNames()) {
                EXPECT_EQ(read[i]->GetProperty(name), units[i]->GetProperty(name)) << name;
                EXPECT_EQ(read[i]->GetPropertyAttributes(name),
                          units[i]->GetPropertyAttributes(name))
                    << name;
            }
        }
    }
}

}  // namespace

namespace {

class IssueList : public InstSupp::Consumer<EnterpriseInstaller::Issue> {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override { texts.push_back(issue.text); }
    std::vector<std::u16string> texts;
};

// The values an option's help offers: its value description split at " | ",
// when it is such a list ("<path>" and the like offer none).
std::vector<std::u16string> OfferedValues(const std::u16string& description) {
    std::vector<std::u16string> values;
    if (description.find(u" | ") == std::u16string::npos) return values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = description.find(u" | ", start);
        values.push_back(description.substr(start, bar - start));
        if (bar == std::u16string::npos) return values;
        start = bar + 3;
    }
}

}  // namespace

// The help never offers a value that the option's check then refuses.
TEST(ProductResource, EveryValueTheHelpOffersIsAccepted) {
    auto spec = ReadSample("x64", "modern");
    const auto options = TolvInstaller::SettingsOptionsProvider(spec).GetOptions();
    int offered = 0;
    for (const auto& option : options) {
        for (const std::u16string& value : OfferedValues(option.valueDescription())) {
            SCOPED_TRACE(option.name + "=" + Core::ConvertToUtf8(value));
            ++offered;
            auto processor = std::make_shared<TolvInstaller::OptionsProcessor>(
                u"--" + Core::ConvertFromUtf8(option.name) + u"=" + value);
            processor->Add(std::make_shared<TolvInstaller::SettingsOptionsProvider>(spec));
            ASSERT_TRUE(processor->HasOption(option.name));
            ASSERT_FALSE(option.check.empty());
            TolvInstaller::OptionsChecksFactory factory(processor, spec);
            auto check = factory.Create(option.check);
            ASSERT_TRUE(check);
            IssueList issues;
            check->Run(issues);
            const std::u16string refused = Common::FormatMessage(
                Common::GetMessageText(5380), Core::ConvertFromUtf8(option.name), value);
            for (const auto& text : issues.texts)
                EXPECT_NE(text, refused) << Core::ConvertToUtf8(text);
        }
    }
    // "registration" and "agent-account" offer their values.
    EXPECT_GE(offered, 8);
}

// The file-sync component comes first in the wizard's tree, before the
// tray monitor it depends on; its onboarding option reaches the package
// through the generator the list names.
TEST(ProductResource, TheFileSyncComponentLeadsTheTreeAndItsOptionReachesThePackage) {
    for (const char* arch : {"x86", "x64"}) {
        SCOPED_TRACE(arch);
        auto spec = ReadSample(arch, "modern");
        const std::u16string tree = Value(spec, u"guiTree", "adjacencyList");
        ASSERT_NE(tree.find(u"zarurOroZor"), std::u16string::npos);
        EXPECT_LT(tree.find(u"zarurOroZor"), tree.find(u"trayMonitor"));
        EXPECT_NE(Value(spec, u"msiPropertiesGenerators", "generators").find(u"FILE_SYNC_SHARE"),
                  std::u16string::npos);
        bool found = false;
        for (const auto& option : TolvInstaller::SettingsOptionsProvider(spec).GetOptions()) {
            if (option.name != "fss-onboarding-auto-start") continue;
            found = true;
            EXPECT_FALSE(option.takesValue);
            EXPECT_EQ(option.property, "zarurOroZor.settings.onboardingAutoStart");
            EXPECT_EQ(option.group, "7");
            EXPECT_EQ(option.description(),
                      u"Automatically start the onboarding flow after installing the "
                      u"'zarurOroZor' component. Use this parameter with the '--quiet' argument.");
        }
        EXPECT_TRUE(found);
    }
}
