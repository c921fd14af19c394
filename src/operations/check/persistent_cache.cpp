// The archive persistent cache: its settings, their defaults from the free
// space of the cache's drive, and their check against the disk.
#include <algorithm>
#include <limits>

#include "app/unit_filters.h"
#include "check/sizes.h"
#include "core/format.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "operations/plan_disk_usage.h"
#include "operations/settings_services.h"
#include "platform/permissions.h"
#include "settings/persistent_cache_settings.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/persistent_cache_management");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr char kStateKey[] = "settings.persistentCache";
constexpr char kPathKey[] = "settings.persistentCache.path";
constexpr char kMaxSizeKey[] = "settings.persistentCache.maxSize";
constexpr char kFreeSpaceKey[] = "settings.persistentCache.freeSpace";

constexpr std::uint64_t kGB = std::uint64_t{1} << 30;

constexpr std::uint32_t kPathEmptyText = 4784;
constexpr std::uint32_t kPathInvalidText = 4785;
constexpr std::uint32_t kMaxSizeTooSmallText = 4786;
constexpr std::uint32_t kFreeSpaceTooSmallText = 4787;
constexpr std::uint32_t kDriveMissingText = 4788;
constexpr std::uint32_t kFreeSpaceTooLargeText = 4789;
constexpr std::uint32_t kMaxSizeTooLargeText = 4790;

template <class... Args>
[[noreturn]] void ThrowCheck(std::uint32_t line, std::uint32_t code, std::uint32_t text,
                             const Args&... args) {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("CheckPersistentCacheOperation::ExecuteUnsafe", line), code,
        Common::FormatMessage(EnterpriseInstaller::Detail::MessageText(text), args...));
}

std::shared_ptr<EnterpriseInstaller::UnitFilter> CacheUnits() {
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty(kPathKey);
    return filter;
}

std::u16string Read(const EnterpriseInstaller::SpecificationUnit& unit, const char* name) {
    return unit.HasProperty(name) ? unit.GetProperty(name) : std::u16string();
}

std::u16string Decimal(std::uint64_t number) {
    return Core::WidenUtf8String(std::to_string(number));
}

// The upper-cased first character of a path (classic locale).
std::u16string DriveOf(const std::u16string& path) {
    if (path.empty()) return std::u16string();
    char16_t c = path[0];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return std::u16string(1, c);
}

// The bytes the drive has left after the installation: 0 when the
// installation needs more than is available, so that a short drive never
// reads as an enormous one.
bool SpaceLeftOn(const LogicPtr& logic, const std::u16string& drive, std::uint64_t& left) {
    for (const DiskUsageRecord& r : logic->GetDiskUsageManagement()->GetDiskUsage()) {
        if (r.drive != drive) continue;
        left = r.available > r.required ? r.available - r.required : 0;
        return true;
    }
    return false;
}

// Gigabytes in bytes; a count too large for 64 bits stays the largest.
std::uint64_t ToBytes(std::uint64_t gigabytes) {
    if (gigabytes > (std::numeric_limits<std::uint64_t>::max() >> 30))
        return std::numeric_limits<std::uint64_t>::max();
    return gigabytes << 30;
}

}  // namespace

// --- PersistentCacheManagementImpl ---------------------------------------------

