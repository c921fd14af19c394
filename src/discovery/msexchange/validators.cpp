/*
 * Checks the version of the discovered Exchange server and the PowerShell and .NET Framework of
 * the machine. Two validators report findings through a callback, while the prerequisites check
 * returns its first unmet condition as an error. The installation validator judges a version
 * copied at its creation; the two PowerShell checks read the registry anew on each run and share
 * the lookup of the engine key.
 */
#include "core/error.h"
#include "discovery/exchange.h"
#include "discovery/messages.h"
#include "platform/appbackup/registry.h"
#include "platform/registry_access.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/applications/msexchange/diagnostics");

namespace {

// The build of Exchange Server 2013 Cumulative Update 1.
constexpr std::uint16_t kExchange2013Cu1Build = 620;

// The engine registrations of Windows PowerShell: 3 for versions 3.0 and
// later, 1 for 1.0 and 2.0.
constexpr const char16_t* kEngineKeys[] = {
    u"SOFTWARE\\Microsoft\\PowerShell\\3\\PowerShellEngine",
    u"SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine",
};

// The .NET Framework that the PowerShell 2.0 COM adapter runs on.
constexpr AppBackup::Version kNetFramework2{2, 0, 50727, 0};

// The location is passed in so that the error points at the check that failed and not at this
// helper.
Common::Error TextError(const Common::ErrorLocation& location, std::uint32_t code,
                        std::uint32_t message) {
    return Common::Error::ErrorWithText(location, code, AppBackup::MessageText(message).c_str());
}

// The first registered engine key, or empty.
std::u16string FindEngineKey(const Windows::Registry& registry) {
    // The order decides: where both keys exist, the one for 3.0 and later is returned, so the
    // machine is judged by its newer engine.
    for (const char16_t* key : kEngineKeys)
        if (registry.OpenKey(key, 0, true, nullptr)) return key;
    return {};
}

bool FileExists(const std::u16string& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A lookup that fails for whatever reason, denied access included, counts as no file, and so
    // does a directory of that name.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class InstallationValidator : public AppBackup::Diagnostics::Validator {
public:
    explicit InstallationValidator(const MsExchangeBackup::ExchangeServerConfiguration& c)
        : version_(c.version) {}
    void Validate(const std::function<void(const Common::Error&)>& report) override {
        // 15.0.516 is reported and 15.0.620 passes. 14.x and 15.1 pass whatever their build,
        // because the build is compared only within 15.0.
        if (version_.major == 15 && version_.minor == 0 && version_.build < kExchange2013Cu1Build)
            report(TextError(
                WI_LOCATION_AT("Exchange::Diagnostics::Impl::InstallationValidator::Validate", 60),
                MsExchangeBackup::kErrExchange2013WithoutCu1,
                AppBackup::DiscoveryMessages::kExchange2013Cu1Required));
    }

private:
    AppBackup::Version version_;
};

class PowerShellValidator : public AppBackup::Diagnostics::Validator {
public:
    void Validate(const std::function<void(const Common::Error&)>& report) override {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
        const std::u16string key = FindEngineKey(registry);
        // Without an engine key the base stays empty, just as for a registration that yields no
        // ApplicationBase, so one finding covers both cases.
        const std::u16string base =
            key.empty() ? std::u16string() : registry.GetStringValue(key, u"ApplicationBase", u"");
        // Emptiness is tested first: an empty base would make the path \powershell.exe, which
        // Windows would look for in the root of the current drive.
        if (base.empty() || !FileExists(base + u"\\powershell.exe"))
            report(TextError(
                WI_LOCATION_AT("Exchange::Diagnostics::Impl::PowerShellValidator::Validate", 80),
                MsExchangeBackup::kErrPowerShellMissing,
                AppBackup::DiscoveryMessages::kPowerShellMissing));
    }
};

class PrerequisitesValidation : public MsExchange::PowerShellPrerequisitesValidation {
public:
    Common::Error Run() override {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
        const std::u16string key = FindEngineKey(registry);
        // A version text that is no version (or none) counts as 1.0.
        std::u16string text = key.empty() ? std::u16string()
                                          : registry.GetStringValue(key, u"PowerShellVersion", u"");
        // Only the leading digits count: "5.1" gives 5 and "2.0" gives 2, while an empty text or
        // one that starts with a letter leaves 0 and fails the test below like 1.0.
        unsigned major = 0;
        for (char16_t c : text) {
            if (c < u'0' || c > u'9') break;
            major = major * 10 + static_cast<unsigned>(c - u'0');
            // Keeps a long run of digits from overflowing: the value is at most 1000 before a
            // step, so it never exceeds 10009.
            if (major > 1000) break;
        }
        if (key.empty() || major < 2)
            return TextError(
                WI_LOCATION_AT("MsExchange::PowerShellPrerequisitesValidation::Run", 100),
                MsExchangeBackup::kErrPowerShell2Missing,
                AppBackup::DiscoveryMessages::kPowerShell2Required);
        // Reached only when PowerShell is good enough, so a machine that lacks both is told about
        // PowerShell first and about the framework on a later run.
        if (AppBackup::FindNetFrameworkVersion(kNetFramework2).IsEmpty())
            return TextError(
                WI_LOCATION_AT("MsExchange::PowerShellPrerequisitesValidation::Run", 110),
                MsExchangeBackup::kErrNetFrameworkMissing,
                AppBackup::DiscoveryMessages::kNetFrameworkRequired);
        return Common::Error();
    }
};

}  // namespace

namespace Exchange::Diagnostics::Impl {

std::shared_ptr<AppBackup::Diagnostics::Validator> CreateInstallationValidator(
    const MsExchangeBackup::ExchangeServerConfiguration& configuration) {
    return std::make_shared<InstallationValidator>(configuration);
}

// The configuration plays no part here, since this check depends on the machine's registry and
// disk alone.
std::shared_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellValidator(
    const MsExchangeBackup::ExchangeServerConfiguration&) {
    return std::make_shared<PowerShellValidator>();
}

}  // namespace Exchange::Diagnostics::Impl

namespace MsExchange {

std::shared_ptr<PowerShellPrerequisitesValidation> CreatePowerShellPrerequisitesValidator() {
    return std::make_shared<PrerequisitesValidation>();
}

}  // namespace MsExchange
