// Downloads from local servers: nginx (ranges, redirects, drops, TLS),
// Python's http.server (no ranges) and squid with basic authentication.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/ca_bundle.h"
#include "core/text.h"
#include "domain/file_trust.h"
#include "domain/installation_file_errors.h"
#include "domain/web_file.h"
#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "support/domain/files_test_util.h"
#include "support/domain/web_servers.h"
#include "winsys/testing.h"

namespace {

using namespace filestest;
using EnterpriseInstaller::UnattendedRetry;
using EnterpriseInstaller::WebFile;
using EnterpriseInstaller::WebInstallationFiles;

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), n);
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr std::size_t kBig = 50u * 1024 * 1024;
// The package of the dropped-connection test: big enough that the drop at a
// tenth of it comes long before the end at the slow location's 2 MB/s, small
// enough that the rest arrives in seconds.
constexpr std::size_t kResumed = 8u * 1024 * 1024;

class WebDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        served_ = new fs::path(webtest::TempFolder("wi-served-"));
        big_ = new std::string(Pattern(kBig));
        WriteFile(*served_ / "big.msi", *big_);
        resumed_ = new std::string(Pattern(kResumed));
        WriteFile(*served_ / "resumed.msi", *resumed_);
        WriteFile(*served_ / "small.txt", "0123456789abcdefghij");
        WriteFile(*served_ / "empty.bin", "");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*served_);
        delete served_;
        delete big_;
        delete resumed_;
    }
    void SetUp() override {
        fs::remove_all(HostPath("web"));
        fs::create_directories(HostPath("web\\out"));
        out_.reset(FileUtils::OpenDirectory(u"C:\\web\\out"));
    }

    // Copies `name` from the source into C:\web\out; the error it raised.
    Common::Error Copy(WebInstallationFiles& files, const std::u16string& name,
                       EnterpriseInstaller::ProgressCallback* progress = nullptr,
                       std::uint64_t total = kBig, std::uint64_t* doneOut = nullptr) {
        RecordingProgress none;
        std::uint64_t done = 0;
        Common::Event cancel(true, false);
        Common::Error e = Thrown(
            [&] { files.CopyTo(progress ? *progress : none, name, *out_, total, done, cancel); });
        if (doneOut) *doneOut = done;
        return e;
    }
    std::string Out(const std::string& name) { return ReadFile(HostPath("web\\out\\" + name)); }

    static fs::path* served_;
    static std::string* big_;
    static std::string* resumed_;
    std::unique_ptr<rio_dir> out_;
};

fs::path* WebDownload::served_ = nullptr;
std::string* WebDownload::big_ = nullptr;
std::string* WebDownload::resumed_ = nullptr;

TEST_F(WebDownload, APackageArrivesWholeDirectAndResumesAfterADroppedConnection) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    auto retry = std::make_shared<CountingRetry>();
    retry->answer = [&](int) {
        nginx.Start();
        return nginx.Ready();
    };
    WebInstallationFiles files(Wide(nginx.Url("/slow/")), "", nullptr, retry);
    RecordingProgress progress;
    bool dropped = false;
    progress.onProgress = [&](unsigned percent) {
        if (!dropped && percent >= 10) {
            dropped = true;
            nginx.Kill();
        }
    };
    std::uint64_t done = 0;
    const Common::Error e = Copy(files, u"resumed.msi", &progress, kResumed, &done);
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(retry->urls.size(), 1u);
    EXPECT_EQ(Sha256(Out("resumed.msi")), Sha256(*resumed_));
    EXPECT_EQ(done, kResumed);
    EXPECT_EQ(progress.percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    // The second attempt asked only for the rest.
    EXPECT_EQ(Count(nginx.AccessLog(), "\" 206 "), 1u) << nginx.AccessLog();
}

