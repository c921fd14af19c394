// The operation model's shared pieces: the plain handler, the critical
// rule of checks with an unsafe body and the log lines of both runners.
#include "flow/operation.h"

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "flow/codes.h"
#include "logging/logging.h"

WI_SOURCE_FILE("flow/operation");

namespace EnterpriseInstaller {

void OperationHandlerImpl::SetStatusText(const WCHAR* text) {
    if (window_ && IsWindow(window_)) SetWindowTextW(window_, text);
}

void UnsafeOperation::Execute(OperationHandler& handler) {
    try {
        ExecuteUnsafe(handler);
    } catch (const Common::Error& error) {
        if (critical_) throw;
        OnNonCriticalError(error);
    }
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

namespace {

void Write(const std::string& text) {
    if (!text.empty()) Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

std::string Text(std::uint32_t message, const std::vector<std::string>& arguments) {
    std::vector<std::u16string> wide;
    for (const std::string& a : arguments) wide.push_back(Core::WidenUtf8String(a));
    return Common::NarrowLossy(Common::FormatW(Common::GetMessageText(message), wide));
}

}  // namespace

void LogCatalogueText(std::uint32_t message) {
    Write(Common::NarrowLossy(Common::GetMessageText(message)));
}

void LogCatalogueText(std::uint32_t message, const std::string& argument) {
    Write(Text(message, {argument}));
}

void LogOperationStarted(const EnterpriseInstaller::Operation& operation) {
    LogCatalogueText(FlowMessages::kOperationStarted, operation.GetName());
}

void LogOperationCompleted(const EnterpriseInstaller::Operation& operation) {
    LogCatalogueText(FlowMessages::kOperationCompleted, operation.GetName());
}

void LogOperationCancelled(const EnterpriseInstaller::Operation& operation) {
    LogCatalogueText(FlowMessages::kOperationCancelled, operation.GetName());
}

void LogOperationFailed(const EnterpriseInstaller::Operation& operation) {
    LogCatalogueText(FlowMessages::kOperationFailed, operation.GetName());
}

void LogOperationFailedWithError(const EnterpriseInstaller::Operation& operation,
                                 const Common::Error& error) {
    Write(
        Text(FlowMessages::kOperationFailedWithError, {operation.GetName(), error.ToUtf8String()}));
}

Common::Error InternalError(const char* function, std::uint32_t line) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT(function, line), Codes::kInternalError,
                                        Common::GetMessageText(FlowMessages::kInternalError));
}

}  // namespace TolvInstaller
