// Guest access against the simulated host with its scripted guests
// (-guest): opening and the credential check with the fault policy,
// environment variables, processes and waits over the guest's time, files,
// listings and transfer URLs, and what is traced and sent.
#include "vsphere/guest.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/trace.h"
#include "support/thrown.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"
#include "winsys/sync.h"
#include "winsys/systime.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

using wi_test::Thrown;

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Everything traced while it lives: texts, the arguments of guest
// records, and the errors as text.
class Traces : public Common::TraceSink {
public:
    Traces() { Common::GetTraceSettings().sink = this; }
    ~Traces() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int, int, int, const char16_t* text) override {
        std::lock_guard<std::mutex> g(lock);
        all += Narrow(text ? text : u"") + "\n";
    }
    void TraceWithArgs(const char*, int level, std::uint16_t hi, std::uint16_t,
                       const char16_t* text, const Common::TraceArg* args,
                       std::size_t count) override {
        std::lock_guard<std::mutex> g(lock);
        guest.push_back(Narrow(text ? text : u""));
        all += guest.back() + "\n";
        EXPECT_EQ(level, 1);
        EXPECT_EQ(hi, 0x53);
        ASSERT_EQ(count, 3u);
        EXPECT_STREQ(args[0].name, "tag");
        EXPECT_EQ(std::string(args[0].Text()).rfind("0x", 0), 0u);
        EXPECT_STREQ(args[1].name, "file");
        EXPECT_STREQ(args[2].name, "function");
        for (std::size_t i = 0; i < count; ++i) all += std::string(args[i].Text()) + "\n";
    }
    void TraceError(const char*, int, const Common::Error& error) override {
        std::lock_guard<std::mutex> g(lock);
        all += Narrow(error.ToString()) + "\n";
    }
    std::mutex lock;
    std::vector<std::string> guest;
    std::string all;
};

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class Guest : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
        SYSTEMTIME t{};
        t.wYear = 2026;
        t.wMonth = 1;
        t.wDay = 1;
        winsys::testing::SetSystemTime(t);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    void Start(std::vector<std::string> args = {"-guest"}) {
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      if (vm_.empty()) vm_ = c.obj->__item;
                                  }}}));
        sim_->Reset();
    }
    std::unique_ptr<VixGuestOS> Open(const std::u16string& password = u"secret") {
        return OpenVixGuestOS(supp_, vm_, MakeGuestCredentials(u"guest", password));
    }
    std::string Body(const std::string& method) { return sim_->LastBodyPlain(method); }
    std::unique_ptr<VixGuestOS> OpenAndReset() {
        std::unique_ptr<VixGuestOS> os;
        try {
            os = Open();
        } catch (const Common::Error& e) {
            ADD_FAILURE() << Narrow(e.ToString());
            throw;
        }
        sim_->Reset();
        return os;
    }

    std::unique_ptr<Simulator> sim_;
    std::shared_ptr<VixSupp> supp_;
    std::string vm_;
};

}  // namespace

TEST_F(Guest, OpeningNeedsTheManagers) {
    // A host whose service content has no guest operations manager: refused
    // before any guest call.
    Start({});
    sim_->Reply(
        "RetrieveServiceContent",
        "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
        "<rootFolder type=\"Folder\">group-d1</rootFolder>"
        "<propertyCollector type=\"PropertyCollector\">propertyCollector</propertyCollector>"
        "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
        "<about><name>x</name><fullName>x</fullName><vendor>x</vendor><version>6.5</version>"
        "<osType>x</osType><apiType>VirtualCenter</apiType><apiVersion>6.5</apiVersion>"
        "</about></returnval></RetrieveServiceContentResponse>");
    std::shared_ptr<VixSupp> bare = vsphere_fixture::Connect(*sim_);
    Common::Error e =
        Thrown([&] { OpenVixGuestOS(bare, vm_, MakeGuestCredentials(u"guest", u"secret")); });
    EXPECT_EQ(e.GetCode(), kErrGuestComponentNotFound);
    EXPECT_EQ(e.GetText(), u"Failed to find component 'guestOperationsManager'.");
    // The simulator's own manager has file and process managers but no
    // authentication manager: the credential check never reaches the host.
    sim_->Reset();
    e = Thrown([&] { Open(); });
    EXPECT_EQ(e.GetCode(), kErrGuestCallFailed);
    EXPECT_EQ(e.GetText(),
              u"Failed to process the result of the guest system's call of 'ValidateCredentials'.");
    EXPECT_EQ(e.GetCause().GetCode(), kErrGuestComponentNotFound);
    EXPECT_EQ(e.GetCause().GetText(), u"Failed to find component 'authManager'.");
    EXPECT_EQ(sim_->Count("ValidateCredentialsInGuest"), 0);
}