TEST_F(WebDownload, ThroughTheProxyWithCredentialsAndRefusedWithout) {
    webtest::Nginx nginx(*served_);
    webtest::Squid squid("installer", "pa:ss w0rd");
    ASSERT_TRUE(nginx.Ready());
    ASSERT_TRUE(squid.Ready());
    auto proxy = std::make_shared<Network::HttpProxySettings>();
    proxy->host = "127.0.0.1";
    proxy->port = static_cast<std::uint16_t>(squid.Port());
    proxy->login = "installer";
    proxy->password = "pa:ss w0rd";
    WebInstallationFiles files(Wide(nginx.Url("/files")), "", proxy,
                               std::make_shared<UnattendedRetry>(10, 0));
    const Common::Error e = Copy(files, u"big.msi");
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(Sha256(Out("big.msi")), Sha256(*big_));
    EXPECT_NE(squid.AccessLog().find("installer"), std::string::npos) << squid.AccessLog();

    for (const char* password : {"", "wrong"}) {
        proxy->password = password;
        // A refusal is final: the policy is never asked, the proxy once.
        const std::size_t asked = Count(squid.AccessLog(), "small.txt");
        auto retry = std::make_shared<CountingRetry>(10);
        WebInstallationFiles refused(Wide(nginx.Url("/files")), "", proxy, retry);
        const Common::Error r = Copy(refused, u"small.txt", nullptr, 20);
        EXPECT_EQ(Codes(r),
                  (std::vector<std::uint32_t>{EnterpriseInstaller::kInstallationFileNotDownloaded,
                                              0x00040001, EnterpriseInstaller::kDownloadFailed,
                                              EnterpriseInstaller::kProxyRefusedCredentials}))
            << password;
        EXPECT_TRUE(retry->urls.empty());
        // squid writes its access line after the reply has gone out: wait
        // for the line of this request (bounded) before counting.
        for (int i = 0; i < 200 && Count(squid.AccessLog(), "small.txt") <= asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(Count(squid.AccessLog(), "small.txt"), asked + 1) << squid.AccessLog();
        EXPECT_TRUE(EnterpriseInstaller::IsFinalFailure(r));
        const Common::Error code = r.Find(EnterpriseInstaller::kProxyRefusedCredentials);
        EXPECT_EQ(code.GetText(), u"The proxy server '127.0.0.1:" +
                                      Wide(std::to_string(squid.Port())) +
                                      u"' refused the credentials.");
        EXPECT_EQ(r.ToUtf8String().find("pa:ss"), std::string::npos);
        EXPECT_EQ(r.ToUtf8String().find("wrong"), std::string::npos);
    }
}

TEST_F(WebDownload, AServerWithoutRangesRewritesAPartialTargetFromTheStart) {
    webtest::PythonServer python(*served_);
    ASSERT_TRUE(python.Ready());
    WriteFile(HostPath("web\\out\\big.msi"), big_->substr(0, 3 * 1048576));
    WebInstallationFiles files(Wide(python.Url("/")), "", nullptr,
                               std::make_shared<UnattendedRetry>(10, 0));
    std::uint64_t done = 0;
    RecordingProgress progress;
    const Common::Error e = Copy(files, u"big.msi", &progress, kBig, &done);
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(Sha256(Out("big.msi")), Sha256(*big_));
    EXPECT_EQ(done, kBig);

    // Reads of ranges are right although every reply is the whole file.
    auto file = files.Open(u"small.txt");
    EXPECT_EQ(file->GetSize(), 20u);
    auto& web = dynamic_cast<WebFile&>(*file);
    char buffer[8] = {};
    std::uint32_t n = 0;
    web.SeekBegin(5);
    web.Read(buffer, 4, &n);
    EXPECT_EQ(std::string(buffer, n), "5678");
    web.SeekEnd(-3);
    web.Read(buffer, 8, &n);
    EXPECT_EQ(std::string(buffer, n), "hij");
}

TEST_F(WebDownload, RangeReadsAndSizesFromNginx) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    for (const char* location : {"/files/", "/gzip/"}) {
        WebInstallationFiles files(Wide(nginx.Url(location)), "", nullptr,
                                   std::make_shared<UnattendedRetry>(0, 0));
        auto file = files.Open(u"small.txt");
        // An encoded reply's length is not the file's: the size comes from
        // the total of a one-byte range.
        EXPECT_EQ(file->GetSize(), 20u) << location;
        if (std::string(location) == "/gzip/") continue;
        char buffer[32] = {};
        std::uint32_t n = 0;
        file->Read(buffer, 4, &n);
        EXPECT_EQ(std::string(buffer, n), "0123");
        file->Read(buffer, 30, &n);
        EXPECT_EQ(std::string(buffer, n), "456789abcdefghij");
        file->Read(buffer, 30, &n);
        EXPECT_EQ(n, 0u);
    }
}

