// Replies of a hostile or broken host: the reply ceiling and the memory it
// bounds, server texts cut in errors, the deadline of a call, log-on
// replies that hold no session and replies the reader refuses. The host is
// the simulator with a hostile rule for one method (vcsim/hostile.go), or
// the raw responder.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "support/thrown.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;
using wi_test::Thrown;

namespace {

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The start of an error's text, for failure messages.
std::string Start(const Common::Error& e) {
    return Narrow(e.GetText().substr(0, 300));
}

// A kB figure of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stoull(line.substr(key.size())) << 10;
    return 0;
}

// How far the process's peak resident memory rises above its size before
// `f` while `f` runs (the simulator is another process).
std::uint64_t PeakGrowth(const std::function<void()>& f) {
    // What earlier calls freed goes back to the system, so that it is not
    // reused unseen; writing 5 sets the peak to the present size.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = StatusBytes("VmRSS:");
    f();
    const std::uint64_t peak = StatusBytes("VmHWM:");
    return peak > before ? peak - before : 0;
}

// What the memory of a refused reply may reach: a small multiple of the
// ceiling; more under the sanitizers, which keep freed memory and add
// guards (AddressSanitizer) or shadow every byte (ThreadSanitizer).
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kMemoryFactor = 24;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kMemoryFactor = 16;
#else
constexpr std::uint64_t kMemoryFactor = 6;
#endif

const char kPropertiesHead[] =
    "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
    "<obj type=\"Folder\">group-d1</obj>";
