#include "vsphere/vix_supp.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "core/format.h"
#include "core/messages.h"
#include "core/ssl_trust.h"
#include "core/system_certificates.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/trace.h"
#include "vim25.nsmap"
#include "vsphere/property_collector.h"
#include "vsphere/vim25.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_task_status.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_supp");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kMsgNoConnection = 5303;
constexpr std::uint32_t kMsgTaskFailedReason = 5304;
constexpr std::uint32_t kMsgTimedOut = 5305;
constexpr std::uint32_t kMsgTaskFailed = 4700;
constexpr std::uint32_t kMsgUntrustedServer = 4701;
constexpr std::uint32_t kMsgUnreachable = 4702;
constexpr std::uint32_t kMsgCallFailed = 4704;
constexpr std::uint32_t kMsgBadReply = 4705;
constexpr std::uint32_t kMsgReplyTooLarge = 4706;
constexpr std::uint32_t kMsgDeadline = 4707;
constexpr std::uint32_t kMsgTextCut = 4708;
constexpr std::uint32_t kMsgNameMismatch = 4709;
constexpr std::uint32_t kMsgReplyEndsEarly = 4710;
constexpr std::uint32_t kMsgNoUserSession = 4711;
constexpr std::uint32_t kMsgTooManyElements = 4712;
constexpr std::uint32_t kMsgWrongCredentials = 4471;

// Bounds of what a reply may hold: nesting, array elements, text length
// (a text is never longer than the reply that holds it).
constexpr unsigned kMaxLevel = 64;
constexpr std::size_t kMaxOccurs = 1000000;
constexpr long kMaxLength = static_cast<long>(kMaxReplyBytes);

std::u16string Message(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

// The blocking task of a TaskInProgress fault detail. The detail element is
// named after the fault ("TaskInProgressFault"), so the binding keeps it as
// XML text; its "task" element holds the task's id.
std::string TaskOfFaultDetail(const SOAP_ENV__Detail* detail) {
    if (!detail->__any) return std::string();
    const std::string xml = detail->__any;
    std::string::size_type at = xml.find("<task");
    while (at != std::string::npos && xml.compare(at, 6, "<task>") != 0 &&
           xml.compare(at, 6, "<task ") != 0)
        at = xml.find("<task", at + 1);
    if (at == std::string::npos) return std::string();
    std::string::size_type start = xml.find('>', at);
    if (start == std::string::npos) return std::string();
    std::string::size_type end = xml.find('<', start + 1);
    if (end == std::string::npos) return std::string();
    return xml.substr(start + 1, end - start - 1);
}

void TraceCall(const char* operation) {
    Common::Trace(2, 0x53, 0, (u"vSphere call '" + Core::WidenUtf8(operation) + u"'").c_str());
}

std::string NormalizeThumbprint(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string FormatThumbprint(const unsigned char* digest, unsigned length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        if (i) out += ':';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

int PeerIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The host part of "name", "name:port", "[v6]:port" or a bare IPv6 address.
std::string HostName(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        const std::string::size_type end = host.find(']');
        return host.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    const std::string::size_type colon = host.find(':');
    if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return host;
    return host.substr(0, colon);
}

// Whether the certificate names the host as RFC 6125 says: an IP address
// only through an IP address of its subjectAltName; a name through a DNS
// name there (a wildcard only as the whole left-most label, OpenSSL's rule
// of at least two labels after it), or through the subject's common name
// only when the certificate has no DNS or IP subjectAltName at all.
bool CertificateNamesHost(X509* certificate, const std::string& host) {
    if (!certificate || host.empty()) return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 ||
        inet_pton(AF_INET6, host.c_str(), address) == 1)
        return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    bool named = false;
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const int type = sk_GENERAL_NAME_value(names, i)->type;
        named = named || type == GEN_DNS || type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    unsigned flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
    if (named) flags |= X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    return X509_check_host(certificate, host.c_str(), host.size(), flags, nullptr) == 1;
}

// A time-out of the SOAP context for `micros` microseconds (negative values
// are microseconds, positive ones seconds).
int SoapTimeout(long long micros) {
    if (micros < 1) micros = 1;
    if (micros < INT_MAX) return -static_cast<int>(micros);
    return static_cast<int>(std::min<long long>(micros / 1000000, INT_MAX));
}

}  // namespace

std::u16string ServerText(const char* text, std::size_t length) {
    // Four bytes of UTF-8 at most per character: a prefix that holds the
    // characters kept, cut before a continuation byte.
    std::size_t keep = std::min(length, 4 * kMaxServerTextChars);
    while (keep < length && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    std::u16string wide = Core::WidenUtf8String(std::string(text, keep));
    bool cut = keep < length;
    if (wide.size() > kMaxServerTextChars) {
        std::size_t end = kMaxServerTextChars;
        if (wide[end - 1] >= 0xD800 && wide[end - 1] <= 0xDBFF) --end;
        wide.resize(end);
        cut = true;
    }
    if (!cut) return wide;
    return Common::FormatMessage(Message(kMsgTextCut), wide, std::to_string(length));
}

// What the TLS handshake saw of the peer: the pin to hold it to (empty:
// the certificate stores decide) and the thumbprint it presented.
struct Vim25Binding::Peer {
    std::string pin;
    std::string presented;

    static int Verify(int ok, X509_STORE_CTX* store) {
        SSL* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        Peer* peer =
            ssl ? static_cast<Peer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PeerIndex()))
                : nullptr;
        if (!peer) return 0;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!leaf || !X509_digest(leaf, EVP_sha256(), digest, &length)) return 0;
        peer->presented = FormatThumbprint(digest, length);
        if (peer->pin.empty()) return ok;
        // A pinned certificate is the peer, whoever issued it.
        if (NormalizeThumbprint(peer->presented) != peer->pin) return 0;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
};

