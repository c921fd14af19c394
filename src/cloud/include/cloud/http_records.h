// The two plain records every HTTP exchange goes through: what a caller
// asks of a transport and what it gets back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace Http {

// Detailed timings of one transfer, in microseconds as libcurl reports
// them; 0 when libcurl cannot report one.
struct TransportTimings {
    std::int64_t nameLookup = 0;
    std::int64_t connect = 0;
    std::int64_t tlsConnect = 0;
    std::int64_t preTransfer = 0;
    std::int64_t startTransfer = 0;
    std::int64_t redirect = 0;
};

struct TransportResult {
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
    std::int32_t status = 0;
    double totalTime = 0.0;
    std::optional<TransportTimings> timings;
    std::string host;
    std::int32_t port = 80;
};

struct TransportRequest {
    // (download total, downloaded, upload total, uploaded, abort flag);
    // setting *abort to true ends the transfer with a failure.
    using ProgressCallback =
        std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool*)>;

    std::string path;
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
    std::map<std::string, std::string> parameters;
    std::function<void(Common::Error, TransportResult)> onComplete;
    bool timings = false;
    ProgressCallback onProgress;
};

}  // namespace Http
