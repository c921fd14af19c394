// The named-pipe client that asks the agent-core service for its location:
// one HTTP/1.1 GET over the pipe and a parser of the reply.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winsys/base.h"

namespace Pdx {

class PipeNotSupported : public std::logic_error {
public:
    PipeNotSupported() : std::logic_error("named pipe is not supported on this system") {}
};

inline constexpr char kDefaultPipeName[] = "\\\\.\\pipe\\pendix.sock";
inline constexpr char kStatusPath[] = "/api/agent/v1/status";
// The most a reply (and its body) may hold; more is a malformed reply.
inline constexpr std::size_t kMaxPipeReply = 1024 * 1024;

class AgentPipe {
public:
    explicit AgentPipe(HANDLE handle) : handle_(handle) {}
    ~AgentPipe();
    AgentPipe(AgentPipe&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)),
          body_(std::move(other.body_)) {}
    AgentPipe(const AgentPipe&) = delete;
    AgentPipe& operator=(const AgentPipe&) = delete;
    AgentPipe& operator=(AgentPipe&&) = delete;

    HANDLE Handle() const { return handle_; }
    const std::string& Body() const { return body_; }
    void SetBody(std::string body) { body_ = std::move(body); }

private:
    HANDLE handle_;
    std::string body_;
};

struct PipeHttpResponse {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpParserState {
    unsigned state = 0;
    std::int64_t remaining = 0;  // body bytes still to come (Content-Length)
    std::string chunkSizeText;
    std::int64_t chunkRemaining = 0;
    bool chunked = false;
};

enum class ParseResult { Complete, Incomplete, Bad };

// Parses `text` from its first byte; running out of text is Incomplete.
ParseResult ParseHttpResponse(HttpParserState& state, PipeHttpResponse& response,
                              std::string_view text);

AgentPipe OpenAgentPipe(const std::string& pipeName);
// Sends GET `path` and reads the whole reply; the body goes to the pipe.
unsigned WritePipeRequest(AgentPipe& pipe, const std::string& path);
PipeHttpResponse ReadHttpResponse(HANDLE pipe);
// Waits (up to 5 s) for bytes on the pipe and returns those available.
std::string ReadPipeResponse(HANDLE pipe);
// The "location" of a JSON status document; code 4 otherwise.
std::string ParseLocation(const std::string& body);
// The location must be an http address of this machine (the installer
// sends credentials there): code 4 otherwise.
void CheckLocation(const std::string& location);
std::string FormatSystemError(DWORD code);

// The service's base URL: over the pipe `pipeName` (the default when
// empty), or from the info file where pipes are not supported.
std::string DiscoverLocation(const std::string& pipeName);

}  // namespace Pdx
