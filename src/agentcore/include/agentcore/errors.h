// The library's error codes, its exception, the C error records built from
// it, the HTTP status mapping, error replies and the buffer hand-over.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agentcore/pdx_error.h"

namespace Pdx {

enum ErrorCode : std::int32_t {
    kNoError = 0,
    kNullPointer = 1,
    kNotEnoughMemory = 2,
    kConnectionError = 3,
    kIncorrectResponse = 4,
    kIncorrectCredentials = 5,
    kInvalidArgument = 6,
    kInternalError = 7,
    kNotImplemented = 8,
    kTokenSignatureInvalid = 9,
    kTokenVerificationFailed = 10,
    kBufferTooSmall = 11,
    kAborted = 12,
    kUnsupportedProtocol = 13,
    kAgentNotRegistered = 14,
    kInternalServerError = 15,
    kClientHttpError = 16,
    kNoProxyConfiguration = 17,
};

struct Response;

// The fixed English text of a code; empty for codes without one.
std::string GetErrorDescription(std::int32_t code);

class PdxErrorException : public std::exception {
public:
    // A failure without an HTTP reply; an empty message takes the code's
    // description.
    PdxErrorException(std::int32_t code, const std::string& message);
    // A failed HTTP reply: the code from its status, the body as message,
    // domain, reason, debug text and details from the error reply.
    explicit PdxErrorException(const Response& response);
    const char* what() const noexcept override { return text.c_str(); }

    std::int32_t code = 0;
    std::string url;
    std::int32_t http_status = 0;
    std::string message;
    std::string domain;
    std::string reason;
    std::string debug_message;
    std::int64_t retry_after_ms = 0;
    std::map<std::string, std::string> details;
    std::string text;
};

// New C records (released with pdx_error_free).
pdx_error_t* NewError(std::int32_t code);
pdx_error_t* NewErrorWithText(std::int32_t code, const std::string& text);
pdx_error_t* ErrorFromException(const PdxErrorException& e);

// Runs `operation`; null when it returns, else a record of what it threw
// (PdxErrorException, std::bad_alloc, std::invalid_argument, other
// std::exception), each logged at level 0.
pdx_error_t* InvokeTranslatingErrors(const std::function<void()>& operation);

std::int32_t ErrorCodeFromHttpStatus(unsigned status);

// Copies `text` with its NUL into `buffer` of `size` bytes; *required gets
// the size needed first. Code 11 when too small, 1 for a null buffer.
void CopyToBuffer(const std::string& text, char* buffer, std::uint32_t size,
                  std::uint32_t* required);

struct ErrorReply {
    std::string domain;
    std::string code;
    std::string error;
    std::string error_description;
    std::string debug_message;
    std::map<std::string, std::string> context;
};

ErrorReply ParseErrorReply(const Response& response);

}  // namespace Pdx