// What a binding adds to its SOAP context's transport, for a host that
// may be hostile:
// - every call ends by its deadline (kCallDeadlineFactor times the time-out
//   of one operation), however the host spreads its reply over time: each
//   wait of the connection, the request and the reply is cut to what is
//   left of it;
// - a reply ends at kMaxReplyBytes or kMaxReplyElements (a larger
//   Content-Length is refused at once; the bytes the reader sees, and
//   their '<', are counted as they come);
// - a reply with a Content-Length ends there: the reader never waits past
//   it for XML that a broken reply leaves open;
// - without a pin, the certificate must name the host (CertificateNamesHost),
//   checked after the handshake and before any byte of the request;
// - the library keeps no cookies of its own: the session cookie is the one
//   the binding sends (Prepare), so a new log-on never sends the old one.
struct Vim25Binding::Hooks {
    using Clock = std::chrono::steady_clock;

    explicit Hooks(std::uint32_t timeoutMs)
        : timeoutUs(static_cast<long long>(timeoutMs) * 1000),
          deadlineUs(timeoutUs * kCallDeadlineFactor) {}

    long long timeoutUs;
    long long deadlineUs;
    Clock::time_point deadline = Clock::time_point::max();
    bool deadlinePassed = false;
    // The reply's bytes as the reader sees them, and whether they passed
    // the ceiling.
    std::uint64_t seen = 0;
    std::uint64_t elements = 0;
    bool tooLarge = false;
    // The reply as it comes off the connection: how much of the blank line
    // that ends its header was matched, and the bytes of its body.
    int headerEnd = 0;
    std::uint64_t body = 0;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool bodyEnded = false;
    bool nameMismatch = false;

    std::size_t (*frecv)(soap*, char*, std::size_t) = nullptr;
    int (*fsend)(soap*, const char*, std::size_t) = nullptr;
    int (*fpreparerecv)(soap*, const char*, std::size_t) = nullptr;
    SOAP_SOCKET (*fopen)(soap*, const char*, const char*, int) = nullptr;
    int (*fparsehdr)(soap*, const char*, const char*) = nullptr;

