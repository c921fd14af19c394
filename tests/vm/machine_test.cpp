// An existing machine against the simulated host: the configuration in one
// retrieval per API version, the device cache and its lookups, snapshots
// with their faults, and changed disk areas from scripted replies.
#include "vm/machine.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/trace.h"
#include "machine_impl.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/disk_areas.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"
#include "winsys/systime.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

std::uint32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.GetCode();
    }
    return 0;
}

std::u16string TextOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.GetText();
    }
    return u"";
}

// The texts traced while it lives.
class TraceTexts : public Common::TraceSink {
public:
    TraceTexts() { Common::GetTraceSettings().sink = this; }
    ~TraceTexts() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int, int, int, const char16_t* text) override {
        std::lock_guard<std::mutex> g(lock);
        texts.push_back(text ? text : u"");
    }
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int, const Common::Error&) override {}
    bool Has(const std::u16string& text) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& t : texts)
            if (t == text) return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::u16string> texts;
};

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    void Start(std::vector<std::string> args) {
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
    }
    // The ids of the inventory's machines.
    std::vector<std::string> MachineIds() {
        std::vector<std::string> ids;
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      ids.push_back(c.obj->__item);
                                  }}}));
        return ids;
    }
    std::unique_ptr<VixVirtualMachineEx> Open(const std::string& id) {
        return OpenVixVirtualMachine(id, supp_.get(), nullptr, VirtualMachine(),
                                     supp_->GetApiVersion());
    }
    std::unique_ptr<VixVirtualMachineEx> OpenFirst() { return Open(MachineIds().at(0)); }
    // The body of the last recorded request of `method`.
    std::string LastBody(const std::string& method) { return sim_->LastBody(method); }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<VixSupp> supp_;
};

}  // namespace

TEST_F(Machine, TheRetrievalAsksForThePathsOfTheApiVersion) {
    struct Case {
        const char* version;
        bool instanceUuid, cores, efi, vbs;
    };
    for (const Case& c :
         {Case{"3.5", false, false, false, false}, Case{"4.0", true, false, false, false},
          Case{"5.5", true, true, false, false}, Case{"6.5", true, true, true, false},
          Case{"6.7", true, true, true, true}, Case{"7.0", true, true, true, true}}) {
        SCOPED_TRACE(c.version);
        Start({"-esx", "-vm", "1", "-api-version", c.version});
        auto vm = OpenFirst();
        sim_->Reset();
        EXPECT_FALSE(vm->GetName().empty());
        ASSERT_EQ(sim_->Count("RetrievePropertiesEx"), 1);
        const std::string body = LastBody("RetrievePropertiesEx");
        auto asks = [&](const std::string& path) {
            return body.find("<ns1:pathSet>" + path + "</ns1:pathSet>") != std::string::npos;
        };
        EXPECT_EQ(asks("config.instanceUuid"), c.instanceUuid);
        EXPECT_EQ(asks("config.changeTrackingEnabled"), c.instanceUuid);
        EXPECT_EQ(asks("summary.storage.committed"), c.instanceUuid);
        EXPECT_EQ(asks("summary.storage.uncommitted"), c.instanceUuid);
        EXPECT_EQ(asks("config.hardware.numCoresPerSocket"), c.cores);
        EXPECT_EQ(asks("config.bootOptions.efiSecureBootEnabled"), c.efi);
        EXPECT_EQ(asks("config.flags.vbsEnabled"), c.vbs);
        EXPECT_TRUE(asks("config.version"));
        EXPECT_TRUE(asks("parent"));
        EXPECT_FALSE(asks("config.hardware.device"));
        if (std::string(c.version) == "3.5") {
            sim_->Reset();
            EXPECT_EQ(vm->GetFirmwareType(), Virtualization::FirmwareBios);
            EXPECT_FALSE(vm->IsChangeBlockTrackingEnabled());
            EXPECT_EQ(vm->GetProcessorCoresCount(), 1);
            EXPECT_TRUE(sim_->Methods().empty());
        }
        vm.reset();
        supp_.reset();
        sim_.reset();
    }
}

