// The Authenticode verifier: the digest of a PE program, a Windows
// Installer package or a cabinet, its PKCS #7 signature and the signer's
// chain to the machine's ROOT store, with OpenSSL; packages are read by the
// msi library's compound-file reader.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/modules.h"
#include "internal/paths.h"
#include "internal/trust.h"
#include "winsys/cert.h"
#include "winsys/systime.h"
#include "winsys/trust.h"

namespace winsys {

namespace {

using Bytes = std::vector<unsigned char>;

// One DER element: its tag, and where its header and value lie.
struct Tlv {
    unsigned tag = 0;
    std::size_t header = 0;
    std::size_t length = 0;
};

// Reads the element at the start of [p, end); false when it does not fit.
bool ReadTlv(const unsigned char* p, const unsigned char* end, Tlv& out) {
    if (end - p < 2) return false;
    out.tag = p[0];
    std::size_t at = 1;
    std::size_t length = p[at++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || static_cast<std::size_t>(end - p) < at + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | p[at++];
    }
    if (static_cast<std::size_t>(end - p) - at < length) return false;
    out.header = at;
    out.length = length;
    return true;
}

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The parts of an Authenticode signature.
struct Signature {
    std::unique_ptr<PKCS7, Pkcs7Free> pkcs7;
    Bytes content;  // the value bytes of the signed SpcIndirectDataContent
    const EVP_MD* md = nullptr;
    Bytes digest;  // the digest of the file that was signed
};

// False when the bytes are not a signed Authenticode blob.
bool ParseSignature(const unsigned char* der, std::size_t size, Signature& out) {
    const unsigned char* p = der;
    out.pkcs7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
    if (!out.pkcs7 || !PKCS7_type_is_signed(out.pkcs7.get())) return false;
    PKCS7* contents = out.pkcs7->d.sign->contents;
    if (!contents || !contents->d.other || contents->d.other->type != V_ASN1_SEQUENCE) return false;
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* begin = ASN1_STRING_get0_data(sequence);
    const unsigned char* end = begin + ASN1_STRING_length(sequence);
    Tlv outer;
    if (!ReadTlv(begin, end, outer) || outer.tag != 0x30) return false;
    const unsigned char* value = begin + outer.header;
    const unsigned char* valueEnd = value + outer.length;
    out.content.assign(value, valueEnd);
    Tlv data, digestInfo, algorithm, oid, digest;
    if (!ReadTlv(value, valueEnd, data)) return false;
    const unsigned char* q = value + data.header + data.length;
    if (!ReadTlv(q, valueEnd, digestInfo) || digestInfo.tag != 0x30) return false;
    const unsigned char* d = q + digestInfo.header;
    const unsigned char* dEnd = d + digestInfo.length;
    if (!ReadTlv(d, dEnd, algorithm) || algorithm.tag != 0x30) return false;
    const unsigned char* a = d + algorithm.header;
    if (!ReadTlv(a, a + algorithm.length, oid) || oid.tag != 0x06) return false;
    const unsigned char* oidStart = a;
    ASN1_OBJECT* object =
        d2i_ASN1_OBJECT(nullptr, &oidStart, static_cast<long>(oid.header + oid.length));
    if (!object) return false;
    out.md = EVP_get_digestbynid(OBJ_obj2nid(object));
    ASN1_OBJECT_free(object);
    if (!out.md) return false;
    const unsigned char* o = d + algorithm.header + algorithm.length;
    if (!ReadTlv(o, dEnd, digest) || digest.tag != 0x04) return false;
    out.digest.assign(o + digest.header, o + digest.header + digest.length);
    return true;
}

// The digest being built, fed piece by piece.
class Hasher {
public:
    explicit Hasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
    }
    void Add(const void* data, std::size_t size) {
        if (ok_ && size) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    }
    bool Finish(Bytes& out) {
        unsigned char buffer[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), buffer, &n) != 1) return false;
        out.assign(buffer, buffer + n);
        return true;
    }

private:
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
    bool ok_ = false;
};

