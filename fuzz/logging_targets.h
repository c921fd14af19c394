// The body of the fuzz target of the channel configuration records (the
// tagged stream of src/logging/channel_config.cpp), shared with the test
// that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "logging/channel_config.h"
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

}  // namespace fuzz