std::uint64_t ParseGigabytes(const std::u16string& text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        const auto digit = static_cast<std::uint64_t>(c - u'0');
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

PersistentCacheManagementImpl::PersistentCacheManagementImpl(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification) {
    auto units = specification->Select(CacheUnits());
    if (!units.empty()) unit_ = units.front();
}

void PersistentCacheManagementImpl::SetEnabled(bool enabled) {
    if (unit_) unit_->SetProperty(kStateKey, enabled ? u"enabled" : u"disabled");
}

bool PersistentCacheManagementImpl::IsEnabled() {
    return unit_ && Read(*unit_, kStateKey) == u"enabled";
}

void PersistentCacheManagementImpl::SetPath(const std::u16string& path) {
    if (unit_) unit_->SetProperty(kPathKey, path);
}

std::u16string PersistentCacheManagementImpl::GetPath() {
    return unit_ ? Read(*unit_, kPathKey) : std::u16string();
}

void PersistentCacheManagementImpl::SetMaxSize(std::uint64_t gigabytes) {
    if (unit_) unit_->SetProperty(kMaxSizeKey, Decimal(gigabytes));
}

std::uint64_t PersistentCacheManagementImpl::GetMaxSize() {
    return unit_ ? ParseGigabytes(Read(*unit_, kMaxSizeKey)) : 0;
}

void PersistentCacheManagementImpl::SetFreeSpace(std::uint64_t gigabytes) {
    if (unit_) unit_->SetProperty(kFreeSpaceKey, Decimal(gigabytes));
}

std::uint64_t PersistentCacheManagementImpl::GetFreeSpace() {
    return unit_ ? ParseGigabytes(Read(*unit_, kFreeSpaceKey)) : 0;
}

// --- Defaults --------------------------------------------------------------------

std::u16string GetDefaultPersistentCachePath() {
    std::u16string path = InstSupp::GetCommonAppDataDirectoryPath();
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path + u"ArchivePersistentCache";
}

PersistentCacheDefaults ComputePersistentCacheDefaults(const LogicPtr& logic,
                                                       const std::u16string& path) {
    PersistentCacheDefaults defaults;
    defaults.path = path.empty() ? GetDefaultPersistentCachePath() : path;
    std::uint64_t d = 0;
    if (!SpaceLeftOn(logic, DriveOf(defaults.path), d) || d < 2 * kGB) return defaults;
    if (d > 25 * kGB) {
        defaults.maxSize = 10;
        defaults.freeSpace = 15;
    } else if (d > 11 * kGB) {
        defaults.maxSize = 10;
        defaults.freeSpace = (d - 10 * kGB) / kGB;
    } else {
        defaults.maxSize = (d - kGB) / kGB;
        defaults.freeSpace = 1;
    }
    return defaults;
}

// --- Resolution ------------------------------------------------------------------

void ResolvePersistentCacheOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    auto units = logic_->GetSpecification()->Select(CacheUnits());
    if (units.empty()) {
        LogInformation(
            "No components with persistent cache settings found in configuration. Skipped.");
        return;
    }
    auto& unit = *units.front();
    if (!Read(unit, kStateKey).empty()) {
        LogInformation("Settings specified. Skipped.");
        return;
    }
    if (!Read(unit, kPathKey).empty()) {
        unit.SetProperty(kStateKey, u"enabled");
        return;
    }
    if (logic_->GetProductExpert()->IsNothingInstalled()) {
        LogInformation("We are in new installation mode.");
        ResolveForNewInstallation(unit);
    } else {
        LogInformation("We are not in new installation mode.");
        ResolveFromExistingInstallation(unit);
    }
    LogInformation(
        FormatLine("State: '{0}', Path: '{1}', MaxSize: '{2}', FreeSpace: '{3}'.",
                   {Narrow(Read(unit, kStateKey)), Narrow(Read(unit, kPathKey)),
                    Narrow(Read(unit, kMaxSizeKey)), Narrow(Read(unit, kFreeSpaceKey))}));
}

namespace {

void WriteEnabled(EnterpriseInstaller::SpecificationUnit& unit, const std::u16string& path,
                  std::uint64_t maxSize, std::uint64_t freeSpace) {
    unit.SetProperty(kStateKey, u"enabled");
    unit.SetProperty(kPathKey, path);
    unit.SetProperty(kMaxSizeKey, Decimal(maxSize));
    unit.SetProperty(kFreeSpaceKey, Decimal(freeSpace));
}

}  // namespace

void ResolvePersistentCacheOperation::ResolveForNewInstallation(
    EnterpriseInstaller::SpecificationUnit& unit) {
    PersistentCacheDefaults defaults = ComputePersistentCacheDefaults(logic_, u"");
    if (defaults.maxSize && defaults.freeSpace)
        WriteEnabled(unit, defaults.path, defaults.maxSize, defaults.freeSpace);
    else
        unit.SetProperty(kStateKey, u"disabled");
}

