// The body of the fuzz target of the agent-core library's JSON reply
// readers (it reads the library's JSON through its private header). The
// unit tests replay the seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agentcore/agent_pipe.h"
#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "agentcore/pdx_client.h"
#include "json_text.h"

namespace fuzz {

inline void CheckJson(bool condition) {
    if (!condition) std::abort();
}

namespace agentcore_json {

// What a reader made of a body: its values as one text, or its code.
struct Outcome {
    bool ok = false;
    std::int32_t code = 0;
    std::string values;
    bool operator==(const Outcome& o) const {
        return ok == o.ok && code == o.code && values == o.values;
    }
};

inline std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p + '\x01';
    return out;
}

// Every reader over the body, in one order.
inline std::vector<Outcome> ReadAll(const std::string& body) {
    const std::vector<std::function<std::string()>> readers = {
        [&] {
            const Pdx::ClientCredentials c = Pdx::ParseClientCredentials(body);
            return Join({c.clientId, c.clientSecret});
        },
        [&] { return Pdx::ParseTokenResponse(body).accessToken; },
        [&] { return picojson::value(Pdx::ParseJsonObject(body)).serialize(); },
        [&] {
            const Pdx::AgentStatus s = Pdx::ParseStatus(body);
            return Join({std::to_string(s.online), std::to_string(s.connected)});
        },
        [&] {
            const Pdx::RegistrationInfo r = Pdx::ParseRegistration(body);
            return Join({std::to_string(r.cloud), r.server, r.tenantId, r.tenantUUID, r.clusterId});
        },
        [&] { return Pdx::ParseId(body); },
        [&] {
            const Pdx::ZmqCommunication z = Pdx::ParseZmq(body);
            return Join({z.address, z.publicKey});
        },
        [&] {
            const Pdx::AgentEnvironment e = Pdx::ParseEnvironment(body);
            return Join({e.workingDirectory, e.libraryDirectory, e.logDirectory, e.tempDirectory,
                         e.configDirectory});
        },
        [&] {
            const Pdx::ProxySettings p = Pdx::ParseProxySettings(body);
            return Join({p.http, p.https, p.noProxy});
        },
        [&] { return Pdx::ParseTempDirectory(body); },
        [&] {
            const std::string location = Pdx::ParseLocation(body);
            Pdx::CheckLocation(location);
            return location;
        },
    };
    std::vector<Outcome> out;
    for (const auto& read : readers) {
        Outcome o;
        try {
            o.values = read();
            o.ok = true;
        } catch (const Pdx::PdxErrorException& e) {
            o.code = e.code;
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Equal values of equal types (picojson's own comparison takes an
// integer and a double of the same value for equal; the readers do not).
inline bool StrictlyEqual(const picojson::value& a, const picojson::value& b) {
    if (a.is<std::int64_t>() != b.is<std::int64_t>()) return false;
    if (a.is<picojson::array>() && b.is<picojson::array>()) {
        const picojson::array& x = a.get<picojson::array>();
        const picojson::array& y = b.get<picojson::array>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!StrictlyEqual(x[i], y[i])) return false;
        return true;
    }
    if (a.is<picojson::object>() && b.is<picojson::object>()) {
        const picojson::object& x = a.get<picojson::object>();
        const picojson::object& y = b.get<picojson::object>();
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !StrictlyEqual(i->second, j->second)) return false;
        return true;
    }
    return a == b;
}

}  // namespace agentcore_json

// A reply body through every JSON reply reader of the library: a value or
// the reader's "incorrect response" (4; 14, "not registered", for a status
// without its upstream), never another exception or a crash, also for
// values nested past the readers' depth limit, which every reader refuses.
// A body that parses reads the same as its value written again (when that
// text reads back as the same value), and an error reply under the JSON
// type never fails to build.
inline void AgentCoreJson(const std::uint8_t* data, std::size_t size) {
    using agentcore_json::Outcome;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::int32_t level = Pdx::Settings().logLevel;
    Pdx::Settings().logLevel = -1;  // the log would only repeat the body
    const std::vector<Outcome> read = agentcore_json::ReadAll(body);
    for (std::size_t i = 0; i < read.size(); ++i)
        if (!read[i].ok)
            CheckJson(read[i].code == Pdx::kIncorrectResponse ||
                      (i == 3 && read[i].code == Pdx::kAgentNotRegistered));
    if (Pdx::FindTooDeepJson(body, CloudJson::kDepthLimit) != std::string::npos)
        for (const Outcome& o : read) CheckJson(!o.ok && o.code == Pdx::kIncorrectResponse);
    picojson::value value;
    std::string error;
    if (Pdx::ParseJsonText(body, &value, &error)) {
        const std::string again = value.serialize();
        picojson::value back;
        if (again != "null" && Pdx::ParseJsonText(again, &back, &error) &&
            agentcore_json::StrictlyEqual(back, value))
            CheckJson(agentcore_json::ReadAll(again) == read);
    }
    Pdx::Response response;
    response.status = 400;
    response.request = "GET /fuzz";
    response.body = body;
    response.headers = {"HTTP/1.1 400 X", "Content-Type: application/json", ""};
    Pdx::PdxErrorException e(response);
    CheckJson(e.http_status == 400);
    Pdx::Settings().logLevel = level;
}

}  // namespace fuzz
