// The record kinds built from one generic layout: the header, one 64-bit
// value per parameter (a distance or pointer for texts, the number
// itself for numbers), then the inline texts.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace Common::Detail {

enum class ParamType { Narrow, Wide, Number };

struct ParamDesc {
    const char* name;
    ParamType type;
};

struct KindInfo {
    bool narrowText;         // the record's text is narrow (each byte widened)
    const char* paramNames;  // what GetParamNames answers
    const ParamDesc* params;
    unsigned count;
};

struct KindOps {
    ErrorRecordOps ops;  // first: a record's ops pointer points here
    const KindInfo* info;
};

struct ParamValue {
    const char* narrow = nullptr;
    const char16_t* wide = nullptr;
    std::uint64_t number = 0;
};

// Builds a record of a generic kind (reference count 0), or the shared
// out-of-memory record. `text` is narrow or wide as the kind says.
ErrorRecord* MakeRecord(const KindOps& kind, const ErrorLocation& location, std::uint32_t code,
                        const void* text, const ParamValue* values);

extern const KindOps kPlainKind;
extern const KindOps kNarrowTextKind;
extern const KindOps kWideTextKind;
extern const KindOps kErrnoKind;
extern const KindOps kTokenKind;

}  // namespace Common::Detail