TEST_F(Guest, TheCredentialCheckAndItsFaults) {
    Start();
    struct Case {
        const char* fault;
        std::uint32_t code;
        int attempts;
    } cases[] = {
        {"GuestOperationsUnavailable", kErrGuestToolsUnavailable, 6},
        {"InvalidArgument", kErrGuestCallFailed, 6},
        // A refused log-on is tried once: six tries can lock the account.
        {"InvalidGuestLogin", kErrGuestCallFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim_->Reset();
        sim_->Fault("ValidateCredentialsInGuest", c.fault, -1);
        const ULONGLONG start = GetTickCount64();
        Common::Error e = Thrown([&] { Open(); });
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(sim_->Count("ValidateCredentialsInGuest"), c.attempts);
        EXPECT_EQ(GetTickCount64() - start, (c.attempts - 1) * kFaultPauseMs);
        if (c.code == kErrGuestToolsUnavailable) {
            EXPECT_EQ(e.GetText(), u"VMware Tools is unavailable. It is probably not installed.");
            EXPECT_FALSE(e.GetCause());
        } else {
            EXPECT_EQ(e.GetText(),
                      u"Failed to process the result of the guest system's call of "
                      u"'ValidateCredentials'.");
            EXPECT_TRUE(HasVimFault(e.GetCause(), c.fault));
        }
    }
    // The scripted guest's own refusal of a wrong password, once.
    sim_->Reset();
    Common::Error e = Thrown([&] { Open(u"wrong"); });
    EXPECT_TRUE(HasVimFault(e, "InvalidGuestLogin"));
    EXPECT_EQ(sim_->Count("ValidateCredentialsInGuest"), 1);
    // The right one: every call carries the machine and the credentials.
    sim_->Reset();
    auto os = Open();
    const std::string body = Body("ValidateCredentialsInGuest");
    EXPECT_TRUE(Has(body, ">" + vm_ + "</vm>")) << body;
    EXPECT_TRUE(Has(body, "<username>guest</username>")) << body;
    EXPECT_TRUE(Has(body, "<interactiveSession>false</interactiveSession>")) << body;
}

TEST_F(Guest, EnvironmentVariables) {
    Start();
    auto os = OpenAndReset();
    Traces traces;
    std::map<std::string, std::string> env = os->ReadEnvVariables({"PATH", "TEMP"});
    EXPECT_EQ(traces.guest,
              std::vector<std::string>{"Reading environment variables 'PATH,TEMP' in guest"});
    const std::string body = Body("ReadEnvironmentVariableInGuest");
    EXPECT_LT(body.find("<names>PATH</names>"), body.find("<names>TEMP</names>"));
    // The first PATH of two stays.
    EXPECT_EQ(env,
              (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"TEMP", "/tmp"}}));
    // All of them: "A=B=C" splits at the first "=", "=C:=C:\" has an empty
    // name, and a string without "=" is dropped.
    env = os->ReadEnvVariables({});
    EXPECT_EQ(traces.guest.back(), "Reading environment variables '' in guest");
    EXPECT_EQ(env.at("A"), "B=C");
    EXPECT_EQ(env.at(""), "C:=C:\\");
    EXPECT_EQ(env.count("NOVALUE"), 0u);
    EXPECT_EQ(env.size(), 4u);
}

TEST_F(Guest, StartedProgramsTheirNamesAndRequests) {
    Start();
    auto os = OpenAndReset();
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/bin/tar", "tar"},
        {"/opt/", "/opt/"},
        {"notepad.exe", "notepad.exe"},
        {"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto process = os->StartProcess("", c.path, "");
        EXPECT_EQ(process->GetName(), c.name);
        EXPECT_GT(process->GetPid(), 0);
        std::int32_t code = 7;
        EXPECT_FALSE(process->GetExitCode(code));
        EXPECT_EQ(code, 7);
        const std::string body = Body("StartProgramInGuest");
        EXPECT_FALSE(Has(body, "workingDirectory")) << body;
        EXPECT_FALSE(Has(body, "envVariables")) << body;
    }
    os->StartProcess("/work", "/bin/true", "");
    EXPECT_TRUE(Has(Body("StartProgramInGuest"), "<workingDirectory>/work</workingDirectory>"));
}

