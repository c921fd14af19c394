// Runs the C program's checks of the agent-core interface against the fake
// service.
#include <gtest/gtest.h>

#include "agentcore/pdx.h"
#include "c_handles.h"
#include "support/agentcore/agentcore_fixture.h"

extern "C" {
int c_check_connected_client(void);
int c_check_request_handles(void);
int c_check_without_client(const pdx_client_t* empty);
int c_check_proxy_files(int expectFiles);
}

namespace {

using namespace agentcore_test;

class CApi : public AgentTest {};

TEST_F(CApi, ConnectedClient) {
    FakeService service(
        FakeService::Options{"",
                             R"({"/api/agent/v1/id": [{"body": "{\"id\": \"abc\"}"}],
            "/api/agent/v1/registration": [{"body":
              "{\"cloud\":true,\"server\":\"s\",\"tenantId\":\"\",\"tenantUUID\":\"\"}"}]})",
                             "",
                             true,
                             {}});
    EXPECT_EQ(c_check_connected_client(), 0);
    int notified = 0;
    for (const picojson::value& r : Recorded(service)) {
        if (r.get("path").get<std::string>() != "/api/agent/v1/units/installer") continue;
        ++notified;
        EXPECT_EQ(r.get("method").get<std::string>(), "PUT");
        picojson::value body;
        std::string error;
        ASSERT_TRUE(Pdx::ParseJsonText(r.get("body").get<std::string>(), &body, &error));
        EXPECT_EQ(body.serialize(),
                  picojson::value(picojson::object{{"location", picojson::value("http://h:8080")}})
                      .serialize());
    }
    EXPECT_EQ(notified, 1);
}

TEST_F(CApi, RequestAndResponseHandles) {
    FakeService service(FakeService::Options{
        "",
        R"({"/h": [{"status": 404, "headers": [["X-Empty", ""], ["X-A", "b"]], "body": "gone"}]})",
        "",
        true,
        {}});
    EXPECT_EQ(c_check_request_handles(), 0);
    EXPECT_EQ(HeaderOf(Recorded(service).back(), "X-Asked"), "yes");
}

TEST_F(CApi, HandleWithoutClient) {
    const pdx_client_t empty{};
    EXPECT_EQ(c_check_without_client(&empty), 0);
}

TEST_F(CApi, ProxySettingsWithoutClient) {
    EXPECT_EQ(c_check_proxy_files(0), 0);
    PutFile("etc\\pendix.yaml",
            "env:\n  http-proxy: http://p:1\n  https-proxy: http://s:2\n  no-proxy: a,b\n");
    EXPECT_EQ(c_check_proxy_files(1), 0);
    const std::string written = GetFile("var\\pendix\\http-proxy.yaml");
    EXPECT_NE(written.find("- x.example\n"), std::string::npos) << written;
    EXPECT_NE(written.find("- y.example"), std::string::npos) << written;
}

}  // namespace
