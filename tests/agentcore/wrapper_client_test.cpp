// The installer's agent-core client against the fake service: connection
// and the shared library settings, retry decisions, text reads, requests
// and unit control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "agentcore/error_conversion.h"
#include "agentcore/library_settings.h"
#include "c_handles.h"
#include "core/text.h"
#include "settings/settings.h"
#include "token_fixture.h"
#include "winsys/sync.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_security.h"
#include "wrapper_fixture.h"

namespace {

using namespace agentcore_test;
using PendixClient::PdxClient;

std::vector<std::uint32_t> Codes(Common::Error e) {
    std::vector<std::uint32_t> codes;
    for (; e.IsSet(); e = e.GetCause()) codes.push_back(e.GetCode());
    return codes;
}

// The registration reply of a registered agent whose server is `server`.
std::string RegisteredScript(const std::string& server) {
    return R"({"/api/agent/v1/registration": [{"body":
      "{\"cloud\":true,\"server\":\")" +
           server + R"(\",\"tenantId\":\"t\",\"tenantUUID\":\"u\"}"}]})";
}

class Wrapper : public WrapperTest {};

TEST_F(Wrapper, FirstLiveClientOwnsTheLibrarySettings) {
    FakeService service;
    {
        auto a = std::make_unique<PdxClient>("installer", Options(true, 5, 2));
        EXPECT_EQ(a->Handle()->client->SelectRetryPolicy(nullptr).budgetMs, 2000u);
        // The default policy gets the client's whole budget, not 49 days.
        EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().budgetMs, 10000u);
        EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().callback, &PdxClient::Reconnect);
        EXPECT_EQ(Pdx::Settings().DefaultUnitName(), "installer");
        EXPECT_EQ(Pdx::Settings().defaultRequestTimeoutMs.load(), 60000);

        auto b = std::make_unique<PdxClient>("other", Options(false, 30, 30));
        EXPECT_EQ(b->Handle()->client->SelectRetryPolicy(nullptr).budgetMs, 30000u);
        EXPECT_EQ(Pdx::Settings().DefaultUnitName(), "installer");
        EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().budgetMs, 10000u);
        a.reset();
        EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().callback, &PdxClient::Reconnect);
        b.reset();
        EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().callback, &PdxClient::Disconnect);
    }
    // A construction that fails leaves the settings to the next client.
    service.Stop();
    EXPECT_THROW(PdxClient("installer", Options(true, 1, 1)), Common::Error);
    EXPECT_EQ(Pdx::Settings().DefaultRetryPolicy().callback, &PdxClient::Disconnect);
}

TEST_F(Wrapper, RetryDecisions) {
    Pdx::PdxErrorException failure(4, "bad reply");
    pdx_error_t* error = Pdx::ErrorFromException(failure);
    PendixClient::RequestOptions o = Options(true, 5, 2);
    EXPECT_STREQ(PdxClient::Retry(error, 9000, o).name, "fatal");
    EXPECT_STREQ(PdxClient::Retry(error, 10000, o).name, "fatal");
    EXPECT_STREQ(PdxClient::Retry(error, 10001, o).name, "outdated");
    EXPECT_STREQ(PdxClient::Retry(error, 0, Options(false, 30, 30)).name, "disabled");

    std::uint32_t seen = 0;
    o.shouldRetry = [&seen](const Common::Error& e) {
        seen = e.GetCode();
        return true;
    };
    const PendixClient::RetryResolution retry = PdxClient::Retry(error, 100, o);
    EXPECT_TRUE(retry.retry);
    EXPECT_STREQ(retry.name, "retry");
    EXPECT_EQ(seen, 0x02D20004u);
    o.isCanceled = [] { return true; };
    EXPECT_STREQ(PdxClient::Retry(error, 100, o).name, "canceled");
    // A callback that throws must not unwind into the library.
    o.isCanceled = []() -> bool { throw std::runtime_error("boom"); };
    EXPECT_FALSE(PdxClient::RetryCallback(error, 100, &o));
    pdx_error_free(error);
}

