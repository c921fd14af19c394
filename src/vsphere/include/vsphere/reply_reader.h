// The reader of vim25 replies on its own: one RetrievePropertiesEx answer
// (envelope, polymorphic values, fault detail) read from bytes with the
// bounds of the session's bindings. The fuzz target and its seed replay
// drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace NimbrelRaw {

struct ReplyReadResult {
    bool ok = false;
    // The objects of the answer and their properties.
    std::size_t objects = 0;
    std::size_t properties = 0;
    // The number of the fault class of a fault answer (0: none).
    std::uint32_t faultNumber = 0;
};

ReplyReadResult ReadPropertiesReply(const char* bytes, std::size_t size);

}  // namespace NimbrelRaw