// The blocks a file is hashed in: a fixed buffer, however large the file.
constexpr std::size_t kBlock = 64 * 1024;

// A signed file read in place: small fields by offset, ranges hashed in
// blocks, nothing of it kept in memory.
class HostFile {
public:
    explicit HostFile(const std::string& hostPath) : fd_(::open(hostPath.c_str(), O_RDONLY)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            size_ = static_cast<std::uint64_t>(st.st_size);
            identity_ = {static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino), size_,
                         static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                         static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000ull +
                             static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
        }
    }
    // The file's identity and size with its change times: a file with the
    // same identity has the same bytes.
    const std::vector<std::uint64_t>& Identity() const { return identity_; }
    ~HostFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    bool Opened() const { return fd_ >= 0; }
    std::uint64_t Size() const { return size_; }

    // The `n` bytes at `at`; false when they are not all there.
    bool Read(std::uint64_t at, std::size_t n, void* out) const {
        if (at > size_ || n > size_ - at) return false;
        auto* p = static_cast<unsigned char*>(out);
        while (n) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool Range(std::uint64_t at, std::size_t n, Bytes& out) const {
        out.resize(n);
        return Read(at, n, out.data());
    }
    // 0 for a field past the end (the layouts check the size first).
    std::uint32_t Le32(std::uint64_t at) const {
        unsigned char b[4] = {};
        if (!Read(at, 4, b)) return 0;
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::uint16_t Le16(std::uint64_t at) const {
        unsigned char b[2] = {};
        if (!Read(at, 2, b)) return 0;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    bool Hash(Hasher& h, std::uint64_t at, std::uint64_t n) const {
        std::vector<unsigned char> block(kBlock);
        while (n) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock));
            if (!Read(at, chunk, block.data())) return false;
            h.Add(block.data(), chunk);
            at += chunk;
            n -= chunk;
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> identity_;
};

// The digests computed in this process, by file identity and algorithm:
// a file checked again (by another caller of the same run) is not read
// again.
std::mutex& DigestLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::pair<std::vector<std::uint64_t>, int>, Bytes>& Digests() {
    static auto* m = new std::map<std::pair<std::vector<std::uint64_t>, int>, Bytes>;
    return *m;
}

// --- the kinds of files -----------------------------------------------------------

// A signed file: its signature blob, and how to compute its digest.
struct Subject {
    virtual ~Subject() = default;
    // TRUST_E_NOSIGNATURE, or 0 with the blob filled.
    virtual HRESULT Blob(Bytes& out) = 0;
    virtual bool Digest(const EVP_MD* md, Bytes& out) = 0;
};

class PeSubject : public Subject {
public:
    explicit PeSubject(const HostFile& file) : file_(file) {}

    HRESULT Blob(Bytes& out) override {
        if (!Layout()) return TRUST_E_NOSIGNATURE;
        const std::uint32_t length = file_.Le32(certOffset_);
        const std::uint16_t type = file_.Le16(certOffset_ + 6);
        if (length < 8 || length > certSize_ || type != 2) return TRUST_E_NOSIGNATURE;
        if (!file_.Range(certOffset_ + 8, length - 8, out)) return TRUST_E_NOSIGNATURE;
        return 0;
    }

    bool Digest(const EVP_MD* md, Bytes& out) override {
        if (!Layout()) return false;
        Hasher h(md);
        return file_.Hash(h, 0, checksum_) &&
               file_.Hash(h, checksum_ + 4, securityEntry_ - checksum_ - 4) &&
               file_.Hash(h, securityEntry_ + 8, certOffset_ - securityEntry_ - 8) && h.Finish(out);
    }

private:
    // Finds the checksum, the security directory entry and the
    // certificate table; false when the file has no signature there.
    bool Layout() {
        const std::uint64_t size = file_.Size();
        if (size < 0x40) return false;
        const std::uint32_t pe = file_.Le32(0x3C);
        if (static_cast<std::uint64_t>(pe) + 24 + 2 > size) return false;
        char mark[4] = {};
        if (!file_.Read(pe, 4, mark) || std::memcmp(mark, "PE\0\0", 4) != 0) return false;
        const std::uint64_t optional = static_cast<std::uint64_t>(pe) + 24;
        const std::uint16_t magic = file_.Le16(optional);
        std::uint64_t directories;
        if (magic == 0x10B)
            directories = optional + 96;
        else if (magic == 0x20B)
            directories = optional + 112;
        else
            return false;
        if (directories + 5 * 8 > size) return false;
        if (file_.Le32(directories - 4) < 5) return false;
        checksum_ = optional + 64;
        securityEntry_ = directories + 4 * 8;
        certOffset_ = file_.Le32(securityEntry_);
        certSize_ = file_.Le32(securityEntry_ + 4);
        if (certSize_ < 8 || certOffset_ < securityEntry_ + 8) return false;
        return static_cast<std::uint64_t>(certOffset_) + certSize_ <= size;
    }

    const HostFile& file_;
    std::uint64_t checksum_ = 0;
    std::uint64_t securityEntry_ = 0;
    std::uint32_t certOffset_ = 0;
    std::uint32_t certSize_ = 0;
};

// A cabinet whose header reserve names the signature: at least 20 reserved
// bytes after the fixed header, holding the signature's offset (44) and
// size (48). The digest covers the header without its first reserved field,
// the reserve's size and the reserve itself, then everything after the
// reserve up to the signature.
class CabSubject : public Subject {
public:
    explicit CabSubject(const HostFile& file) : file_(file) {}

    HRESULT Blob(Bytes& out) override {
        if (!Layout() || !file_.Range(signature_, signatureSize_, out)) return TRUST_E_NOSIGNATURE;
        return 0;
    }

    bool Digest(const EVP_MD* md, Bytes& out) override {
        if (!Layout()) return false;
        Hasher h(md);
        const std::uint64_t at = 40 + file_.Le16(36);
        if (at > signature_) return false;
        return file_.Hash(h, 0, 4) &&   // "MSCF"
               file_.Hash(h, 8, 28) &&  // cbCabinet up to iCabinet
               file_.Hash(h, 38, 2) &&  // cbCFFolder, cbCFData
               file_.Hash(h, at, signature_ - at) && h.Finish(out);
    }

private:
    bool Layout() {
        char mark[4] = {};
        if (file_.Size() < 60 || !file_.Read(0, 4, mark) || std::memcmp(mark, "MSCF", 4) != 0)
            return false;
        if (!(file_.Le16(30) & 0x0004) || file_.Le16(36) < 20) return false;
        signature_ = file_.Le32(44);
        signatureSize_ = file_.Le32(48);
        return signatureSize_ > 0 && signature_ >= 60 &&
               static_cast<std::uint64_t>(signature_) + signatureSize_ <= file_.Size();
    }

    const HostFile& file_;
    std::uint32_t signature_ = 0;
    std::uint32_t signatureSize_ = 0;
};

// An installer package (a compound file), read by the reader the msi
// library sets when it is mapped.
class CompoundSubject : public Subject {
public:
    explicit CompoundSubject(std::unique_ptr<CompoundSignatureReader> reader)
        : reader_(std::move(reader)) {}

    HRESULT Blob(Bytes& out) override {
        if (!reader_->Signature(out) || out.empty()) return TRUST_E_NOSIGNATURE;
        return 0;
    }

    bool Digest(const EVP_MD* md, Bytes& out) override {
        Hasher h(md);
        if (!reader_->Digested([&h](const void* data, std::size_t size) { h.Add(data, size); }))
            return false;
        return h.Finish(out);
    }

private:
    std::unique_ptr<CompoundSignatureReader> reader_;
};

std::atomic<CompoundReaderFactory>& TheCompoundReader() {
    static std::atomic<CompoundReaderFactory> factory{nullptr};
    return factory;
}

// --- the signer -------------------------------------------------------------------

// The machine's time in seconds since 1970 (the virtual clock's in tests).
time_t MachineTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<time_t>(ticks / 10000000ULL - 11644473600ULL);
}

