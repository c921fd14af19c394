// JWT decoding and RS256 verification over picojson and libcrypto, the
// JWKS reader and the agent's key-pair signature.
#include "agentcore/token_verifier.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <ios>
#include <memory>

#include "core/text.h"
#include "winsys/crypt.h"
#include "winsys/file.h"

namespace Pdx {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
void FreeBio(BIO* b) {
    BIO_free(b);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;

void Check(bool ok) {
    if (!ok) throw RsaException();
}

int Base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

picojson::object DecodeJsonPart(const std::string& part, const char* what) {
    picojson::value v;
    std::string error;
    if (!ParseJsonText(Base64UrlDecode(part), &v, &error) || !v.is<picojson::object>())
        throw JwtDecodeError(std::string("invalid token ") + what + ": not a JSON object");
    return v.get<picojson::object>();
}

// A claim given as a number of seconds; false when absent.
bool TimeClaim(const picojson::object& payload, const char* name, std::int64_t* out) {
    auto it = payload.find(name);
    if (it == payload.end()) return false;
    if (it->second.is<std::int64_t>()) {
        *out = it->second.get<std::int64_t>();
        return true;
    }
    if (it->second.is<double>()) {
        const double d = it->second.get<double>();
        if (d != d || d > 9.2e18 || d < -9.2e18)
            throw JwtDecodeError(std::string("claim ") + name + " is out of range");
        *out = static_cast<std::int64_t>(d);
        return true;
    }
    throw JwtDecodeError(std::string("claim ") + name + " is not a number");
}

// The token in a log line: its header and payload, the signature masked so
// that the line does not hand out a usable bearer token.
std::string Quoted(const DecodedJwt& token) {
    return " (" + token.signingInput + ".*****)";
}

[[noreturn]] void ScopeFailure(const DecodedJwt& token, const std::string& message,
                               std::int32_t code) {
    Log(kLogError, message, Quoted(token));
    throw PdxErrorException(code, std::string());
}

}  // namespace

RsaException::RsaException() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = "unknown libcrypto error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    message_ = text;
}

KeyPair::~KeyPair() {
    if (!privateKey.empty()) OPENSSL_cleanse(privateKey.data(), privateKey.size());
    if (!publicKey.empty()) OPENSSL_cleanse(publicKey.data(), publicKey.size());
}

std::string Base64UrlDecode(const std::string& text) {
    std::string in = text;
    while (!in.empty() && in.back() == '=') in.pop_back();
    if (in.size() % 4 == 1) throw JwtDecodeError("invalid base64url text");
    std::string out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : in) {
        const int v = Base64UrlValue(c);
        if (v < 0) throw JwtDecodeError("invalid base64url text");
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

DecodedJwt DecodeJwt(const std::string& token) {
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos) throw std::invalid_argument("invalid token supplied");
    if (token.find('.', second + 1) != std::string::npos)
        throw JwtDecodeError("invalid token: more than three parts");
    DecodedJwt jwt;
    jwt.token = token;
    jwt.signingInput = token.substr(0, second);
    jwt.header = DecodeJsonPart(token.substr(0, first), "header");
    jwt.payload = DecodeJsonPart(token.substr(first + 1, second - first - 1), "payload");
    jwt.signature = Base64UrlDecode(token.substr(second + 1));
    return jwt;
}

const picojson::value* FindJwkByKid(const picojson::array& keys, const std::string& kid) {
    for (const picojson::value& key : keys) {
        if (!key.is<picojson::object>()) continue;
        const picojson::object& o = key.get<picojson::object>();
        auto it = o.find("kid");
        if (it != o.end() && it->second.is<std::string>() && it->second.get<std::string>() == kid)
            return &key;
    }
    return nullptr;
}

