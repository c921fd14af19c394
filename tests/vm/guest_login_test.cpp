// Reloading an existing machine and logging in to its guest, against the
// simulated host with its scripted guests.
#include <gtest/gtest.h>

#include "machine_impl.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

class GuestLogin : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
        sim_ = std::make_unique<Simulator>(std::vector<std::string>{"-guest"});
        supp_ = vsphere_fixture::Connect(*sim_);
        std::string id;
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      if (id.empty()) id = c.obj->__item;
                                  }}}));
        vm_ = OpenVixVirtualMachine(id, supp_.get(), nullptr, VirtualMachine(),
                                    supp_->GetApiVersion());
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<VixSupp> supp_;
    std::unique_ptr<VixVirtualMachineEx> vm_;
};

}  // namespace

TEST_F(GuestLogin, ReloadLeavesTheCachesAlone) {
    std::vector<std::string> nics;
    vm_->EnumerateNetworkAdapters(nics);
    ASSERT_FALSE(nics.empty());
    const std::u16string name = vm_->GetName();
    sim_->Reset();
    vm_->Reload();
    EXPECT_EQ(sim_->Methods(), std::vector<std::string>{"Reload"});
    EXPECT_NE(sim_->LastBody("Reload").find(">" + vm_->GetId() + "<"), std::string::npos);
    // The record and the device cache answer as before, without a read.
    EXPECT_NE(vm_->GetNetAdapterById(nics[0]), nullptr);
    EXPECT_EQ(vm_->GetName(), name);
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), 0);
    // A refused reload is tried once and names the host's text.
    sim_->Fault("Reload", "InvalidState", -1, "&message=busy");
    Common::Error e = vmtest::Thrown([&] { vm_->Reload(); });
    EXPECT_EQ(e.GetCode(), 0x00530086u);
    EXPECT_EQ(e.GetText(), u"Failed to reload configuration (busy).");
    EXPECT_TRUE(HasVimFault(e, "InvalidState"));
    EXPECT_EQ(sim_->Count("Reload"), 2);
}

TEST_F(GuestLogin, EachLoginHasItsOwnConnection) {
    sim_->Reset();
    auto first = vm_->LoginToGuest(u"guest", u"secret");
    auto second = vm_->LoginToGuest(u"guest", u"secret");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(sim_->Count("Login"), 2);
    EXPECT_EQ(sim_->Count("ValidateCredentialsInGuest"), 2);
    // Each works on its own, after the machine object is gone too.
    vm_.reset();
    EXPECT_EQ(first->ReadEnvVariables({"TEMP"}).at("TEMP"), "/tmp");
    second.reset();
    EXPECT_EQ(first->ReadEnvVariables({"TEMP"}).size(), 1u);
}

TEST_F(GuestLogin, APasswordThatIsNoTextIsNeverSent) {
    sim_->Reset();
    const std::u16string broken = std::u16string(u"pa") + char16_t(0xD800) + u"ss";
    Common::Error e = vmtest::Thrown([&] { vm_->LoginToGuest(u"guest", broken); });
    EXPECT_EQ(e.GetCode(), kErrInvalidArgument);
    EXPECT_EQ(e.GetText(), u"Invalid argument 'password' for 'LoginToGuest'.");
    EXPECT_TRUE(sim_->Methods().empty());
    // A wrong one reaches the guest once.
    e = vmtest::Thrown([&] { vm_->LoginToGuest(u"guest", u"wrong"); });
    EXPECT_EQ(e.GetCode(), kErrGuestCallFailed);
    EXPECT_EQ(sim_->Count("ValidateCredentialsInGuest"), 1);
}