TEST_F(Wrapper, DisabledRetriesAreLoggedAsFailures) {
    WrapperLog log(4);
    Pdx::PdxErrorException failure(4, "bad reply");
    pdx_error_t* error = Pdx::ErrorFromException(failure);
    PendixClient::RequestOptions disabled = Options(false, 30, 30);
    EXPECT_FALSE(PdxClient::RetryCallback(error, 7, &disabled));
    PendixClient::RequestOptions retried = Options(true, 5, 2);
    retried.shouldRetry = [](const Common::Error&) { return true; };
    EXPECT_TRUE(PdxClient::RetryCallback(error, 7, &retried));
    pdx_error_free(error);
    EXPECT_EQ(log.Count("Request failed. error='bad reply' elapsed=7ms resolution=disabled"), 1)
        << log.All();
    EXPECT_EQ(log.Count("resolution=retry"), 0) << log.All();
}

TEST_F(Wrapper, TextReadsGrowTheBufferAsAsked) {
    std::vector<std::uint32_t> sizes;
    const std::string value = PendixClient::ReadStringValue(
        Common::ErrorLocation{},
        [&sizes](char* buffer, std::uint32_t size, std::uint32_t* required) -> pdx_error_t* {
            sizes.push_back(size);
            *required = 5000;
            if (size < 5000) return Pdx::NewError(Pdx::kBufferTooSmall);
            std::memset(buffer, 'x', 4999);
            buffer[4999] = '\0';
            return nullptr;
        },
        4096);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4096, 5000}));
    EXPECT_EQ(value, std::string(4999, 'x'));

    const Common::ErrorLocation here{1, "f", "Reader", 3};
    try {
        PendixClient::ReadStringValue(
            here,
            [](char*, std::uint32_t, std::uint32_t*) { return Pdx::NewError(Pdx::kInternalError); },
            16);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x02D20004u);
        EXPECT_EQ(e.GetNumber("code"), 7u);
        EXPECT_STREQ(e.Head()->location.function, "Reader");
    }
    // A getter that keeps asking for the size it already has ends in its
    // error instead of a loop without end.
    int calls = 0;
    EXPECT_THROW(PendixClient::ReadStringValue(
                     here,
                     [&calls](char*, std::uint32_t size, std::uint32_t* required) {
                         ++calls;
                         *required = size;
                         return Pdx::NewError(Pdx::kBufferTooSmall);
                     },
                     16),
                 Common::Error);
    EXPECT_EQ(calls, 1);
}

TEST_F(Wrapper, AddressFollowsTheServerlessSwitch) {
    FakeService service(
        FakeService::Options{"", RegisteredScript("https://srv.example:8443"), "", true, {}});
    PdxClient client("installer", Options(true, 5, 2));
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& [value, agent] : cases) {
        if (value)
            setenv("PDX_SERVERLESS", value, 1);
        else
            unsetenv("PDX_SERVERLESS");
        const PendixClient::ServerEndpoint e = client.GetAddress();
        EXPECT_EQ(e.host, agent ? "127.0.0.1" : "srv.example") << (value ? value : "unset");
        EXPECT_EQ(e.port, agent ? service.Port() : 8443) << (value ? value : "unset");
    }
    unsetenv("PDX_SERVERLESS");
    EXPECT_TRUE(client.IsRegistered());
    EXPECT_TRUE(client.IsCloudEnvironment());
    const PendixClient::RegistrationInfo info = client.GetRegistrationInfo();
    EXPECT_EQ(info.serverAddress, "https://srv.example:8443");
    EXPECT_EQ(info.tenantId, "t");
    EXPECT_EQ(info.tenantUuid, "u");
}

