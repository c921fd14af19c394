// The gate backend: every record of its channel as one UDP datagram to a
// log collector on the local machine, which may answer the backend's
// greeting with filter rules per channel name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/backend.h"

namespace Logging {

// A filter rule of the collector: a channel name, its flags (bit 0: the
// default rule) and the configuration whose enabled flag and level apply.
struct GateRule {
    std::string name;
    DWORD flags = 0;
    std::unique_ptr<ChannelConfig> config;
};

constexpr std::size_t kGateDatagramMax = 16384;

// Parses a rule datagram ("CpSg": more follow, "LpSg": the last) and
// appends its rules; a rule that cannot be read ends the parse, keeping
// the rules before it. False when the bytes are no rule datagram.
bool ParseRuleDatagram(const BYTE* data, std::size_t size, std::vector<GateRule>& rules,
                       bool* more);

class GateBackend : public BaseBackend<GateConfig, OF_LOCKED_WRITE> {
public:
    // Local ports [minPort, maxPort); `defaultChannel` is the manager's
    // default channel name, read under the manager's channel lock.
    GateBackend(DWORD minPort, DWORD maxPort, const std::string* defaultChannel);
    ~GateBackend() override;

    void Write(Record& record) override;
    DWORD Open(const char* channel) override;
    void Close() override;
    bool IsFiltered(const Record& record) override;
    void RegisterProperties() override;
    // The configuration of the first rule named `name`, or null; the
    // rules are fetched first when they are awaited. The caller holds the
    // backend's lock while it uses the result.
    const ChannelConfig* FindRule(const std::string& name);

private:
    void CloseSocket();
    void ReadRules();
    bool Decide(const Record& record);

    DWORD Serial_ = 0;
    DWORD MinPort_;
    DWORD MaxPort_;
    const std::string* DefaultChannel_;
    std::uintptr_t Socket_;
    bool Started_ = false;
    bool Awaiting_ = false;
    std::uint32_t Server_ = 0;  // network order
    std::vector<GateRule> Rules_;
    std::vector<char> Datagram_;
};

}  // namespace Logging
