// The transport of the local agent-core client: the service's location,
// and one HTTP request per call over a pooled libcurl handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "agentcore/handle_pool.h"
#include "agentcore/request.h"

namespace Pdx {

class PdxConnection {
public:
    virtual ~PdxConnection() = default;
    // The body; a status outside 200-299 raises the PdxErrorException of
    // the response.
    virtual std::string PerformRequestForBody(const Request& request) = 0;
    virtual std::string GetUnitName() = 0;
    virtual Response PerformRequest(const Request& request) = 0;
    virtual std::string GetLocation() = 0;
    virtual void RefreshLocation() = 0;
    // Aborts every running transfer of this connection.
    virtual void AbortAll() = 0;
};

class PdxConnectionImpl : public PdxConnection {
public:
    // Discovers the location (its errors leave the constructor).
    PdxConnectionImpl(std::string unitName, std::string pipeName, std::uint32_t poolCapacity);
    PdxConnectionImpl(const PdxConnectionImpl&) = delete;
    PdxConnectionImpl& operator=(const PdxConnectionImpl&) = delete;

    std::string PerformRequestForBody(const Request& request) override;
    std::string GetUnitName() override;
    Response PerformRequest(const Request& request) override;
    std::string GetLocation() override;
    void RefreshLocation() override;
    void AbortAll() override;

    std::string DiscoverLocation();
    bool IsDraining() const { return pool_.IsDraining(); }

private:
    Response Perform(CURL* handle, const Request& request);

    const std::string unitName_;
    const std::string pipeName_;
    CURLEasyHandlePool pool_;
    std::mutex locationMutex_;
    std::string location_;  // guarded by locationMutex_
};

}  // namespace Pdx