TEST_F(WebDownload, TargetsThatAreCompleteTooLargeOrForAnEmptyFile) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    WebInstallationFiles files(Wide(nginx.Url("/files/")), "", nullptr,
                               std::make_shared<UnattendedRetry>(0, 0));
    WriteFile(HostPath("web\\out\\small.txt"), "0123456789abcdefghij");
    std::uint64_t done = 0;
    RecordingProgress progress;
    EXPECT_FALSE(Copy(files, u"small.txt", &progress, 40, &done).IsSet());
    EXPECT_EQ(done, 20u);
    EXPECT_EQ(progress.percents, (std::vector<unsigned>{50}));
    EXPECT_EQ(Count(nginx.AccessLog(), "GET /files/small.txt"), 0u);

    WriteFile(HostPath("web\\out\\small.txt"), std::string(25, 'x'));
    EXPECT_FALSE(Copy(files, u"small.txt", nullptr, 20).IsSet());
    EXPECT_EQ(Out("small.txt"), "0123456789abcdefghij");

    const Common::Error e = Copy(files, u"empty.bin", nullptr, 0);
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFilesInternalError);
    EXPECT_EQ(e.GetText(), u"An internal error has occurred.");

    // Extract makes the file anew.
    WriteFile(HostPath("web\\out\\small.txt"), "0123");
    EXPECT_EQ(files.Extract(u"small.txt", out_.get()), u"C:\\web\\out\\small.txt");
    EXPECT_EQ(Out("small.txt"), "0123456789abcdefghij");
}

TEST_F(WebDownload, ChangedFileIsDownloadedAnewInsteadOfMixed) {
    const std::string first = Pattern(4 * 1048576);
    std::string second = first;
    for (std::size_t i = 0; i < second.size(); i += 4096) second[i] = static_cast<char>(~second[i]);
    WriteFile(*served_ / "changing.cab", first);
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    auto retry = std::make_shared<CountingRetry>();
    retry->answer = [&](int) {
        // A new version of the same size is published while the
        // connection is down.
        WriteFile(*served_ / "changing.cab", second);
        fs::last_write_time(*served_ / "changing.cab",
                            fs::last_write_time(*served_ / "changing.cab") + std::chrono::hours(1));
        nginx.Start();
        return nginx.Ready();
    };
    WebInstallationFiles files(Wide(nginx.Url("/slow/")), "", nullptr, retry);
    RecordingProgress progress;
    bool dropped = false;
    progress.onProgress = [&](unsigned percent) {
        if (!dropped && percent >= 20) {
            dropped = true;
            nginx.Kill();
        }
    };
    std::uint64_t done = 0;
    const Common::Error e = Copy(files, u"changing.cab", &progress, first.size(), &done);
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(Sha256(Out("changing.cab")), Sha256(second));
    EXPECT_EQ(done, first.size());
}

// The console's policy: 10 retries of one URL (11 requests) one second
// apart, on the virtual clock; a second URL has a budget of its own.
TEST_F(WebDownload, A404BehindARedirectGivesUpAfterElevenAttemptsAndAnotherUrlStartsAgain) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    winsys::testing::UseVirtualClock(true);
    struct RealClock {
        ~RealClock() { winsys::testing::UseVirtualClock(false); }
    } real;
    auto retry = std::make_shared<UnattendedRetry>(10, 1000);
    WebInstallationFiles files(Wide(nginx.Url("/redirect")), "", nullptr, retry);
    for (const char* name : {"missing.msi", "other.msi"}) {
        const ULONGLONG before = GetTickCount64();
        const Common::Error e = Thrown([&] { files.Open(Wide(name)); });
        EXPECT_EQ(Codes(e),
                  (std::vector<std::uint32_t>{EnterpriseInstaller::kInstallationFileNotDownloaded,
                                              0x00040001, EnterpriseInstaller::kDownloadFailed,
                                              EnterpriseInstaller::kServerResponseCode}));
        const Common::Error download = e.Find(EnterpriseInstaller::kDownloadFailed);
        EXPECT_EQ(std::string(download.GetString("Url")), nginx.Url("/files/") + name);
        EXPECT_EQ(download.GetText(), u"Failed to download the file.");
        EXPECT_EQ(e.Find(EnterpriseInstaller::kServerResponseCode).GetText(),
                  u"The server has returned response code '404'.");
        EXPECT_EQ(Count(nginx.AccessLog(), std::string("/redirect/") + name), 11u) << name;
        EXPECT_EQ(GetTickCount64() - before, 10000u) << name;
        EXPECT_FALSE(EnterpriseInstaller::IsFinalFailure(e));
    }
}

