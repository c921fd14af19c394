#include "agentcore/agent_pipe.h"

#include <cstdio>
#include <vector>

#include "agentcore/config.h"
#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "json_text.h"
#include "system_clock.h"
#include "winsys/file.h"
#include "winsys/process.h"
#include "winsys/sync.h"
#include "winsys/version.h"

namespace Pdx {
namespace {

constexpr int kOpenAttempts = 20;
constexpr DWORD kBusyPauseMs = 1000;
constexpr std::int64_t kReadTimeoutMs = 5000;
constexpr DWORD kPollMs = 100;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsLoopbackIPv4(std::string_view host) {
    int parts = 0;
    size_t i = 0;
    unsigned first = 0;
    while (i <= host.size()) {
        size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(i, end - i);
        if (part.empty() || part.size() > 3) return false;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        i = end + 1;
        if (end == host.size()) break;
    }
    return parts == 4 && first == 127;
}

}  // namespace

AgentPipe::~AgentPipe() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::string FormatSystemError(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(code));
    return text;
}

AgentPipe OpenAgentPipe(const std::string& pipeName) {
    const DWORD major = GetVersion() & 0xFF;
    if (major < 6) throw PipeNotSupported();
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        HANDLE h =
            CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) return AgentPipe(h);
        error = GetLastError();
        if (error == ERROR_PIPE_BUSY && attempt < kOpenAttempts) Sleep(kBusyPauseMs);
    }
    const std::string text =
        "can't open pipe '" + pipeName + "', err code = " + FormatSystemError(error);
    if (error == ERROR_FILE_NOT_FOUND) throw PdxErrorException(kConnectionError, text);
    throw std::runtime_error(text);
}

unsigned WritePipeRequest(AgentPipe& pipe, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    DWORD written = 0;
    if (!WriteFile(pipe.Handle(), request.data(), static_cast<DWORD>(request.size()), &written,
                   nullptr))
        throw std::runtime_error("writing to pipe failed, err code = " +
                                 FormatSystemError(GetLastError()));
    PipeHttpResponse response = ReadHttpResponse(pipe.Handle());
    pipe.SetBody(std::move(response.body));
    return response.status;
}

PipeHttpResponse ReadHttpResponse(HANDLE pipe) {
    std::string received;
    for (;;) {
        received += ReadPipeResponse(pipe);
        if (received.size() > kMaxPipeReply)
            throw std::runtime_error("parsing error: the reply is longer than " +
                                     std::to_string(kMaxPipeReply) + " bytes");
        HttpParserState state;
        PipeHttpResponse response;
        switch (ParseHttpResponse(state, response, received)) {
            case ParseResult::Complete:
                return response;
            case ParseResult::Bad:
                throw std::runtime_error("parsing error: " + received);
            case ParseResult::Incomplete:
                break;
        }
    }
}

std::string ReadPipeResponse(HANDLE pipe) {
    const std::int64_t start = SystemTimeMs();
    DWORD available = 0;
    for (;;) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            throw std::runtime_error("reading from pipe failed, err code = " +
                                     FormatSystemError(GetLastError()));
        if (available != 0) break;
        if (SystemTimeMs() - start >= kReadTimeoutMs)
            throw std::runtime_error("failed to read response from pipe: timeout");
        Sleep(kPollMs);
    }
    // Never more than a whole reply may hold: the caller refuses that much.
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(kMaxPipeReply + 1));
    std::string bytes(want, '\0');
    DWORD read = 0;
    if (!ReadFile(pipe, bytes.data(), want, &read, nullptr))
        throw std::runtime_error("reading from pipe failed, err code = " +
                                 FormatSystemError(GetLastError()));
    bytes.resize(read);
    return bytes;
}

std::string ParseLocation(const std::string& body) {
    picojson::value value;
    std::string error;
    if (!ParseJsonText(body, &value, &error) || !value.is<picojson::object>()) {
        if (error.empty()) error = "not an object";
        Log(kLogError, "can't parse json '", body, "': ", error);
        throw PdxErrorException(kIncorrectResponse, body);
    }
    const picojson::object& object = value.get<picojson::object>();
    auto it = object.find("location");
    if (it == object.end() || !it->second.is<std::string>()) {
        Log(kLogError, "can't find 'location' field in json '", body, "'");
        throw PdxErrorException(kIncorrectResponse, body);
    }
    return it->second.get<std::string>();
}

void CheckLocation(const std::string& location) {
    auto refuse = [&] {
        Log(kLogError, "the location '", location, "' is not an http address of this machine");
        throw PdxErrorException(kIncorrectResponse, "the location '" + location +
                                                        "' is not an http address of this machine");
    };
    constexpr std::string_view kScheme = "http://";
    if (location.size() < kScheme.size() ||
        !EqualNoCase(std::string_view(location).substr(0, kScheme.size()), kScheme))
        refuse();
    std::string_view rest = std::string_view(location).substr(kScheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) refuse();
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) refuse();
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (!port.empty()) {
        if (port.front() != ':' || port.size() == 1 || port.size() > 6) refuse();
        for (char c : port.substr(1))
            if (c < '0' || c > '9') refuse();
    }
    if (!EqualNoCase(host, "localhost") && host != "[::1]" && !IsLoopbackIPv4(host)) refuse();
}

std::string DiscoverLocation(const std::string& pipeName) {
    const std::string name = pipeName.empty() ? std::string(kDefaultPipeName) : pipeName;
    std::string location;
    try {
        AgentPipe pipe = OpenAgentPipe(name);
        const std::int32_t code = ErrorCodeFromHttpStatus(WritePipeRequest(pipe, kStatusPath));
        if (code != kNoError) throw PdxErrorException(code, std::string());
        location = ParseLocation(pipe.Body());
    } catch (const PipeNotSupported&) {
        location = LoadAgentInfo();
        if (location.empty()) throw;
    }
    CheckLocation(location);
    return location;
}

}  // namespace Pdx