const char kPropertiesTail[] = "</objects></returnval></RetrievePropertiesExResponse>";
const char kProperty[] = "<propSet><name>name</name><val xsi:type=\"xsd:string\">x</val></propSet>";
const char kFaultHead[] = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>";
const char kFaultTail[] = "</faultstring></soapenv:Fault>";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class HostileReply : public vsphere_fixture::HostTest {};

}  // namespace

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST_F(HostileReply, RepliesOverTheCeilingEndTheCallWithBoundedMemory) {
    Simulator sim({});
    auto supp = vsphere_fixture::Connect(sim);
    const ns1__ManagedObjectReference root = *supp->GetServiceContent().rootFolder;
    const std::string ceiling = std::to_string(kMaxReplyBytes);
    const std::string property = kProperty;
    struct Case {
        const char* what;
        Fields fields;
        std::uint32_t code;
    } cases[] = {
        {"900,000 properties (150 MB) announced by their length",
         {{"kind", "stream"},
          {"announce", "exact"},
          {"head", kPropertiesHead},
          {"unit", property},
          {"size", std::to_string(900000 * property.size())},
          {"tail", kPropertiesTail}},
         kErrReplyTooLarge},
        {"900,000 properties (150 MB) in chunks",
         {{"kind", "stream"},
          {"head", kPropertiesHead},
          {"unit", property},
          {"size", std::to_string(900000 * property.size())},
          {"tail", kPropertiesTail}},
         kErrReplyTooLarge},
        {"a body that never ends",
         {{"kind", "stream"},
          {"head", kPropertiesHead},
          {"unit", property},
          {"size", std::to_string(1ull << 40)},
          {"tail", kPropertiesTail}},
         kErrReplyTooLarge},
        {"a 50 MB fault text",
         {{"kind", "stream"},
          {"status", "500"},
          {"head", kFaultHead},
          {"unit", "x"},
          {"size", std::to_string(50u << 20)},
          {"tail", kFaultTail}},
         kErrReplyTooLarge},
        {"3 million elements",
         {{"kind", "stream"},
          {"head", kPropertiesHead},
          {"unit", "<propSet><name>n</name></propSet>"},
          {"size", std::to_string(3000000u * 33)},
          {"tail", kPropertiesTail}},
         kErrReplyTooLarge},
        {"dense elements in many arrays, under the ceiling",
         {{"kind", "stream"},
          {"head", "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval>"},
          {"unit", "<objects>" +
                       [] {
                           std::string u;
                           for (int i = 0; i < 1000; ++i) u += "<propSet/>";
                           return u;
                       }() +
                       "</objects>"},
          {"size", std::to_string(kMaxReplyBytes - 65536)},
          {"tail", "</returnval></RetrievePropertiesExResponse>"}},
         kErrReplyTooLarge},
        {"elements as dense as they come, under the ceiling",
         {{"kind", "stream"},
          {"head", kPropertiesHead},
          {"unit", "<propSet/>"},
          {"size", std::to_string(kMaxReplyBytes - 4096)},
          {"tail", kPropertiesTail}},
         kErrBadReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.Hostile("RetrievePropertiesEx", c.fields);
        Common::Error e;
        const std::uint64_t growth =
            PeakGrowth([&] { e = Thrown([&] { supp->GetDynamicProperty(root, "name"); }); });
        EXPECT_EQ(e.GetCode(), c.code) << std::hex << e.GetCode() << " " << Start(e);
        const std::string text = Narrow(e.GetText());
        EXPECT_NE(text.find(sim.Host()), std::string::npos) << Start(e);
        if (c.code == kErrReplyTooLarge) {
            EXPECT_TRUE(text.find(ceiling) != std::string::npos ||
                        text.find(std::to_string(kMaxReplyElements)) != std::string::npos)
                << Start(e);
        }
        EXPECT_LT(text.size(), 2000u);
        EXPECT_LT(growth, kMemoryFactor * kMaxReplyBytes) << growth;
        // The client stopped reading at the ceiling (and what the sockets
        // hold).
        EXPECT_LT(sim.HostileWritten(), kMaxReplyBytes + (16u << 20));
        // The session goes on, over a new connection.
        EXPECT_NE(supp->GetDynamicProperty(root, "name"), nullptr);
    }
}

TEST_F(HostileReply, ServerTextsInErrorsAreCut) {
    Simulator sim({});
    auto supp = vsphere_fixture::Connect(sim);
    const ns1__ManagedObjectReference root = *supp->GetServiceContent().rootFolder;
    // A fault whose text is 1 MB, under the ceiling.
    sim.Hostile("RetrievePropertiesEx", {{"kind", "stream"},
                                         {"status", "500"},
                                         {"head", kFaultHead},
                                         {"unit", "y"},
                                         {"size", std::to_string(1u << 20)},
                                         {"tail", kFaultTail}});
    Common::Error e = Thrown([&] { supp->GetDynamicProperty(root, "name"); });
    EXPECT_EQ(e.GetCode(), kErrCallFailed);
    const std::string text = Narrow(e.GetText());
    EXPECT_LT(text.size(), 1200u);
    EXPECT_NE(text.find(std::string(kMaxServerTextChars, 'y')), std::string::npos);
    EXPECT_EQ(text.find(std::string(kMaxServerTextChars + 1, 'y')), std::string::npos);
    EXPECT_NE(text.find("cut"), std::string::npos) << Start(e);
    EXPECT_LT(Narrow(supp->GetSoapErrorText()).size(), 1200u);
    // A short text stays whole.
    sim.Fault("RetrievePropertiesEx", "InvalidArgument", 1, "&message=short+text");
    e = Thrown([&] { supp->GetDynamicProperty(root, "name"); });
    EXPECT_NE(Narrow(e.GetText()).find("short text"), std::string::npos);
    EXPECT_EQ(Narrow(e.GetText()).find("cut"), std::string::npos);
}

TEST(ServerText, CutsOnCharacterBoundariesAndMarksTheCut) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;  // UTF-16 units before the marker
        bool cut;
    } cases[] = {
        {"short", "a short text", 12, false},
        {"exactly the limit", std::string(kMaxServerTextChars, 'a'), kMaxServerTextChars, false},
        {"one over", std::string(kMaxServerTextChars + 1, 'a'), kMaxServerTextChars, true},
        {"two-byte characters",
         [] {
             std::string t;
             for (int i = 0; i < 3000; ++i) t += "\xC3\xA9";
             return t;
         }(),
         kMaxServerTextChars, true},
        // A pair is never split: the high half at the limit goes with it.
        {"a pair at the limit", std::string(kMaxServerTextChars - 1, 'a') + emoji + emoji,
         kMaxServerTextChars - 1, true},
        {"50 MB", std::string(50u << 20, 'x'), kMaxServerTextChars, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string out = ServerText(c.text);
        const std::size_t marker = out.find(u" [... cut, ");
        EXPECT_EQ(marker != std::u16string::npos, c.cut);
        EXPECT_EQ(c.cut ? marker : out.size(), c.kept);
        if (c.cut) {
            EXPECT_NE(Narrow(out).find(std::to_string(c.text.size()) + " bytes in all"),
                      std::string::npos);
        }
    }
}