TEST_F(Machine, CachedGettersShareOneRetrievalUntilTheRecordIsDropped) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    sim_->Reset();
    EXPECT_FALSE(vm->GetName().empty());
    EXPECT_FALSE(vm->GetHardwareVersion().empty());
    EXPECT_FALSE(vm->GetFolderId().empty());
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), 1);
    dynamic_cast<VixVirtualMachineImpl&>(*vm).DropCachedConfig();
    EXPECT_FALSE(vm->GetConfigFilePath().empty());
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), 2);
    // A clone shares the record.
    auto copy = vm->Clone();
    EXPECT_EQ(copy->GetName(), vm->GetName());
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), 2);
}

TEST_F(Machine, AFailedRetrievalIsAskedAgainByTheNextGetter) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    sim_->Fault("RetrievePropertiesEx", "InvalidArgument", 1);
    EXPECT_NE(CodeOf([&] { vm->GetName(); }), 0u);
    EXPECT_FALSE(vm->GetName().empty());
}

TEST_F(Machine, LiveGettersAndTheUnknownDirectoryKind) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    sim_->Reset();
    EXPECT_EQ(CodeOf([&] { vm->GetDirectory(3); }), 0x005300BEu);
    EXPECT_EQ(TextOf([&] { vm->GetDirectory(3); }),
              u"An unknown path type of virtual machine '3'.");
    EXPECT_TRUE(sim_->Methods().empty());
    EXPECT_EQ(vm->GetPowerState(), Virtualization::PowerRunning);
    EXPECT_FALSE(vm->GetResourcePoolId().empty());
}

TEST_F(Machine, LookupsAnswerFromTheCacheOnly) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    std::vector<std::string> cards = {"stale"};
    EXPECT_EQ(CodeOf([&] { vm->GetVMVideoCardById("config.hardware.device[500]"); }), 0x005301ABu);
    EXPECT_EQ(CodeOf([&] { vm->GetDiskControllerById("config.hardware.device[1000]"); }),
              0x0053009Du);
    sim_->Reset();
    vm->EnumerateVMVideoCards(cards);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].rfind("config.hardware.device[", 0), 0u);
    EXPECT_NE(vm->GetVMVideoCardById(cards[0]), nullptr);
    std::string capital = cards[0];
    capital[0] = 'C';
    EXPECT_EQ(CodeOf([&] { vm->GetVMVideoCardById(capital); }), 0x005301ABu);
    EXPECT_EQ(CodeOf([&] { vm->GetVMVideoCardById(cards[0] + " "); }), 0x005301ABu);
    // The six cached families are read once per object.
    const int reads = sim_->Count("RetrievePropertiesEx");
    std::vector<std::string> nics;
    vm->EnumerateNetworkAdapters(nics);
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), reads);
    EXPECT_FALSE(nics.empty());
    // Disks come with their controllers; the controllers are then cached.
    auto disks = vm->EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    ASSERT_TRUE(disks->Next(disk));
    ASSERT_NE(disk->GetController(), nullptr);
    EXPECT_NE(vm->GetDiskControllerById(disk->GetController()->GetId()), nullptr);
    std::vector<std::shared_ptr<VixDiskController>> controllers;
    EXPECT_EQ(CodeOf([&] { vm->GetControllersWithType(Virtualization::BusIde, controllers); }),
              0x00530062u);
}

TEST_F(Machine, FilesWithoutTheLayoutFailNamingThePath) {
    Start({"-esx", "-vm", "1"});
    const std::string id = MachineIds().at(0);
    auto vm = Open(id);
    sim_->Reply("RetrievePropertiesEx",
                "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
                "<obj type=\"VirtualMachine\">" +
                    id + "</obj></objects></returnval></RetrievePropertiesExResponse>");
    EXPECT_EQ(CodeOf([&] { vm->GetFiles(); }), 0x0053007Au);
    auto files = vm->GetFiles();
    std::unique_ptr<VixFile> file;
    EXPECT_TRUE(files->Next(file));
}

