// JWT checks against a key set with a fixed clock, the JWKS reader, the RSA
// key made from n and e, and the agent's key-pair signature.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <regex>

#include "agentcore/token_verifier.h"
#include "core/text.h"
#include "token_fixture.h"

namespace {

using namespace agentcore_test;

constexpr std::int64_t kNow = 1767000000;  // the fixed clock of these tests, in seconds

std::string Signed(const std::string& key, const std::string& payload,
                   const std::string& headers = "{\"kid\":\"a\"}") {
    return Mint("{\"key\":\"" + key + "\",\"headers\":" + headers + ",\"payload\":" + payload +
                "}");
}

const std::string& KeySetAB() {
    static const std::string jwks =
        MintJwks("{\"keys\":[{\"pub\":\"" + Keys::Get().publicA + "\",\"kid\":\"a\"},{\"pub\":\"" +
                 Keys::Get().publicB + "\",\"kid\":\"b\"}]}");
    return jwks;
}

bool RefuseAll(const char*, const char*, const char*, const char*, void*) {
    return false;
}

struct Calls {
    int count = 0;
    std::vector<std::string> seen;
};
bool AcceptSecond(const char* tid, const char* rn, const char* rp, const char* role, void* c) {
    auto* calls = static_cast<Calls*>(c);
    calls->seen.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    return ++calls->count == 2;
}

// The code of the C record the verification gives, 0 for acceptance.
std::int32_t Verify(const std::string& jwks, const std::string& token,
                    Pdx::ScopeCheckCallback callback = nullptr, void* context = nullptr) {
    pdx_error_t* e = Pdx::InvokeTranslatingErrors(
        [&] { Pdx::VerifyToken(jwks, token, callback, context, kNow); });
    const std::int32_t code = e ? e->code : 0;
    pdx_error_free(e);
    return code;
}

// Standard Base64 read through the base64url decoder.
std::string Base64Decode(std::string text) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return Pdx::Base64UrlDecode(text);
}

std::string ReplacePayload(const std::string& token, const std::string& payloadJson) {
    const std::size_t a = token.find('.'), b = token.rfind('.');
    std::string p = Core::Base64Encode(payloadJson);
    for (char& c : p) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!p.empty() && p.back() == '=') p.pop_back();
    return token.substr(0, a + 1) + p + token.substr(b);
}

struct Row {
    const char* name;
    std::function<std::string()> token;
    bool withCallback;
    std::int32_t code;
    const char* reason;  // in the log
};