TEST_F(Wrapper, StoppedServiceIsANetworkFailureWithinTheBudget) {
    FakeService service;
    PdxClient client("installer", Options(true, 5, 2));
    service.Stop();
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG start = GetTickCount64();
    std::atomic<bool> done{false};
    Common::Error failure;
    std::thread worker([&] {
        try {
            client.IsRegistered();
        } catch (const Common::Error& e) {
            failure = e;
        }
        done = true;
    });
    // The pauses of the retries pass on the virtual clock; a client that
    // still retries after two minutes of it is stopped.
    bool aborted = false;
    while (!done) {
        if (GetTickCount64() - start > 120000 && !aborted) {
            pdx_error_free(pdx_client_abort_all(client.Handle()));
            aborted = true;
        }
        winsys::testing::AdvanceClock(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    winsys::testing::UseVirtualClock(false);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(Codes(failure), (std::vector<std::uint32_t>{0x00040015, 0x02D20004}));
    EXPECT_EQ(failure.GetCause().GetNumber("code"), 3u);
    EXPECT_STREQ(failure.GetCause().Head()->location.function,
                 "PendixClient::PdxClient::IsRegistered");
}

TEST_F(Wrapper, SessionKindChoosesTheConnection) {
    EXPECT_TRUE(PendixClient::IsProcessInteractive());
    winsys::testing::FailNextCalls("AllocateAndInitializeSid", 1, ERROR_NOT_ENOUGH_MEMORY);
    try {
        PendixClient::IsProcessInteractive();
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x02D20004u);
        EXPECT_EQ(e.GetText(), u"Unable to allocate sid for SECURITY_INTERACTIVE_RID group");
        EXPECT_TRUE(e.GetCause().IsSet());
    }
    FakeService service;
    winsys::testing::LoadAccounts("accounts: {process_token: {user: SYSTEM}}");
    EXPECT_FALSE(PendixClient::IsProcessInteractive());
    // A service connects with the agent's key pair, which this home lacks:
    // no single sign-on is tried.
    EXPECT_THROW(PdxClient("installer", Options(true, 5, 2)), Common::Error);
    winsys::testing::LoadAccounts("");
    for (const picojson::value& r : Recorded(service))
        EXPECT_EQ(HeaderOf(r, "Authorization").rfind("NTLM", 0), std::string::npos);
}

TEST_F(Wrapper, RequestsGoThroughTheService) {
    FakeService service(FakeService::Options{"",
                                             R"({"/api/agent/v1/registration": [{"body":
              "{\"cloud\":true,\"server\":\"https://srv\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}],
            "/api/ziv/local_encryption": [
              {"status": 404, "headers": [["X-R", "first"], ["X-R", "second"]], "body": "gone"},
              {"status": 500, "headers": [["Content-Type", "application/json"]],
               "body": "{\"domain\": \"AGENT_CORE\", \"code\": \"INTERNAL\"}"}]})",
                                             "",
                                             true,
                                             {}});
    PdxClient client("installer", Options(true, 5, 2));
    Http::TransportRequest request;
    request.path = "/api/ziv/local_encryption";
    request.parameters = {{"a", "x y"}, {"b", "z"}};
    request.headers = {{"X-A", "1"}};
    request.body = {'h', 'i'};
    const PendixClient::RequestOptions options = Options(false, 30, 30);
    const Http::TransportResult result = client.PerformRequest("POST", request, options, 0);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "gone");
    EXPECT_EQ(result.headers.at("X-R"), "first");
    EXPECT_EQ(result.host, "https://srv");
    picojson::value sent;
    for (const picojson::value& r : Recorded(service))
        if (r.get("path").get<std::string>().rfind("/api/ziv/", 0) == 0) sent = r;
    ASSERT_TRUE(sent.is<picojson::object>());
    EXPECT_EQ(sent.get("path").get<std::string>(), "/api/ziv/local_encryption?a=x%20y&b=z");
    EXPECT_EQ(sent.get("method").get<std::string>(), "POST");
    EXPECT_EQ(sent.get("body").get<std::string>(), "hi");
    EXPECT_EQ(HeaderOf(sent, "X-A"), "1");

    try {
        client.PerformRequest("POST", request, options, 0);
        ADD_FAILURE() << "a 500 reply passed";
    } catch (const Common::Error& e) {
        EXPECT_EQ(Codes(e), (std::vector<std::uint32_t>{0x02D20004, 0x02470017}));
        EXPECT_STREQ(e.GetString("Domain"), "AGENT_CORE");
    }
}

