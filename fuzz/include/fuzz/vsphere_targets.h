// The body of the vSphere reply reader's fuzz target; the unit tests replay
// the seed corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vsphere/reply_reader.h"

namespace fuzz {

// Any bytes read to an answer or a refusal, never more objects than the
// bytes could hold, and a fault answer is never a success.
inline void VsphereReply(const std::uint8_t* data, std::size_t size) {
    NimbrelRaw::ReplyReadResult r =
        NimbrelRaw::ReadPropertiesReply(reinterpret_cast<const char*>(data), size);
    if (r.ok && r.faultNumber != 0) std::abort();
    if (r.objects > size || r.properties > size) std::abort();
}

}  // namespace fuzz