TEST_F(HostileReply, ATricklingReplyEndsAtTheCallsDeadline) {
    Simulator sim({"-esx"});
    // One byte every 0.5 s: each receive comes well within the time-out of
    // 1 s, the whole reply would take minutes.
    sim.Hostile("Login", {{"kind", "trickle"}, {"interval", "500"}});
    const auto start = std::chrono::steady_clock::now();
    Common::Error e = Thrown([&] { CreateVixConnection(sim.Host(), u"user", u"pass", 1000); });
    const double seconds = Seconds(start);
    EXPECT_EQ(e.GetCode(), kErrServerUnreachable) << Start(e);
    const std::string text = Narrow(e.GetText());
    EXPECT_NE(text.find(sim.Host()), std::string::npos) << Start(e);
    EXPECT_NE(text.find("'Login'"), std::string::npos) << Start(e);
    EXPECT_GE(seconds, kCallDeadlineFactor * 1.0 - 0.5);
    EXPECT_LT(seconds, kCallDeadlineFactor * 1.0 + 3.0);
    // A time-out is no vim25 fault: the retry policy does not repeat it.
    EXPECT_EQ(sim.Count("Login"), 1);
}

TEST_F(HostileReply, ALoginReplyWithoutAUserSessionIsAFailedLogOn) {
    const std::string text(1u << 20, 'A');
    struct Case {
        const char* what;
        std::string reply;
        Fields hostile;
        std::uint32_t code;
    } cases[] = {
        {"an int",
         "<LoginResponse xmlns=\"urn:vim25\"><returnval "
         "xsi:type=\"xsd:int\">5</returnval></LoginResponse>",
         {},
         kErrBadReply},
        {"no returnval", "<LoginResponse xmlns=\"urn:vim25\"/>", {}, kErrBadReply},
        {"a session without its key",
         "<LoginResponse xmlns=\"urn:vim25\"><returnval><userName>user</userName></returnval>"
         "</LoginResponse>",
         {},
         kErrBadReply},
        {"1 MB of text",
         {},
         {{"kind", "stream"},
          {"head", "<LoginResponse xmlns=\"urn:vim25\"><returnval>"},
          {"unit", "A"},
          {"size", std::to_string(1u << 20)},
          {"tail", "</returnval></LoginResponse>"}},
         kErrBadReply},
        {"200 MB of text",
         {},
         {{"kind", "stream"},
          {"head", "<LoginResponse xmlns=\"urn:vim25\"><returnval>"},
          {"unit", "A"},
          {"size", std::to_string(200u << 20)},
          {"tail", "</returnval></LoginResponse>"}},
         kErrReplyTooLarge},
    };
    Simulator sim({"-esx"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.Reset();
        if (!c.reply.empty()) sim.Reply("Login", c.reply);
        if (!c.hostile.empty()) sim.Hostile("Login", c.hostile);
        Common::Error e = Thrown([&] { CreateVixConnection(sim.Host(), u"user", u"pass", 0); });
        EXPECT_EQ(e.GetCode(), c.code) << std::hex << e.GetCode() << " " << Start(e);
        const std::string message = Narrow(e.GetText());
        EXPECT_NE(message.find(sim.Host()), std::string::npos) << Start(e);
        EXPECT_NE(message.find("'Login'"), std::string::npos) << Start(e);
        EXPECT_LT(message.size(), 2000u);
        // Nothing is called on a session that was never made.
        EXPECT_EQ(sim.Methods(), (std::vector<std::string>{"RetrieveServiceContent", "Login"}));
    }
}

TEST_F(HostileReply, RepliesTheReaderRefusesAreBadRepliesAtOnce) {
    for (const char* mode : {"malformed+keep", "deep+keep", "wrong+keep"}) {
        SCOPED_TRACE(mode);
        Simulator raw(Simulator::Raw{}, mode);
        const auto start = std::chrono::steady_clock::now();
        Common::Error e = Thrown([&] { CreateVixConnection(raw.Host(), u"user", u"pass", 20000); });
        EXPECT_LT(Seconds(start), 5.0);
        EXPECT_EQ(e.GetCode(), kErrBadReply) << std::hex << e.GetCode() << " " << Start(e);
        const std::string text = Narrow(e.GetText());
        EXPECT_NE(text.find(raw.Host()), std::string::npos) << Start(e);
        EXPECT_NE(text.find("'RetrieveServiceContent'"), std::string::npos) << Start(e);
        EXPECT_EQ(text.find("Failed to connect"), std::string::npos) << Start(e);
    }
}
