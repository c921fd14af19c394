// RS256 JSON Web Tokens checked against the agent-core service's key set,
// and the agent's own RSA key pair that signs its "pki." bearer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "agentcore/client.h"
#include "json_text.h"

namespace Pdx {

// A libcrypto step failed; the message is libcrypto's latest error text.
class RsaException : public std::exception {
public:
    RsaException();
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Text() const { return message_; }

private:
    std::string message_;
};

// A token part that is not base64url of a JSON object, or a claim of the
// wrong type.
class JwtDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A token refused for its algorithm or its time claims.
class JwtVerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DecodedJwt {
    std::string token;         // the whole text
    std::string signingInput;  // header "." payload, as received
    picojson::object header;
    picojson::object payload;
    std::string signature;  // raw bytes
};

struct Jwk {
    std::string kty;
    std::string n;
    std::string e;
    std::string alg = "RS256";
};

struct KeyPair {
    KeyPair() = default;
    KeyPair(std::string privatePem, std::string publicPem)
        : privateKey(std::move(privatePem)), publicKey(std::move(publicPem)) {}
    KeyPair(const KeyPair&) = default;
    KeyPair& operator=(const KeyPair&) = default;
    // Both texts are wiped before their memory goes back.
    ~KeyPair();

    std::string privateKey;
    std::string publicKey;
};

// Base64url with or without padding; throws JwtDecodeError on a bad letter.
std::string Base64UrlDecode(const std::string& text);
// Throws std::invalid_argument "invalid token supplied" without two dots.
DecodedJwt DecodeJwt(const std::string& token);

Jwk SelectJwk(const std::string& body, const std::string& kid);
const picojson::value* FindJwkByKid(const picojson::array& keys, const std::string& kid);
std::string RsaPublicKeyToPem(const std::string& n, const std::string& e);
// The time claims compared with `nowSeconds`, no leeway.
void VerifyJwtSignature(const DecodedJwt& token, const Jwk& key, std::int64_t nowSeconds);
void VerifyScopeClaim(const DecodedJwt& token, ScopeCheckCallback callback, void* context);

// The whole check of `token` against the key set `jwks`: decoding, key
// choice by kid (the first key without one), signature and time claims,
// then the scope when a callback is given.
void VerifyToken(const std::string& jwks, const std::string& token, ScopeCheckCallback callback,
                 void* context, std::int64_t nowSeconds);

KeyPair LoadKeyPair(const std::string& directory);
std::string SignSha256(const KeyPair& pair, const std::string& text);
std::string BuildPkiToken(const std::string& unit, const KeyPair& pair);

}  // namespace Pdx