TEST_F(Machine, TheDefaultSnapshotNameIsTheUtcTimeInTheAsctimeForm) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    SYSTEMTIME date{};
    date.wYear = 2024;
    date.wMonth = 3;
    date.wDay = 5;
    date.wHour = 7;
    date.wMinute = 8;
    date.wSecond = 9;
    ASSERT_TRUE(winsys::testing::SetSystemTime(date));
    const std::string id = vm->CreateSnapshot(u"", u"", true);
    EXPECT_FALSE(id.empty());
    const std::string body = LastBody("CreateSnapshot_Task");
    EXPECT_NE(body.find("<ns1:name>Vudozud_Tue Mar 05 07:08:09 2024</ns1:name>"),
              std::string::npos);
    EXPECT_NE(body.find("<ns1:memory>false</ns1:memory>"), std::string::npos);
    EXPECT_NE(body.find("<ns1:quiesce>true</ns1:quiesce>"), std::string::npos);
}

TEST_F(Machine, TheSnapshotTreeAndThePathFromTheCurrentSnapshot) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    EXPECT_TRUE(vm->GetSnapshotPathFromCurrent().empty());
    const std::string a = vm->CreateSnapshot(u"A", u"first", false);
    const std::string b = vm->CreateSnapshot(u"B", u"", false);
    const std::string c = vm->CreateSnapshot(u"C", u"", false);
    vm->RevertToSnapshot(a);
    const std::string d = vm->CreateSnapshot(u"D", u"", false);
    EXPECT_EQ(vm->GetAllSnapshotIDs(), (std::vector<std::string>{a, b, c, d}));
    vm->RevertToSnapshot(c);
    EXPECT_EQ(vm->GetCurrentSnapshot(), c);
    auto path = vm->GetSnapshotPathFromCurrent();
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0]->GetName(), "C");
    EXPECT_EQ(path[1]->GetName(), "B");
    EXPECT_EQ(path[2]->GetName(), "A");
    EXPECT_EQ(path[2]->GetDescription(), "first");
    EXPECT_EQ(path[0]->GetBackupManifest(), "");
    // The snapshot's disks, each enumeration on its own.
    auto first = path[0]->GetDisks();
    auto second = path[0]->GetDisks();
    std::unique_ptr<VixDisk> disk;
    ASSERT_TRUE(first->Next(disk));
    std::unique_ptr<VixDisk> again;
    ASSERT_TRUE(second->Next(again));
    EXPECT_EQ(disk->GetId(), again->GetId());
    vm->RevertCurrentSnapshot();
    vm->RemoveSnapshot(d);
    EXPECT_EQ(vm->GetAllSnapshotIDs().size(), 3u);
}

TEST_F(Machine, SnapshotCreationFaultsDecideTheAttempts) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    struct Case {
        const char* fault;
        int attempts;
    };
    for (const Case& c : {Case{"FilesystemQuiesceFault", 1}, Case{"ApplicationQuiesceFault", 1},
                          Case{"GenericVmConfigFault", 1}, Case{"InvalidArgument", 6}}) {
        SCOPED_TRACE(c.fault);
        sim_->Reset();
        sim_->Fault("CreateSnapshot_Task", c.fault, -1);
        std::u16string text;
        Common::Error error;
        try {
            vm->CreateSnapshot(u"s", u"", true);
        } catch (const Common::Error& e) {
            error = e;
        }
        EXPECT_TRUE(HasVimFault(error, c.fault));
        EXPECT_EQ(error.GetText(), u"Failed to create a snapshot.");
        EXPECT_EQ(sim_->Count("CreateSnapshot_Task"), c.attempts);
    }
    sim_->Reset();
    sim_->Fault("CreateSnapshot_Task", "RestrictedVersion", -1);
    try {
        vm->CreateSnapshot(u"s", u"", true);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), e.GetCause().GetCode());
        EXPECT_NE(e.GetText().find(u"license restrictions"), std::u16string::npos);
    }
}

TEST_F(Machine, RemovingAnUnknownSnapshotEndsWithoutError) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    sim_->Reset();
    EXPECT_NO_THROW(vm->RemoveSnapshot("snapshot-404"));
    EXPECT_EQ(sim_->Count("RemoveSnapshot_Task"), 6);
}