X509_STORE* MachineRootStore() {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"ROOT");
    if (!root) return store;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(root, context)) != nullptr) {
        const unsigned char* p = context->pbCertEncoded;
        X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded));
        if (!certificate) continue;
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    CertCloseStore(root, 0);
    ERR_clear_error();
    return store;
}

bool AllowsCodeSigning(X509* certificate) {
    const uint32_t flags = X509_get_extension_flags(certificate);
    if (!(flags & EXFLAG_XKUSAGE)) return true;
    return (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

// 0 when the certificate's chain ends in one of the roots at `when`.
HRESULT VerifyChain(X509_STORE* roots, X509* certificate, STACK_OF(X509) * others, time_t when) {
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!roots || !ctx) return TRUST_E_SUBJECT_NOT_TRUSTED;
    if (X509_STORE_CTX_init(ctx.get(), roots, certificate, others) != 1)
        return TRUST_E_SUBJECT_NOT_TRUSTED;
    X509_STORE_CTX_set_time(ctx.get(), 0, when);
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        ERR_clear_error();
        if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID)
            return CERT_E_EXPIRED;
        return CERT_E_UNTRUSTEDROOT;
    }
    return 0;
}

struct TstInfoFree {
    void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
};

// The time of the RFC 3161 time stamp over the signature value, when the
// stamp matches it, its own signature verifies and its signer's chain ends
// in one of the roots at that time; -1 without such a stamp.
time_t TimeStampTime(PKCS7_SIGNER_INFO* info, X509_STORE* roots) {
    STACK_OF(X509_ATTRIBUTE)* attributes = info->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        char oid[64] = {};
        OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1);
        if (std::strcmp(oid, "1.3.6.1.4.1.311.3.3.1") != 0) continue;
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (!value || value->type != V_ASN1_SEQUENCE) return -1;
        const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
        std::unique_ptr<PKCS7, Pkcs7Free> token(
            d2i_PKCS7(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
        if (!token || !PKCS7_type_is_signed(token.get())) return -1;
        std::unique_ptr<TS_TST_INFO, TstInfoFree> stamp(PKCS7_to_TS_TST_INFO(token.get()));
        if (!stamp) return -1;
        // The stamp must cover this signature's value.
        TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(stamp.get());
        const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
        ASN1_OCTET_STRING* expected = TS_MSG_IMPRINT_get_msg(imprint);
        Bytes digest;
        Hasher h(md ? md : EVP_sha256());
        h.Add(ASN1_STRING_get0_data(info->enc_digest),
              static_cast<std::size_t>(ASN1_STRING_length(info->enc_digest)));
        if (!md || !h.Finish(digest) ||
            digest.size() != static_cast<std::size_t>(ASN1_STRING_length(expected)) ||
            std::memcmp(digest.data(), ASN1_STRING_get0_data(expected), digest.size()) != 0)
            return -1;
        std::tm tm{};
        if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(stamp.get()), &tm) != 1) return -1;
        const time_t when = timegm(&tm);
        X509_STORE* none = X509_STORE_new();
        const int verified =
            none ? PKCS7_verify(token.get(), nullptr, none, nullptr, nullptr, PKCS7_NOVERIFY) : 0;
        X509_STORE_free(none);
        STACK_OF(X509)* signers =
            verified == 1 ? PKCS7_get0_signers(token.get(), nullptr, 0) : nullptr;
        X509* tsa = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
        const bool trusted = tsa && (X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP) &&
                             VerifyChain(roots, tsa, token->d.sign->cert, when) == 0;
        sk_X509_free(signers);
        ERR_clear_error();
        return trusted ? when : -1;
    }
    return -1;
}