TEST(TokenTable, EachForgedOrMalformedTokenIsRefusedWithItsCodeAndReason) {
    const Keys& k = Keys::Get();
    const std::string scope = "\"scope\":[{\"tid\":\"t\",\"role\":\"r\"}]";
    const std::vector<Row> rows = {
        {"tampered payload",
         [&] { return ReplacePayload(Signed(k.privateA, "{\"sub\":\"x\"}"), "{\"sub\":\"y\"}"); },
         false, 9, "invalid signature"},
        {"signed with another key", [&] { return Signed(k.privateB, "{}"); }, false, 9,
         "invalid signature"},
        {"alg none",
         [&] { return Mint("{\"form\":\"none\",\"headers\":{\"kid\":\"a\"},\"payload\":{}}"); },
         false, 7, "wrong algorithm"},
        {"HS256 with the public key PEM",
         [&] {
             return Mint("{\"form\":\"hmac\",\"key\":\"" + k.publicA +
                         "\",\"headers\":{\"kid\":\"a\"},\"payload\":{}}");
         },
         false, 7, "wrong algorithm"},
        {"exp 1 s before the clock",
         [&] { return Signed(k.privateA, "{\"exp\":" + std::to_string(kNow - 1) + "}"); }, false, 7,
         "token expired"},
        {"nbf 1 s after the clock",
         [&] { return Signed(k.privateA, "{\"nbf\":" + std::to_string(kNow + 1) + "}"); }, false, 7,
         "not yet valid"},
        {"iat 1 s after the clock",
         [&] { return Signed(k.privateA, "{\"iat\":" + std::to_string(kNow + 1) + "}"); }, false, 7,
         "issued in the future"},
        {"kid not in the key set", [&] { return Signed(k.privateA, "{}", "{\"kid\":\"zz\"}"); },
         false, 10, "Key for token with kid zz not found in keys"},
        {"no dots", [] { return std::string("abcdef"); }, false, 6, "invalid token supplied"},
        {"no scope", [&] { return Signed(k.privateA, "{}"); }, true, 6,
         "Token doesn't contain scope claim"},
        {"tid a number",
         [&] { return Signed(k.privateA, "{\"scope\":[{\"tid\":5,\"role\":\"r\"}]}"); }, true, 6,
         "Can't parse jwt's scope"},
        {"callback refuses every entry", [&] { return Signed(k.privateA, "{" + scope + "}"); },
         true, 10, "Token's scope verification failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(Pdx::kLogError);
        const std::string token = row.token();
        EXPECT_EQ(Verify(KeySetAB(), token, row.withCallback ? &RefuseAll : nullptr), row.code);
        EXPECT_TRUE(log.Has(row.reason)) << log.All();
        const std::size_t dot = token.rfind('.');
        if (dot != std::string::npos && dot + 1 < token.size()) {
            EXPECT_FALSE(log.Has(token.substr(dot + 1))) << log.All();  // nor the signature
        }
    }
}

TEST(TokenTable, KeyWhoseAlgNamesAnotherAlgorithmStillVerifiesWithSha256) {
    const Keys& k = Keys::Get();
    const std::string hsKeySet =
        MintJwks("{\"keys\":[{\"pub\":\"" + k.publicA + "\",\"kid\":\"a\",\"alg\":\"HS256\"}]}");
    const std::string hs256 = Mint("{\"form\":\"hmac\",\"key\":\"" + k.publicA +
                                   "\",\"headers\":{\"kid\":\"a\"},\"payload\":{}}");
    LogCapture log(Pdx::kLogError);
    EXPECT_EQ(Verify(hsKeySet, hs256), 9);
    EXPECT_TRUE(log.Has("invalid signature"));
    // The RS256 token names RS256, which this key does not carry.
    EXPECT_EQ(Verify(hsKeySet, Signed(k.privateA, "{}")), 7);
}

TEST(TokenTable, AcceptedTokens) {
    const Keys& k = Keys::Get();
    // No time claims: the signature alone decides.
    EXPECT_EQ(Verify(KeySetAB(), Signed(k.privateA, "{}")), 0);
    // exp exactly now and nbf, iat exactly now pass: no leeway either way.
    const std::string n = std::to_string(kNow);
    EXPECT_EQ(Verify(KeySetAB(),
                     Signed(k.privateA, "{\"exp\":" + n + ",\"nbf\":" + n + ",\"iat\":" + n + "}")),
              0);
    // Without a kid the first key is used.
    EXPECT_EQ(Verify(KeySetAB(), Signed(k.privateA, "{}", "{}")), 0);
    EXPECT_EQ(Verify(KeySetAB(), Signed(k.privateB, "{}", "{}")), 9);
    EXPECT_EQ(Verify(KeySetAB(), Signed(k.privateB, "{}", "{\"kid\":\"b\"}")), 0);
    // A refusal then an acceptance passes, and both entries are shown.
    Calls calls;
    EXPECT_EQ(Verify(KeySetAB(),
                     Signed(k.privateA,
                            "{\"scope\":[{\"tid\":\"t1\",\"role\":\"r1\",\"rn\":\"n1\"},"
                            "{\"tid\":\"t2\",\"role\":\"r2\",\"rp\":\"p2\",\"rn\":7}]}"),
                     &AcceptSecond, &calls),
              0);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"t1|n1||r1", "t2||p2|r2"}));
}

TEST(TokenTable, TimeClaimOfAnotherTypeIsRefused) {
    EXPECT_EQ(Verify(KeySetAB(), Signed(Keys::Get().privateA, "{\"exp\":\"soon\"}")), 7);
}