TEST_F(Guest, ArgumentsAreMaskedInEveryLogAndSentVerbatim) {
    Start();
    Traces traces;
    auto os = Open();
    sim_->Reset();
    const std::string secret = "--password=Tr0ub4dor&3";
    auto process = os->StartProcess("", "/usr/bin/backup", secret);
    EXPECT_TRUE(Has(traces.all, "Starting program '/usr/bin/backup *****' in guest os"));
    // A failing start writes its errors to the trace too.
    sim_->Fault("StartProgramInGuest", "InvalidArgument", -1);
    Common::Error e = Thrown([&] { os->StartProcess("", "/usr/bin/backup", secret); });
    EXPECT_EQ(e.GetCode(), kErrGuestCallFailed);
    Common::TraceError(4, e);
    EXPECT_FALSE(Has(traces.all, "Tr0ub4dor")) << traces.all;
    EXPECT_FALSE(Has(Narrow(e.ToString()), "Tr0ub4dor"));
    EXPECT_TRUE(
        Has(Body("StartProgramInGuest"), "<arguments>--password=Tr0ub4dor&amp;3</arguments>"));
}

TEST_F(Guest, WaitingForProcesses) {
    Start();
    auto os = OpenAndReset();
    // Running: Wait(0) makes one listing and answers false.
    auto sleeper = os->StartProcess("", "/bin/sleep", "60");
    EXPECT_FALSE(sleeper->Wait(0));
    EXPECT_EQ(sim_->Count("ListProcessesInGuest"), 1);
    EXPECT_TRUE(Has(Body("ListProcessesInGuest"),
                    "<pids>" + std::to_string(sleeper->GetPid()) + "</pids>"));
    // A time-out of 3 s: polls once a second until the deadline.
    sim_->Reset();
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(sleeper->Wait(3000));
    EXPECT_EQ(sim_->Count("ListProcessesInGuest"), 4);
    EXPECT_EQ(GetTickCount64() - start, 3000u);

    // Ended: true with its code on this object and later clones, not on
    // a clone made before; a second wait asks nothing.
    auto failing = os->StartProcess("", "/bin/false", "");
    auto clone = [](const VixGuestOS::Process& p) {
        return dynamic_cast<const Cloner<VixGuestOS::Process>&>(p).Clone();
    };
    auto before = clone(*failing);
    sim_->Reset();
    std::int32_t code = 0;
    ASSERT_TRUE(failing->Wait(0));
    EXPECT_TRUE(failing->GetExitCode(code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(clone(*failing)->GetExitCode(code));
    EXPECT_EQ(code, 1);
    code = 0;
    EXPECT_FALSE(before->GetExitCode(code));
    EXPECT_TRUE(failing->Wait(0));
    EXPECT_EQ(sim_->Count("ListProcessesInGuest"), 1);
    // A process the guest does not list has ended long ago; no code.
    sim_->Reply("ListProcessesInGuest", "<ListProcessesInGuestResponse xmlns=\"urn:vim25\"/>");
    auto gone = os->StartProcess("", "/bin/sleep", "60");
    EXPECT_TRUE(gone->Wait(1000));
    EXPECT_FALSE(gone->GetExitCode(code));
}

TEST_F(Guest, ListingProcesses) {
    Start();
    auto os = OpenAndReset();
    auto tar = os->StartProcess("", "/bin/sleep", "30");
    auto done = os->StartProcess("", "/bin/false", "");
    std::unique_ptr<Iterator<VixGuestOS::Process>> it =
        os->ListProcesses({done->GetPid(), tar->GetPid()});
    const std::string body = Body("ListProcessesInGuest");
    EXPECT_LT(body.find("<pids>" + std::to_string(done->GetPid())),
              body.find("<pids>" + std::to_string(tar->GetPid())));
    std::vector<std::string> names;
    std::unique_ptr<VixGuestOS::Process> p;
    while (it->Next(p)) {
        names.push_back(p->GetName());
        // An exit code in a listing is not taken.
        std::int32_t code = 0;
        EXPECT_FALSE(p->GetExitCode(code));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sleep", "false"}));
    // A wait answered with two processes cannot be read.
    sim_->Reply("ListProcessesInGuest",
                "<ListProcessesInGuestResponse xmlns=\"urn:vim25\">"
                "<returnval><name>a</name><pid>1</pid><owner>o</owner><cmdLine>a</cmdLine>"
                "<startTime>2026-01-01T00:00:00Z</startTime></returnval>"
                "<returnval><name>b</name><pid>2</pid><owner>o</owner><cmdLine>b</cmdLine>"
                "<startTime>2026-01-01T00:00:00Z</startTime></returnval>"
                "</ListProcessesInGuestResponse>");
    EXPECT_EQ(Thrown([&] { tar->Wait(0); }).GetCode(), kErrGuestCallResults);
    os->TerminateProcess(tar->GetPid());
    EXPECT_TRUE(
        Has(Body("TerminateProcessInGuest"), "<pid>" + std::to_string(tar->GetPid()) + "</pid>"));
}

TEST_F(Guest, FilesAndFolders) {
    Start();
    auto os = OpenAndReset();
    auto fs = os->GetFileSystem();
    // Optional fields go only when given.
    EXPECT_EQ(fs->CreateTempFile("pre", ".tmp", ""), "/tmp/pre1.tmp");
    EXPECT_FALSE(Has(Body("CreateTemporaryFileInGuest"), "directoryPath"));
    EXPECT_EQ(fs->CreateTempFile("pre", ".tmp", "/data"), "/data/pre2.tmp");
    fs->RemoveFile("/data/pre2.tmp");
    fs->MoveFile("/tmp/pre1.tmp", "/data/moved", false);
    fs->MakeDirectory("/data/new/deep", true);
    EXPECT_TRUE(Has(Body("MakeDirectoryInGuest"),
                    "<createParentDirectories>true</createParentDirectories>"));
    fs->RemoveDir("/data/new", true);

    // An existing folder: 0x005300DF over the call's error.
    sim_->Reset();
    Common::Error e = Thrown([&] { fs->MakeDirectory("/data/sub", false); });
    EXPECT_EQ(e.GetCode(), kErrGuestFileExists);
    EXPECT_EQ(e.GetText(), u"A destination file or folder with name '/data/sub' already exists.");
    EXPECT_EQ(e.GetCause().GetCode(), kErrGuestCallFailed);
    EXPECT_TRUE(HasVimFault(e, "FileAlreadyExists"));
    EXPECT_EQ(sim_->Count("MakeDirectoryInGuest"), 6);

    // The labels keep their spelling; the wire carries the real operation.
    struct Case {
        const char* method;
        std::function<void()> call;
        const char16_t* text;
    } cases[] = {
        {"DeleteDirectoryInGuest", [&] { fs->RemoveDir("/missing", false); },
         u"Failed to process the result of the guest system's call of 'DeleteDirectyrInGuest'."},
        {"InitiateFileTransferToGuest", [&] { fs->UploadFile("/data/readme.txt", 5, false); },
         u"Failed to process the result of the guest system's call of "
         u"'InitialteFileTransferToGuest'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        sim_->Reset();
        e = Thrown(c.call);
        EXPECT_EQ(e.GetCode(), kErrGuestCallFailed);
        EXPECT_EQ(e.GetText(), c.text);
        EXPECT_EQ(sim_->Count(c.method), 6);
    }
}

TEST_F(Guest, Listings) {
    Start();
    auto os = OpenAndReset();
    auto fs = os->GetFileSystem();
    std::int32_t remaining = -1;
    auto it = fs->ListFiles("/data", "", 0, 0, remaining);
    const std::string body = Body("ListFilesInGuest");
    for (const char* absent : {"<index>", "<maxResults>", "<matchPattern>"})
        EXPECT_FALSE(Has(body, absent)) << absent;
    EXPECT_EQ(remaining, 0);
    struct Entry {
        std::string path;
        bool directory, symlink;
        std::int64_t size, modified;
    };
    std::vector<Entry> entries;
    std::unique_ptr<VixGuestOS::FileSystem::Object> o;
    while (it->Next(o))
        entries.push_back({Narrow(o->GetPath()), o->IsDirectory(), o->IsSymlink(), o->GetSize(),
                           o->GetModificationTime()});
    ASSERT_EQ(entries.size(), 5u);
    // "Directory" differs in case only: not a directory. An entry without
    // attributes and one without modificationTime give 0.
    EXPECT_EQ(entries[0].path, "/data/Directory");
    EXPECT_FALSE(entries[0].directory);
    EXPECT_EQ(entries[0].modified, 1700000200);
    EXPECT_EQ(entries[1].path, "/data/bare");
    EXPECT_EQ(entries[1].modified, 0);
    EXPECT_EQ(entries[2].path, "/data/link");
    EXPECT_TRUE(entries[2].symlink);
    EXPECT_EQ(entries[2].modified, 0);
    EXPECT_EQ(entries[3].path, "/data/readme.txt");
    EXPECT_FALSE(entries[3].directory || entries[3].symlink);
    EXPECT_EQ(entries[3].size, 12);
    EXPECT_TRUE(entries[4].directory);
    // A page: from index 1, two entries, the rest counted; a clone of the
    // iterator starts again.
    it = fs->ListFiles("/data", "*", 2, 1, remaining);
    const std::string paged = Body("ListFilesInGuest");
    EXPECT_TRUE(Has(paged, "<index>1</index>") && Has(paged, "<maxResults>2</maxResults>") &&
                Has(paged, "<matchPattern>*</matchPattern>"));
    EXPECT_EQ(remaining, 2);
    ASSERT_TRUE(it->Next(o));
    EXPECT_EQ(o->GetPath(), u"/data/bare");
    auto again = dynamic_cast<Cloner<Iterator<VixGuestOS::FileSystem::Object>>&>(*it).Clone();
    ASSERT_TRUE(again->Next(o));
    EXPECT_EQ(o->GetPath(), u"/data/bare");
    // An answer without returnval.
    sim_->Reply("ListFilesInGuest", "<ListFilesInGuestResponse xmlns=\"urn:vim25\"/>");
    remaining = 9;
    EXPECT_EQ(Thrown([&] { fs->ListFiles("/data", "", 0, 0, remaining); }).GetCode(),
              kErrGuestCallResults);
    EXPECT_EQ(remaining, 9);
}

TEST_F(Guest, TransferUrlsGoOnlyToTheConnectedServer) {
    Start();
    auto os = OpenAndReset();
    auto fs = os->GetFileSystem();
    const std::string server = "https://127.0.0.1:" + std::to_string(sim_->Port());
    std::string url = fs->UploadFile("/data/new.bin", 42, false);
    EXPECT_EQ(url.rfind(server + "/guestFile?", 0), 0u) << url;
    const std::string body = Body("InitiateFileTransferToGuest");
    EXPECT_TRUE(Has(body, "<fileSize>42</fileSize>") && Has(body, "<overwrite>false</overwrite>"))
        << body;
    EXPECT_TRUE(Has(body, "fileAttributes")) << body;
    std::int64_t size = 0;
    url = fs->DownloadFile("/data/readme.txt", size);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(url.rfind(server + "/guestFile?", 0), 0u) << url;

    // Scripted answers: the connected host by name passes unchanged, any
    // other host (or user information in the address) is refused.
    struct Case {
        const char* url;
        bool passes;
    } cases[] = {
        {"https://127.0.0.1/guestFile?id=1", true},
        {"https://127.0.0.1:443/guestFile?id=1", true},
        {"https://*:8443/guestFile?id=1", true},
        {"https://attacker.example/guestFile?id=1", false},
        {"https://127.0.0.1@attacker.example/guestFile", false},
        {"https://127.0.0.10/guestFile", false},
        {"guestFile", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        sim_->Reply("InitiateFileTransferToGuest",
                    std::string("<InitiateFileTransferToGuestResponse xmlns=\"urn:vim25\">"
                                "<returnval>") +
                        c.url + "</returnval></InitiateFileTransferToGuestResponse>");
        std::string got;
        Common::Error e = Thrown([&] { got = fs->UploadFile("/x", 1, true); });
        if (c.passes) {
            EXPECT_FALSE(e);
            if (std::string(c.url).find('*') == std::string::npos) {
                EXPECT_EQ(got, c.url);
            }
        } else {
            EXPECT_EQ(e.GetCode(), kErrGuestCallResults);
        }
    }
    EXPECT_EQ(supp_->ResolveLeaseUrl("https://*:8443/nfc/1"), "https://127.0.0.1:8443/nfc/1");
    // A download answer without returnval leaves the size as it was.
    sim_->Reply("InitiateFileTransferFromGuest",
                "<InitiateFileTransferFromGuestResponse xmlns=\"urn:vim25\"/>");
    size = 77;
    EXPECT_EQ(Thrown([&] { fs->DownloadFile("/data/readme.txt", size); }).GetCode(),
              kErrGuestCallResults);
    EXPECT_EQ(size, 77);
}