    void Start() {
        deadline = Clock::now() + std::chrono::microseconds(deadlineUs);
        deadlinePassed = tooLarge = chunked = bodyEnded = nameMismatch = false;
        seen = elements = body = 0;
        headerEnd = 0;
        contentLength.reset();
    }
    // The microseconds left of the deadline, at most one operation's
    // time-out; 0 once it passed.
    long long Wait() {
        const long long left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            deadlinePassed = true;
            return 0;
        }
        return std::min(left, timeoutUs);
    }
    void CountRaw(const char* data, std::size_t size) {
        static const char kBlankLine[] = "\r\n\r\n";
        std::size_t i = 0;
        for (; headerEnd < 4 && i < size; ++i)
            headerEnd = data[i] == kBlankLine[headerEnd] ? headerEnd + 1 : (data[i] == '\r');
        body += size - i;
    }

    static Vim25Binding& Self(soap* s) { return *static_cast<Vim25Binding*>(s->user); }

    static std::size_t Receive(soap* s, char* data, std::size_t size) {
        Hooks& h = *Self(s).hooks_;
        if (h.headerEnd == 4 && h.contentLength && !h.chunked) {
            if (h.body >= *h.contentLength) {
                h.bodyEnded = true;
                return 0;
            }
            size =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, *h.contentLength - h.body));
        }
        const long long wait = h.Wait();
        if (!wait) return 0;
        s->recv_timeout = SoapTimeout(wait);
        const std::size_t got = h.frecv(s, data, size);
        if (!got) h.Wait();
        h.CountRaw(data, got);
        return got;
    }

    static int Send(soap* s, const char* data, std::size_t size) {
        Hooks& h = *Self(s).hooks_;
        const long long wait = h.Wait();
        if (!wait) return SOAP_EOF;
        s->send_timeout = SoapTimeout(wait);
        const int result = h.fsend(s, data, size);
        if (result != SOAP_OK) h.Wait();
        return result;
    }

    static int PrepareReceive(soap* s, const char* data, std::size_t size) {
        Hooks& h = *Self(s).hooks_;
        h.seen += size;
        const char* end = data + size;
        for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '<', end - p)));
             ++p)
            ++h.elements;
        if (h.seen > kMaxReplyBytes || h.elements > kMaxReplyElements) {
            h.tooLarge = true;
            return SOAP_LENGTH;
        }
        return h.fpreparerecv ? h.fpreparerecv(s, data, size) : SOAP_OK;
    }

    static SOAP_SOCKET Open(soap* s, const char* endpoint, const char* host, int port) {
        Vim25Binding& self = Self(s);
        Hooks& h = *self.hooks_;
        const long long wait = h.Wait();
        if (!wait) {
            soap_set_receiver_error(s, "deadline", "the call's deadline has passed",
                                    SOAP_TCP_ERROR);
            return SOAP_INVALID_SOCKET;
        }
        s->connect_timeout = SoapTimeout(wait);
        const SOAP_SOCKET socket = h.fopen(s, endpoint, host, port);
        if (!soap_valid_socket(socket) || !self.peer_->pin.empty()) return socket;
        X509* certificate = s->ssl ? SSL_get1_peer_certificate(s->ssl) : nullptr;
        const bool named = CertificateNamesHost(certificate, HostName(self.host_));
        X509_free(certificate);
        if (named) return socket;
        // Refused before any byte of the request: the TLS state goes with
        // the connection, no close is sent and no session kept.
        h.nameMismatch = true;
        SSL_free(s->ssl);
        s->ssl = nullptr;
        s->bio = nullptr;
        s->fclosesocket(s, socket);
        soap_set_sender_error(s, "TLS host name", "the certificate does not name the host",
                              SOAP_SSL_ERROR);
        return SOAP_INVALID_SOCKET;
    }

    static int ParseHeader(soap* s, const char* key, const char* value) {
        Vim25Binding& self = Self(s);
        Hooks& h = *self.hooks_;
        if (key && value &&
            (!soap_tag_cmp(key, "Set-Cookie") || !soap_tag_cmp(key, "Set-Cookie2"))) {
            // Kept by the binding alone (not in the library's cookie jar).
            const char* end = std::strchr(value, ';');
            self.receivedCookie_.assign(
                value, end ? static_cast<std::size_t>(end - value) : std::strlen(value));
            return SOAP_OK;
        }
        if (key && value && !soap_tag_cmp(key, "Content-Length")) {
            std::uint64_t length = 0;
            const char* p = value;
            while (*p == ' ') ++p;
            for (; *p >= '0' && *p <= '9'; ++p) {
                if (length > kMaxReplyBytes) break;
                length = length * 10 + static_cast<unsigned>(*p - '0');
            }
            if (length > kMaxReplyBytes) {
                h.tooLarge = true;
                return SOAP_LENGTH;
            }
            h.contentLength = length;
        }
        if (key && value && !soap_tag_cmp(key, "Transfer-Encoding")) h.chunked = true;
        return h.fparsehdr ? h.fparsehdr(s, key, value) : SOAP_OK;
    }
};

