// A machine of the simulated host for the tests of changes: the session,
// the machine object, the recorded requests and the traced texts.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/trace.h"
#include "machine_impl.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

namespace vmtest {

// The texts traced while it lives, with their levels.
class TracedTexts : public Common::TraceSink {
public:
    TracedTexts() { Common::GetTraceSettings().sink = this; }
    ~TracedTexts() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int level, int, int, const char16_t* text) override {
        std::lock_guard<std::mutex> g(lock_);
        texts_.push_back({level, text ? text : u""});
    }
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int, const Common::Error&) override {}
    // The level of the first trace of the text, or -1.
    int LevelOf(const std::u16string& text) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [level, t] : texts_)
            if (t == text) return level;
        return -1;
    }
    int Count(const std::u16string& text) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const auto& entry : texts_) n += entry.second == text;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<int, std::u16string>> texts_;
};

// The assertion texts reported while it lives.
class Assertions {
public:
    Assertions() {
        Texts().clear();
        Common::SetAssertionCallback(
            [](int, int, int, const char* text) { Texts().push_back(text ? text : ""); });
    }
    ~Assertions() { Common::SetAssertionCallback(nullptr); }
    bool Has(const std::string& part) const {
        for (const std::string& t : Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }
};

// The names (without prefix) of the members of the first element `name`
// of the XML, in order: the element's direct children.
inline std::vector<std::string> Members(const std::string& xml, const std::string& name) {
    std::vector<std::string> out;
    std::size_t at = xml.find("<ns1:" + name);
    if (at == std::string::npos) return out;
    at = xml.find('>', at);
    if (at == std::string::npos || xml[at - 1] == '/') return out;
    int depth = 0;
    for (std::size_t i = at + 1; i < xml.size(); ++i) {
        if (xml[i] != '<') continue;
        const std::size_t end = xml.find('>', i);
        if (end == std::string::npos) break;
        const bool closing = xml[i + 1] == '/';
        const bool selfClosing = xml[end - 1] == '/';
        if (closing) {
            if (depth-- == 0) break;
        } else {
            if (depth == 0) {
                std::string tag = xml.substr(i + 1, xml.find_first_of(" />", i + 1) - i - 1);
                const std::size_t colon = tag.find(':');
                out.push_back(colon == std::string::npos ? tag : tag.substr(colon + 1));
            }
            if (!selfClosing) ++depth;
        }
        i = end;
    }
    return out;
}

class ChangedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        machine_.reset();
        supp_.reset();
        sim_.reset();
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    // Starts the simulator and opens its first machine; the record starts
    // empty.
    NimbrelRaw::VixVirtualMachineImpl& Start(std::vector<std::string> args = {}) {
        sim_ = std::make_unique<vsphere_fixture::Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
        ids_ = vsphere_fixture::MachineIds(*supp_);
        machine_ = Open(ids_.at(0));
        sim_->Reset();
        return *machine_;
    }
    std::unique_ptr<NimbrelRaw::VixVirtualMachineImpl> Open(const std::string& id) {
        return std::make_unique<NimbrelRaw::VixVirtualMachineImpl>(
            id, supp_.get(), nullptr, NimbrelRaw::VirtualMachine(), supp_->GetApiVersion());
    }
    // The bodies of the recorded requests of `method`, in order.
    std::vector<std::string> Bodies(const std::string& method) {
        const std::string json = sim_->RequestsJson();
        const std::string key = "\"method\":\"" + method + "\"";
        std::vector<std::string> out;
        for (std::size_t at = json.find(key); at != std::string::npos;
             at = json.find(key, at + 1)) {
            const std::size_t body = json.find("\"body\":\"", at);
            std::string text = json.substr(body, json.find("\"}", body) - body);
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\u003c", "<"},
                                           {"\\u003e", ">"},
                                           {"\\u0026", "&"},
                                           {"\\\"", "\""}}) {
                for (std::size_t i = text.find(from); i != std::string::npos;
                     i = text.find(from, i))
                    text.replace(i, from.size(), to);
            }
            out.push_back(text);
        }
        return out;
    }
    std::string LastBody(const std::string& method) {
        std::vector<std::string> all = Bodies(method);
        return all.empty() ? std::string() : all.back();
    }

    std::unique_ptr<vsphere_fixture::Simulator> sim_;
    std::unique_ptr<NimbrelRaw::VixSupp> supp_;
    std::unique_ptr<NimbrelRaw::VixVirtualMachineImpl> machine_;
    std::vector<std::string> ids_;
};

}  // namespace vmtest
