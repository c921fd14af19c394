// The body of the agent-core token fuzz target: a token and a key set from
// outside through the decoder, the JWKS reader and the verifier. The unit
// tests replay its seeds through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "agentcore/token_verifier.h"

namespace fuzz {

inline bool AcceptScope(const char* tid, const char* rn, const char* rp, const char* role, void*) {
    return tid && rn && rp && role && *tid == 'a';
}

// Input: the token, a line feed, then the JWKS document. Every outcome is
// acceptance or one of the verifier's codes; nothing else escapes. A scope
// check only ever refuses more (a token accepted with it is accepted
// without), and no refusal quotes the token.
inline void TokenAndKeySet(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string token = input.substr(0, newline);
    const std::string jwks =
        newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::int32_t level = Pdx::Settings().logLevel;
    Pdx::Settings().logLevel = -1;
    bool accepted[2] = {false, false};
    int i = 0;
    for (Pdx::ScopeCheckCallback callback : {static_cast<Pdx::ScopeCheckCallback>(nullptr),
                                             static_cast<Pdx::ScopeCheckCallback>(&AcceptScope)}) {
        pdx_error_t* e = Pdx::InvokeTranslatingErrors(
            [&] { Pdx::VerifyToken(jwks, token, callback, nullptr, 1767000000); });
        accepted[i++] = e == nullptr;
        if (e) {
            const std::int32_t c = e->code;
            if (c != 4 && c != 6 && c != 7 && c != 9 && c != 10) std::abort();
            if (token.size() >= 24 && e->message &&
                std::string(e->message).find(token) != std::string::npos)
                std::abort();
            pdx_error_free(e);
        }
    }
    if (accepted[1] && !accepted[0]) std::abort();
    // The key set alone, with the key named by the first line.
    pdx_error_t* e = Pdx::InvokeTranslatingErrors([&] {
        const Pdx::Jwk key = Pdx::SelectJwk(jwks, token.substr(0, 16));
        Pdx::RsaPublicKeyToPem(key.n, key.e);
    });
    pdx_error_free(e);
    Pdx::Settings().logLevel = level;
}

}  // namespace fuzz
