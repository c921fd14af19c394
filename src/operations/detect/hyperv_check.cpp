/*
 * Finds out whether Hyper-V can run and is enabled on this machine, and reports an error issue if
 * not. The version and product type are tested first; then WMI is asked for the optional feature
 * or, on older systems, the server feature. Both queries only need to know whether a matching row
 * exists. Errors travel as exceptions up to IsHyperVEnabled, which returns them as a value, and
 * IsHyperVInstalled traces them and answers no.
 */
#include "operations/hyperv_check.h"

#include <random>

#include "core/trace.h"
#include "inspection/issue_text.h"
#include "operations/messages.h"
#include "platform/win_utils.h"
#include "platform/windows_service.h"
#include "platform/wmi.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/microsoft/hyperv/check/check");

namespace NimbrelRaw {
namespace {

constexpr unsigned kAttempts = 10;
constexpr DWORD kAsyncTimeoutMs = 30000;
constexpr std::uint32_t kHResultRecord = 0x0000FFF0;

// An owned BSTR; a failed allocation throws E_OUTOFMEMORY.
class Bstr {
public:
    explicit Bstr(const std::u16string& text)
        : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        // An empty text still gets a valid allocation, so null here means that memory ran out.
        if (!value_) {
            Common::Error e(WI_LOCATION_AT("NimbrelRaw::QueryWmiProperty", 40),
                            InstSupp::kErrWmiRequest);
            e.AddHResult(E_OUTOFMEMORY);
            throw e;
        }
    }
    ~Bstr() { SysFreeString(value_); }
    // A copy would free the same string twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return value_; }

private:
    BSTR value_;
};

class ServicesHolder {
public:
    // Releases the services on every way out of the query, including exceptions; the pointer stays
    // null until the provider is initialised.
    ~ServicesHolder() {
        if (services) services->Release();
    }
    IWbemServices* services = nullptr;
};

bool IsFallbackHResult(const Common::Error& error) {
    Common::Error cause = error.Find(kHResultRecord);
    if (!cause) return false;
    // The cast gives a code stored as a negative number the same unsigned form as the literals
    // below.
    const auto hr = static_cast<std::uint32_t>(cause.GetNumber("code"));
    return hr == 0x80004005u || hr == 0x8004100Cu || hr == 0x80070057u;
}

}  // namespace

bool IsWindowsServer() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.wProductType = VER_NT_WORKSTATION;
    const DWORDLONG mask = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    // The call asks whether the product type equals workstation, so the negation covers plain
    // servers and domain controllers alike.
    return !VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, mask);
}

// From 6.2 on every product type qualifies; from 6.0 up to 6.2 only servers do. So 6.1 gives true
// on a server and false on a workstation, and without WOW64 the answer is no in either case.
bool IsHyperVSupported() {
    if (!Windows::IsWow64()) return false;
    if (IsWindowsVersionAtLeast(6, 2, 0, 0)) return true;
    return IsWindowsServer() && IsWindowsVersionAtLeast(6, 0, 0, 0);
}

// True means that a row matched, not that the property has text: a null property gives true with
// an empty value. Without a row, value keeps its former content.
bool QueryWmiProperty(const std::u16string& className, const std::u16string& condition,
                      const std::u16string& property, std::u16string& value) {
    Bstr empty(u""), ns(u"root\\cimv2");
    ServicesHolder holder;
    Common::Error error;
    Windows::InitializeWMIServiceProvider(error, nullptr, empty.Get(), empty.Get(), ns.Get(),
                                          &holder.services, RPC_C_AUTHN_LEVEL_CALL,
                                          RPC_C_IMP_LEVEL_IMPERSONATE);
    if (error) throw error;
    Bstr cls(className), where(condition), name(property);
    Windows::WMIClass wmiClass(holder.services, cls.Get());
    std::unique_ptr<Windows::WmiIterator> results;
    try {
        // The asynchronous query comes first because it is bounded by a timeout. Only the codes in
        // IsFallbackHResult lead to the plain Select; other errors, a timeout among them, go to
        // the caller.
        wmiClass.SelectAsync(where.Get(), kAsyncTimeoutMs, results);
    } catch (const Common::Error& e) {
        if (!IsFallbackHResult(e)) throw;
        results = wmiClass.Select(where.Get());
    }
    IWbemClassObject* object = nullptr;
    if (!results || !results->Next(&object)) return false;
    Windows::WmiInstance instance(object);
    // Gives up the reference obtained from Next; the instance is still used below and must hold
    // its own.
    object->Release();
    BSTR text = nullptr;
    if (Common::Error e = instance.GetProperty(name.Get(), &text)) throw e;
    value.assign(text ? text : u"", text ? SysStringLen(text) : 0);
    SysFreeString(text);
    return true;
}

