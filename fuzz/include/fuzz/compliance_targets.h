// The body of the fuzz target of the compliance-mode replies of the
// agent-core service (the tenant's enhanced-security setting and the
// judgement of a local encryption password). The unit tests replay the
// seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agentcore/enhanced_security.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "core/error.h"

namespace fuzz {

inline void CheckCompliance(bool condition) {
    if (!condition) std::abort();
}

namespace compliance {

using EnhancedSecurity::PasswordValidation;

inline Http::TransportResult Result(std::int32_t status, const std::string& body) {
    Http::TransportResult r;
    r.status = status;
    r.body.assign(body.begin(), body.end());
    return r;
}

inline bool SameValidation(const PasswordValidation& a, const PasswordValidation& b) {
    return a.valid == b.valid && a.complexity == b.complexity &&
           a.shortPassword == b.shortPassword &&
           a.upperCaseLetterIsAbsent == b.upperCaseLetterIsAbsent &&
           a.lowerCaseLetterIsAbsent == b.lowerCaseLetterIsAbsent &&
           a.base10DigitIsAbsent == b.base10DigitIsAbsent &&
           a.nonAlphaNumericIsAbsent == b.nonAlphaNumericIsAbsent;
}

// The judgement as the service writes it.
inline std::string ValidationBody(const PasswordValidation& v) {
    Json::Value root(Json::objectValue);
    root["is_password_valid"] = v.valid;
    const char* const complexity[] = {"weak", "satisfactory", "strong"};
    root["complexity"] = complexity[v.complexity];
    Json::Value weaknesses(Json::arrayValue);
    if (v.shortPassword) weaknesses.append("shortPassword");
    if (v.upperCaseLetterIsAbsent) weaknesses.append("upperCaseLetterIsAbsent");
    if (v.lowerCaseLetterIsAbsent) weaknesses.append("lowerCaseLetterIsAbsent");
    if (v.base10DigitIsAbsent) weaknesses.append("base10DigitIsAbsent");
    if (v.nonAlphaNumericIsAbsent) weaknesses.append("nonAlphaNumericIsAbsent");
    root["weaknesses"] = weaknesses;
    return CloudJson::WriteStyled(root);
}

}  // namespace compliance

// Input: a status selector byte (200 for most values, else a status from a
// small table), then the reply body. Both readers give a value or one of
// their documented errors; a status outside 2xx is refused before the body
// is read; the compliance answer of a body and of its JSON written again
// agree; a judgement written as the service writes it reads back the same.
inline void ComplianceReplies(const std::uint8_t* data, std::size_t size) {
    using namespace compliance;
    using EnhancedSecurity::PasswordValidation;
    if (size == 0) return;
    static const std::int32_t kStatuses[] = {200, 204, 299, 199, 300, 401, 404, 500, 0, -1};
    const std::uint8_t selector = data[0];
    const std::int32_t status = selector < 246 ? 200 : kStatuses[selector - 246];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool success = status >= 200 && status <= 299;
    auto documented = [&](const Common::Error& e) {
        const std::uint32_t code = e.GetCode();
        if (!success) return code == EnhancedSecurity::kErrConnectionFailed;
        return code == EnhancedSecurity::kErrUnexpectedResponse ||
               code == EnhancedSecurity::kErrUnknownValue ||
               code == EnterpriseInstaller::kErrJsonReader;
    };
    bool enabled = false;
    bool enabledRead = false;
    try {
        enabled = EnhancedSecurity::ReadEnhancedSecurityReply("/settings", Result(status, body));
        enabledRead = true;
    } catch (const Common::Error& e) {
        CheckCompliance(documented(e));
    }
    CheckCompliance(!enabledRead || success);
    Json::Value root;
    std::string errors;
    if (success && !body.empty() && CloudJson::Parse(body, root, errors)) {
        const std::string again = CloudJson::WriteStyled(root);
        try {
            const bool second =
                EnhancedSecurity::ReadEnhancedSecurityReply("/settings", Result(status, again));
            CheckCompliance(enabledRead && second == enabled);
        } catch (const Common::Error& e) {
            CheckCompliance(!enabledRead && documented(e));
        }
    }
    PasswordValidation judged;
    try {
        judged = EnhancedSecurity::ReadPasswordValidationReply("/validate", Result(status, body));
    } catch (const Common::Error& e) {
        CheckCompliance(documented(e));
        return;
    }
    CheckCompliance(success);
    try {
        const PasswordValidation back = EnhancedSecurity::ReadPasswordValidationReply(
            "/validate", Result(200, ValidationBody(judged)));
        CheckCompliance(SameValidation(judged, back));
    } catch (const Common::Error&) {
        std::abort();
    }
}

}  // namespace fuzz
