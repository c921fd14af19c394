// The product's installation folder and language in the unit "product".
#include <gtest/gtest.h>

#include "core/language.h"
#include "operations/product_settings.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

namespace {

using namespace starttest;

TEST(ProductSettings, WorksOnTheUnitItself) {
    const auto specification =
        MakeSpecification({{u"product", {{"settings.targetDir", u"C:\\Program Files\\A"}}}});
    TolvInstaller::ProductSettingsImpl settings(*specification);
    EXPECT_EQ(settings.GetTargetDir(), u"C:\\Program Files\\A");
    settings.SetTargetDir(u"D:\\B");
    EXPECT_EQ(specification->Get(u"product")->GetProperty("settings.targetDir"), u"D:\\B");

    EXPECT_NE(optest::ThrownCode(
                  [] { TolvInstaller::ProductSettingsImpl absent(*MakeSpecification({})); }),
              0u);
    EXPECT_NE(optest::ThrownCode([] {
                  TolvInstaller::ProductSettingsImpl(*MakeSpecification({{u"product", {}}}))
                      .GetTargetDir();
              }),
              0u);
}

TEST(ResolveProductLanguage, AnEmptyLanguageBecomesTheCataloguesAndAGivenOneStays) {
    winsys::testing::CreateMachine();
    const struct {
        const char16_t* given;
        const char16_t* resolved;
    } cases[] = {{u"", u"en"}, {u"fr", u"fr"}};
    for (const auto& c : cases) {
        auto logic = MakeLogic();
        logic->SetSpecification(
            MakeSpecification({{u"product", {{"settings.language", c.given}}}}));
        optest::LogProbe log;
        TolvInstaller::ResolveProductLanguageOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveProductLanguageOperation");
        starttest::Run(operation);
        EXPECT_EQ(logic->GetSpecification()->Get(u"product")->GetProperty("settings.language"),
                  c.resolved);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"resolved product language: '" +
                                                        Core::ConvertToUtf8(c.resolved) + "'."});
    }
}

TEST(ResolveProductLanguage, AGermanInstallerInstallsAGermanProduct) {
    const struct {
        const char* catalogue;  // in the program's archive, or none
        const char16_t* resolved;
    } cases[] = {{"de", u"de"}, {nullptr, u"en"}};
    for (const auto& c : cases) {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(Common::SetInterfaceLanguage("de"));
        std::vector<std::pair<std::string, std::string>> entries{{"readme.txt", "x"}};
        if (c.catalogue)
            entries.emplace_back(std::string(c.catalogue) + "/" + Common::ModuleName() + ".msg",
                                 "x");
        ArchiveScope archive(entries);
        auto logic = MakeLogic();
        logic->SetSpecification(MakeSpecification({{u"product", {{"settings.language", u""}}}}));
        TolvInstaller::ResolveProductLanguageOperation operation(logic);
        starttest::Run(operation);
        EXPECT_EQ(logic->GetSpecification()->Get(u"product")->GetProperty("settings.language"),
                  c.resolved);
    }
    Common::LanguageSettings::Instance().Reset();
}

}  // namespace
