// The gate backend: records as UDP datagrams to a local collector, and the
// collector's filter rules.
#include "logging/gate_backend.h"

#include <algorithm>
#include <cstring>

#include "logging/logging_manager.h"
#include "winsys/net.h"

namespace Logging {

namespace {

// Sends records as single UDP datagrams to a collector and, if filtering is on, lets the
// collector's rules decide which go out. Open binds a nonblocking socket to a loopback port and
// sends a greeting; the rules are read only when FindRule or Write first needs them, so that call
// may wait up to kRuleWaitMs for each datagram of the answer. A new Open drops the rules and asks
// again.
constexpr DWORD kRuleWaitMs = 5000;
// Ten 4-byte fields take up bytes 0 to 39 and the 28-byte time field the rest: 40 + 28 = 68.
constexpr std::size_t kTextOffset = 68;
constexpr std::size_t kTimestampField = 28;

DWORD Le32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void PutLe32(char* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// The host is in network byte order already, the port in the machine's own, so only the port is
// converted.
sockaddr_in Address(std::uint32_t host, DWORD port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<USHORT>(port));
    a.sin_addr.s_addr = host;
    return a;
}

}  // namespace

// Reads the tag from bytes 0 to 3, the rule count from bytes 8 to 11 and the rules from byte 12
// on, and appends them to rules. False means a bad header; an unreadable item just ends the loop,
// and the rules before it are kept.
bool ParseRuleDatagram(const BYTE* data, std::size_t size, std::vector<GateRule>& rules,
                       bool* more) {
    if (size < 12) return false;
    bool cont = std::memcmp(data, "CpSg", 4) == 0;
    if (!cont && std::memcmp(data, "LpSg", 4) != 0) return false;
    *more = cont;
    DWORD count = Le32(data + 8);
    ConfigReader reader{data, data + size, data + 12};
    for (DWORD i = 0; i < count; ++i) {
        try {
            GateRule rule;
            rule.name = reader.ReadString();
            rule.flags = reader.ReadDword();
            rule.config.reset(ChannelConfig::ReadFromStream(reader));
            if (!rule.config) break;  // an unknown type
            rules.push_back(std::move(rule));
        } catch (...) {
            break;  // the datagram ended early or holds a malformed item
        }
    }
    return true;
}

// Keeps the pointer to the default channel's name, so that string must outlive the backend.
GateBackend::GateBackend(DWORD minPort, DWORD maxPort, const std::string* defaultChannel)
    : MinPort_(minPort),
      MaxPort_(maxPort),
      DefaultChannel_(defaultChannel),
      Socket_(INVALID_SOCKET) {
    WSADATA data;
    Started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

GateBackend::~GateBackend() {
    CloseSocket();
    if (Started_) WSACleanup();
}

void GateBackend::CloseSocket() {
    if (Socket_ != INVALID_SOCKET) closesocket(Socket_);
    Socket_ = INVALID_SOCKET;
    Awaiting_ = false;
}

void GateBackend::Close() {
    CloseSocket();
}

DWORD GateBackend::Open(const char*) {
    CloseSocket();
    Rules_.clear();
    // Checked before enabled, so a disabled backend also reports a bad address. inet_addr takes
    // numeric addresses, not host names.
    if (Config_.server.empty() || Config_.port == 0) return LOGGING_RC_INVALID_PARAM;
    ULONG server = inet_addr(Config_.server.c_str());
    if (server == INADDR_NONE || Config_.port > 0xFFFF) return LOGGING_RC_INVALID_PARAM;
    Server_ = server;
    // One record per datagram: no line end, and of the line pieces only the
    // error dump may stay.
    Config_.flags = (Config_.flags & OF_DUMPERROR) | OF_NOLF;
    if (!Config_.enabled) return LOGGING_RC_NOERROR;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return LOGGING_RC_INTERNAL;
    ULONG on = 1;
    ioctlsocket(s, FIONBIO, &on);
    bool bound = false;
    // MaxPort_ itself is not tried: a range of 5000 to 5002 means 5000 and 5001.
    for (DWORD port = MinPort_; port < MaxPort_ && !bound; ++port) {
        sockaddr_in local = Address(htonl(INADDR_LOOPBACK), port);
        bound = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    if (!bound) {
        closesocket(s);
        return LOGGING_RC_INTERNAL;
    }
    Socket_ = s;
    if (Config_.filter) {
        Awaiting_ = true;
        char hello[8] = {'G', 'p', 'S', 'g'};
        PutLe32(hello + 4, 8);
        sockaddr_in to = Address(Server_, Config_.port);
        sendto(s, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    return LOGGING_RC_NOERROR;
}

// The rules come once per Open, as the answer to the greeting. Only
// datagrams from the collector's own address and port are taken: any other
// local process could otherwise switch the channel's records off.
void GateBackend::ReadRules() {
    if (!Awaiting_) return;
    Rules_.clear();
    std::vector<BYTE> buffer(kGateDatagramMax);
    while (Awaiting_) {
        // Cleared before the wait, so a timeout or a bad datagram ends the waiting for good and
        // later records are not held up again.
        Awaiting_ = false;
        DWORD start = GetTickCount();
        int n = SOCKET_ERROR;
        for (;;) {
            sockaddr_in from{};
            int fromLength = sizeof from;
            n = recvfrom(Socket_, reinterpret_cast<char*>(buffer.data()),
                         static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
            if (n >= 0 && from.sin_addr.s_addr == Server_ &&
                from.sin_port == htons(static_cast<USHORT>(Config_.port)))
                break;
            // Without this, a datagram from another sender that came just at the timeout would be
            // taken as the answer.
            n = SOCKET_ERROR;
            if (GetTickCount() - start >= kRuleWaitMs) break;
            Sleep(1);
        }
        if (n == SOCKET_ERROR) return;
        bool more = false;
        if (!ParseRuleDatagram(buffer.data(), static_cast<std::size_t>(n), Rules_, &more)) return;
        Awaiting_ = more;
    }
}

// The result belongs to Rules_ and is valid until the next Open clears them.
const ChannelConfig* GateBackend::FindRule(const std::string& name) {
    ReadRules();
    for (const GateRule& rule : Rules_)
        if (rule.name == name) return rule.config.get();
    return nullptr;
}

// With the filter on, Backend's own check is left out, as Decide applies the collector's rule in
// Write.
bool GateBackend::IsFiltered(const Record& record) {
    return Config_.filter ? false : Backend::IsFiltered(record);
}

// Without rules, as after a timeout, all records pass; with rules, a channel that none matches is
// dropped. The unnamed and the default channel use the first rule whose lowest flag bit is set,
// not one found by name.
bool GateBackend::Decide(const Record& record) {
    ReadRules();
    if (Rules_.empty()) return true;
    std::string_view part = record.GetChannel();
    const GateRule* chosen = nullptr;
    bool byDefault = part.empty() || (DefaultChannel_ && part == *DefaultChannel_);
    for (const GateRule& rule : Rules_) {
        if (byDefault ? (rule.flags & 1) != 0 : rule.name == part) {
            chosen = &rule;
            break;
        }
    }
    return chosen && chosen->config->enabled && record.GetLevel() >= chosen->config->level;
}

void GateBackend::Write(Record& record) {
    if (Socket_ == INVALID_SOCKET) return;
    if (!record.IsRedirected() && Config_.filter && !Decide(record)) return;
    std::string_view channel = record.GetChannel();
    if (!record.IsRedirected() && DefaultChannel_ && channel == *DefaultChannel_) channel = {};
    // Bounds the name so that room below, which is unsigned, does not wrap below zero.
    if (channel.size() > 1024) channel = channel.substr(0, 1024);
    std::size_t length = 0;
    const char* body = record.FormatBody(GetEffectiveFlags(), GetMessagePrefix(), &length);
    std::size_t room = kGateDatagramMax - kTextOffset - 1 - (channel.size() + 1);
    length = std::min(length, room);
    // A 10-byte text and the channel Net take 68 + 10 + 1 + 3 + 1 = 83 bytes: text at 68, its zero
    // at 78, the name at 79.
    std::size_t total = kTextOffset + length + 1 + channel.size() + 1;
    Datagram_.assign(total, '\0');
    char* d = Datagram_.data();
    std::memcpy(d, "NpSg", 4);
    PutLe32(d + 4, static_cast<DWORD>(total));
    // Counted before the send, so a datagram that does not arrive leaves a gap in the numbers.
    PutLe32(d + 8, ++Serial_);
    PutLe32(d + 12, record.GetLevel());
    PutLe32(d + 16, record.GetCodeHigh());
    PutLe32(d + 20, record.GetCodeLow());
    PutLe32(d + 24, GetCurrentThreadId());
    PutLe32(d + 28, 0);
    PutLe32(d + 32, static_cast<DWORD>(kTextOffset + length));
    PutLe32(d + 36, static_cast<DWORD>(kTextOffset + length + 1));
    std::string_view stamp = record.GetTimestampText(0);
    while (!stamp.empty() && stamp.back() == ' ') stamp.remove_suffix(1);
    // At most 27 bytes are copied, so the field keeps its closing zero.
    std::memcpy(d + 40, stamp.data(), std::min(stamp.size(), kTimestampField - 1));
    if (length) std::memcpy(d + kTextOffset, body, length);
    if (!channel.empty()) std::memcpy(d + kTextOffset + length + 1, channel.data(), channel.size());
    sockaddr_in to = Address(Server_, Config_.port);
    if (sendto(Socket_, d, static_cast<int>(total), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<int>(total))
        SelfTraceAt(DEBUG_TRACE, "GateBackend: unable to send packet to %s:%i error\n",
                    Config_.server.c_str(), static_cast<int>(Config_.port));
}

void GateBackend::RegisterProperties() {
    ClearProperties();
    AddProperty("server", true, PropertyDescriptor::TEXT, &Config_.server);
    AddProperty("port", true, PropertyDescriptor::NUMBER, &Config_.port);
    AddProperty("serial", true, PropertyDescriptor::NUMBER, &Serial_);
    AddProperty("minPort", true, PropertyDescriptor::NUMBER, &MinPort_);
    AddProperty("maxPort", true, PropertyDescriptor::NUMBER, &MaxPort_);
    AddProperty("filter", true, PropertyDescriptor::BOOL, &Config_.filter);
}

}  // namespace Logging
