// The body of the agent-core masker's fuzz target (it reads the library's
// JSON through its private header). The unit tests replay the seed corpus
// through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentcore/client.h"
#include "json_text.h"

namespace fuzz {

inline void CheckMasker(bool condition) {
    if (!condition) std::abort();
}

// Gives every object of `value` a member whose name marks a secret, and
// every array an object holding one, each with `secret` as its value.
inline void AddSecretMembers(picojson::value& value, const std::string& secret) {
    if (value.is<picojson::object>()) {
        picojson::object& object = value.get<picojson::object>();
        for (auto& member : object) AddSecretMembers(member.second, secret);
        object["Fuzz_Secret"] = picojson::value(secret);
    } else if (value.is<picojson::array>()) {
        picojson::array& array = value.get<picojson::array>();
        for (picojson::value& element : array) AddSecretMembers(element, secret);
        picojson::object holder;
        holder["apiKey"] = picojson::value(secret);
        array.push_back(picojson::value(holder));
    }
}

// The masker never lets out a secret it is given: the value of a form
// field named as one, between any texts, and the value of every member
// named as one that a JSON document gains in each of its objects.
inline void MaskSecrets(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::string kSecret = "Qz7-fuzz-secret-value";
    (void)Pdx::MaskSecrets(text);
    if (text.find("Qz7") != std::string::npos) return;
    const std::string form = text + "&Fuzz_token=" + kSecret + "&" + text;
    CheckMasker(Pdx::MaskSecrets(form).find(kSecret) == std::string::npos);
    picojson::value value;
    std::string error;
    if (!Pdx::ParseJsonText(text, &value, &error)) return;
    AddSecretMembers(value, kSecret);
    const std::string json = value.serialize();
    CheckMasker(Pdx::MaskSecrets(json).find(kSecret) == std::string::npos);
}

}  // namespace fuzz