// A target on a full disk: it takes no byte, as a file does when the disk
// has no room left.
class FullDiskTarget : public ro_file {
public:
    void Write(const void*, std::uint32_t, std::uint32_t* written) override { *written = 0; }
    std::uint64_t SeekBegin(std::uint64_t) override { return 0; }
    std::uint64_t SeekCurrent(std::int64_t) override { return 0; }
    std::uint64_t SeekEnd(std::int64_t) override { return 0; }
    void Truncate(std::uint64_t) override {}
};

// A full disk ends the download at once, saying that the disk is full and
// naming the file.
TEST_F(WebDownload, AFullDiskIsReportedAsSuchAndNotRetried) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    auto retry = std::make_shared<CountingRetry>(10);
    WebFile source(nginx.Url("/files/small.txt"), "", nullptr, retry);
    ASSERT_TRUE(source.IsOk());
    FullDiskTarget target;
    RecordingProgress progress;
    std::uint64_t done = 0;
    Common::Event cancel(true, false);
    const Common::Error e =
        Thrown([&] { source.Download(progress, u"small.txt", target, 20, done, cancel); });
    ASSERT_TRUE(e.IsSet());
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFileNotWritten) << e.ToUtf8String();
    EXPECT_EQ(e.GetText(), u"Failed to write the file 'small.txt'.");
    const std::string all = e.ToUtf8String();
    EXPECT_NE(all.find("The disk is full."), std::string::npos) << all;
    EXPECT_NE(all.find("There is not enough space on the disk"), std::string::npos) << all;
    EXPECT_EQ(all.find("searching in the file"), std::string::npos) << all;
    EXPECT_TRUE(retry->urls.empty());
}

// The policy is asked about any answer of the server and a dropped
// connection; a refusal of the credentials is sent once and never asked.
TEST_F(WebDownload, OnlyTransientFailuresAreRetried) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    struct Case {
        std::string base;
        std::size_t asked;  // how often the policy is asked (it allows 2)
        bool final;
    } cases[] = {
        {nginx.Url("/status/503/"), 3, false},
        {nginx.Url("/status/401/"), 0, true},
        {nginx.Url("/status/403/"), 0, true},
        {nginx.Url("/status/400/"), 3, false},
        {nginx.Url("/status/410/"), 3, false},
        {nginx.Url("/files/"), 3, false},  // 404
        {"http://127.0.0.1:" + std::to_string(webtest::FreePort()) + "/", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto retry = std::make_shared<CountingRetry>(2);
        WebInstallationFiles files(Wide(c.base), "", nullptr, retry);
        const Common::Error e = Thrown([&] { files.Open(u"absent.msi"); });
        ASSERT_TRUE(e.IsSet());
        EXPECT_EQ(retry->urls.size(), c.asked) << e.ToUtf8String();
        EXPECT_EQ(EnterpriseInstaller::IsFinalFailure(e), c.final) << e.ToUtf8String();
        EXPECT_EQ(EnterpriseInstaller::IsTransientFailure(e), !c.final) << e.ToUtf8String();
    }
}

TEST_F(WebDownload, ACancelStopsTheTransferAndKeepsWhatArrived) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    WebInstallationFiles files(Wide(nginx.Url("/slow/")), "", nullptr,
                               std::make_shared<UnattendedRetry>(0, 0));
    Common::Event cancel(true, false);
    RecordingProgress progress;
    progress.onProgress = [&](unsigned percent) {
        if (percent >= 5) cancel.Set();
    };
    std::uint64_t done = 0;
    const Common::Error e =
        Thrown([&] { files.CopyTo(progress, u"big.msi", *out_, kBig, done, cancel); });
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kFileOperationCanceled);
    const auto kept = fs::file_size(HostPath("web\\out\\big.msi"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kBig);
    EXPECT_EQ(Out("big.msi"), big_->substr(0, kept));
}