// Spreads retries around the base delay. For 5 and 2, base is 5000 and half is 5000 / 2 / 2 =
// 1250, so the result lies between 3750 and 6250 milliseconds. A divisor of 0 means no spread.
unsigned GetJitteredDelay(unsigned seconds, unsigned divisor) {
    const unsigned base = seconds * 1000;
    const unsigned half = divisor ? base / divisor / 2 : 0;
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<unsigned> draw(0, 2 * half);
    return base - half + draw(generator);
}

bool IsWaitTimeoutError(const Common::Error& error) {
    Common::Error cause = error.Find(kHResultRecord);
    return cause && static_cast<std::uint32_t>(cause.GetNumber("code")) == 0x80070102u;
}

bool IsOptionalFeatureEnabled(const std::u16string& name) {
    // The name is one of this program's constants, never outside input.
    const std::u16string condition = u"InstallState=1 and Name='" + name + u"'";
    // Any error is retried, with a delay between attempts but none after the tenth. The last error
    // is then rethrown as it is, unless it is a wait timeout, which becomes the cause of a WMI
    // timeout error with a readable text.
    for (unsigned attempt = 1;; ++attempt) {
        try {
            std::u16string caption;
            return QueryWmiProperty(u"Win32_OptionalFeature", condition, u"Caption", caption);
        } catch (const Common::Error& e) {
            Common::TraceError(1, e);
            if (attempt == kAttempts) {
                if (!IsWaitTimeoutError(e)) throw;
                Common::Error timeout = MakeWmiTimeoutError(
                    WI_LOCATION_AT("NimbrelRaw::IsOptionalFeatureEnabled", 150));
                timeout.AddCause(e);
                throw timeout;
            }
        }
        ::Sleep(GetJitteredDelay(5, 2));
    }
}

bool IsServerFeatureEnabled(const std::u16string& id) {
    std::u16string name;
    return QueryWmiProperty(u"Win32_ServerFeature", u"ID=" + id, u"Name", name);
}

// On failure the error is returned and enabled keeps the caller's value, so the caller should
// initialise it.
Common::Error IsHyperVEnabled(bool& enabled) {
    try {
        enabled = IsWindowsVersionAtLeast(6, 1, 0, 0)
                      ? IsOptionalFeatureEnabled(u"Microsoft-Hyper-V")
                      : IsServerFeatureEnabled(u"20");
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace NimbrelRaw

Common::Error MakeWmiTimeoutError(const Common::ErrorLocation& location) {
    return Common::Error::ErrorWithText(location, NimbrelRaw::kErrWmiTimeout,
                                        EnterpriseInstaller::Detail::MessageText(
                                            EnterpriseInstaller::InspectorMessages::kWmiTimeout)
                                            .c_str());
}

namespace TolvInstaller {

bool IsHyperVInstalled() {
    bool enabled = false;
    // A failed query counts as not installed, so the inspector below reports the same issue for
    // both.
    if (Common::Error e = NimbrelRaw::IsHyperVEnabled(enabled)) {
        Common::TraceError(4, e);
        return false;
    }
    return enabled;
}

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

void HyperVInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // The support test comes first, so WMI and its retries are skipped where Hyper-V cannot run.
    if (NimbrelRaw::IsHyperVSupported() && TolvInstaller::IsHyperVInstalled()) return;
    consumer.Consume(
        Detail::MakeIssue(kSeverityError, kIssueHyperV, InspectorMessages::kHyperVRequired));
}

}  // namespace EnterpriseInstaller
