// The reply reader on recorded replies (the fuzz target's seeds) and on
// cut, malformed or unbounded ones.
#include "vsphere/reply_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/vsphere_targets.h"
#include "support/fuzz_replay.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;

namespace {

std::string Seed(const std::string& name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "fuzz" /
                         "vsphere_reply" / name,
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ReplyReadResult Read(const std::string& bytes) {
    return ReadPropertiesReply(bytes.data(), bytes.size());
}

}  // namespace

TEST(ReplyReader, SeedsReplay) {
    ASSERT_TRUE(fuzz_replay::Replay("vsphere_reply", &fuzz::VsphereReply));
}

TEST(ReplyReader, RecordedRepliesAndFaults) {
    ReplyReadResult devices = Read(Seed("devices.xml"));
    EXPECT_TRUE(devices.ok);
    EXPECT_EQ(devices.objects, 2u);
    EXPECT_EQ(devices.properties, 8u);
    for (const char* name : {"machine.xml", "host.xml", "datastores.xml"}) {
        ReplyReadResult r = Read(Seed(name));
        EXPECT_TRUE(r.ok) << name;
        EXPECT_GT(r.properties, 0u) << name;
    }
    // Properties the server withheld come as a missing set, not as values.
    ReplyReadResult missing = Read(Seed("missing_not_authenticated.xml"));
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.objects, 2u);
    EXPECT_EQ(missing.properties, 0u);
    ReplyReadResult page = Read(Seed("page.xml"));
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.objects, 1u);
    ReplyReadResult busy = Read(Seed("fault_task_in_progress.xml"));
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.faultNumber, GetVimFaultNumber("TaskInProgress"));
    EXPECT_EQ(Read(Seed("fault_not_found.xml")).faultNumber,
              GetVimFaultNumber("ManagedObjectNotFound"));
}

TEST(ReplyReader, CutMalformedAndUnboundedRepliesAreRefused) {
    const std::string whole = Seed("devices.xml");
    std::string deep =
        "<?xml version=\"1.0\"?><soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval>";
    for (int i = 0; i < 5000; ++i) deep += "<objects>";
    const std::string cases[] = {
        whole.substr(0, whole.size() / 2),
        whole.substr(0, whole.size() - 20),
        "",
        "<",
        "not xml at all",
        deep,
    };
    for (const std::string& c : cases) {
        ReplyReadResult r = Read(c);
        EXPECT_FALSE(r.ok) << c.substr(0, 80);
        EXPECT_EQ(r.objects, 0u);
    }
}