// A server that ignores ranges and never ends its body: a range read
// stops at the file's size (known from HEAD) and the size probe at the
// fixed ceiling, each with its error instead of filling the memory.
TEST_F(WebDownload, AnEndlessBodyEndsAtTheCeilingWithItsError) {
    struct Case {
        const char* length;  // of the HEAD reply; none: the size needs a range
        std::uint64_t ceiling;
    } cases[] = {{"20", 20}, {nullptr, 64u * 1024 * 1024}};
    for (const Case& c : cases) {
        const int port = webtest::FreePort();
        std::vector<std::string> argv = {"python3", WI_TEST_SERVERS "/endless_body.py",
                                         std::to_string(port)};
        if (c.length) argv.push_back(c.length);
        const fs::path log = webtest::TempFolder("wi-endless-") / "log";
        webtest::Process server;
        server.Start(argv, log);
        ASSERT_TRUE(webtest::WaitForPort(port));
        WebInstallationFiles files(Wide("http://127.0.0.1:" + std::to_string(port) + "/"), "",
                                   nullptr, std::make_shared<UnattendedRetry>(0, 0));
        Common::Error e;
        if (c.length) {
            auto file = files.Open(u"endless.bin");
            ASSERT_EQ(file->GetSize(), 20u);
            char buffer[8] = {};
            std::uint32_t n = 0;
            file->Read(buffer, 4, &n);
            EXPECT_EQ(n, 0u);
            ASSERT_FALSE(file->IsOk());
            e = file->TakeLastError();
        } else {
            e = Thrown([&] { files.Open(u"endless.bin"); });
        }
        const Common::Error over = e.Find(EnterpriseInstaller::kTransferFailed);
        ASSERT_TRUE(over.IsSet()) << e.ToUtf8String();
        EXPECT_EQ(over.GetText(), u"The server has sent more than the expected " +
                                      Wide(std::to_string(c.ceiling)) + u" bytes.");
        EXPECT_TRUE(e.Find(EnterpriseInstaller::kDownloadFailed).IsSet());
        server.Stop();
        fs::remove_all(log.parent_path());
    }
}

// The entity tag goes back as If-Range, unless it holds a control
// character, which no valid tag has: such a tag once went back as it was.
TEST_F(WebDownload, OnlyAPrintableTagGoesBackAsIfRange) {
    struct Case {
        const char* tag;  // as the server sends it (escapes decoded)
        const char* received;
    } cases[] = {
        {R"("v1")", R"(If-Range='"v1"')"},
        {R"("a\x01b")", "If-Range=None"},
        {R"("a\x7f")", "If-Range=None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const int port = webtest::FreePort();
        const fs::path log = webtest::TempFolder("wi-tagged-") / "log";
        webtest::Process server;
        server.Start({"python3", WI_TEST_SERVERS "/tagged_file.py", std::to_string(port), c.tag},
                     log);
        ASSERT_TRUE(webtest::WaitForPort(port));
        EnterpriseInstaller::WebFile file("http://127.0.0.1:" + std::to_string(port) + "/t.bin", "",
                                          nullptr, std::make_shared<UnattendedRetry>(0, 0));
        ASSERT_EQ(file.GetSize(), 64u);
        char buffer[4] = {};
        std::uint32_t n = 0;
        file.SeekBegin(10);
        file.Read(buffer, 4, &n);
        ASSERT_EQ(n, 4u);
        EXPECT_EQ(buffer[0], 10);
        server.Stop();
        std::ifstream in(log);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, c.received);
        fs::remove_all(log.parent_path());
    }
}

// A listener's exception stops the transfer (it never crosses libcurl) and
// reaches the caller whole.
TEST_F(WebDownload, AThrowingProgressListenerStopsTheTransferAndReachesTheCaller) {
    webtest::Nginx nginx(*served_);
    ASSERT_TRUE(nginx.Ready());
    WebInstallationFiles files(Wide(nginx.Url("/slow/")), "", nullptr,
                               std::make_shared<UnattendedRetry>(0, 0));
    Common::Event cancel(true, false);
    RecordingProgress progress;
    progress.onProgress = [](unsigned percent) {
        if (percent >= 5) throw std::runtime_error("listener failed");
    };
    std::uint64_t done = 0;
    try {
        files.CopyTo(progress, u"big.msi", *out_, kBig, done, cancel);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "listener failed");
    }
    EXPECT_LT(fs::file_size(HostPath("web\\out\\big.msi")), kBig);
}

