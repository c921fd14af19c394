#include "agentcore/errors.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "agentcore/library_settings.h"
#include "agentcore/request.h"
#include "core/error.h"
#include "core/text.h"
#include "json_text.h"

struct pdx_error_details_t {
    std::map<std::string, std::string> map;
    std::vector<pdx_error_detail_t> entries;  // in map order, pointing into map
};

namespace Pdx {
namespace {

char* CopyText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char* CopyIfNotEmpty(const std::string& text) {
    return text.empty() ? nullptr : CopyText(text);
}

pdx_error_t* NewRecord(std::int32_t code) {
    auto* e = new pdx_error_t;
    e->code = code;
    e->http_status = 0;
    e->message = nullptr;
    e->domain = nullptr;
    e->reason = nullptr;
    e->debug_message = nullptr;
    e->details = nullptr;
    return e;
}

}  // namespace

std::string GetErrorDescription(std::int32_t code) {
    switch (code) {
        case 0:
            return "No error";
        case 1:
            return "A null pointer was passed as an argument";
        case 2:
            return "Not enough memory";
        case 3:
            return "Connection error";
        case 4:
            return "Server returned an incorrect response";
        case 5:
            return "Incorrect credentials";
        case 6:
            return "Invalid argument is provided";
        case 7:
            return "Internal error has occured";
        case 8:
            return "Method is not implemented yet";
        case 9:
            return "Token signature is invalid";
        case 10:
            return "Token's verification failed";
        case 11:
            return "Passed buffer is too small";
        case 12:
            return "Operation was aborted by from client's side";
        case 15:
            return "Internal server error has occured";
        default:
            return std::string();
    }
}

PdxErrorException::PdxErrorException(std::int32_t code, const std::string& message)
    : code(code), message(message.empty() ? GetErrorDescription(code) : message) {
    text = "\n\tError Code: " + std::to_string(code) + "\n\tDescription: " + this->message;
}

PdxErrorException::PdxErrorException(const Response& response)
    : code(ErrorCodeFromHttpStatus(static_cast<unsigned>(response.status))),
      url(response.request),
      http_status(response.status),
      message(response.body),
      retry_after_ms(response.retryAfterMs) {
    ErrorReply reply = ParseErrorReply(response);
    domain = reply.domain;
    reason = reply.code;
    debug_message = reply.debug_message;
    details = reply.context;
    text = "\n\tError Code: " + std::to_string(code) + "\n\tDomain: " + domain +
           "\n\tCode: " + reason + "\n\tURL: " + url +
           "\n\tHTTP Status: " + std::to_string(http_status) + "\n\tBody: " + message +
           "\n\tDebug Message: " + debug_message;
}

pdx_error_t* NewError(std::int32_t code) {
    pdx_error_t* e = NewRecord(code);
    e->message = new char[64];
    std::snprintf(e->message, 64, "%s", GetErrorDescription(code).c_str());
    return e;
}

pdx_error_t* NewErrorWithText(std::int32_t code, const std::string& text) {
    pdx_error_t* e = NewRecord(code);
    e->message = CopyText(text);
    return e;
}

pdx_error_t* ErrorFromException(const PdxErrorException& ex) {
    pdx_error_t* e = NewRecord(ex.code);
    e->http_status = ex.http_status;
    if (ex.domain == "AGENT_CORE" && ex.reason == "AGENT_NOT_REGISTERED")
        e->code = kAgentNotRegistered;
    try {
        e->message = CopyIfNotEmpty(ex.message);
        e->domain = CopyIfNotEmpty(ex.domain);
        e->reason = CopyIfNotEmpty(ex.reason);
        e->debug_message = CopyIfNotEmpty(ex.debug_message);
        if (!ex.details.empty()) {
            e->details = new pdx_error_details_t;
            e->details->map = ex.details;
            for (const auto& [key, value] : e->details->map)
                e->details->entries.push_back({key.c_str(), value.c_str()});
        }
    } catch (...) {
        pdx_error_free(e);
        throw;
    }
    return e;
}

pdx_error_t* InvokeTranslatingErrors(const std::function<void()>& operation) {
    try {
        if (!operation) throw std::bad_function_call();
        operation();
        return nullptr;
    } catch (const PdxErrorException& e) {
        Log(kLogError, "pdx error: ", e.what());
        return ErrorFromException(e);
    } catch (const std::bad_alloc& e) {
        Log(kLogError, "allocation has failed: ", e.what());
        return NewError(kNotEnoughMemory);
    } catch (const std::invalid_argument& e) {
        Log(kLogError, "internal error has occurred: ", e.what());
        return NewErrorWithText(kInvalidArgument, e.what());
    } catch (const std::exception& e) {
        Log(kLogError, "internal error has occurred: ", e.what());
        return NewErrorWithText(kInternalError, e.what());
    } catch (const Common::Error& e) {
        // The installer's own error: its text is the message, its code a
        // detail, so the caller can tell one failure from another.
        const std::string text = Core::ConvertToUtf8(e.GetText());
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.GetCode()));
        Log(kLogError, "internal error has occurred: ", code, " ", text);
        PdxErrorException translated(kInternalError, text);
        translated.details["error_code"] = code;
        return ErrorFromException(translated);
    } catch (...) {
        Log(kLogError, "internal error has occurred: unknown exception");
        return NewErrorWithText(kInternalError, "unknown exception");
    }
}