void ResolvePersistentCacheOperation::ResolveFromExistingInstallation(
    EnterpriseInstaller::SpecificationUnit& unit) {
    auto settings = PersistentCache::CreateRegistrySettings();
    if (!settings->Exists()) {
        LogInformation("Settings not found in registry.");
        unit.SetProperty(kStateKey, u"disabled");
        return;
    }
    const std::u16string path = settings->GetPath();
    std::uint64_t maxSize = settings->GetMaxSize();
    std::uint64_t freeSpace = settings->GetFreeSpace();
    LogInformation("Found existing settings in registry:");
    LogInformation(FormatLine("  Path: {0}", {Narrow(path)}));
    LogInformation(FormatLine("  Max size: {0}", {std::to_string(maxSize)}));
    LogInformation(FormatLine("  Free space: {0}", {std::to_string(freeSpace)}));
    if (maxSize < kGB || freeSpace < kGB) {
        PersistentCacheDefaults defaults = ComputePersistentCacheDefaults(logic_, path);
        if (!defaults.maxSize || !defaults.freeSpace) {
            LogInformation("Settings from registry are not valid.");
            unit.SetProperty(kStateKey, u"disabled");
            return;
        }
        maxSize = defaults.maxSize;
        freeSpace = defaults.freeSpace;
    } else {
        maxSize /= kGB;
        freeSpace /= kGB;
    }
    WriteEnabled(unit, path, maxSize, freeSpace);
}

// --- Check -----------------------------------------------------------------------

void CheckPersistentCacheOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) {
    if (!checkInUpdateMode_ && !logic_->GetProductExpert()->IsNothingInstalled()) {
        LogInformation("Checking in update mode is disabled. Skipped.");
        return;
    }
    auto settings = logic_->GetPersistentCacheManagement();
    if (!settings->IsEnabled()) {
        LogInformation("Settings are not enabled. Skipped.");
        return;
    }
    const std::u16string path = settings->GetPath();
    if (path.empty()) ThrowCheck(__LINE__, kErrCachePathEmpty, kPathEmptyText);
    LogInformation(FormatLine("Path: '{0}'.", {Narrow(path)}));
    if (!EnterpriseInstaller::IsValidFolderPath(path))
        ThrowCheck(__LINE__, kErrCachePathInvalid, kPathInvalidText, path);
    const std::u16string drive = DriveOf(path);
    const std::uint64_t maxSize = ToBytes(settings->GetMaxSize());
    const std::uint64_t freeSpace = ToBytes(settings->GetFreeSpace());
    if (maxSize < kGB) ThrowCheck(__LINE__, kErrCacheMaxSizeTooSmall, kMaxSizeTooSmallText);
    if (freeSpace < kGB) ThrowCheck(__LINE__, kErrCacheFreeSpaceTooSmall, kFreeSpaceTooSmallText);
    std::uint64_t available = 0;
    if (!SpaceLeftOn(logic_, drive, available))
        ThrowCheck(__LINE__, kErrCacheDriveMissing, kDriveMissingText, drive);
    if (freeSpace > available)
        ThrowCheck(__LINE__, kErrCacheFreeSpaceTooLarge, kFreeSpaceTooLargeText,
                   ByteSizeText(freeSpace), ByteSizeText(available), drive);
    if (maxSize > available - freeSpace)
        ThrowCheck(__LINE__, kErrCacheMaxSizeTooLarge, kMaxSizeTooLargeText, ByteSizeText(maxSize),
                   ByteSizeText(available), drive, ByteSizeText(freeSpace));
}

void CheckPersistentCacheOperation::OnNonCriticalError(const Common::Error& error) {
    LogInformation(Narrow(error.ToString()));
    logic_->GetPersistentCacheManagement()->SetError(error);
}

}  // namespace TolvInstaller