struct SignerInfoFree {
    void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};

// The time of an older Authenticode time stamp: a PKCS #9 counter-signature
// (an unsigned attribute of the signer holding a signer of its own) whose
// signed message digest is that of the signature value, whose signature
// over its signed attributes verifies with its signer's certificate (one of
// the signature's certificates, for time stamping), and whose signer's
// chain ends in one of the roots at the signing time it signed; -1 without
// such a stamp.
time_t CounterSignatureTime(PKCS7_SIGNER_INFO* info, STACK_OF(X509) * certificates,
                            X509_STORE* roots) {
    ASN1_TYPE* value = PKCS7_get_attribute(info, NID_pkcs9_countersignature);
    if (!value || value->type != V_ASN1_SEQUENCE) return -1;
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    std::unique_ptr<PKCS7_SIGNER_INFO, SignerInfoFree> counter(
        d2i_PKCS7_SIGNER_INFO(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    if (!counter || !counter->issuer_and_serial || !counter->auth_attr) return -1;
    // What it signed: the digest of this signature's value.
    const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    ASN1_OCTET_STRING* expected = PKCS7_digest_from_attributes(counter->auth_attr);
    Bytes digest;
    Hasher h(md ? md : EVP_sha256());
    h.Add(ASN1_STRING_get0_data(info->enc_digest),
          static_cast<std::size_t>(ASN1_STRING_length(info->enc_digest)));
    if (!md || !expected || !h.Finish(digest) ||
        digest.size() != static_cast<std::size_t>(ASN1_STRING_length(expected)) ||
        std::memcmp(digest.data(), ASN1_STRING_get0_data(expected), digest.size()) != 0)
        return -1;
    ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    std::tm tm{};
    if (!signingTime ||
        (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME) ||
        ASN1_TIME_to_tm(signingTime->value.utctime, &tm) != 1)
        return -1;
    const time_t when = timegm(&tm);
    X509* tsa = X509_find_by_issuer_and_serial(certificates, counter->issuer_and_serial->issuer,
                                               counter->issuer_and_serial->serial);
    if (!tsa || !(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP)) return -1;
    // Its signature is over the DER of its signed attributes (as a SET).
    unsigned char* signedBytes = nullptr;
    const int signedSize = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr),
                                         &signedBytes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const bool signatureOk =
        signedSize > 0 && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(tsa)) == 1 &&
        EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(counter->enc_digest),
                         static_cast<std::size_t>(ASN1_STRING_length(counter->enc_digest)),
                         signedBytes, static_cast<std::size_t>(signedSize)) == 1;
    OPENSSL_free(signedBytes);
    const bool trusted = signatureOk && VerifyChain(roots, tsa, certificates, when) == 0;
    ERR_clear_error();
    return trusted ? when : -1;
}

