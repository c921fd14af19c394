/*
 * Validates caller text and numbers before they go into a request. A bad value throws an error
 * naming the field and operation. The wide-text overload converts first, then runs the narrow
 * check on the result.
 */
#include "vm_text.h"

#include <limits>

#include "core/location.h"
#include "core/text.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_devices");

namespace NimbrelRaw::VmDetail {

// Returns the argument itself, not a copy, so the result lives only as long as the caller's
// string.
const std::string& CheckedText(const std::string& text, const char* field, const char* operation) {
    bool ok = true;
    // Unsigned, because bytes from 0x80 up in multi-byte characters would be negative as signed
    // char and fail the 0x20 test.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ok = false;
    std::u16string wide;
    if (ok) ok = Core::DecodeUtf8(wide, text.data(), text.size());
    if (!ok)
        throw MakeMissingPropertyError(WI_LOCATION_AT("NimbrelRaw::CheckedText", __LINE__), field,
                                       operation);
    return text;
}

std::string CheckedText(const std::u16string& text, const char* field, const char* operation) {
    std::string narrow = ToSoapText(text, field, operation);
    CheckedText(narrow, field, operation);
    return narrow;
}

std::int32_t CheckedInt(std::int64_t value, const char* field, const char* operation) {
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw MakeMissingPropertyError(WI_LOCATION_AT("NimbrelRaw::CheckedInt", __LINE__), field,
                                       operation);
    return static_cast<std::int32_t>(value);
}

}  // namespace NimbrelRaw::VmDetail
