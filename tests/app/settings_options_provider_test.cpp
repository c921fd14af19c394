#include "app/options_processor.h"
#include "app/services/specification.h"
#include "support/app/app_test_util.h"

namespace {

using EnterpriseInstaller::SpecificationUnit;

using ListSpecification = apptest::TestSpecification;

TEST(SettingsOptionsProvider, DescriptorsFromUnits) {
    auto spec = std::make_shared<ListSpecification>();
    auto esx = spec->Add(u"esx");
    esx->SetProperty("options.group", u"esx");
    esx->SetProperty("options.groupDescription", u"ESXi host");
    esx->SetProperty("options.check", u"ESXI");
    esx->SetProperty("esxi-address.description", u"Address");
    esx->SetProperty("esxi-address.property", u"esx.settings.address");
    esx->SetProperty("esxi-address.valueDescription", u"<host>");
    esx->SetProperty("auto-update.description", u"Updates");
    esx->SetProperty("auto-update.valueType", u"none");
    esx->SetProperty("auto-update.hidden", u"1");
    esx->SetProperty("dotted.name.description", u"Dotted");
    esx->SetProperty("not-an-option.descriptionx", u"x");
    auto hidden = spec->Add(u"hiddenUnit");
    hidden->SetProperty("options.group", u"h");
    hidden->SetProperty("options.hidden", u"1");
    hidden->SetProperty("secret-thing.description", u"S");
    spec->Add(u"plain")->SetProperty("x.description", u"not declared: no options.group");

    auto options = TolvInstaller::SettingsOptionsProvider(spec).GetOptions();
    // A unit's property names come in ascending byte order, and so do its
    // options.
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].name, "auto-update");
    EXPECT_FALSE(options[0].takesValue);
    EXPECT_TRUE(options[0].hidden);
    EXPECT_EQ(options[1].name, "dotted.name");
    EXPECT_EQ(options[1].valueDescription(), u"");
    EXPECT_EQ(options[2].name, "esxi-address");
    EXPECT_TRUE(options[2].takesValue);
    EXPECT_EQ(options[2].valueDescription(), u"<host>");
    EXPECT_EQ(options[2].description(), u"Address");
    EXPECT_EQ(options[2].group, "esx");
    EXPECT_EQ(options[2].groupDescription(), u"ESXi host");
    EXPECT_EQ(options[2].property, "esx.settings.address");
    EXPECT_EQ(options[2].check, "ESXI");
    EXPECT_FALSE(options[2].hidden);
    EXPECT_EQ(options[3].name, "secret-thing");
    EXPECT_TRUE(options[3].hidden);
    EXPECT_EQ(options[3].groupDescription(), u"h");
    EXPECT_TRUE(options[3].check.empty());

    // Registered after the installer's options, the units' options parse.
    TolvInstaller::OptionsProcessor p(u"--esxi-address=h --auto-update --dotted.name=v");
    p.Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    EXPECT_EQ(p.GetUnrecognizedOptions().size(), 3u);
    p.Add(std::make_shared<TolvInstaller::SettingsOptionsProvider>(spec));
    EXPECT_TRUE(p.GetUnrecognizedOptions().empty());
    EXPECT_EQ(p.GetOption("esxi-address"), u"h");
    EXPECT_TRUE(p.HasOption("auto-update"));
    EXPECT_EQ(p.GetOption("dotted.name"), u"v");
}

}  // namespace
