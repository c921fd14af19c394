// Shared pieces of the edition's tests: the edition logic over an
// in-memory specification with the real settings services, and a fixed
// branding.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/options_processor.h"
#include "app/preset.h"
#include "edition/installer_logic.h"
#include "operations/branding.h"
#include "support/app/app_test_util.h"
#include "support/frontend/frontend_test_util.h"
#include "support/operations/check_test_util.h"

namespace editiontest {

class FixedBranding : public TolvInstaller::Branding {
public:
    std::u16string GetProductName() override { return u"Morvi Protect"; }
    const TolvInstaller::BrandingImage* GetLogo() override { return nullptr; }
    const TolvInstaller::BrandingImage* GetIcon() override { return nullptr; }
    const TolvInstaller::BrandingColorTable& GetColors() override { return colors_; }
    std::u16string GetHelpUrl(const std::u16string& article) override { return article; }

private:
    TolvInstaller::BrandingColorTable colors_;
};

// Load the profile first, add units, then Build: an edition logic with its
// installation services over the specification, whose registration unit
// starts in mode "skip".
class EditionFixture : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        registration_ = Unit({{"id", u"registration"},
                              {"settings.mode", u"skip"},
                              {"settings.address", u""},
                              {"settings.dcAddress", u""},
                              {"settings.regToken", u""}});
    }
    void TearDown() override {
        editionLogic_.reset();
        LogicFixture::TearDown();
    }

    // The logic over the command line (with the installer's options and
    // "reg-address"); the installation services are built, the MST
    // services when asked.
    template <class Logic = TolvInstaller::InstallerLogic>
    std::shared_ptr<Logic> Build(const std::u16string& commandLine = u"--quiet", bool mst = false) {
        auto logic = std::make_shared<Logic>();
        editionLogic_ = logic;
        auto options = std::make_shared<TolvInstaller::OptionsProcessor>(commandLine);
        options->Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
        // The registration unit's option, which the product resources declare.
        options->Add(apptest::Provider({apptest::Option("reg-address", true, "registration")}));
        editionLogic_->SetOptionsProcessor(options);
        editionLogic_->SetPreset(std::make_shared<TolvInstaller::ZarurOroZorInstallerPreset>());
        editionLogic_->SetHttpProxyManagement(
            std::make_shared<TolvInstaller::HttpProxyManagement>());
        editionLogic_->SetPackageRepository(repository_);
        editionLogic_->SetSpecification(specification_);
        editionLogic_->SetUpInstallationServices();
        if (mst) editionLogic_->SetUpMstServices();
        return logic;
    }

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> registration_;
    std::shared_ptr<TolvInstaller::InstallerLogic> editionLogic_;
};

}  // namespace editiontest