Jwk SelectJwk(const std::string& body, const std::string& kid) {
    const std::string quoted = MaskSecrets(body);
    picojson::value doc;
    std::string error;
    if (!ParseJsonText(body, &doc, &error) || !doc.is<picojson::object>()) {
        Log(kLogError, "can't parse json '", quoted, "': ", error);
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    const picojson::value& keys = doc.get("keys");
    if (!keys.is<picojson::array>()) {
        Log(kLogError, "can't parse keys part in json '", quoted);
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    const picojson::array& list = keys.get<picojson::array>();
    if (list.empty()) {
        Log(kLogError, "There are no any key in response: ", quoted);
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    const picojson::value* key = &list.front();
    if (!kid.empty()) {
        key = FindJwkByKid(list, kid);
        if (!key) {
            Log(kLogError, "Key for token with kid ", kid, " not found in keys");
            throw PdxErrorException(kTokenVerificationFailed, std::string());
        }
    }
    if (!key->get("kty").is<std::string>() || !key->get("n").is<std::string>() ||
        !key->get("e").is<std::string>()) {
        Log(kLogError, "can't parse keys json '", quoted);
        throw PdxErrorException(kIncorrectResponse, std::string());
    }
    Jwk jwk;
    jwk.kty = key->get("kty").get<std::string>();
    jwk.n = key->get("n").get<std::string>();
    jwk.e = key->get("e").get<std::string>();
    if (key->get("alg").is<std::string>()) jwk.alg = key->get("alg").get<std::string>();
    return jwk;
}

std::string RsaPublicKeyToPem(const std::string& n, const std::string& e) {
    std::string nBytes, eBytes;
    try {
        nBytes = Base64UrlDecode(n);
        eBytes = Base64UrlDecode(e);
    } catch (const JwtDecodeError&) {
        ERR_raise_data(ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT, "key n or e is not base64url");
        throw RsaException();
    }
    BnPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(nBytes.data()),
                       static_cast<int>(nBytes.size()), nullptr));
    BnPtr be(BN_bin2bn(reinterpret_cast<const unsigned char*>(eBytes.data()),
                       static_cast<int>(eBytes.size()), nullptr));
    Check(bn && be);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    Check(bld != nullptr);
    Check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) == 1);
    Check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) == 1);
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    Check(params != nullptr);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Check(ctx != nullptr);
    Check(EVP_PKEY_fromdata_init(ctx.get()) == 1);
    EVP_PKEY* raw = nullptr;
    Check(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) == 1);
    PkeyPtr key(raw);
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr);
    Check(PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    Check(size > 0 && data != nullptr);
    return std::string(data, static_cast<std::size_t>(size));
}

void VerifyJwtSignature(const DecodedJwt& token, const Jwk& key, std::int64_t nowSeconds) {
    const std::string pem = RsaPublicKeyToPem(key.n, key.e);
    // The algorithm is the key's, never the token's: a header that names
    // another one is refused before any signature work.
    auto alg = token.header.find("alg");
    if (alg == token.header.end() || !alg->second.is<std::string>() ||
        alg->second.get<std::string>() != key.alg)
        throw JwtVerificationError("token verification failed: wrong algorithm");

    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Check(bio != nullptr);
    PkeyPtr pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    Check(pkey != nullptr);
    MdCtxPtr md(EVP_MD_CTX_new());
    Check(md != nullptr);
    EVP_PKEY_CTX* pctx = nullptr;
    Check(EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, pkey.get()) == 1);
    Check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1);
    const int verified = EVP_DigestVerify(
        md.get(), reinterpret_cast<const unsigned char*>(token.signature.data()),
        token.signature.size(), reinterpret_cast<const unsigned char*>(token.signingInput.data()),
        token.signingInput.size());
    if (verified != 1) {
        ERR_clear_error();
        Log(kLogError, "token verification failed: invalid signature", Quoted(token));
        throw PdxErrorException(kTokenSignatureInvalid, std::string());
    }
    std::int64_t t = 0;
    if (TimeClaim(token.payload, "exp", &t) && t < nowSeconds)
        throw JwtVerificationError("token verification failed: token expired");
    if (TimeClaim(token.payload, "iat", &t) && t > nowSeconds)
        throw JwtVerificationError("token verification failed: token issued in the future");
    if (TimeClaim(token.payload, "nbf", &t) && t > nowSeconds)
        throw JwtVerificationError("token verification failed: token not yet valid");
}

