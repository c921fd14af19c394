// The ESX check of the program's logic against the simulated host: in FIPS
// mode a host below API version 8 is refused, without it the log-on passes.
#include <gtest/gtest.h>

#include "core/text.h"
#include "edition/program_services.h"
#include "edition_test_util.h"
#include "operations/check_operations.h"
#include "operations/check_services.h"
#include "support/vsphere/vsphere_fixture.h"

namespace {

class EsxCheck : public editiontest::EditionFixture {
protected:
    void TearDown() override {
        EnterpriseInstaller::SetEsxConnectionFactory({});
        cert_fixture::ClearStores();
        EditionFixture::TearDown();
    }
};

}  // namespace

TEST_F(EsxCheck, FipsModeRefusesAHostBelowVersionEight) {
    TolvInstaller::InstallProgramServices();
    cert_fixture::ClearStores();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-esx", "-api-version", "7.0.3"});
    Unit({{"id", u"intermediateSettings"}, {"fips", u"enabled"}});
    const std::u16string host = Core::WidenUtf8String(sim.Host());
    Unit({{"id", u"agentForEsx"},
          {"settings.esxServer.host", host.c_str()},
          {"settings.esxServer.user", u"user"},
          {"settings.esxServer.password", u"pass"}});
    specification_->Get(u"product")
        ->SetProperty("settings.targetDir", u"C:\\Program Files\\Vudozud");
    Build();
    TolvInstaller::CheckEsxServerOperation check(editionLogic_, true);
    try {
        Run(check);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), TolvInstaller::kErrEsxFipsVersion);
        EXPECT_NE(e.GetText().find(u"ESXi version 7.0 and vSphere Server version 7.0"),
                  std::u16string::npos);
    }
    // Without FIPS mode the check only logs on, and the stored error clears.
    auto esx = editionLogic_->GetEsxServerSettings();
    editionLogic_->GetFipsManagement()->SetEnabled(true);
    EXPECT_EQ(esx->GetError().GetCode(), TolvInstaller::kErrEsxFipsVersion);
    editionLogic_->GetFipsManagement()->SetEnabled(false);
    EXPECT_FALSE(esx->GetError()) << esx->GetError().ToUtf8String();
}