Vim25Binding::Vim25Binding(const ConnectionOptions& options, const std::string& endpoint)
    : endpoint_(endpoint),
      host_(options.host),
      peer_(std::make_unique<Peer>()),
      hooks_(std::make_unique<Hooks>(options.timeoutMs ? options.timeoutMs : kDefaultTimeoutMs)) {
    soap_ = soap_new1(SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE);
    if (!soap_) throw std::bad_alloc();
    soap_set_namespaces(soap_, namespaces);
    soap_->user = this;
    ConfigureReplyBounds(soap_);
    const std::uint32_t timeoutMs = options.timeoutMs ? options.timeoutMs : kDefaultTimeoutMs;
    const int seconds = static_cast<int>((timeoutMs + 999) / 1000);
    soap_->connect_timeout = seconds;
    soap_->send_timeout = seconds;
    soap_->recv_timeout = seconds;
    hooks_->fparsehdr = soap_->fparsehdr;
    soap_->fparsehdr = &Hooks::ParseHeader;
    hooks_->frecv = soap_->frecv;
    soap_->frecv = &Hooks::Receive;
    hooks_->fsend = soap_->fsend;
    soap_->fsend = &Hooks::Send;
    hooks_->fpreparerecv = soap_->fpreparerecv;
    soap_->fpreparerecv = &Hooks::PrepareReceive;
    hooks_->fopen = soap_->fopen;
    soap_->fopen = &Hooks::Open;

    peer_->pin = NormalizeThumbprint(options.thumbprint);
    soap_->fsslverify = &Peer::Verify;
    // The host name is checked by Hooks::Open (the library's own check
    // takes wildcards anywhere in a name).
    const unsigned short flags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION |
                                 SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_SSL_SKIP_HOST_CHECK;
    if (soap_ssl_client_context(soap_, flags, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        !soap_->ctx) {
        Common::Error error =
            MakeCallError("TLS", WI_LOCATION_AT("Vim25Binding::Vim25Binding", __LINE__));
        soap_free(soap_);
        throw error;
    }
    SSL_CTX_set_ex_data(soap_->ctx, PeerIndex(), peer_.get());
    if (peer_->pin.empty()) {
        // The machine's trust, one store for every connection of the process.
        try {
            X509_STORE* store = MachineTrustStore();
            Common::UseTrustStore(soap_->ctx, store);
            X509_STORE_free(store);
        } catch (...) {
            soap_destroy(soap_);
            soap_end(soap_);
            soap_free(soap_);
            throw;
        }
    }
}

Vim25Binding::~Vim25Binding() {
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

void Vim25Binding::Prepare() {
    hooks_->Start();
    if (cookie_.empty()) {
        soap_->http_extra_header = nullptr;
        return;
    }
    cookieHeader_ = "Cookie: " + cookie_;
    soap_->http_extra_header = cookieHeader_.c_str();
}

void Vim25Binding::ReleaseReplies() {
    soap_destroy(soap_);
    soap_end(soap_);
}

std::u16string Vim25Binding::GetSoapErrorText() {
    if (soap_->error == SOAP_OK) return std::u16string();
    const char** text = soap_faultstring(soap_);
    if (text && *text && **text) return ServerText(*text, std::strlen(*text));
    char buffer[1024] = {};
    soap_sprint_fault(soap_, buffer, sizeof buffer);
    return ServerText(buffer, std::strlen(buffer));
}

Common::Error Vim25Binding::MakeCallError(const char* operation,
                                          const Common::ErrorLocation& location) {
    const std::string name(operation);
    if (hooks_->tooLarge)
        return Common::Error::ErrorWithTextFromLocation(
            location, kErrReplyTooLarge,
            hooks_->elements > kMaxReplyElements
                ? Common::FormatMessage(Message(kMsgTooManyElements), host_, name,
                                        std::to_string(kMaxReplyElements))
                : Common::FormatMessage(Message(kMsgReplyTooLarge), host_, name,
                                        std::to_string(kMaxReplyBytes)));
    if (hooks_->deadlinePassed)
        return Common::Error::ErrorWithTextFromLocation(
            location, kErrServerUnreachable,
            Common::FormatMessage(
                Message(kMsgUnreachable), host_,
                Common::FormatMessage(Message(kMsgDeadline), name,
                                      std::to_string(hooks_->deadlineUs / 1000000))));
    const std::u16string text = GetSoapErrorText();
    SOAP_ENV__Detail* detail = soap_->fault ? soap_->fault->detail : nullptr;
    if (!detail && soap_->fault) detail = soap_->fault->SOAP_ENV__Detail;
    if (detail) {
        std::string fault = GetVimFaultNameOfType(detail->__type);
        if (!fault.empty()) return MakeVimFaultError(location, fault, text);
    }
    if (soap_->error == SOAP_SSL_ERROR && !peer_->presented.empty())
        return Common::Error::ErrorWithTextFromLocation(
            location, kErrUntrustedServer,
            Common::FormatMessage(
                Message(hooks_->nameMismatch ? kMsgNameMismatch : kMsgUntrustedServer), host_,
                peer_->presented));
    // What the reader refused: XML it cannot read, a reply that ends within
    // its length before its XML does, or a 2xx reply with no SOAP envelope.
    if (soap_xml_error_check(soap_->error) || hooks_->bodyEnded ||
        (soap_->error >= 200 && soap_->error < 300))
        return Common::Error::ErrorWithTextFromLocation(
            location, kErrBadReply,
            Common::FormatMessage(Message(kMsgBadReply), host_, name,
                                  hooks_->bodyEnded ? Message(kMsgReplyEndsEarly) : text));
    if (soap_->error == SOAP_FAULT || soap_->error == SOAP_SVR_FAULT ||
        soap_->error == SOAP_CLI_FAULT)
        return Common::Error::ErrorWithTextFromLocation(
            location, kErrCallFailed, Common::FormatMessage(Message(kMsgCallFailed), name, text));
    return Common::Error::ErrorWithTextFromLocation(
        location, kErrServerUnreachable,
        Common::FormatMessage(Message(kMsgUnreachable), host_, text));
}

void ConfigureReplyBounds(soap* context) {
    context->maxlevel = kMaxLevel;
    context->maxoccurs = kMaxOccurs;
    context->maxlength = kMaxLength;
}

ns1__ManagedObjectReference ToReference(const ObjectRef& object) {
    ns1__ManagedObjectReference r;
    r.type_ = object.type;
    r.__item = object.id;
    return r;
}

ObjectRef FromReference(const ns1__ManagedObjectReference& reference) {
    return {reference.type_, reference.__item};
}

ApiVersion ParseApiVersion(const std::string& text) {
    ApiVersion v;
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t i = 0;
    for (std::uint32_t* part : parts) {
        std::uint32_t n = 0;
        bool any = false;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (n > 100000000u) break;
            n = n * 10 + static_cast<std::uint32_t>(text[i++] - '0');
            any = true;
        }
        if (!any) break;
        *part = n;
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return v;
}

std::string ToSoapText(const std::u16string& text, const char* argument, const char* operation) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size() && valid; ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            valid = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            valid = false;
        }
    }
    std::string out;
    if (!valid || !Core::EncodeUtf8(out, text.data(), text.size()))
        throw MakeMissingPropertyError(WI_LOCATION_AT("NimbrelRaw::ToSoapText", __LINE__), argument,
                                       operation);
    return out;
}

