// Requests through the agent-core service, and starting and stopping its
// units with the service's executable.
#include <memory>

#include "agentcore/error_conversion.h"
#include "agentcore/pendix_client.h"
#include "agentcore/simple_uri.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/reg_key.h"
#include "wrapper/wrapper_log.h"

WI_SOURCE_FILE("enterprise/common/pendix_client/pdx_client_requests");

namespace PendixClient {
namespace {

using Detail::kChannel;
using Detail::LogScope;

constexpr std::uint32_t kMsgNoUnitToStart = 4842;
constexpr std::uint32_t kMsgNoUnitToStop = 4843;
constexpr std::uint32_t kMsgUnableToStart = 5302;
constexpr std::uint32_t kMsgUnableToStop = 4844;

void Check(pdx_error_t* error, std::uint32_t line) {
    if (error)
        throw ToCommonErrorAndFree(WI_LOCATION_AT("PendixClient::PdxClient::PerformRequest", line),
                                   error);
}

struct RequestFree {
    void operator()(pdx_http_request_t* r) const { pdx_error_free(pdx_http_request_free(r)); }
};
struct ResponseFree {
    void operator()(pdx_http_response_t* r) const { pdx_error_free(pdx_http_response_free(r)); }
};

void ProgressAdapter(std::uint32_t downloadTotal, std::uint32_t downloaded,
                     std::uint32_t uploadTotal, std::uint32_t uploaded, bool* abort,
                     void* context) {
    const auto& callback = *static_cast<const Http::TransportRequest::ProgressCallback*>(context);
    // A throwing callback must not unwind into the library: it ends the
    // transfer instead.
    try {
        callback(downloadTotal, downloaded, uploadTotal, uploaded, abort);
    } catch (...) {
        if (abort) *abort = true;
    }
}

void HeaderAdapter(const char* name, const char* value, void* context) {
    if (!name) return;
    static_cast<std::map<std::string, std::string>*>(context)->emplace(name, value ? value : "");
}

void BodyAdapter(const char* data, std::size_t size, void* context) {
    auto* body = static_cast<std::vector<std::uint8_t>*>(context);
    if (data)
        body->assign(reinterpret_cast<const std::uint8_t*>(data),
                     reinterpret_cast<const std::uint8_t*>(data) + size);
    else
        body->clear();
}

}  // namespace

Http::TransportResult PdxClient::PerformRequest(const std::string& method,
                                                const Http::TransportRequest& request,
                                                const RequestOptions& options,
                                                std::int64_t timeoutMs) {
    LogScope scope("PendixClient::PdxClient::PerformRequest", 1,
                   "#%p %s %s retry={%s %u*%us} timeout=%ums", static_cast<void*>(this),
                   method.c_str(), request.path.c_str(), options.enabled ? "enabled" : "disabled",
                   options.attempts, options.delaySeconds, static_cast<std::uint32_t>(timeoutMs));
    const std::string uri = Http::BuildRequestUri(request.path, request.parameters);
    pdx_http_request_t* rawRequest = nullptr;
    Check(pdx_http_request_create(method.c_str(), uri.c_str(),
                                  reinterpret_cast<const char*>(request.body.data()),
                                  request.body.size(), &rawRequest),
          __LINE__);
    const std::unique_ptr<pdx_http_request_t, RequestFree> req(rawRequest);
    for (const auto& [name, value] : request.headers)
        Check(pdx_http_request_add_header(req.get(), name.c_str(), value.c_str()), __LINE__);
    if (options.enabled)
        Check(
            pdx_http_request_set_retry_policy(req.get(), options.delaySeconds * 1000u,
                                              RetryCallback, const_cast<RequestOptions*>(&options)),
            __LINE__);
    Http::TransportRequest::ProgressCallback progress;
    if (request.onProgress) {
        progress = request.onProgress;
        Check(pdx_http_request_set_progress_callback(req.get(), ProgressAdapter, &progress),
              __LINE__);
    }
    if (timeoutMs > 0)
        Check(pdx_http_request_set_timeout(req.get(), static_cast<std::uint32_t>(timeoutMs)),
              __LINE__);
    pdx_http_response_t* rawResponse = nullptr;
    Check(pdx_client_perform_request(handle_, req.get(), &rawResponse), __LINE__);
    const std::unique_ptr<pdx_http_response_t, ResponseFree> resp(rawResponse);
    Http::TransportResult result;
    result.host = GetServerAddress();
    std::int32_t status = 0;
    Check(pdx_http_response_get_status(resp.get(), &status), __LINE__);
    result.status = status;
    Check(pdx_http_response_enumerate_headers(resp.get(), HeaderAdapter, &result.headers),
          __LINE__);
    Check(pdx_http_response_get_body(resp.get(), BodyAdapter, &result.body), __LINE__);
    Logging::WriteFormat(kChannel, 2, "%s %s > %ld", method.c_str(), uri.c_str(),
                         static_cast<long>(status));
    return result;
}

std::u16string GetPathToPendixExecutable() {
    const char16_t* key = Common::FindStringResource("pendix_cli_key");
    const char16_t* valueName = Common::FindStringResource("pendix_cli_path_value_name");
    if (!key || !valueName) return std::u16string();
    std::u16string path;
    const Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, valueName, path);
    if (e) {
        Logging::WriteFormat(kChannel, 4, "Can't read pendix executable path. Error: %s",
                             e.ToUtf8String().c_str());
        return std::u16string();
    }
    return path;
}

Common::Error PdxClient::StartUnit(const std::string& unit) {
    return RunUnitCommand(unit, true);
}

Common::Error PdxClient::StopUnit(const std::string& unit) {
    return RunUnitCommand(unit, false);
}

Common::Error PdxClient::RunUnitCommand(const std::string& unit, bool start) {
    const char* function =
        start ? "PendixClient::PdxClient::StartUnit" : "PendixClient::PdxClient::StopUnit";
    if (IsServerless()) return Common::Error();
    LogScope scope(function, 2, start ? "Starting unit '%s'" : "Stopping unit '%s'", unit.c_str());
    if (unit.empty())
        return MakeCodeError(WI_LOCATION_AT(function, __LINE__),
                             Common::GetMessageText(start ? kMsgNoUnitToStart : kMsgNoUnitToStop),
                             -1);
    const std::u16string failed = InstSupp::FormatWithUtf8Arg(
        Common::GetMessageText(start ? kMsgUnableToStart : kMsgUnableToStop), unit);
    const std::u16string path = GetPathToPendixExecutable();
    if (path.empty()) return MakeCodeError(WI_LOCATION_AT(function, __LINE__), failed, -1);
    ChildProcess::LaunchParams params;
    params.arguments = {path, start ? u"start" : u"stop", u"-unit", Core::WidenUtf8String(unit)};
    const DWORD exitCode = ChildProcess::Start(params)->Wait();
    if (exitCode == 0) return Common::Error();
    return MakeCodeError(WI_LOCATION_AT(function, __LINE__), failed,
                         static_cast<std::int32_t>(exitCode));
}

}  // namespace PendixClient
