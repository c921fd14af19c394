#include "domain/domain_inspectors.h"

#include <set>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "domain/file_trust.h"
#include "platform/hotfix_query.h"
#include "platform/security.h"
#include "platform/win_utils.h"
#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/shlwapi.h"

WI_SOURCE_FILE("enterprise/installer/domain/installer/impl/domain_inspectors");

namespace EnterpriseInstaller {

namespace {

// Catalogue numbers of the texts.
constexpr std::uint32_t kTextNotAdministrator = 5144;
constexpr std::uint32_t kTextBitness = 5145;
constexpr std::uint32_t kTextMsiVersion = 5146;
constexpr std::uint32_t kTextWindowsVersion = 5147;
constexpr std::uint32_t kTextWindowsVista = 5148;
constexpr std::uint32_t kTextKb940349 = 5149;
constexpr std::uint32_t kTextMsiVersionFailed = 5150;
constexpr std::uint32_t kTextDowngrade = 5151;
constexpr std::uint32_t kTextRestrictedHead = 5152;
constexpr std::uint32_t kTextRestrictedLine = 5153;
constexpr std::uint32_t kTextRestrictedTail = 4838;

constexpr std::int32_t kBlocking = kSeverityError;

void Report(InstSupp::Consumer<Issue>& consumer, std::int32_t severity, std::uint32_t code,
            std::u16string text) {
    consumer.Consume(Issue(severity, code, std::move(text)));
}

[[noreturn]] void ThrowMsiVersionError(std::uint32_t line, DWORD windowsError) {
    Common::Error error = Common::Error::ErrorWithText(
        WI_LOCATION_AT("MsiVersionInspector::Examine", line), kErrorMsiVersion,
        Common::GetMessageText(kTextMsiVersionFailed));
    error.AddWindowsError(static_cast<std::int32_t>(windowsError));
    throw error;
}

// Every product at most once, in the order first seen.
class ProductSet {
public:
    void Add(const System::ProductPtr& product) {
        if (seen_.insert(product.get()).second) products_.push_back(product);
    }
    const std::vector<System::ProductPtr>& Products() const { return products_; }

private:
    std::set<const System::Product*> seen_;
    std::vector<System::ProductPtr> products_;
};

}  // namespace

void AdminPermissionsInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (!Windows::IsAdministrator())
        Report(consumer, kBlocking, kIssueNotAdministrator,
               Common::GetMessageText(kTextNotAdministrator));
}

void CheckBitnessInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (Windows::IsWow64())
        Report(consumer, kBlocking, kIssueBitness, Common::GetMessageText(kTextBitness));
}

std::u16string MsiVersionInspector::Examine() {
    std::vector<WCHAR> directory(261);
    UINT length = GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
    if (length == 0) ThrowMsiVersionError(__LINE__, GetLastError());
    if (length > directory.size()) {
        directory.resize(length);
        length = GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
        if (length == 0 || length >= directory.size())
            ThrowMsiVersionError(__LINE__, GetLastError());
    }
    // PathAppendW writes into a buffer of MAX_PATH characters and refuses a
    // result that does not fit there.
    if (directory.size() < MAX_PATH) directory.resize(MAX_PATH);
    if (!PathAppendW(directory.data(), u"msi.dll")) ThrowMsiVersionError(__LINE__, GetLastError());
    WCHAR version[261] = {};
    DWORD size = 261;
    const UINT result = MsiGetFileVersionW(directory.data(), version, &size, nullptr, nullptr);
    if (result != ERROR_SUCCESS) ThrowMsiVersionError(__LINE__, result);
    return version;
}

void MsiVersionInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    Common::Version minimum;
    minimum.Set(3, 1, 0, 0);
    if (Common::Version::FromWString(Examine()).Compare(minimum) == -1)
        Report(consumer, kBlocking, kIssueMsiVersion, Common::GetMessageText(kTextMsiVersion));
}

void SystemVersionInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    namespace Discovering = InstSupp::WindowsDiscovering;
    if (Discovering::VerifyVersion({5, 1, 3, 0}, VER_LESS))
        Report(consumer, kBlocking, kIssueWindowsVersion,
               Common::GetMessageText(kTextWindowsVersion));
    const Discovering::ProductType productType;
    if (Discovering::IsVersionEqual(Discovering::kVersion60) && productType.IsWorkstation())
        Report(consumer, kBlocking, kIssueWindowsVista, Common::GetMessageText(kTextWindowsVista));
}

DetectDowngradeInspector::DetectDowngradeInspector(
    std::shared_ptr<Msi::PackageRepository> repository, std::shared_ptr<System::Machine> machine)
    : repository_(std::move(repository)), machine_(std::move(machine)) {}

void DetectDowngradeInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    ProductSet newer;
    auto all = std::make_shared<InstSupp::EmptyFilter<System::ProductPtr>>();
    for (const auto& package : repository_->GetPackages()) {
        const Common::Version packageVersion = package->GetProductVersion();
        for (auto it = machine_->GetRelatedProducts(package->GetUpgradeCode(), all); it->IsValid();
             it->Next()) {
            const System::ProductPtr product = it->Value();
            if (product->GetVersion().Compare(packageVersion) > 0) newer.Add(product);
        }
    }
    if (newer.Products().empty()) return;
    std::u16string lines;
    for (const auto& product : newer.Products())
        lines += Common::FormatMessage(u"{0} {1}\n", product->GetName(),
                                       product->GetVersion().ToWString());
    Report(consumer, kBlocking, kIssueDowngrade,
           Common::FormatMessage(Common::GetMessageText(kTextDowngrade), lines));
}

RestrictedProductsInspector::RestrictedProductsInspector(
    std::u16string productName, std::shared_ptr<Msi::PackageRepository> repository,
    std::shared_ptr<System::Machine> machine)
    : productName_(std::move(productName)),
      repository_(std::move(repository)),
      machine_(std::move(machine)) {}

void RestrictedProductsInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (ReadDebugValue("IgnoreRestrictedProducts") == u"1") return;
    ProductSet restricted;
    for (const auto& package : repository_->GetPackages()) {
        for (auto rows = package->GetRestrictedProducts(); rows->IsValid(); rows->Next()) {
            const Msi::RestrictedProduct row = rows->Value();
            auto range =
                std::make_shared<System::ProductVersionFilter>(row.VersionMin, row.VersionMax);
            for (auto it = machine_->GetRelatedProducts(row.UpgradeCode, range); it->IsValid();
                 it->Next())
                restricted.Add(it->Value());
        }
    }
    if (restricted.Products().empty()) return;
    std::u16string text = Common::GetMessageText(kTextRestrictedHead);
    for (const auto& product : restricted.Products())
        text += Common::FormatMessage(Common::GetMessageText(kTextRestrictedLine),
                                      product->GetName(), product->GetVersion().ToWString());
    text += Common::FormatMessage(Common::GetMessageText(kTextRestrictedTail), productName_);
    Report(consumer, kBlocking, kIssueRestrictedProducts, std::move(text));
}

CheckKb940349Inspector::CheckKb940349Inspector(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification)) {}

void CheckKb940349Inspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (!InstSupp::WindowsDiscovering::IsWindowsServer2003()) return;
    const std::shared_ptr<SpecificationUnit> agentCore = specification_->Find(u"agentCore");
    if (!agentCore) return;
    if (!CreateSelection(specification_)->IsSelected(agentCore)) return;
    if (!InstSupp::IsKbInstalled(u"KB940349"))
        Report(consumer, kSeverityWarning, kIssueKb940349, Common::GetMessageText(kTextKb940349));
}

}  // namespace EnterpriseInstaller
