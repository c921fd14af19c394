// The fake management service (tests/servers/management.py) on port 443 of
// a free loopback address, and a small installer logic over a test
// specification for the registration operations.
#pragma once

#include <json/json.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/http_proxy_management.h"
#include "app/options_processor.h"
#include "cloud/registration_logic.h"
#include "cloud/vumo_management.h"
#include "domain/component_expert.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "support/cloud/cloud_fixture.h"

namespace cloudtest {

inline std::string PkiFile(const std::string& name) {
    return std::string(WI_TEST_PKI_DIR) + "/" + name;
}

// The build's test CA as a CA file of the machine.
inline std::string MachineCaFile() {
    return MachineCopy(PkiFile("ca.pem"), "build-ca.pem");
}

// An unsigned JSON Web Token with the payload `payload`.
inline std::string UnsignedToken(const std::string& payload) {
    std::string encoded = Core::Base64Encode(payload);
    for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "eyJhbGciOiJub25lIn0." + encoded + ".c2ln";
}

class ManagementService {
public:
    ManagementService()
        : dir_("management"),
          peer_({"/usr/bin/python3", ServerScript("management.py"), dir_.Path().string(),
                 PkiFile("ca.pem"), PkiFile("ca.key")}),
          address_(ReadFile(dir_ / "address")) {}

    const std::string& Address() const { return address_; }
    std::string Url() const { return "https://" + address_; }
    int DevicePort() const { return peer_.Port(); }

    // Replaces the replies; the routes start again at their first reply.
    void Script(const std::string& json) {
        const fs::path temporary = dir_ / "script.tmp";
        std::ofstream(temporary) << json;
        fs::rename(temporary, dir_ / "script.json");
    }
    // The requests received so far, in order.
    std::vector<Json::Value> Requests() const {
        std::vector<Json::Value> out;
        std::istringstream lines(ReadFile(dir_ / "requests.jsonl"));
        std::string line;
        Json::CharReaderBuilder builder;
        while (std::getline(lines, line)) {
            Json::Value value;
            std::string errors;
            std::istringstream in(line);
            if (Json::parseFromStream(builder, in, &value, &errors)) out.push_back(value);
        }
        return out;
    }
    // Waits (at most `ms`) until the service has received `count` requests
    // in all: it notes each as it arrives, before its reply.
    bool AwaitRequests(std::size_t count, int ms = 20000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (const Json::Value& r : Requests())
            out.push_back(r["method"].asString() + " " + r["path"].asString());
        return out;
    }

private:
    TempDir dir_;
    Peer peer_;
    std::string address_;
};

// A test suite with one fake management service for all its tests; a
// service that could not start fails each test with the reason.
class ManagementSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            service_ = new ManagementService;
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(startFailure_.empty()) << startFailure_; }

    static inline ManagementService* service_ = nullptr;
    static inline std::string startFailure_;
};

// A listening socket on 127.0.0.1 (an open port) for the host checks.
class OpenPort {
public:
    OpenPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(socket_, 16);
        socklen_t len = sizeof a;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~OpenPort() { close(socket_); }
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
    int Port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// Answers the states a test sets per unit id; "installed" units have
// installation state 2, "upgrading" ones upgrade state 2.
class TestExpert : public EnterpriseInstaller::ComponentExpert {
public:
    std::set<std::u16string> installed;
    std::set<std::u16string> upgrading;
    std::set<std::u16string> reinstalling;

    std::uint32_t GetInstallationState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit) override {
        return installed.count(unit->GetProperty("id")) ? 2 : 1;
    }
    std::uint32_t GetUpgradeState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit) override {
        return upgrading.count(unit->GetProperty("id")) ? 2 : 1;
    }
    std::uint32_t GetInstallationMode(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit) override {
        return reinstalling.count(unit->GetProperty("id")) ? 2 : 1;
    }
};

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnit> MakeUnit(
    const std::vector<std::pair<std::string, std::u16string>>& properties) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : properties) unit->SetProperty(name, value);
    return unit;
}

// The registration unit with every setting empty, one registerable
// component "agent" being installed, and the agent core.
class TestLogic : public TolvInstaller::RegistrationLogic {
public:
    explicit TestLogic(const std::u16string& commandLine = u"")
        : specification(std::make_shared<EnterpriseInstaller::MemorySpecification>()),
          expert(std::make_shared<TestExpert>()),
          proxy(std::make_shared<TolvInstaller::HttpProxyManagement>()),
          options(std::make_shared<TolvInstaller::OptionsProcessor>(commandLine)) {
        registration = MakeUnit({{"id", u"registration"},
                                 {"settings.mode", u"skip"},
                                 {"settings.address", u""},
                                 {"settings.dcAddress", u""},
                                 {"settings.login", u""},
                                 {"settings.password", u""},
                                 {"settings.regToken", u""},
                                 {"settings.refreshToken", u""},
                                 {"settings.clientId", u""},
                                 {"settings.script", u""},
                                 {"settings.scriptParams", u""}});
        specification->Add(registration);
        specification->Add(MakeUnit({{"id", u"agent"}, {"registration", u"1"}}));
        specification->Add(MakeUnit({{"id", u"agentCore"}}));
        expert->upgrading.insert(u"agent");
        model = std::make_shared<TolvInstaller::VumoManagementImpl>(specification, expert);
    }

    std::shared_ptr<TolvInstaller::VumoManagement> GetVumoManagement() override { return model; }
    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override {
        return specification;
    }
    std::shared_ptr<TolvInstaller::HttpProxyManagement> GetHttpProxyManagement() override {
        return proxy;
    }
    std::shared_ptr<TolvInstaller::OptionsProcessor> GetOptionsProcessor() override {
        return options;
    }
    std::string GetCertificatesPath() override { return caPath; }

    void Set(const std::string& name, const std::u16string& value) {
        registration->SetProperty(name, value);
    }

    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification;
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> registration;
    std::shared_ptr<TestExpert> expert;
    std::shared_ptr<TolvInstaller::VumoManagementImpl> model;
    std::shared_ptr<TolvInstaller::HttpProxyManagement> proxy;
    std::shared_ptr<TolvInstaller::OptionsProcessor> options;
    std::string caPath = MachineCaFile();
};

}  // namespace cloudtest
