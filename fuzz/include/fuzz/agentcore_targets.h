// The bodies of the agent-core client's fuzz targets. The unit tests replay
// the seed corpora through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agentcore/agent_pipe.h"
#include "agentcore/config.h"
#include "agentcore/errors.h"
#include "agentcore/library_settings.h"
#include "agentcore/request.h"
#include "winsys/file.h"

namespace fuzz {

inline void CheckAgentCore(bool condition) {
    if (!condition) std::abort();
}

// A pipe reply: the parser never takes more than a reply may hold, a
// complete reply stays complete with the same body whatever follows it,
// and parsing it in two reads (from the start each time, as the client
// does) ends the same way.
inline void PipeHttpReply(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Pdx::HttpParserState state;
    Pdx::PipeHttpResponse response;
    const Pdx::ParseResult result = Pdx::ParseHttpResponse(state, response, text);
    CheckAgentCore(response.body.size() <= Pdx::kMaxPipeReply);
    if (result == Pdx::ParseResult::Complete) {
        CheckAgentCore(response.status >= 100 && response.status <= 999);
        std::string longer(text);
        longer += "HTTP/1.1 200 OK\r\n\r\n";
        Pdx::HttpParserState again;
        Pdx::PipeHttpResponse second;
        CheckAgentCore(Pdx::ParseHttpResponse(again, second, longer) == result);
        CheckAgentCore(second.body == response.body);
    }
    if (size > 0) {
        Pdx::HttpParserState head;
        Pdx::PipeHttpResponse part;
        const Pdx::ParseResult first = Pdx::ParseHttpResponse(head, part, text.substr(0, size / 2));
        // A prefix of a reply is never complete unless the reply is.
        if (first == Pdx::ParseResult::Complete) CheckAgentCore(result == first);
        if (first == Pdx::ParseResult::Bad) CheckAgentCore(result == first);
    }
}

// The bytes of a file of the machine ("" when it cannot be read).
inline std::string ReadMachineFile(const char* path) {
    std::string out;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

// A YAML document, then after a line "%%" one key-path operation per
// line: "g PATH", "l PATH", "i PATH", "s PATH", "r PATH". A value that was
// set reads back, and what is saved loads again and, loaded, saves the
// same.
inline void ConfigKeyPaths(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("\n%%\n");
    const std::string document = input.substr(0, split);
    const std::string ops = split == std::string::npos ? std::string() : input.substr(split + 4);
    Pdx::Settings().SetHomeOverride("C:\\fuzzhome");
    CreateDirectoryA("C:\\fuzzhome", nullptr);
    CreateDirectoryA("C:\\fuzzhome\\var", nullptr);
    CreateDirectoryA("C:\\fuzzhome\\var\\pendix", nullptr);
    HANDLE h = CreateFileA("C:\\fuzzhome\\var\\pendix\\http-proxy.yaml", GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    CheckAgentCore(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, document.data(), static_cast<DWORD>(document.size()), &written, nullptr);
    CloseHandle(h);
    try {
        Pdx::Config config("http-proxy");
        std::size_t start = 0;
        while (start < ops.size()) {
            std::size_t end = ops.find('\n', start);
            if (end == std::string::npos) end = ops.size();
            const std::string line = ops.substr(start, end - start);
            start = end + 1;
            if (line.size() < 2) continue;
            const std::string path = line.substr(2);
            try {
                switch (line[0]) {
                    case 'g':
                        config.GetString(path, "default");
                        break;
                    case 'l':
                        config.GetStringList(path);
                        break;
                    case 'i':
                        config.GetInt(path, 0);
                        break;
                    case 's':
                        config.SetString(path, "fuzzed");
                        CheckAgentCore(config.GetString(path) == "fuzzed");
                        break;
                    case 'r':
                        config.Remove(path);
                        break;
                    default:
                        break;
                }
            } catch (const Pdx::ConfigParserException&) {
            } catch (const YAML::Exception&) {
            }
        }
        config.Save();
        // What was saved loads again; loaded, it saves the same (the first
        // load may change the layout of what was set: a flow sequence
        // stays one).
        const char* const kFile = "C:\\fuzzhome\\var\\pendix\\http-proxy.yaml";
        Pdx::Config("http-proxy").Save();
        const std::string saved = ReadMachineFile(kFile);
        Pdx::Config("http-proxy").Save();
        CheckAgentCore(ReadMachineFile(kFile) == saved);
    } catch (const Pdx::ConfigParserException&) {
    } catch (const YAML::Exception&) {
    }
    Pdx::Settings().SetHomeOverride({});
}

// An error reply's body under the JSON content type: parsing never throws,
// and the exception built from the reply carries the body.
inline void ErrorReply(const std::uint8_t* data, std::size_t size) {
    Pdx::Response response;
    response.status = size > 0 ? 400 + data[0] % 200 : 500;
    response.request = "GET /fuzz";
    response.body.assign(reinterpret_cast<const char*>(data), size);
    response.headers = {"HTTP/1.1 500 X", "Content-Type: application/json", ""};
    const std::int32_t level = Pdx::Settings().logLevel;
    Pdx::Settings().logLevel = -1;  // the log would only repeat the body
    Pdx::PdxErrorException e(response);
    Pdx::Settings().logLevel = level;
    CheckAgentCore(e.message == response.body);
    CheckAgentCore(e.http_status == response.status);
    pdx_error_t* record = Pdx::ErrorFromException(e);
    const pdx_error_details_t* details = pdx_error_get_details(record);
    for (std::uint32_t i = 0; i < pdx_error_details_count(details); ++i) {
        const pdx_error_detail_t* d = pdx_error_details_get(details, i);
        CheckAgentCore(pdx_error_details_find(details, d->key) == d->value);
    }
    pdx_error_free(record);
}

}  // namespace fuzz