std::int32_t ErrorCodeFromHttpStatus(unsigned status) {
    if (status >= 500) return kInternalServerError;
    if (status == 401 || status == 403) return kIncorrectCredentials;
    if (status >= 400) return kClientHttpError;
    if (status >= 200 && status <= 299) return kNoError;
    return kIncorrectResponse;
}

void CopyToBuffer(const std::string& text, char* buffer, std::uint32_t size,
                  std::uint32_t* required) {
    const std::uint64_t needed = static_cast<std::uint64_t>(text.size()) + 1;
    if (required) *required = static_cast<std::uint32_t>(needed);
    if (size < needed) throw PdxErrorException(kBufferTooSmall, std::string());
    if (!buffer) throw PdxErrorException(kNullPointer, std::string());
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

ErrorReply ParseErrorReply(const Response& response) {
    ErrorReply reply;
    bool json = false;
    for (const std::string& line : response.headers)
        if (line == "Content-Type: application/json") json = true;
    if (!json) {
        char status[16];
        std::snprintf(status, sizeof status, "%u", static_cast<unsigned>(response.status));
        reply.code = status;
        return reply;
    }
    if (response.body.empty()) return reply;
    picojson::value value;
    std::string error;
    if (!ParseJsonText(response.body, &value, &error) || !value.is<picojson::object>()) {
        if (error.empty()) error = "not an object";
        Log(kLogError, "can't parse json '", response.body, "': ", error);
        return reply;
    }
    const picojson::object& object = value.get<picojson::object>();
    auto text = [&](const char* name, std::string* out) {
        auto it = object.find(name);
        if (it != object.end() && it->second.is<std::string>())
            *out = it->second.get<std::string>();
    };
    text("domain", &reply.domain);
    text("code", &reply.code);
    text("error", &reply.error);
    text("error_description", &reply.error_description);
    auto debug = object.find("debug");
    if (debug != object.end() && debug->second.is<picojson::object>()) {
        const picojson::object& d = debug->second.get<picojson::object>();
        auto msg = d.find("msg");
        if (msg != d.end() && msg->second.is<std::string>())
            reply.debug_message = msg->second.get<std::string>();
    }
    auto context = object.find("context");
    if (context != object.end() && context->second.is<picojson::object>()) {
        for (const auto& [key, v] : context->second.get<picojson::object>()) {
            if (v.is<picojson::null>()) continue;
            // The C view lists keys as NUL-terminated strings: a key holding
            // NUL would be listed cut and then looked up as another key.
            const std::size_t nul = key.find('\0');
            if (nul != std::string::npos) {
                Log(kLogError, "context key holding NUL refused: '", key.substr(0, nul), "\\0...'");
                continue;
            }
            reply.context[key] = v.is<std::string>() ? v.get<std::string>() : v.serialize();
        }
    }
    return reply;
}

}  // namespace Pdx

extern "C" {

bool pdx_error_free(pdx_error_t* error) {
    if (!error) return false;
    delete error->details;
    delete[] error->message;
    delete[] error->domain;
    delete[] error->reason;
    delete[] error->debug_message;
    delete error;
    return true;
}

const pdx_error_details_t* pdx_error_get_details(const pdx_error_t* error) {
    return error ? error->details : nullptr;
}

uint32_t pdx_error_details_count(const pdx_error_details_t* details) {
    return details ? static_cast<uint32_t>(details->entries.size()) : 0;
}

const pdx_error_detail_t* pdx_error_details_get(const pdx_error_details_t* details,
                                                uint32_t index) {
    if (!details || index >= details->entries.size()) return nullptr;
    return &details->entries[index];
}

const char* pdx_error_details_find(const pdx_error_details_t* details, const char* key) {
    if (!details || !key) return nullptr;
    auto it = details->map.find(key);
    return it == details->map.end() ? nullptr : it->second.c_str();
}

}  // extern "C"