TEST_F(Machine, ALostSessionDuringTheWaitLeavesOneNewSnapshot) {
    Start({});
    auto vm = OpenFirst();
    const std::size_t before = vm->GetAllSnapshotIDs().size();
    sim_->Reset();
    // The wait's reads find the session ended twice: the collector's own
    // reconnect and then the snapshot policy's are used. (The simulated
    // host keeps the session, so the new log-ons are scripted answers.)
    sim_->Fault("RetrievePropertiesEx", "NotAuthenticated", 2);
    sim_->Reply(
        "Login",
        "<LoginResponse xmlns=\"urn:vim25\"><returnval><key>k</key><userName>user</userName>"
        "<fullName>user</fullName><loginTime>2024-03-05T07:08:09Z</loginTime>"
        "<lastActiveTime>2024-03-05T07:08:09Z</lastActiveTime><locale>en</locale>"
        "<messageLocale>en</messageLocale><extensionSession>false</extensionSession>"
        "</returnval></LoginResponse>",
        2);
    const std::string id = vm->CreateSnapshot(u"long", u"", true);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(sim_->Count("CreateSnapshot_Task"), 1);
    EXPECT_EQ(vm->GetAllSnapshotIDs().size(), before + 1);
}

namespace {

std::string ChangeReply(std::int64_t start, std::int64_t length, int areas) {
    std::string out =
        "<QueryChangedDiskAreasResponse xmlns=\"urn:vim25\"><returnval><startOffset>" +
        std::to_string(start) + "</startOffset><length>" + std::to_string(length) + "</length>";
    for (int i = 0; i < areas; ++i)
        out += "<changedArea><start>" + std::to_string(start + i * 4096) +
               "</start><length>4096</length></changedArea>";
    return out + "</returnval></QueryChangedDiskAreasResponse>";
}

}  // namespace

TEST_F(Machine, ChangedAreasComeFromTheRepliesUntilTheCapacity) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    vm->CreateSnapshot(u"base", u"", false);
    auto disks = vm->EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    ASSERT_TRUE(disks->Next(disk));
    const std::int64_t capacity = disk->GetCapacityInKB() * 1024;
    const std::int32_t key = dynamic_cast<VixDiskImpl&>(*disk).GetKey();
    ASSERT_GT(capacity, 0);
    sim_->Reset();
    sim_->Reply("QueryChangedDiskAreas", ChangeReply(0, capacity / 2, 3));
    sim_->Reply("QueryChangedDiskAreas", ChangeReply(capacity / 2, capacity - capacity / 2, 2));
    std::vector<DiskArea> areas = {{1, 1}};
    {
        TraceTexts traces;
        disk->QueryChangedAreas("", areas);
        EXPECT_TRUE(traces.Has(u"Got 5 changed areas"));
    }
    ASSERT_EQ(areas.size(), 5u);
    EXPECT_EQ(areas[3].Start, capacity / 2);
    EXPECT_EQ(sim_->Count("QueryChangedDiskAreas"), 2);
    const std::string body = LastBody("QueryChangedDiskAreas");
    EXPECT_NE(body.find("<ns1:changeId>*</ns1:changeId>"), std::string::npos);
    EXPECT_NE(body.find("<ns1:deviceKey>" + std::to_string(key) + "</ns1:deviceKey>"),
              std::string::npos);
    EXPECT_NE(body.find("<ns1:startOffset>" + std::to_string(capacity / 2) + "</ns1:startOffset>"),
              std::string::npos);

    // An empty list ends the query; the earlier areas stand.
    sim_->Reply("QueryChangedDiskAreas", ChangeReply(0, 4096, 1));
    sim_->Reply("QueryChangedDiskAreas", ChangeReply(4096, 4096, 0));
    disk->QueryChangedAreas("52 aa-1", areas);
    EXPECT_EQ(areas.size(), 1u);
    EXPECT_NE(LastBody("QueryChangedDiskAreas").find("<ns1:changeId>52 aa-1</ns1:changeId>"),
              std::string::npos);

    // A reply that does not move on fails instead of asking for ever.
    sim_->Reply("QueryChangedDiskAreas", ChangeReply(0, 0, 2));
    EXPECT_EQ(CodeOf([&] { disk->QueryChangedAreas("", areas); }), 0x005300D4u);
    EXPECT_EQ(areas.size(), 1u);

    // The host's refusal carries its text.
    sim_->Fault("QueryChangedDiskAreas", "InvalidArgument", 1, "&message=CBT is off");
    EXPECT_EQ(TextOf([&] { disk->QueryChangedAreas("", areas); }),
              u"Failed to get the changed disk areas from Changed Block Tracking 'CBT is off'.");
}

