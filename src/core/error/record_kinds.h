// The record kinds of the core and the one builder of their records.
//
// A record of an ErrorKind is one block: the header, one 64-bit value per
// parameter (a distance or pointer for texts, the number itself for
// numbers), then the inline texts.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace Common::Detail {

// A kind whose record text is narrow (each byte widened when read).
class NarrowTextErrorKind : public ErrorKind {
public:
    constexpr NarrowTextErrorKind() : ErrorKind(nullptr, 0, "$module", true) {}
};

// Builds a record of `kind` (reference count 0), or the shared
// out-of-memory record. `text` is narrow or wide as the kind says.
ErrorRecord* MakeRecord(const ErrorKind& kind, const ErrorLocation& location, std::uint32_t code,
                        const void* text, const ErrorValue* values, std::size_t count);

}  // namespace Common::Detail