class TlsProbe : public WebDownload {
protected:
    void SetUp() override {
        WebDownload::SetUp();
        fs::create_directories(RootStore());
        fs::remove(RootStore() / "test-ca.der");
    }
    void TearDown() override { fs::remove(RootStore() / "test-ca.der"); }
    static fs::path RootStore() { return MachineRoot() / "certificates" / "LocalMachine" / "ROOT"; }
    static void TrustTestRoot() {
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", RootStore() / "test-ca.der",
                      fs::copy_options::overwrite_existing);
    }
};

TEST_F(TlsProbe, TrustedOnlyWithTheTestRootInTheMachineStore) {
    const std::string pki = WI_TEST_PKI_DIR;
    webtest::Nginx nginx(*served_, pki + "/server.pem", pki + "/server.key");
    ASSERT_TRUE(nginx.Ready());
    const std::string url =
        "https://127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/files/small.txt";
    EXPECT_FALSE(EnterpriseInstaller::CheckCertificate(url, {}).IsTrusted());
    TrustTestRoot();
    EXPECT_TRUE(EnterpriseInstaller::CheckCertificate(url, {}).IsTrusted());

    // A download verifies against the CA file (a file of the machine) plus
    // the machine's roots.
    fs::create_directories(MachineRoot() / "drive_c" / "tls");
    fs::copy_file(pki + "/untrusted-ca.pem", MachineRoot() / "drive_c" / "tls" / "untrusted-ca.pem",
                  fs::copy_options::overwrite_existing);
    WebInstallationFiles files(
        Wide("https://127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/files/"),
        "C:\\tls\\untrusted-ca.pem", nullptr, std::make_shared<UnattendedRetry>(0, 0));
    EXPECT_FALSE(Copy(files, u"small.txt", nullptr, 20).IsSet());
    EXPECT_EQ(Out("small.txt"), "0123456789abcdefghij");
}