HRESULT VerifySigner(Signature& signature, X509* signer) {
    std::unique_ptr<X509_STORE, StoreFree> store(MachineRootStore());
    if (!store) return TRUST_E_SUBJECT_NOT_TRUSTED;
    // Checked at the time stamp's time when a trusted stamp covers the
    // signature (of either kind), else now.
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(signature.pkcs7.get());
    time_t when = -1;
    if (infos && sk_PKCS7_SIGNER_INFO_num(infos) > 0) {
        PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
        when = TimeStampTime(info, store.get());
        if (when < 0) when = CounterSignatureTime(info, signature.pkcs7->d.sign->cert, store.get());
    }
    if (when < 0) when = MachineTime();
    const HRESULT chain = VerifyChain(store.get(), signer, signature.pkcs7->d.sign->cert, when);
    if (chain != 0) return chain;
    if (!AllowsCodeSigning(signer)) return CERT_E_WRONG_USAGE;
    return 0;
}

// The subject's digest, computed once per file identity.
bool DigestOnce(Subject& subject, const HostFile& file, const EVP_MD* md, Bytes& out) {
    const auto key = std::make_pair(file.Identity(), EVP_MD_type(md));
    if (!file.Identity().empty()) {
        std::lock_guard<std::mutex> g(DigestLock());
        auto it = Digests().find(key);
        if (it != Digests().end()) {
            out = it->second;
            return true;
        }
    }
    if (!subject.Digest(md, out)) return false;
    if (!file.Identity().empty()) {
        std::lock_guard<std::mutex> g(DigestLock());
        Digests()[key] = out;
    }
    return true;
}