VixSupp::VixSupp(const ConnectionOptions& options)
    : options_(options), endpoint_("https://" + options.host + "/sdk") {}

std::unique_ptr<VixSupp> VixSupp::Create(const ConnectionOptions& options) {
    std::unique_ptr<VixSupp> supp(new VixSupp(options));
    supp->Connect();
    return supp;
}

std::unique_ptr<VixSupp> VixSupp::Clone() const {
    return Create(options_);
}

std::unique_ptr<VixSupp> VixSupp::NewConnection() const {
    const std::string cookie = binding_ ? binding_->Cookie() : std::string();
    std::unique_ptr<VixSupp> supp(new VixSupp(options_));
    supp->Connect(&cookie);
    supp->sessionKey_ = sessionKey_;
    return supp;
}

void VixSupp::Connect(const std::string* sessionCookie) {
    // The texts are checked before anything is sent.
    ToSoapText(options_.user, "userName", "Login");
    ToSoapText(options_.password, "password", "Login");
    binding_ = std::make_unique<Vim25Binding>(options_, endpoint_);
    collector_ = std::make_unique<Vim25Binding>(options_, endpoint_);
    if (sessionCookie) {
        binding_->SetCookie(*sessionCookie);
        collector_->SetCookie(*sessionCookie);
    }
    soap* s = binding_->Soap();
    ns1__RetrieveServiceContentRequestType request;
    request._USCOREthis = soap_new_ns1__ManagedObjectReference(s);
    request._USCOREthis->type_ = "ServiceInstance";
    request._USCOREthis->__item = "ServiceInstance";
    _ns1__RetrieveServiceContentResponse response;
    Common::Error error = Call(&soap_call___ns1__RetrieveServiceContent, "RetrieveServiceContent",
                               request, response, nullptr);
    if (error) throw error;
    if (!response.returnval)
        throw MakeMissingPropertyError(WI_LOCATION_AT("VixSupp::Connect", __LINE__), "returnval",
                                       "RetrieveServiceContentResponse");
    content_ = response.returnval;
    if (content_->about) version_ = ParseApiVersion(content_->about->apiVersion);
    if (!sessionCookie) Login();
}

