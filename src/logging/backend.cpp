// The backend base: filtering, properties, links and the message prefix;
// the debugger and custom backends.
#include "logging/backend.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/text.h"

namespace Logging {

bool Backend::IsFiltered(const Record& record) {
    const ChannelConfig& config = GetConfig();
    // The comparison is strict, so a record exactly at the configured level is still written.
    return !config.enabled || record.GetLevel() < config.level;
}

DWORD Backend::ReadLog(DWORD, std::string& out, DWORD) {
    out.clear();
    return LOGGING_RC_BAD_CONFIG;
}

// Lists one of two separate sets: the properties declared through AddProperty, in the order they
// were added, or the free-form ones that SetProperty stored.
void Backend::ListProperties(std::vector<std::string>& out, bool freeForm) {
    out.clear();
    if (freeForm) {
        for (const auto& p : FreeProperties_) out.push_back(p.first);
    } else {
        for (const PropertyDescriptor& d : Descriptors_) out.push_back(d.name);
    }
}

// Returns every property as text, whatever its type. Declared properties are searched before the
// free-form ones, so a declared name hides a free-form one; SetProperty searches in the same
// order.
DWORD Backend::GetProperty(const char* name, std::string& out) {
    if (!name) return LOGGING_RC_INVALID_PARAM;
    for (PropertyDescriptor& d : Descriptors_) {
        if (std::strcmp(d.name, name) != 0) continue;
        switch (d.type) {
            case PropertyDescriptor::TEXT:
                if (d.address) {
                    out = *static_cast<std::string*>(d.address);
                    return LOGGING_RC_NOERROR;
                }
                // The last argument gives the accessor its direction: true reads into the value
                // passed, false in SetProperty writes from it.
                if (d.accessor) return d.accessor(this, name, &out, true);
                out.clear();
                return LOGGING_RC_NOERROR;
            case PropertyDescriptor::NUMBER: {
                // The sources have a fixed rank: the variable behind address, then the accessor,
                // and the constant when neither is set.
                DWORD v = d.constant;
                if (d.address) {
                    v = *static_cast<DWORD*>(d.address);
                } else if (d.accessor) {
                    DWORD rc = d.accessor(this, name, &v, true);
                    if (rc) return rc;
                }
                out = std::to_string(v);
                return LOGGING_RC_NOERROR;
            }
            case PropertyDescriptor::BOOL: {
                bool v = false;
                if (d.address) {
                    v = *static_cast<bool*>(d.address);
                } else if (d.accessor) {
                    DWORD rc = d.accessor(this, name, &v, true);
                    if (rc) return rc;
                }
                out = v ? "1" : "0";
                return LOGGING_RC_NOERROR;
            }
        }
        COMMON_ASSERT_TEXT(false, "invalid property type");
        return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
    }
    auto it = FreeProperties_.find(name);
    if (it == FreeProperties_.end()) return LOGGING_RC_NO_SUCH_PROPERTY;
    out = it->second;
    return LOGGING_RC_NOERROR;
}

// Goes through the text form, so a BOOL property reads as 1 or 0, and a text property works if
// ParseNumber accepts its text. The caller's value changes only on success.
DWORD Backend::GetDWordProperty(const char* name, DWORD& out) {
    std::string text;
    DWORD rc = GetProperty(name, text);
    if (rc) return rc;
    DWORD v = 0;
    if (!ParseNumber(text.c_str(), v)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
    out = v;
    return LOGGING_RC_NOERROR;
}

DWORD Backend::MakeSubChannelName(const char*, const char*, std::string&) {
    return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
}

DWORD Backend::Open(const char*) {
    return LOGGING_RC_NOERROR;
}

DWORD Backend::SetProperty(const char* name, const char* value) {
    if (!name || !*name) return LOGGING_RC_INVALID_PARAM;
    for (PropertyDescriptor& d : Descriptors_) {
        if (std::strcmp(d.name, name) != 0) continue;
        if (d.readOnly) return LOGGING_RC_READ_ONLY;
        if (d.type == PropertyDescriptor::TEXT) {
            // A null value is stored as an empty text, since std::string must not be built from
            // null.
            std::string text = value ? value : "";
            if (d.address) {
                *static_cast<std::string*>(d.address) = text;
                return LOGGING_RC_NOERROR;
            }
            // With neither variable nor accessor there is nowhere to store the value, so the
            // property is refused like a read-only one.
            return d.accessor ? d.accessor(this, name, &text, false) : LOGGING_RC_READ_ONLY;
        }
        DWORD number = 0;
        if (!ParseNumber(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
        if (d.type == PropertyDescriptor::BOOL) {
            // Any non-zero number counts as true: "5" sets the variable to true, and GetProperty
            // then returns "1".
            bool b = number != 0;
            if (d.address) {
                *static_cast<bool*>(d.address) = b;
                return LOGGING_RC_NOERROR;
            }
            return d.accessor ? d.accessor(this, name, &b, false) : LOGGING_RC_READ_ONLY;
        }
        if (d.address) {
            *static_cast<DWORD*>(d.address) = number;
            return LOGGING_RC_NOERROR;
        }
        return d.accessor ? d.accessor(this, name, &number, false) : LOGGING_RC_READ_ONLY;
    }
    // A free-form value must be numeric but is kept as the text given. Null or empty removes the
    // property, and removing one that was never set gives LOGGING_RC_NO_SUCH_PROPERTY.
    if (value && *value) {
        DWORD number = 0;
        if (!ParseNumber(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
        FreeProperties_[name] = value;
        return LOGGING_RC_NOERROR;
    }
    return FreeProperties_.erase(name) ? LOGGING_RC_NOERROR : LOGGING_RC_NO_SUCH_PROPERTY;
}

DWORD Backend::AddLink(const std::string& name) {
    if (std::find(Links_.begin(), Links_.end(), name) != Links_.end())
        return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    Links_.push_back(name);
    return LOGGING_RC_NOERROR;
}

DWORD Backend::RemoveLink(const std::string& name) {
    auto it = std::find(Links_.begin(), Links_.end(), name);
    if (it == Links_.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    Links_.erase(it);
    return LOGGING_RC_NOERROR;
}

// Only the address is kept, so the variable must live as long as the property is used. It must
// also match the type given, std::string, DWORD or bool, because GetProperty and SetProperty cast
// the pointer without a check.
void Backend::AddProperty(const char* name, bool readOnly, PropertyDescriptor::Type type,
                          void* address, PropertyDescriptor::Accessor accessor, DWORD constant) {
    Descriptors_.push_back(PropertyDescriptor{name, readOnly, type, address, accessor, constant});
}

// Settles the message prefix before Open runs, so that Open already finds Prefix_ and
// OF_FINAL_PREFIX set for the current configuration. An empty prefix needs no expansion and is
// final at once.
DWORD Backend::FinishConfig(const char* channel) {
    const std::string& prefix = GetConfig().msgprefix;
    if (prefix.empty()) {
        Prefix_.clear();
        FixedBits_ |= OF_FINAL_PREFIX;
    } else {
        FileNameOptions options;
        options.flags = FileNameOptions::PID | FileNameOptions::PNAME;
        DWORD missed = 0;
        Prefix_ = ExpandFileName(prefix.c_str(), options, &missed);
        // A prefix that depends on the date or the target cannot be expanded once for all records.
        // The bit is cleared explicitly because an earlier call may have set it.
        if (missed & (FileNameOptions::DATE | FileNameOptions::TARGET))
            FixedBits_ &= ~OF_FINAL_PREFIX;
        else
            FixedBits_ |= OF_FINAL_PREFIX;
    }
    return Open(channel);
}

// --- Debugger ------------------------------------------------------------------

void DebuggerBackend::Write(Record& record) {
    // The configured flags decide which header pieces are sent; the effective flags shape the
    // timestamp and the body.
    DWORD flags = GetEffectiveFlags();
    DWORD pieces = Config_.flags;
    if (pieces & OF_TIMESTAMP) OutputDebugStringA(record.GetTimestampText(flags).data());
    if (pieces & OF_PNAME) OutputDebugStringA(record.GetProcessNameText().c_str());
    if (pieces & OF_PID) OutputDebugStringA(record.GetPidText().data());
    if (pieces & OF_TID) OutputDebugStringA(record.GetTidText().data());
    OutputDebugStringA(record.FormatBody(flags, GetMessagePrefix(), nullptr));
}

// --- Custom --------------------------------------------------------------------

void CustomBackend::Write(Record& record) {
    TracerIf* tracer = Config_.tracer;
    COMMON_ASSERT_TEXT(tracer != nullptr, "Config.TracerIf");
    if (!tracer) return;
    std::string channel(record.GetChannel());
    switch (record.GetKind()) {
        case Record::KIND_ERROR:
            if (tracer->TraceError)
                tracer->TraceError(tracer, channel.c_str(), record.GetLevel(), record.GetError());
            return;
        case Record::KIND_CODED:
            // The message id picks the callback. If that callback is not set the record is
            // dropped, without trying the other one.
            if (record.GetMessageId()) {
                if (tracer->TraceWideMsg)
                    tracer->TraceWideMsg(tracer, channel.c_str(), record.GetLevel(),
                                         record.GetCodeHigh(), record.GetCodeLow(),
                                         record.GetWideText(), record.GetMessageId(),
                                         record.GetMessageArguments());
            } else if (tracer->TraceWide) {
                tracer->TraceWide(tracer, channel.c_str(), record.GetLevel(), record.GetCodeHigh(),
                                  record.GetCodeLow(), record.GetWideText());
            }
            return;
        default: {
            // Plain text has no wide form yet: the body is formatted with OF_NOLF added, then
            // decoded from UTF-8. The buffer is a local, so the tracer may use the pointer only
            // during the call.
            std::size_t length = 0;
            const char* body =
                record.FormatBody(GetEffectiveFlags() | OF_NOLF, GetMessagePrefix(), &length);
            std::u16string wide;
            Core::DecodeUtf8(wide, body, length);
            if (tracer->TraceWide)
                tracer->TraceWide(tracer, channel.c_str(), record.GetLevel(), record.GetCodeHigh(),
                                  record.GetCodeLow(), wide.c_str());
            return;
        }
    }
}

}  // namespace Logging