TEST_F(Wrapper, UnitsRunTheServiceExecutable) {
    FakeService service;
    PdxClient client("installer", Options(true, 5, 2));
    std::ifstream product(WI_PRODUCT_RESOURCE_XML);
    UnitExecutable exe(std::string(std::istreambuf_iterator<char>(product), {}));
    EXPECT_FALSE(client.StartUnit("installer").IsSet());
    ASSERT_EQ(winsys::testing::Spawns().size(), 1u);
    EXPECT_EQ(winsys::testing::Spawns()[0].commandLine,
              u"\"C:\\Program Files\\Vudozud\\AgentCore\\pendix.exe\" start -unit installer");
    exe.SetExitCode(3);
    const Common::Error stop = client.StopUnit("installer");
    EXPECT_EQ(stop.GetText(), u"Unable to stop unit installer");
    EXPECT_EQ(stop.GetNumber("code"), 3u);
    EXPECT_EQ(exe.Arguments(), "start -unit installer\nstop -unit installer\n");

    const Common::Error start = client.StartUnit("installer");
    EXPECT_EQ(start.GetCode(), 0x02D20004u);
    EXPECT_EQ(start.GetText(), u"Unable to start unit installer");
    EXPECT_EQ(start.GetNumber("code"), 3u);

    const Common::Error none = client.StartUnit("");
    EXPECT_EQ(none.GetText(), u"No unit to start");
    EXPECT_EQ(none.GetNumber("code"), static_cast<std::uint64_t>(-1));
    EXPECT_EQ(client.StopUnit("").GetText(), u"No unit to stop");

    setenv("PDX_SERVERLESS", "1", 1);
    winsys::testing::ClearSpawns();
    EXPECT_FALSE(client.StartUnit("installer").IsSet());
    EXPECT_TRUE(winsys::testing::Spawns().empty());
}

TEST_F(Wrapper, UnitWithoutTheExecutableKey) {
    FakeService service;
    PdxClient client("installer", Options(true, 5, 2));
    UnitExecutable exe("<?xml version=\"1.0\"?>\n<resource>\n</resource>\n");
    const Common::Error e = client.StartUnit("installer");
    EXPECT_EQ(e.GetText(), u"Unable to start unit installer");
    EXPECT_EQ(e.GetNumber("code"), static_cast<std::uint64_t>(-1));
    EXPECT_TRUE(winsys::testing::Spawns().empty());
}

TEST_F(Wrapper, TokenVerifierDecidesAndAnEmptyOneRejects) {
    const Keys& k = Keys::Get();
    TempDir dir;
    const std::string jwks = dir.Write(
        "jwks.json", MintJwks("{\"keys\":[{\"pub\":\"" + k.publicA + "\",\"kid\":\"a\"}]}"));
    FakeService service(FakeService::Options{"", "", "", true, {"--jwks", jwks}});
    PdxClient client("installer", Options(true, 5, 2));
    const std::string token =
        Mint("{\"key\":\"" + k.privateA +
             "\",\"headers\":{\"kid\":\"a\"},\"payload\":{\"scope\":[{\"tid\":\"t\",\"rn\":\"n\","
             "\"rp\":\"p\",\"role\":\"r\"}]}}");
    std::string seen;
    EXPECT_FALSE(client
                     .VerifyAuthToken(token,
                                      [&seen](const std::string& tid, const std::string& rn,
                                              const std::string& rp, const std::string& role) {
                                          seen = tid + rn + rp + role;
                                          return true;
                                      })
                     .IsSet());
    EXPECT_EQ(seen, "tnpr");
    EXPECT_EQ(client.VerifyAuthToken(token, {}).GetCode(), 0x02D20004u);
    EXPECT_EQ(client
                  .VerifyAuthToken(token,
                                   [](const std::string&, const std::string&, const std::string&,
                                      const std::string&) -> bool {
                                       throw std::runtime_error("verifier failed");
                                   })
                  .GetCode(),
              0x02D20004u);
}

TEST_F(Wrapper, DefaultTimeoutComesFromTheSettings) {
    FakeService service;
    Common::Error error;
    ASSERT_EQ(Settings_Initialize(error), 0u);
    std::string importError;
    ASSERT_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\pendix]\r\n"
        "\"http_timeout_in_seconds\"=\"7\"\r\n",
        &importError))
        << importError;
    {
        WrapperLog log(1);
        PdxClient client("installer", Options(true, 5, 2));
        EXPECT_EQ(Pdx::Settings().defaultRequestTimeoutMs.load(), 7000);
        EXPECT_EQ(log.Count("unit=installer retry={enabled 5*2s} defaultHttpTimeout=7s"), 1)
            << log.All();
    }
    Settings_Deinitialize();
}

}  // namespace
