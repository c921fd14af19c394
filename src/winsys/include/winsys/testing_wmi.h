// Test hooks of COM and WMI. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys::testing {

// One CoSetProxyBlanket call, as recorded.
struct ProxyBlanketCall {
    DWORD authnService = 0;
    DWORD authzService = 0;
    DWORD authnLevel = 0;
    DWORD impLevel = 0;
    DWORD capabilities = 0;
    bool hasIdentity = false;
    std::u16string user, domain, password;  // from the identity
    bool hasDomain = false;
    ULONG identityFlags = 0;
};
std::vector<ProxyBlanketCall> ProxyBlanketCalls();

// One IWbemLocator::ConnectServer call and its answer.
struct WmiConnectCall {
    std::u16string resource, user, password, locale;
    bool hasUser = false, hasPassword = false;
    HRESULT result = 0;
};
std::vector<WmiConnectCall> WmiConnectCalls();

// The WQL texts of ExecQuery and ExecQueryAsync calls, in order.
std::vector<std::u16string> WmiQueries();

// Asynchronous queries complete after `delayMs` (INFINITE: only when
// cancelled) with `status` (S_OK: the results of the query).
void SetWmiAsyncBehaviour(DWORD delayMs, HRESULT status = 0);

// The next `count` calls of a WMI step answer `hr` instead of working.
// Steps: "CoCreateInstance", "ConnectServer", "CoSetProxyBlanket",
// "ExecQuery", "ExecQueryAsync", "CreateInstanceEnum", "CancelAsyncCall",
// "Next", "Get", "CoWaitForMultipleHandles".
void FailWmiStep(const std::string& step, unsigned count, HRESULT hr);

// Whether CoInitializeSecurity has succeeded in this process (ResetHooks
// makes it callable again).
bool ComSecurityInitialized();

}  // namespace winsys::testing
