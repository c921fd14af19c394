// Checked Windows calls that fill a caller-sized buffer: the executor sizes
// the buffer, repeats the call while the system asks for more room, and
// turns a failure into a Common::Error headed by the caller's error with
// the system error as cause.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/appbackup/common.h"
#include "winsys/windows.h"

namespace AppBackup::WinApi {

// Builds the caller's error only when a call fails.
using ErrorFactory = std::function<Common::Error()>;
ErrorFactory MakeErrorFactory(const Common::ErrorLocation& location, std::uint32_t code,
                              std::uint32_t messageNumber);

// The function returns a BOOL-like indicator; the reason of a failure is the
// thread's last error.
struct CallResultKindIndicator {};
// The function returns a Win32 status.
struct CallResultKindStatus {};

namespace Detail {

// The caller's error with "A system error." (0x15D0038) and the status as
// its cause chain; `function` and `line` name the handler's check.
Common::Error MakeSystemFailure(const ErrorFactory& factory, std::int32_t status,
                                const char* function, std::uint32_t line);
[[noreturn]] void ThrowMissingRole(const char* role);

struct LastErrorProvider {
    static DWORD Get() { return GetLastError(); }
};

struct IndicatorCallResultHandler {
    template <typename R>
    static DWORD StatusOf(R result) {
        return result ? ERROR_SUCCESS : LastErrorProvider::Get();
    }
    template <typename R>
    static void Check(R result, const ErrorFactory& factory) {
        if (result) return;
        DWORD status = LastErrorProvider::Get();
        if (status == ERROR_SUCCESS) return;
        throw MakeSystemFailure(factory, static_cast<std::int32_t>(status),
                                "AppBackup::WinApi::Detail::IndicatorCallResultHandler::Check",
                                170);
    }
};

struct StatusCallResultHandler {
    template <typename R>
    static DWORD StatusOf(R result) {
        return static_cast<DWORD>(result);
    }
    template <typename R>
    static void Check(R result, const ErrorFactory& factory) {
        if (result == 0) return;
        throw MakeSystemFailure(factory, static_cast<std::int32_t>(result),
                                "AppBackup::WinApi::CallResultHandler::Check", 198);
    }
};

template <typename Kind>
struct CallResultHandlerForMoreData;
template <>
struct CallResultHandlerForMoreData<CallResultKindIndicator> : IndicatorCallResultHandler {};
template <>
struct CallResultHandlerForMoreData<CallResultKindStatus> : StatusCallResultHandler {};

// One checked call. `Size` is the integer type of the function's size
// argument(s). Configure each role once, then DoExecute with a callable that
// takes the buffer's data pointer (the size variables are the caller's).
template <typename Kind, typename Element, typename Size = DWORD>
class Executor {
public:
    using Handler = CallResultHandlerForMoreData<Kind>;

    Executor& Result(BufferHolder& holder) {
        if (result_) {
            Defer("!Self.Result", 366);
        } else {
            result_ = &holder;
            Consider(holder ? holder->GetDataSize() / sizeof(Element) : 0);
        }
        return *this;
    }
    // One variable for the size offered and the size reported.
    Executor& InOutSize(Size& size) { return Sizes(size, size); }
    Executor& Sizes(Size& input, Size& output) {
        if (input_ || output_) {
            Defer("!Self.InputSize && !Self.OutputSize", 386);
        } else {
            input_ = &input;
            output_ = &output;
            Consider(input);
        }
        return *this;
    }

    template <typename Call>
    std::unique_ptr<Buffer> DoExecute(Call&& call, const ErrorFactory& factory) {
        DWORD status = ERROR_SUCCESS;
        decltype(call(static_cast<Element*>(nullptr))) outcome{};
        try {
            if (deferred_) throw *deferred_;
            if (!result_) ThrowMissingRole("Result");
            if (!input_) ThrowMissingRole("InputSize");
            if (!output_) ThrowMissingRole("OutputSize");
            std::uint64_t n = initial_;
            do {
                if constexpr (sizeof(Element) == 2) {
                    ReserveWideBuffer(*result_, n);
                } else {
                    std::uint64_t have = *result_ ? (*result_)->GetDataSize() / sizeof(Element) : 0;
                    if (have < n || !*result_)
                        *result_ =
                            BufferHolder::Owned(CreateUninitializedBuffer(n * sizeof(Element)));
                }
                *input_ = static_cast<Size>(n);
                outcome = call(static_cast<Element*>((*result_)->GetData()));
                n = static_cast<std::uint64_t>(*output_) + 1;
                status = Handler::StatusOf(outcome);
            } while (status == ERROR_INSUFFICIENT_BUFFER || status == ERROR_MORE_DATA);
        } catch (...) {
            throw CaptureCurrentError(factory());
        }
        Handler::Check(outcome, factory);
        if (!*result_) return CreateEmptyBuffer();
        std::uint64_t bytes = static_cast<std::uint64_t>(*output_) * sizeof(Element);
        return CreateBufferRegion(std::move(*result_), 0, bytes);
    }

private:
    void Consider(std::uint64_t n) {
        if (n > initial_) initial_ = n;
    }
    void Defer(const char* expression, std::uint32_t line) {
        try {
            ThrowInvalidArgumentError(
                MakeLocation("enterprise/applications/include/common/platform/windows/api_utils",
                             "AppBackup::WinApi::Detail::Executor", line),
                expression);
        } catch (const Common::Error& e) {
            if (!deferred_) deferred_ = e;
        }
    }

    BufferHolder* result_ = nullptr;
    Size* input_ = nullptr;
    Size* output_ = nullptr;
    std::uint64_t initial_ = 0;
    std::optional<Common::Error> deferred_;
};

}  // namespace Detail
}  // namespace AppBackup::WinApi
