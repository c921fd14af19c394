// The disk manager's copy of a virtual disk against the simulated host: the
// request it sends, the refusals before sending, and the task it hands back.
#include "vm/disk_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/vsphere/vsphere_fixture.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

class States : public TaskStatusReceiver {
public:
    void OnProgress(std::int32_t) override {}
    void OnState(TaskState state) override { states.push_back(state); }
    void OnError(const Common::Error& e) override { error = e; }
    std::vector<TaskState> states;
    Common::Error error;
};

class DiskCopy : public vsphere_fixture::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        sim_ = std::make_unique<Simulator>(std::vector<std::string>{"-esx", "-vm", "1"});
        supp_ = vsphere_fixture::Connect(*sim_);
        manager_ = CreateVixDiskManager(supp_, "ha-datacenter");
    }
    void TearDown() override {
        manager_.reset();
        supp_.reset();
        sim_.reset();
        HostTest::TearDown();
    }
    // The file of the first machine's first disk.
    std::u16string FirstDisk() {
        std::string file;
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_),
            MakePropertySpec("VirtualMachine", false, {"config.hardware.device"}),
            MakeContentsHandler(
                {{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                      for (const auto* p : c.propSet) {
                          auto* a = dynamic_cast<ns1__ArrayOfVirtualDevice*>(p->val);
                          for (const auto* d :
                               a ? a->VirtualDevice : std::vector<ns1__VirtualDevice*>{}) {
                              auto* b =
                                  d->backing
                                      ? dynamic_cast<ns1__VirtualDeviceFileBackingInfo*>(d->backing)
                                      : nullptr;
                              if (b && file.empty() &&
                                  b->fileName.find(".vmdk") != std::string::npos)
                                  file = b->fileName;
                          }
                      }
                  }}}));
        return std::u16string(file.begin(), file.end());
    }

    std::unique_ptr<Simulator> sim_;
    std::shared_ptr<VixSupp> supp_;
    std::unique_ptr<VixDiskManager> manager_;
};

}  // namespace

TEST_F(DiskCopy, SendsTheAdapterOfTheBusAndFollowsTheTask) {
    const std::u16string source = FirstDisk();
    ASSERT_FALSE(source.empty());
    struct Case {
        Virtualization::DiskBus bus;
        Virtualization::DiskType kind;
        const char* adapter;
        const char* diskType;
    } cases[] = {
        {Virtualization::BusIde, Virtualization::DiskDynamic, "ide", "thin"},
        {Virtualization::BusScsi, Virtualization::DiskFixed, "lsiLogic", "thick"},
        {Virtualization::BusSata, Virtualization::DiskFixedEagerZeroed, "lsiLogic",
         "eagerZeroedThick"},
        {Virtualization::BusNvme, Virtualization::DiskDynamic, "lsiLogic", "thin"},
        {static_cast<Virtualization::DiskBus>(77), Virtualization::DiskDynamic, "lsiLogic", "thin"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter + std::to_string(n));
        const std::u16string target =
            u"[LocalDS_0] copy" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u".vmdk";
        sim_->Reset();
        auto status = manager_->CopyVirtualDisk(source, target, c.kind, c.bus);
        ASSERT_NE(status, nullptr);
        const std::string body = sim_->LastBody("CopyVirtualDisk_Task");
        EXPECT_EQ(vmtest::Element(body, "adapterType"), c.adapter);
        EXPECT_EQ(vmtest::Element(body, "diskType"), c.diskType);
        EXPECT_EQ(vmtest::Element(body, "sourceName"), vmtest::Narrow(source));
        EXPECT_EQ(vmtest::Element(body, "destName"), vmtest::Narrow(target));
        EXPECT_NE(body.find("type=\"Datacenter\">ha-datacenter<"), std::string::npos);
        EXPECT_EQ(vmtest::Element(body, "destDatacenter"), "(absent)");
        EXPECT_EQ(vmtest::Element(body, "force"), "(absent)");
        States states;
        ASSERT_TRUE(status->GetStatus(states));
        EXPECT_EQ(states.states, std::vector<TaskState>{TaskState::Success});
        EXPECT_FALSE(states.error);
    }
}

TEST_F(DiskCopy, TheTaskIsFollowedUntilItSucceeds) {
    const std::u16string source = FirstDisk();
    auto status = manager_->CopyVirtualDisk(source, u"[LocalDS_0] later.vmdk",
                                            Virtualization::DiskDynamic, Virtualization::BusScsi);
    // The host's first two answers find the copy still waiting and running.
    const std::string task = "task-copy";
    sim_->Reply("RetrievePropertiesEx", vsphere_fixture::TaskInfoReply(task, "queued"));
    sim_->Reply("RetrievePropertiesEx", vsphere_fixture::TaskInfoReply(task, "running"));
    States states;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(status->GetStatus(states));
    EXPECT_EQ(states.states,
              (std::vector<TaskState>{TaskState::Queued, TaskState::Running, TaskState::Success}));
}

TEST_F(DiskCopy, RefusalsBeforeSendingAndAFailedCall) {
    const std::u16string source = FirstDisk();
    sim_->Reset();
    // Disk kind 3 is no provisioning kind.
    Common::Error kind = vmtest::Thrown([&] {
        manager_->CopyVirtualDisk(source, u"[LocalDS_0] k.vmdk", Virtualization::DiskUnknownType,
                                  Virtualization::BusIde);
    });
    EXPECT_EQ(kind.GetCode(), 0x0053012Cu);
    EXPECT_EQ(vmtest::Narrow(kind.GetText()), "Disk type '3' is not supported.");
    // An unpaired surrogate in either path.
    for (const auto& [from, to] :
         {std::pair<std::u16string, std::u16string>{source, u"[LocalDS_0] a\xD800.vmdk"},
          {u"[LocalDS_0] \xDC00", u"[LocalDS_0] b.vmdk"}}) {
        Common::Error text = vmtest::Thrown([&, &from = from, &to = to] {
            manager_->CopyVirtualDisk(from, to, Virtualization::DiskDynamic,
                                      Virtualization::BusScsi);
        });
        EXPECT_EQ(text.GetCode(), 0x00530091u);
    }
    EXPECT_EQ(sim_->Count("CopyVirtualDisk_Task"), 0);

    sim_->Fault("CopyVirtualDisk_Task", "InvalidDatastore");
    const std::u16string target = u"[LocalDS_0] f\u00e4il.vmdk";
    Common::Error failed = vmtest::Thrown([&] {
        manager_->CopyVirtualDisk(source, target, Virtualization::DiskDynamic,
                                  Virtualization::BusScsi);
    });
    EXPECT_EQ(failed.GetCode(), 0x0053012Du);
    EXPECT_EQ(failed.GetText(),
              u"Failed to copy virtual disk '" + source + u"' to '" + target + u"'.");
    EXPECT_EQ(failed.GetCause().GetCode(), kErrVimFault);
    EXPECT_EQ(sim_->Count("CopyVirtualDisk_Task"), 1);
}