void VerifyScopeClaim(const DecodedJwt& token, ScopeCheckCallback callback, void* context) {
    auto it = token.payload.find("scope");
    if (it == token.payload.end())
        ScopeFailure(token, "Token doesn't contain scope claim", kInvalidArgument);
    if (!it->second.is<picojson::array>())
        ScopeFailure(token, "Token's scope claim is malformed", kInvalidArgument);
    const picojson::array& scope = it->second.get<picojson::array>();
    if (scope.empty()) ScopeFailure(token, "Token's scope is empty", kInvalidArgument);
    bool accepted = false;
    for (const picojson::value& entry : scope) {
        if (!entry.is<picojson::object>() || !entry.get("tid").is<std::string>() ||
            !entry.get("role").is<std::string>())
            ScopeFailure(token, "Can't parse jwt's scope", kInvalidArgument);
        const auto text = [&](const char* name) {
            const picojson::value& v = entry.get(name);
            return v.is<std::string>() ? v.get<std::string>() : std::string();
        };
        const std::string tid = text("tid"), rn = text("rn"), rp = text("rp"), role = text("role");
        if (callback(tid.c_str(), rn.c_str(), rp.c_str(), role.c_str(), context)) accepted = true;
    }
    if (!accepted)
        ScopeFailure(token, "Token's scope verification failed", kTokenVerificationFailed);
}

void VerifyToken(const std::string& jwks, const std::string& token, ScopeCheckCallback callback,
                 void* context, std::int64_t nowSeconds) {
    const DecodedJwt jwt = DecodeJwt(token);
    auto kid = jwt.header.find("kid");
    const std::string kidText = kid != jwt.header.end() && kid->second.is<std::string>()
                                    ? kid->second.get<std::string>()
                                    : std::string();
    VerifyJwtSignature(jwt, SelectJwk(jwks, kidText), nowSeconds);
    if (callback) VerifyScopeClaim(jwt, callback, context);
}

namespace {

std::string ReadWholeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::ios_base::failure("can't open '" + path + "' for reading");
    std::string text;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            OPENSSL_cleanse(text.data(), text.size());
            CloseHandle(file);
            throw std::ios_base::failure("can't read '" + path + "'");
        }
        if (got == 0) break;
        text.append(chunk, got);
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    CloseHandle(file);
    return text;
}

}  // namespace

KeyPair LoadKeyPair(const std::string& directory) {
    KeyPair pair;
    pair.privateKey = ReadWholeFile(directory + "/" + "shared.prv");
    pair.publicKey = ReadWholeFile(directory + "/" + "shared.pub");
    return pair;
}

std::string SignSha256(const KeyPair& pair, const std::string& text) {
    BioPtr bio(BIO_new_mem_buf(pair.privateKey.data(), static_cast<int>(pair.privateKey.size())));
    Check(bio != nullptr);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    Check(key != nullptr);
    MdCtxPtr md(EVP_MD_CTX_new());
    Check(md != nullptr);
    Check(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1);
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    Check(EVP_DigestSign(md.get(), nullptr, &length, data, text.size()) == 1);
    std::string signature(length, '\0');
    std::size_t second = length;
    Check(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &second,
                         data, text.size()) == 1);
    Check(second == length);
    return signature;
}

std::string BuildPkiToken(const std::string& unit, const KeyPair& pair) {
    // Uniform below 65535: draws of the top 1 of 65536 values are redrawn.
    std::uint16_t draw = 0xFFFF;
    while (draw == 0xFFFF) {
        if (!RtlGenRandom(&draw, sizeof draw))
            throw std::runtime_error("the system random source failed");
    }
    const std::string payload = unit + ":" + std::to_string(static_cast<unsigned>(draw) + 1);
    return Core::Base64Encode(payload) + "." + Core::Base64Encode(SignSha256(pair, payload));
}

}  // namespace Pdx