void VixSupp::Login() {
    const ns1__ServiceContent& content = GetServiceContent();
    if (!content.sessionManager)
        throw MakeObjectNotFoundError(WI_LOCATION_AT("VixSupp::Login", __LINE__), "ServiceInstance",
                                      "sessionManager");
    ns1__LoginRequestType request;
    request._USCOREthis = content.sessionManager;
    request.userName = ToSoapText(options_.user, "userName", "Login");
    request.password = ToSoapText(options_.password, "password", "Login");
    _ns1__LoginResponse response;
    binding_->SetCookie(std::string());
    Common::Error error = Call(&soap_call___ns1__Login, "Login", request, response, nullptr);
    // The password is not kept in the request's memory.
    std::fill(request.password.begin(), request.password.end(), '\0');
    if (error && HasVimFault(error, "InvalidLogin")) {
        // Said as the user can act on it, naming the host; the fault stays
        // as the cause.
        Common::Error refused = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::Login", __LINE__), kErrWrongCredentials,
            Common::FormatMessage(Message(kMsgWrongCredentials), options_.host));
        refused.AddCause(error);
        throw refused;
    }
    if (error) throw error;
    // A log-on holds a session: a reply of another type, or one without
    // the session's key, is a failed log-on.
    if (!response.returnval || response.returnval->soap_type() != SOAP_TYPE_ns1__UserSession ||
        response.returnval->key.empty())
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::Login", __LINE__), kErrBadReply,
            Common::FormatMessage(Message(kMsgBadReply), options_.host, std::string("Login"),
                                  Message(kMsgNoUserSession)));
    sessionKey_ = response.returnval->key;
    ownsSession_ = true;
    const std::string cookie = binding_->ReceivedCookie();
    binding_->SetCookie(cookie);
    collector_->SetCookie(cookie);
}

void VixSupp::Logout() noexcept {
    if (!ownsSession_ || !binding_ || !content_ || !content_->sessionManager || sessionKey_.empty())
        return;
    try {
        ns1__LogoutRequestType request;
        request._USCOREthis = content_->sessionManager;
        _ns1__LogoutResponse response;
        Common::Error error = Call(&soap_call___ns1__Logout, "Logout", request, response, nullptr);
        if (error) Common::TraceError(1, error);
    } catch (const Common::Error& error) {
        Common::TraceError(1, error);
    } catch (...) {
    }
}

