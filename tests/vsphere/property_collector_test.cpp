// Property-collector retrievals against the simulated host: paging, the
// inventory and host-resources traversals, and polymorphic values read
// into their exact classes.
#include "vsphere/property_collector.h"

#include <gtest/gtest.h>

#include <set>

#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
    }
    void TearDown() override { cert_fixture::ClearStores(); }
    std::unique_ptr<VixSupp> Connect(Simulator& sim) { return vsphere_fixture::Connect(sim); }
    // The names of every virtual machine, page by page.
    std::vector<std::vector<std::string>> MachinePages(VixSupp& supp) {
        std::vector<std::vector<std::string>> pages;
        PropertyCollectorSession(supp).RetrieveContents(
            MakeInventoryObjectSpec(supp), MakePropertySpec("VirtualMachine", false, {"name"}),
            [&](const std::vector<ns1__ObjectContent*>& page) {
                pages.emplace_back();
                MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                          DispatchProperties(
                                              {{"name",
                                                [&](xsd__anyType* v) {
                                                    auto* s = dynamic_cast<xsd__string_*>(v);
                                                    ASSERT_NE(s, nullptr);
                                                    pages.back().push_back(s->__item);
                                                }}},
                                              c);
                                      }}})(page);
            });
        return pages;
    }
};

}  // namespace

TEST_F(Collector, PagesComeToTheHandlerInOrder) {
    Simulator sim({"-esx", "-vm", "5"});
    auto supp = Connect(sim);
    auto whole = MachinePages(*supp);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(whole[0].size(), 5u);
    sim.Reset();
    sim.Control("action=page&size=2");
    auto pages = MachinePages(*supp);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), 2u);
    EXPECT_EQ(pages[1].size(), 2u);
    EXPECT_EQ(pages[2].size(), 1u);
    std::vector<std::string> joined;
    for (auto& p : pages) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(joined, whole[0]);
    EXPECT_EQ(sim.Methods(),
              (std::vector<std::string>{"RetrievePropertiesEx", "ContinueRetrievePropertiesEx",
                                        "ContinueRetrievePropertiesEx"}));
}

TEST_F(Collector, HostResourcesNameEachHostsDatacenter) {
    {
        Simulator sim({"-esx"});
        auto supp = Connect(sim);
        auto hosts = RetrieveHostResources(*supp);
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].hostId, "ha-host");
        EXPECT_EQ(hosts[0].datacenterId, "ha-datacenter");
    }
    Simulator sim({});
    auto supp = Connect(sim);
    auto hosts = RetrieveHostResources(*supp);
    // One standalone host and the three of the cluster, all in the one
    // datacenter.
    ASSERT_EQ(hosts.size(), 4u);
    std::set<std::string> ids;
    for (const HostResource& h : hosts) {
        ids.insert(h.hostId);
        EXPECT_EQ(h.datacenterId, hosts[0].datacenterId);
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(hosts[0].datacenterId.empty());
}

TEST_F(Collector, DevicesReadIntoTheirExactClasses) {
    Simulator sim({"-esx", "-vm", "1"});
    auto supp = Connect(sim);
    std::string vm;
    PropertyCollectorSession(*supp).RetrieveContents(
        MakeInventoryObjectSpec(*supp), MakePropertySpec("VirtualMachine", false, {}),
        MakeContentsHandler(
            {{"VirtualMachine", [&](const ns1__ObjectContent& c) { vm = c.obj->__item; }}}));
    ASSERT_FALSE(vm.empty());
    ns1__ManagedObjectReference ref;
    ref.type_ = "VirtualMachine";
    ref.__item = vm;
    auto* devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(
        supp->GetDynamicProperty(ref, "config.hardware.device"));
    ASSERT_NE(devices, nullptr);
    std::multiset<long> kinds;
    for (ns1__VirtualDevice* d : devices->VirtualDevice) kinds.insert(d->soap_type());
    EXPECT_EQ(kinds.count(SOAP_TYPE_ns1__VirtualDevice), 0u);
    EXPECT_GE(kinds.count(SOAP_TYPE_ns1__VirtualDisk), 1u);
    EXPECT_GE(kinds.count(SOAP_TYPE_ns1__VirtualIDEController), 1u);
    for (ns1__VirtualDevice* d : devices->VirtualDevice) {
        if (d->soap_type() == SOAP_TYPE_ns1__VirtualDisk) {
            EXPECT_NE(d->backing, nullptr);
        }
    }
    // A property the object lacks reads as null; an unknown object is not
    // found.
    EXPECT_EQ(supp->GetDynamicProperty(ref, "config.noSuchProperty"), nullptr);
    ref.__item = "vm-404";
    try {
        supp->GetDynamicProperty(ref, "name");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrObjectNotFound);
        EXPECT_EQ(e.GetText(), u"Failed to obtain server object 'name' (vm-404).");
    }
}