FileSignature Verify(Subject& subject, const HostFile& file) {
    FileSignature result;
    Bytes blob;
    result.verdict = subject.Blob(blob);
    if (result.verdict != 0) return result;
    Signature signature;
    if (!ParseSignature(blob.data(), blob.size(), signature)) {
        ERR_clear_error();
        result.verdict = TRUST_E_NOSIGNATURE;
        return result;
    }
    STACK_OF(X509)* signers = PKCS7_get0_signers(signature.pkcs7.get(), nullptr, 0);
    X509* signer = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    if (signer) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(signer, &der);
        if (n > 0) result.signer.assign(der, der + n);
        OPENSSL_free(der);
    }
    Bytes digest;
    if (!signer || !DigestOnce(subject, file, signature.md, digest) || digest != signature.digest) {
        sk_X509_free(signers);
        ERR_clear_error();
        result.verdict = TRUST_E_BAD_DIGEST;
        return result;
    }
    // The signature over the content; the chain is checked below, against
    // the machine's roots and at the machine's time. The content goes in
    // behind a buffer: PKCS7_verify copies a plain memory input into one of
    // its own, which it does not free when the signature's data cannot be
    // set up.
    BIO* memory =
        BIO_new_mem_buf(signature.content.data(), static_cast<int>(signature.content.size()));
    BIO* buffer = BIO_new(BIO_f_buffer());
    BIO* content = memory && buffer ? BIO_push(buffer, memory) : nullptr;
    if (!content) {
        BIO_free(memory);
        BIO_free(buffer);
    }
    X509_STORE* none = X509_STORE_new();
    const int verified = content && none
                             ? PKCS7_verify(signature.pkcs7.get(), nullptr, none, content, nullptr,
                                            PKCS7_NOVERIFY | PKCS7_BINARY)
                             : 0;
    X509_STORE_free(none);
    BIO_free_all(content);
    if (verified != 1) {
        sk_X509_free(signers);
        ERR_clear_error();
        result.verdict = TRUST_E_BAD_DIGEST;
        return result;
    }
    result.verdict = VerifySigner(signature, signer);
    sk_X509_free(signers);
    return result;
}

}  // namespace

bool SetCompoundSignatureReader(CompoundReaderFactory factory) {
    TheCompoundReader().store(factory);
    return true;
}

FileSignature VerifyFileSignature(const char16_t* path) {
    FileSignature result;
    MappedPath mapped;
    if (!path || !MapPath(path, &mapped)) {
        result.verdict = HRESULT_FROM_WIN32(GetLastError());
        return result;
    }
    if (!mapped.exists || mapped.isDirectory) {
        result.verdict =
            HRESULT_FROM_WIN32(mapped.isDirectory ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return result;
    }
    HostFile file(mapped.hostPath);
    if (!file.Opened()) {
        result.verdict = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        return result;
    }
    unsigned char head[8] = {};
    const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), 8));
    if (!file.Read(0, known, head)) {
        result.verdict = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        return result;
    }
    static const unsigned char kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (known >= 2 && head[0] == 'M' && head[1] == 'Z') {
        PeSubject subject(file);
        return Verify(subject, file);
    }
    if (known >= 4 && std::memcmp(head, "MSCF", 4) == 0) {
        CabSubject subject(file);
        return Verify(subject, file);
    }
    if (known >= 8 && std::memcmp(head, kCompound, 8) == 0) {
        if (!TheCompoundReader().load()) MapStandInsOf("msi.dll", false);
        const CompoundReaderFactory factory = TheCompoundReader().load();
        std::unique_ptr<CompoundSignatureReader> reader =
            factory ? factory(mapped.hostPath) : nullptr;
        if (!reader) {
            result.verdict = TRUST_E_SUBJECT_FORM_UNKNOWN;
            return result;
        }
        CompoundSubject subject(std::move(reader));
        return Verify(subject, file);
    }
    result.verdict = TRUST_E_SUBJECT_FORM_UNKNOWN;
    return result;
}

}  // namespace winsys