TEST(Jwks, MalformedKeySetsAreCode4) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"not json", "can't parse json 'not json': "},
        {"[]", "can't parse json '[]'"},
        {"{\"keys\":{}}", "can't parse keys part in json"},
        {"{\"keys\":[]}", "There are no any key in response: "},
        {"{\"keys\":[{\"kty\":\"RSA\",\"n\":\"AQAB\"}]}", "can't parse keys json"},
        {"{\"keys\":[{\"kty\":\"RSA\",\"n\":5,\"e\":\"AQAB\"}]}", "can't parse keys json"},
    };
    for (const auto& [body, reason] : rows) {
        SCOPED_TRACE(body);
        LogCapture log(Pdx::kLogError);
        EXPECT_EQ(CodeOf([&] { Pdx::SelectJwk(body, ""); }), 4);
        EXPECT_TRUE(log.Has(reason)) << log.All();
    }
    const Pdx::Jwk jwk = Pdx::SelectJwk(
        "{\"keys\":[{\"kid\":1},{\"kid\":\"b\",\"kty\":\"RSA\",\"n\":\"AQ\",\"e\":\"AQAB\"}]}",
        "b");
    EXPECT_EQ(jwk.n, "AQ");
    EXPECT_EQ(jwk.alg, "RS256");
    EXPECT_EQ(CodeOf([] { Pdx::SelectJwk("{\"keys\":[{\"kid\":\"B\"}]}", "b"); }), 10);
}

TEST(Jwks, PublicKeyFromNAndEIsTheKeysPem) {
    const Pdx::Jwk jwk = Pdx::SelectJwk(KeySetAB(), "a");
    EXPECT_EQ(Pdx::RsaPublicKeyToPem(jwk.n, jwk.e), Keys::Get().pemPublicA);
    EXPECT_THROW(Pdx::RsaPublicKeyToPem("@@", "AQAB"), Pdx::RsaException);
    // Empty n and e make a key that verifies nothing.
    EXPECT_NE(Verify("{\"keys\":[{\"kty\":\"RSA\",\"n\":\"\",\"e\":\"\"}]}",
                     Signed(Keys::Get().privateA, "{}", "{}")),
              0);
}

TEST(Jwt, DecodingFailures) {
    EXPECT_THROW(Pdx::DecodeJwt("a.b"), std::invalid_argument);
    EXPECT_THROW(Pdx::DecodeJwt("a.b.c.d"), Pdx::JwtDecodeError);
    EXPECT_THROW(Pdx::DecodeJwt("e30.W10.AA"), Pdx::JwtDecodeError);  // payload []
    EXPECT_THROW(Pdx::DecodeJwt("e30.e30.A"), Pdx::JwtDecodeError);   // 1 letter in a group
    EXPECT_THROW(Pdx::DecodeJwt("e3!.e30."), Pdx::JwtDecodeError);
    EXPECT_EQ(Pdx::Base64UrlDecode("_-8"), "\xff\xef");
}

class KeyMaterial : public AgentTest {};

TEST_F(KeyMaterial, LoadedPairSignsAPkiTokenThatVerifies) {
    const std::string keys = home_ + "\\keys";
    ASSERT_TRUE(CreateDirectoryA(keys.c_str(), nullptr));
    ASSERT_TRUE(WriteProtectedFile(keys + "\\shared.prv", Keys::Get().pemPrivateA));
    ASSERT_TRUE(WriteProtectedFile(keys + "\\shared.pub", Keys::Get().pemPublicA));
    const Pdx::KeyPair pair = Pdx::LoadKeyPair(keys);
    EXPECT_EQ(pair.privateKey, Keys::Get().pemPrivateA);

    const std::string token = Pdx::BuildPkiToken("installer", pair);
    const std::size_t dot = token.find('.');
    ASSERT_NE(dot, std::string::npos);
    const std::string payload = Base64Decode(token.substr(0, dot));
    EXPECT_TRUE(std::regex_match(payload, std::regex("installer:[1-9][0-9]{0,4}"))) << payload;
    const std::string signature = Base64Decode(token.substr(dot + 1));

    BIO* bio = BIO_new_mem_buf(pair.publicKey.data(), static_cast<int>(pair.publicKey.size()));
    EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub), 1);
    EXPECT_EQ(EVP_DigestVerify(
                  md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                  reinterpret_cast<const unsigned char*>(payload.data()), payload.size()),
              1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pub);
    BIO_free(bio);
    // The same pair signs again.
    EXPECT_NE(Pdx::SignSha256(pair, "x"), "");
}

TEST_F(KeyMaterial, MissingFileIsAStreamFailureAndABadKeyARsaError) {
    EXPECT_THROW(Pdx::LoadKeyPair(home_ + "\\none"), std::ios_base::failure);
    EXPECT_THROW(Pdx::SignSha256(Pdx::KeyPair("not a key", ""), "x"), Pdx::RsaException);
}

}  // namespace