// The CA bundle, a file of the machine, reaches libcurl as its bytes: with
// the machine's stores silent, the bundle alone decides whether the server
// is trusted, and a bundle that cannot be read fails the file, naming it.
TEST_F(TlsProbe, TheBundleOfTheMachineDecidesTheServersTrust) {
    const std::string pki = WI_TEST_PKI_DIR;
    webtest::Nginx nginx(*served_, pki + "/server.pem", pki + "/server.key");
    ASSERT_TRUE(nginx.Ready());
    fs::create_directories(MachineRoot() / "drive_c" / "tls");
    for (const char* name : {"ca.pem", "untrusted-ca.pem"})
        fs::copy_file(fs::path(pki) / name, MachineRoot() / "drive_c" / "tls" / name,
                      fs::copy_options::overwrite_existing);
    struct Case {
        std::string bundle;
        std::uint32_t code;  // 0: downloaded; else a code of the error's chain
    } cases[] = {
        {"C:\\tls\\ca.pem", 0},
        {"C:\\tls\\untrusted-ca.pem", EnterpriseInstaller::kDownloadFailed},
        {"C:\\tls\\missing.pem", Common::kErrorCaBundleUnreadable},
        // A host path is no path of the machine.
        {pki + "/ca.pem", Common::kErrorCaBundleUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        fs::remove(HostPath("web\\out\\small.txt"));
        WebInstallationFiles files(
            Wide("https://127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/files/"), c.bundle,
            nullptr, std::make_shared<UnattendedRetry>(0, 0));
        const Common::Error e = Copy(files, u"small.txt", nullptr, 20);
        if (c.code == 0) {
            EXPECT_FALSE(e.IsSet()) << e.ToUtf8String();
            EXPECT_EQ(Out("small.txt"), "0123456789abcdefghij");
            continue;
        }
        ASSERT_TRUE(e.IsSet());
        const std::string text = e.ToUtf8String();
        bool found = false;
        for (Common::Error link = e; link.IsSet(); link = link.GetCause())
            found = found || link.GetCode() == c.code;
        EXPECT_TRUE(found) << text;
        if (c.code == Common::kErrorCaBundleUnreadable) {
            EXPECT_NE(text.find("The CA certificates file '" + c.bundle + "' cannot be read."),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(TlsProbe, AClosedPortIsATransferFailureAfterThreeAttempts) {
    const int port = webtest::FreePort();
    const Common::Error e = Thrown([&] {
        EnterpriseInstaller::CheckCertificate("https://127.0.0.1:" + std::to_string(port) + "/",
                                              {});
    });
    EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kTransferFailed);
}

}  // namespace

namespace {

// The switchable range server (tests/servers/range_server.py) serving
// `content` as any file name, in `mode`.
class RangeServer {
public:
    RangeServer(const std::string& content, const std::string& mode)
        : dir_(webtest::TempFolder("wi-range-")), port_(webtest::FreePort()) {
        WriteFile(dir_ / "file", content);
        server_.Start({"python3", WI_TEST_SERVERS "/range_server.py", std::to_string(port_),
                       (dir_ / "file").string(), mode},
                      dir_ / "log");
        ready_ = webtest::WaitForPort(port_);
    }
    ~RangeServer() {
        server_.Stop();
        fs::remove_all(dir_);
    }
    bool Ready() const { return ready_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    fs::path dir_;
    int port_;
    webtest::Process server_;
    bool ready_ = false;
};

// A 206 whose range does not start at the byte asked for drops the partial
// file and brings the file whole; one whose range disagrees with the file's
// length ends the download with an error naming the file and the server.
TEST_F(WebDownload, A206OfAnotherRangeIsNeverWrittenIntoTheFile) {
    const std::string content = "0123456789abcdefghij";
    {
        RangeServer server(content, "wrong-start");
        ASSERT_TRUE(server.Ready());
        WriteFile(HostPath("web\\out\\f.bin"), "0123XXXX");
        WebInstallationFiles files(Wide(server.Url()), "", nullptr,
                                   std::make_shared<UnattendedRetry>(0, 0));
        std::uint64_t done = 0;
        const Common::Error e = Copy(files, u"f.bin", nullptr, content.size(), &done);
        ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
        EXPECT_EQ(Out("f.bin"), content);
        EXPECT_EQ(done, content.size());
    }
    {
        RangeServer server(content, "wrong-total");
        ASSERT_TRUE(server.Ready());
        WriteFile(HostPath("web\\out\\f.bin"), "0123");
        WebInstallationFiles files(Wide(server.Url()), "", nullptr,
                                   std::make_shared<UnattendedRetry>(3, 0));
        const Common::Error e = Copy(files, u"f.bin", nullptr, content.size());
        const Common::Error cause = e.Find(EnterpriseInstaller::kTransferFailed);
        ASSERT_TRUE(cause.IsSet()) << e.ToUtf8String();
        EXPECT_EQ(Core::ConvertToUtf8(cause.GetText()),
                  "The server " + server.Origin() +
                      " has answered the request for the file 'f.bin' from byte 0 with another "
                      "range.");
        EXPECT_TRUE(e.Find(EnterpriseInstaller::kDownloadFailed).IsSet());
        EXPECT_FALSE(EnterpriseInstaller::IsTransientFailure(e));
        // A range read gets no bytes of another range either.
        auto file = files.Open(u"g.bin");
        auto& web = dynamic_cast<WebFile&>(*file);
        char buffer[8] = {};
        std::uint32_t n = 0;
        web.SeekBegin(5);
        web.Read(buffer, 4, &n);
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(file->IsOk());
    }
}

// A body that goes on past the file's end stops there, with the download
// error naming the file and the server (it once ended, after four attempts,
// as an internal error).
TEST_F(WebDownload, ADownloadWhoseBodyNeverEndsNamesTheFileAndTheServer) {
    const int port = webtest::FreePort();
    const fs::path log = webtest::TempFolder("wi-endless-") / "log";
    webtest::Process server;
    server.Start({"python3", WI_TEST_SERVERS "/endless_body.py", std::to_string(port), "20"}, log);
    ASSERT_TRUE(webtest::WaitForPort(port));
    auto retry = std::make_shared<CountingRetry>(3);
    WebInstallationFiles files(Wide("http://127.0.0.1:" + std::to_string(port) + "/"), "", nullptr,
                               retry);
    const Common::Error e = Copy(files, u"endless.bin", nullptr, 20);
    const Common::Error cause = e.Find(EnterpriseInstaller::kTransferFailed);
    ASSERT_TRUE(cause.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(cause.GetText()),
              "The server http://127.0.0.1:" + std::to_string(port) +
                  " has sent more than the 20 bytes of the file 'endless.bin'.");
    EXPECT_FALSE(e.Find(EnterpriseInstaller::kFilesInternalError).IsSet());
    EXPECT_TRUE(retry->urls.empty());
    server.Stop();
    fs::remove_all(log.parent_path());
}

// A source named with http:// moves within http on its own host only; the
// refusal names the place without its query, and nothing goes there.
TEST_F(WebDownload, ARedirectOfAnHttpSourceStaysOnItsHost) {
    const int closed = webtest::FreePort();
    RangeServer server(
        "x", "redirect:http://localhost:" + std::to_string(closed) + "/file.bin?sig=secret");
    ASSERT_TRUE(server.Ready());
    WebInstallationFiles files(Wide(server.Url()), "", nullptr,
                               std::make_shared<UnattendedRetry>(3, 0));
    const Common::Error e = Thrown([&] { files.Open(u"file.bin"); });
    const Common::Error cause = e.Find(EnterpriseInstaller::kTransferFailed);
    ASSERT_TRUE(cause.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(Core::ConvertToUtf8(cause.GetText()),
              "The server " + server.Origin() +
                  " redirected the request to 'http://localhost:" + std::to_string(closed) +
                  "/file.bin', which is refused: a redirect does not leave https.");
    EXPECT_EQ(e.ToUtf8String().find("sig=secret"), std::string::npos);
}

}  // namespace

namespace {

// Every certificate of the host-name table (tests/servers/
// host_name_certificates.py) that does not name the host is refused before
// any byte of HTTP goes out; the others serve the file.
TEST_F(TlsProbe, TheHostNameTable) {
    const std::string pki = WI_TEST_PKI_DIR;
    TrustTestRoot();
    fs::create_directories(MachineRoot() / "drive_c" / "tls");
    fs::copy_file(pki + "/ca.pem", MachineRoot() / "drive_c" / "tls" / "ca.pem",
                  fs::copy_options::overwrite_existing);
    const fs::path folder = webtest::TempFolder("wi-host-names-");
    ASSERT_EQ(std::system(("python3 " WI_TEST_SERVERS "/host_name_certificates.py " +
                           folder.string() + " " + pki + "/ca.pem " + pki + "/ca.key")
                              .c_str()),
              0);
    std::istringstream rows(ReadFile(folder / "table.tsv"));
    std::string line;
    int cases = 0;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::string name, cert, key, host, accepted;
        for (std::string* field : {&name, &cert, &key, &host, &accepted})
            std::getline(fields, *field, '\t');
        SCOPED_TRACE(name);
        ++cases;
        const fs::path log = folder / (name + ".bytes");
        const fs::path out = folder / (name + ".out");
        webtest::Process server;
        server.Start({"python3", WI_TEST_SERVERS "/tls_byte_counter.py", cert, key, log.string()},
                     out);
        std::string printed;
        for (int i = 0; i < 500 && printed.find('\n') == std::string::npos; ++i) {
            printed = ReadFile(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(printed.rfind("PORT ", 0), 0u) << printed;
        const std::string url = "https://" + host + ":" + printed.substr(5, printed.find('\n') - 5);
        WebInstallationFiles files(Wide(url + "/"), "C:\\tls\\ca.pem", nullptr,
                                   std::make_shared<UnattendedRetry>(0, 0));
        const Common::Error e = Thrown([&] { files.Open(u"small.txt"); });
        if (accepted == "1") {
            EXPECT_FALSE(e.IsSet()) << e.ToUtf8String();
        } else {
            const Common::Error transfer = e.Find(EnterpriseInstaller::kTransferFailed);
            ASSERT_TRUE(transfer.IsSet()) << e.ToUtf8String();
            EXPECT_EQ(transfer.GetNumber("status"),
                      static_cast<std::uint64_t>(CURLE_PEER_FAILED_VERIFICATION));
            std::string noted;
            for (int i = 0; i < 200 && noted.empty(); ++i) {
                noted = ReadFile(log);
                if (noted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            noted = noted.substr(0, noted.find('\n'));
            EXPECT_TRUE(noted == "0" || noted == "-1") << noted;
        }
        server.Stop();
    }
    EXPECT_GE(cases, 10);
    fs::remove_all(folder);
}

}  // namespace