TEST_F(Machine, AKeyThatIsNoDiskOfTheSnapshotIsNotFound) {
    Start({"-esx", "-vm", "1"});
    const std::string id = MachineIds().at(0);
    auto vm = Open(id);
    const std::string snapshot = vm->CreateSnapshot(u"base", u"", false);
    auto areas = CreateVixDiskAreas(id, snapshot, supp_.get(), nullptr);
    std::vector<DiskArea> out;
    EXPECT_EQ(CodeOf([&] { areas->GetChangedAreas(99999, "", out); }), 0x0053006Du);
    EXPECT_EQ(CreateVixDiskAreas(id, "", supp_.get(), nullptr)->GetChangeId(99999), "");
}

TEST_F(Machine, ASnapshotTreeDeeperThanTheReaderAllowsIsAnError) {
    Start({"-esx", "-vm", "1"});
    const std::string id = MachineIds().at(0);
    auto vm = Open(id);
    std::string tree;
    const int depth = 20000;
    for (int i = 0; i < depth; ++i)
        tree += std::string(i == 0 ? "<val xsi:type=\"ArrayOfVirtualMachineSnapshotTree\">"
                                     "<VirtualMachineSnapshotTree>"
                                   : "<childSnapshotList>") +
                "<snapshot type=\"VirtualMachineSnapshot\">s" + std::to_string(i) +
                "</snapshot><name>n</name><description></description>"
                "<createTime>2024-03-05T07:08:09Z</createTime><state>poweredOff</state>"
                "<quiesced>false</quiesced>";
    for (int i = depth - 1; i >= 0; --i)
        tree += i == 0 ? "</VirtualMachineSnapshotTree></val>" : "</childSnapshotList>";
    sim_->Reply("RetrievePropertiesEx",
                "<RetrievePropertiesExResponse xmlns=\"urn:vim25\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><returnval><objects>"
                "<obj type=\"VirtualMachine\">" +
                    id + "</obj><propSet><name>snapshot.rootSnapshotList</name>" + tree +
                    "</propSet></objects></returnval></RetrievePropertiesExResponse>");
    EXPECT_NE(TextOf([&] { vm->GetAllSnapshotIDs(); }).find(u"nesting depth"),
              std::u16string::npos);
    // The next request goes on a new connection, and a tree within the
    // bounds is walked.
    EXPECT_TRUE(vm->GetAllSnapshotIDs().empty());
}

TEST_F(Machine, DrivesAndControllersAreReadAfreshByTheirEnumerations) {
    Start({"-esx", "-vm", "1"});
    auto vm = OpenFirst();
    std::vector<std::string> drives = {"a", "b", "c"};
    EXPECT_EQ(CodeOf([&] { vm->GetCDRomById("config.hardware.device[3000]"); }), 0x0053009Eu);
    vm->EnumerateCDRoms(drives);
    ASSERT_FALSE(drives.empty());
    auto drive = vm->GetCDRomById(drives[0]);
    EXPECT_EQ(drive->GetId(), drives[0]);
    // The drives' controllers came with them.
    std::vector<std::string> scsi;
    vm->EnumerateSCSIControllers(scsi);
    ASSERT_FALSE(scsi.empty());
    EXPECT_TRUE(IsScsiController(*vm->GetDiskControllerById(scsi[0])));
    std::vector<std::shared_ptr<VixDiskController>> controllers;
    vm->GetControllersWithType(Virtualization::BusScsi, controllers);
    EXPECT_EQ(controllers.size(), scsi.size());
    vm->GetControllersWithType(Virtualization::BusNvme, controllers);
    EXPECT_TRUE(controllers.empty());
    // A clone keeps the cache; a second object starts empty.
    auto copy = vm->Clone();
    EXPECT_NE(copy->GetCDRomById(drives[0]), nullptr);
    auto other = Open(vm->GetId());
    EXPECT_EQ(CodeOf([&] { other->GetCDRomById(drives[0]); }), 0x0053009Eu);
}