VixSupp::~VixSupp() {
    Logout();
}

Vim25Binding& VixSupp::GetBinding() {
    if (!binding_)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::GetBinding", __LINE__), kErrNoConnection,
            Message(kMsgNoConnection));
    return *binding_;
}

Vim25Binding& VixSupp::GetCollectorBinding() {
    if (!collector_)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::GetCollectorBinding", __LINE__), kErrNoConnection,
            Message(kMsgNoConnection));
    return *collector_;
}

const ns1__ServiceContent& VixSupp::GetServiceContent() {
    if (!content_)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::GetServiceContent", __LINE__), kErrNoConnection,
            Message(kMsgNoConnection));
    return *content_;
}

bool VixSupp::IsVirtualCenter() const {
    return content_ && content_->about && content_->about->apiType == "VirtualCenter";
}

std::u16string VixSupp::GetSoapErrorText() {
    return binding_ ? binding_->GetSoapErrorText() : std::u16string();
}

std::string VixSupp::ResolveLeaseUrl(const std::string& url) const {
    std::string::size_type star = url.find('*');
    if (star == std::string::npos) return url;
    // "*" alone stands for the server as connected (with its port); "*:N"
    // keeps the URL's own port.
    std::string host = options_.host;
    if (star + 1 < url.size() && url[star + 1] == ':') {
        const std::string::size_type end = host.find(']');
        const std::string::size_type colon = host.find(':', end == std::string::npos ? 0 : end);
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    return url.substr(0, star) + host + url.substr(star + 1);
}

Common::Error VixSupp::CallOn(Vim25Binding& binding, const char* name,
                              const std::shared_ptr<SoapFaultControl>& policy,
                              const std::function<int(Vim25Binding&)>& send) {
    for (;;) {
        binding.Prepare();
        TraceCall(name);
        if (send(binding) == SOAP_OK) return Common::Error();
        Common::Error error =
            binding.MakeCallError(name, WI_LOCATION_AT("VixSupp::Call", __LINE__));
        lastFaultTask_.clear();
        soap* s = binding.Soap();
        SOAP_ENV__Detail* detail = s->fault ? s->fault->detail : nullptr;
        if (detail && detail->__type == SOAP_TYPE_ns1__TaskInProgress)
            lastFaultTask_ = TaskOfFaultDetail(detail);
        // A reply that was refused half-way leaves its rest on the
        // connection: the next request starts on a new one.
        soap_force_closesock(s);
        if (!policy || policy->Decide(*this, error) != 1) return error;
    }
}

Common::Error VixSupp::MissingTaskError(const char* name) {
    return MakeMissingPropertyError(WI_LOCATION_AT("VixSupp::CallTask", __LINE__), "returnval",
                                    std::string(name) + "Response");
}

namespace {

// Keeps the TaskInfo of one read.
class TaskInfoCapture : public TaskInfoProcessor {
public:
    void ProcessTaskInfo(ns1__TaskInfo* info) override { info_ = info; }
    ns1__TaskInfo* info_ = nullptr;
};

}  // namespace

xsd__anyType* VixSupp::WaitForTaskResult(const std::string& operation, const std::string& taskId,
                                         std::uint32_t timeoutMs) {
    std::uint64_t waited = 0;
    for (;;) {
        TaskInfoCapture capture;
        if (!ProcessTaskInfo(taskId, capture) || !capture.info_)
            throw CreateTaskNotFoundError(taskId);
        ns1__TaskInfo& info = *capture.info_;
        if (info.state == "success") return info.result;
        if (info.state == "error") {
            const std::string* reason =
                info.error && info.error->localizedMessage && !info.error->localizedMessage->empty()
                    ? info.error->localizedMessage
                    : nullptr;
            Common::Error error = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixSupp::WaitForTaskResult", __LINE__), kErrTaskFailed,
                reason ? Common::FormatMessage(Message(kMsgTaskFailedReason), operation,
                                               ServerText(*reason))
                       : Common::FormatMessage(Message(kMsgTaskFailed), operation));
            if (info.error)
                error.AddCause(MakeErrorFromLocalizedFault(
                    WI_LOCATION_AT("VixSupp::WaitForTaskResult", __LINE__), *info.error));
            throw error;
        }
        if (waited >= timeoutMs)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixSupp::WaitForTaskResult", __LINE__), kErrResponseTimedOut,
                Message(kMsgTimedOut));
        Common::Sleep(kTaskPollMs);
        waited += kTaskPollMs;
    }
}

