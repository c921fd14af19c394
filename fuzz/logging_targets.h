// The body of the fuzz target of the channel configuration records (the
// tagged stream of src/logging/channel_config.cpp), shared with the test
// that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "logging/channel_config.h"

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

}  // namespace fuzz
