// WMI through COM: connect to a namespace, pick a class, query it
// synchronously or asynchronously with a time-out, walk the results and
// read string properties.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/location.h"
#include "winsys/windows.h"

namespace Windows {

// Thrown when a BSTR text cannot be built (allocation failure).
class WmiStringError : public std::runtime_error {
public:
    explicit WmiStringError(HRESULT hr)
        : std::runtime_error("WMI text allocation failed"), hr(hr) {}
    HRESULT hr;
};

// The query error kind: a wide text and the wide parameter "Query".
Common::Error MakeWmiQueryError(const Common::ErrorLocation& location, std::uint32_t code,
                                const char16_t* text, const char16_t* query);

// Connects to `ns` on `machine` (empty: this one) and sets the proxy
// blanket; the services (one reference) into `services`. Failures come back
// in `error` (0x1403EA, 0x1403EC, 0x1403E9).
void InitializeWMIServiceProvider(Common::Error& error, BSTR machine, BSTR user, BSTR password,
                                  BSTR ns, IWbemServices** services, DWORD authnLevel,
                                  DWORD impLevel);

// The result enumeration of one query and its text.
class WmiIterator {
public:
    WmiIterator(IEnumWbemClassObject* enumeration, const std::u16string& query);
    WmiIterator(const WmiIterator&) = delete;
    WmiIterator& operator=(const WmiIterator&) = delete;
    ~WmiIterator();
    // The next object (one reference) into `object`; false at the end or
    // without enumeration. Throws 0x1403EE.
    bool Next(IWbemClassObject** object);
    std::u16string Query() const;

private:
    IEnumWbemClassObject* Enumeration_;
    BSTR Query_;
};

class WMIClass {
public:
    WMIClass(IWbemServices* services, BSTR className);
    WMIClass(const WMIClass&) = delete;
    WMIClass& operator=(const WMIClass&) = delete;
    ~WMIClass();
    // Every instance; throws 0x1403F0.
    std::unique_ptr<WmiIterator> GetInstances();
    // "SELECT * FROM class[ WHERE condition]"; throws 0x1403F4. Build
    // conditions from outside values with QuoteWqlString.
    std::unique_ptr<WmiIterator> Select(BSTR condition);
    // The same query run asynchronously, waiting at most `timeoutMs`; the
    // iterator replaces what `out` held. Throws 0x1403F5 (cause 0x80070102
    // on time-out).
    void SelectAsync(BSTR condition, DWORD timeoutMs, std::unique_ptr<WmiIterator>& out);
    HRESULT SetProxyBlanket(IEnumWbemClassObject* enumeration);

private:
    std::u16string QueryText(BSTR condition) const;

    IWbemServices* Services_;
    IUnknown* Second_ = nullptr;
    BSTR ClassName_;
    BSTR User_ = nullptr;
    BSTR Password_ = nullptr;
    DWORD AuthnLevel_ = RPC_C_AUTHN_LEVEL_CALL;
    DWORD ImpLevel_ = RPC_C_IMP_LEVEL_IMPERSONATE;
};

class WmiInstance {
public:
    explicit WmiInstance(IWbemClassObject* object);  // takes one more reference
    WmiInstance(const WmiInstance&) = delete;
    WmiInstance& operator=(const WmiInstance&) = delete;
    ~WmiInstance();
    // A string property into `out` (a null BSTR for VT_EMPTY and VT_NULL);
    // 0x1403F3 otherwise.
    Common::Error GetProperty(BSTR name, BSTR* out);

private:
    IWbemClassObject* Object_;
};

HRESULT ExecQueryAsyncAndWait(IWbemServices* services, BSTR language, BSTR query, DWORD timeoutMs,
                              IEnumWbemClassObject** out);
// 0 signalled, 258 time-out, -1 failure (last error set).
int WaitForEventWithMessages(HANDLE handle, DWORD timeoutMs);
void SplitDomainUser(const std::u16string& text, std::u16string& domain, std::u16string& user);
std::u16string BstrToWString(BSTR text);
// Formats the text (%ls, %s, %d, %u, %x, %X, %%) and traces an error with
// the HRESULT as code and cause.
void TraceWmiError(const Common::ErrorLocation& location, HRESULT hr, const char16_t* format, ...);
// A WQL string literal: the text in single quotes with backslashes and
// quotes escaped, so outside values cannot change a condition.
std::u16string QuoteWqlString(const std::u16string& text);

}  // namespace Windows