std::string VixSupp::WaitForTaskResultRef(const std::string& operation, const std::string& taskId,
                                          std::uint32_t timeoutMs) {
    xsd__anyType* result = WaitForTaskResult(operation, taskId, timeoutMs);
    auto* ref = dynamic_cast<ns1__ManagedObjectReference*>(result);
    return ref ? ref->__item : std::string();
}

namespace {

// One object's properties, through RetrievePropertiesEx and then
// ContinueRetrievePropertiesEx while a token comes back; `found` is asked
// for each object content and ends the reading when it answers true.
template <class Found>
Common::Error RetrieveObject(VixSupp& supp, const ns1__ManagedObjectReference& object,
                             const std::string& path, bool& answered, Found found) {
    try {
        answered = PropertyCollectorSession(supp).RetrievePages(
            MakeObjectSpec(object, false), MakePropertySpec(object.type_, false, {path}),
            [&](const std::vector<ns1__ObjectContent*>& page) {
                for (ns1__ObjectContent* oc : page)
                    if (oc && found(*oc)) return false;
                return true;
            });
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

}  // namespace

bool VixSupp::ProcessTaskInfo(const std::string& taskId, TaskInfoProcessor& processor) {
    ns1__ManagedObjectReference task;
    task.type_ = "Task";
    task.__item = taskId;
    bool answered = false;
    bool found = false;
    Common::Error error =
        RetrieveObject(*this, task, "info", answered, [&](ns1__ObjectContent& oc) {
            for (ns1__DynamicProperty* p : oc.propSet) {
                if (!p || p->name != "info") continue;
                if (auto* info = dynamic_cast<ns1__TaskInfo*>(p->val)) {
                    found = true;
                    processor.ProcessTaskInfo(info);
                    return true;
                }
            }
            return false;
        });
    if (error) {
        if (HasVimFault(error, "ManagedObjectNotFound")) return false;
        Common::Error outer = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixSupp::ProcessTaskInfo", __LINE__), kErrCallFailed,
            Common::FormatMessage(Message(kMsgCallFailed), std::string("RetrievePropertiesEx"),
                                  error.GetText()));
        outer.AddCause(error);
        throw outer;
    }
    if (!answered && !found) return false;
    return found;
}

xsd__anyType* VixSupp::GetDynamicProperty(const ns1__ManagedObjectReference& object,
                                          const std::string& path) {
    bool answered = false;
    bool seen = false;
    xsd__anyType* value = nullptr;
    Common::Error error =
        RetrieveObject(*this, object, path, answered, [&](ns1__ObjectContent& oc) {
            if (!oc.obj || oc.obj->__item != object.__item) return false;
            seen = true;
            for (ns1__DynamicProperty* p : oc.propSet)
                if (p && p->name == path) value = p->val;
            return true;
        });
    if (error) {
        if (HasVimFault(error, "ManagedObjectNotFound"))
            throw MakeObjectNotFoundError(WI_LOCATION_AT("VixSupp::GetDynamicProperty", __LINE__),
                                          object.__item, path);
        throw error;
    }
    if (!answered)
        throw MakeMissingPropertyError(WI_LOCATION_AT("VixSupp::GetDynamicProperty", __LINE__),
                                       "returnval", "RetrievePropertiesExResponse");
    if (!seen)
        throw MakeObjectNotFoundError(WI_LOCATION_AT("VixSupp::GetDynamicProperty", __LINE__),
                                      object.__item, path);
    return value;
}

bool VixSupp::ArrayPropertyContains(const ns1__ManagedObjectReference& object,
                                    const std::string& method) {
    auto* list = dynamic_cast<ns1__ArrayOfString*>(GetDynamicProperty(object, "disabledMethod"));
    if (!list) return false;
    return std::find(list->string_.begin(), list->string_.end(), method) != list->string_.end();
}

}  // namespace NimbrelRaw
