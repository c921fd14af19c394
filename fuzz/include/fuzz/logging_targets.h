// The body of the fuzz target of the channel configuration records (the
// tagged stream of src/logging/channel_config.cpp), shared with the test
// that replays the seed corpus.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logging/channel_config.h"
#include "logging/gate_backend.h"
#include "logging/gz_tail.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"

namespace fuzz {

inline void LoggingCheck(bool condition) {
    if (!condition) std::abort();
}

inline std::vector<BYTE> Tagged(const Logging::ChannelConfig& config) {
    std::vector<BYTE> out;
    Logging::WriteDwordItem(out, config.GetType());
    config.Serialize(out);
    return out;
}

// Records are read one after another until the stream ends or one is
// refused (with a position inside the stream, or its end). Every record read writes
// out, reads back, converts to its C structure and back, and copies, all
// to the same tagged form.
inline void ChannelConfig(const std::uint8_t* data, std::size_t size) {
    Logging::ConfigReader reader{data, data + size, data};
    for (int n = 0; n < 32 && reader.pos != reader.end; ++n) {
        const BYTE* before = reader.pos;
        std::unique_ptr<Logging::ChannelConfig> config;
        try {
            config.reset(Logging::ChannelConfig::ReadFromStream(reader));
        } catch (DWORD position) {
            // (An item missing at the end fails at the end.)
            LoggingCheck(position >= static_cast<DWORD>(before - data) && position <= size);
            return;
        }
        LoggingCheck(reader.pos > before && reader.pos <= reader.end);
        if (!config) return;
        std::vector<BYTE> once = Tagged(*config);
        Logging::ConfigReader again{once.data(), once.data() + once.size(), once.data()};
        std::unique_ptr<Logging::ChannelConfig> back(Logging::ChannelConfig::ReadFromStream(again));
        LoggingCheck(back && again.pos == again.end && Tagged(*back) == once);
        Logging::_log_channel_config* c = config->ToCStruct();
        std::unique_ptr<Logging::ChannelConfig> fromC(Logging::ChannelConfig::FromCStruct(c));
        std::free(c);
        LoggingCheck(fromC && Tagged(*fromC) == once);
        std::unique_ptr<Logging::ChannelConfig> copy(config->NewInstance());
        copy->CopyFrom(*config);
        LoggingCheck(Tagged(*copy) == once);
    }
}

// Checks the framing of every reply: marker, length with the NUL, text.
struct FramingSink : Logging::LoggingManager::ReplySink {
    int part = 0;
    std::uint32_t length = 0;
    bool Write(const void* data, std::size_t size, DWORD timeoutMs) override {
        LoggingCheck(timeoutMs == 3000);
        const char* bytes = static_cast<const char*>(data);
        if (part == 0) LoggingCheck(size == 8 && std::string(bytes, 8) == "Log-mcsg");
        if (part == 1) {
            LoggingCheck(size == 4);
            length = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
        }
        if (part == 2) LoggingCheck(size == length && size > 0 && bytes[size - 1] == '\0');
        ++part;
        return true;
    }
};

// Each line of the input is one text command; every command gives a
// reply in the framing of the sink (empty for a list of nothing), and no command crashes. The
// channels the input made are removed afterwards.
inline void TextCommands(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
    std::size_t start = 0;
    for (int n = 0; n < 16 && start < input.size(); ++n) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        FramingSink sink;
        std::string reply;
        LoggingCheck(manager.ExecuteCommand(&sink, reply, line));
        LoggingCheck(sink.part == 3);
    }
    Logging::RemoveChannel(Logging::AllChannels());
}

// A rule datagram is recognised by its length and magic alone; the rules
// read never outnumber the announced count, each carries a configuration
// that writes out and reads back to the same tagged form.
inline void GateRules(const std::uint8_t* data, std::size_t size) {
    std::vector<Logging::GateRule> rules;
    bool more = false;
    bool parsed = Logging::ParseRuleDatagram(data, size, rules, &more);
    bool framed =
        size >= 12 && (std::memcmp(data, "CpSg", 4) == 0 || std::memcmp(data, "LpSg", 4) == 0);
    LoggingCheck(parsed == framed);
    if (!parsed) return LoggingCheck(rules.empty());
    LoggingCheck(more == (std::memcmp(data, "CpSg", 4) == 0));
    std::uint32_t count = std::uint32_t(data[8]) | std::uint32_t(data[9]) << 8 |
                          std::uint32_t(data[10]) << 16 | std::uint32_t(data[11]) << 24;
    LoggingCheck(rules.size() <= count);
    for (const Logging::GateRule& rule : rules) {
        LoggingCheck(rule.config != nullptr);
        std::vector<BYTE> once = Tagged(*rule.config);
        Logging::ConfigReader again{once.data(), once.data() + once.size(), once.data()};
        std::unique_ptr<Logging::ChannelConfig> back(Logging::ChannelConfig::ReadFromStream(again));
        LoggingCheck(back && Tagged(*back) == once);
    }
}

// The bytes of a gzip log file in memory.
class MemoryTail : public Logging::TailSource {
public:
    MemoryTail(const std::uint8_t* data, std::size_t size) : Data_(data), Size_(size) {}
    std::uint64_t Size() override { return Size_; }
    std::int64_t Read(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset >= Size_) return 0;
        std::size_t n = std::min<std::size_t>(count, Size_ - static_cast<std::size_t>(offset));
        std::memcpy(buffer, Data_ + offset, n);
        return static_cast<std::int64_t>(n);
    }

private:
    const std::uint8_t* Data_;
    std::size_t Size_;
};

// Whether the bytes are whole gzip members with the writer's header (flags
// 0, extra flags 0) one after another, the last one holding text.
inline bool WholeMembers(const std::uint8_t* data, std::size_t size) {
    std::size_t used = 0;
    std::size_t lastLength = 0;
    while (used < size) {
        if (size - used < 10 || data[used] != 0x1F || data[used + 1] != 0x8B ||
            data[used + 2] != 8 || data[used + 3] != 0 || data[used + 8] != 0)
            return false;
        z_stream z{};
        if (inflateInit2(&z, 31) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(data + used);
        z.avail_in = static_cast<uInt>(size - used);
        unsigned char out[4096];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = out;
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR) break;
        }
        lastLength = z.total_out;
        used += z.total_in;
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return false;
    }
    return size > 0 && lastLength > 0;
}

// The tail check over any bytes: it ends, keeps no more than the file
// holds, restores no more than its cap, and never cuts a file that is
// nothing but whole members.
inline void GzipTail(const std::uint8_t* data, std::size_t size) {
    MemoryTail source(data, size);
    std::size_t lines = 0;
    Logging::TailVerdict verdict =
        Logging::VerifyGzipTail(source, [&](const std::string&) { ++lines; });
    LoggingCheck(lines > 0);
    LoggingCheck(verdict.keep <= size);
    LoggingCheck(verdict.restored.size() <= Logging::kMaxRestoredText);
    if (verdict.outcome == Logging::TailVerdict::VALID && verdict.keep == size)
        LoggingCheck(verdict.restored.empty());
    if (WholeMembers(data, size))
        LoggingCheck(verdict.outcome == Logging::TailVerdict::VALID && verdict.keep == size);
}

}  // namespace fuzz
