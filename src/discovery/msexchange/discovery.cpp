/*
 * Finds the Exchange server installed on this machine and fills a configuration from its setup
 * registration. The run goes from COM through the machine's domain and a domain controller to the
 * registry, and each stage gates the next: no domain returns false, no controller throws. The
 * configuration is first written once a setup key has opened, so the earlier exits leave it as it
 * was.
 */
#include "core/error.h"
#include "discovery/exchange.h"
#include "discovery/messages.h"
#include "platform/accounts.h"
#include "platform/registry_access.h"
#include "platform/win_utils.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/applications/msexchange/discovery");

namespace EnterpriseInstaller {
namespace {

// The setup registrations of the Exchange versions, newest first.
constexpr const char16_t* kSetupKeys[] = {
    u"SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup",
    u"SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup",
    u"SOFTWARE\\Microsoft\\Exchange\\v8.0\\Setup",
};

// COM for the calling thread for the life of the object.
class ComScope {
public:
    ComScope() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The refused call added no reference, so the flag stays false; uninitialising here would
        // take away a reference that belongs to other code on the thread.
        if (hr == RPC_E_CHANGED_MODE) return;  // initialised already, in another model
        if (FAILED(hr)) {
            Common::Error e = Common::Error::ErrorWithText(
                WI_LOCATION_AT("EnterpriseInstaller::ExchangeInfoImpl::DiscoverLocalServer", 40),
                MsExchangeBackup::kErrComInitialization,
                AppBackup::MessageText(AppBackup::DiscoveryMessages::kComInitializationFailed)
                    .c_str());
            e.AddHResult(hr);
            throw e;
        }
        // S_FALSE, returned when COM was already set up in the same model, also gets here, and it
        // needs its CoUninitialize just as S_OK does.
        initialized_ = true;
    }
    ~ComScope() {
        if (initialized_) CoUninitialize();
    }
    // A copy would carry the flag along and uninitialise COM twice.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialized_ = false;
};

std::uint16_t Word(const Windows::Registry& registry, const char16_t* key, const char16_t* name) {
    // Keeps the low 16 bits, so a stored 65537 would come back as 1.
    return static_cast<std::uint16_t>(registry.GetDwordValue(key, name, 0));
}

}  // namespace

bool ExchangeInfoImpl::DiscoverLocalServer(
    MsExchangeBackup::ExchangeServerConfiguration& configuration) {
    // Declared first so that COM outlives the other locals on every way out, the throw below
    // included.
    ComScope com;
    const std::u16string domain = InstSupp::GetDnsDomainName();
    if (domain.empty()) return false;  // a workgroup machine has no organisation

    std::u16string controller;
    if (Common::Error e = Windows::DsGetDCName(domain, nullptr, controller)) {
        Common::Error unreachable = Common::Error::ErrorWithText(
            WI_LOCATION_AT("EnterpriseInstaller::ExchangeInfoImpl::DiscoverLocalServer", 70),
            MsExchangeBackup::kErrDomainControllerUnreachable,
            AppBackup::MessageText(AppBackup::DiscoveryMessages::kDomainControllerUnreachable)
                .c_str());
        unreachable.AddCause(e);
        throw unreachable;
    }

    // Exchange is a 64-bit program: its registration is in the 64-bit view.
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
    // The first key that opens wins: with both v15 and v14 registered, v15 is described and v14 is
    // not looked at.
    for (const char16_t* key : kSetupKeys) {
        if (!registry.OpenKey(key, 0, true, nullptr)) continue;
        configuration.serverName = InstSupp::GetShortComputerName();
        configuration.domainController = controller;
        configuration.setupKey = key;
        configuration.installPath = registry.GetStringValue(key, u"MsiInstallPath", u"");
        configuration.version.major = Word(registry, key, u"MsiProductMajor");
        configuration.version.minor = Word(registry, key, u"MsiProductMinor");
        configuration.version.build = Word(registry, key, u"MsiBuildMajor");
        configuration.version.revision = Word(registry, key, u"MsiBuildMinor");
        return true;
    }
    return false;
}

}  // namespace EnterpriseInstaller
