// The result handlers of installation steps and the runtime checks.
#include "logic/result_handlers.h"

#include "app/services/installer_services.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "logging/logging.h"
#include "logic/logic_messages.h"
#include "platform/registry_access.h"
#include "platform/win_utils.h"
#include "winsys/message.h"
#include "winsys/module.h"
#include "winsys/nls.h"
#include "winsys/shell.h"
#include "winsys/text.h"
#include "winsys/winerror.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/result_handlers");

namespace TolvInstaller {

namespace {

// Windows results the handlers tell apart.
constexpr std::uint32_t kUserExit = 1602;        // ERROR_INSTALL_USEREXIT
constexpr std::uint32_t kInstallFailure = 1603;  // ERROR_INSTALL_FAILURE
constexpr std::uint32_t kAlreadyRunning = 1618;  // ERROR_INSTALL_ALREADY_RUNNING
constexpr std::uint32_t kProductVersion = 1638;  // ERROR_PRODUCT_VERSION
constexpr std::uint32_t kRebootRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED

// The recorded Windows Installer errors about missing disk space (1307,
// 1711).
constexpr std::uint32_t kDiskFullError = 0x02FD051B;
constexpr std::uint32_t kDiskSpaceError = 0x02FD06AF;

Common::Error WithText(const char* function, std::uint32_t line, std::uint32_t code,
                       const std::u16string& text) {
    return Common::Error::ErrorWithTextFromLocation(
        Common::MakeErrorLocation(kWiSourcePath, function, line), code, text);
}

std::u16string FillTemplate(const std::u16string& pattern, const std::u16string& name,
                            std::uint32_t code) {
    return Common::FormatMessage(pattern, name, std::to_string(code));
}

}  // namespace

void ExeInstallationResultHandler::OnOperationFinished(const std::u16string& name,
                                                       std::uint32_t code) {
    if (code == 0) return;
    throw WithText("TolvInstaller::ExeInstallationResultHandler::OnOperationFinished", 40,
                   ResultCodes::kExeFailed, FillTemplate(template_, name, code));
}

int MsiInstallationResultHandler::HandleError(const Common::Error& error) {
    if (!rollingBack_) recorded_ = error;
    return EnterpriseInstaller::Msi::kReplyOk;
}

void MsiInstallationResultHandler::SetCancelReason(const Common::Error& error) {
    cancelReason_ = error;
}

void MsiInstallationResultHandler::OnStage(int stage, const std::u16string&, unsigned) {
    if (stage == EnterpriseInstaller::Msi::kStageMsiRollback) rollingBack_ = true;
}

void MsiInstallationResultHandler::OnOperationFinished(const std::u16string& name,
                                                       std::uint32_t code) {
    constexpr const char* kFunction =
        "TolvInstaller::MsiInstallationResultHandler::OnOperationFinished";
    switch (code) {
        case 0:
            return;
        case kUserExit:
            if (cancelReason_) throw cancelReason_;
            throw WithText(kFunction, 80, Codes::kCancelled,
                           Common::GetMessageText(LogicMessages::kCanceled));
        case kRebootRequired:
            throw WithText(kFunction, 83, Codes::kRebootRequired,
                           Common::GetMessageText(LogicMessages::kRebootRequired));
        case kAlreadyRunning:
            throw WithText(kFunction, 86, ResultCodes::kAlreadyRunning,
                           Common::GetMessageText(LogicMessages::kAlreadyRunning));
        default:
            break;
    }
    if (code == kInstallFailure && recorded_) {
        const std::uint32_t recorded = recorded_.GetCode();
        if (recorded == kDiskFullError || recorded == kDiskSpaceError)
            throw WithText(kFunction, 93, ResultCodes::kOutOfDiskSpace, recorded_.GetText());
        if (recorded == ResultCodes::kCustomActionError)
            throw WithText(kFunction, 95, ResultCodes::kCustomActionFailed, recorded_.GetText());
        throw recorded_;
    }
    std::u16string text = GetSystemMessageText(code);
    if (text.empty()) text = FillTemplate(template_, name, code);
    throw WithText(kFunction, 101, ResultCodes::kFailedFamily | (code & 0xFFFFu), text);
}

void VcRedistInstallationResultHandler::OnOperationFinished(const std::u16string& name,
                                                            std::uint32_t code) {
    if (code != 0 && code != kProductVersion) {
        MsiInstallationResultHandler::OnOperationFinished(name, code);
        return;
    }
    try {
        if (IsUniversalCrtInstalled()) return;
    } catch (const Common::Error& e) {
        const std::string line = e.ToUtf8String();
        Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
    }
    throw WithText("TolvInstaller::VcRedistInstallationResultHandler::OnOperationFinished", 120,
                   ResultCodes::kUniversalCrtMissing,
                   Common::GetMessageText(LogicMessages::kUniversalCrtMissing));
}

std::map<std::string, InstallationResultHandlerFactory> MakeInstallationResultHandlerFactories() {
    auto text = [](std::uint32_t message) {
        return std::u16string(Common::GetMessageText(message));
    };
    return {
        {"MSI_INSTALL",
         [text] {
             return std::make_shared<MsiInstallationResultHandler>(
                 text(LogicMessages::kInstallFailed));
         }},
        {"MSI_UNINSTALL",
         [text] {
             return std::make_shared<MsiInstallationResultHandler>(
                 text(LogicMessages::kUninstallFailed));
         }},
        {"VC_REDIST_INSTALL",
         [text] {
             return std::make_shared<VcRedistInstallationResultHandler>(
                 text(LogicMessages::kVcRedistInstallFailed));
         }},
        {"EXE_PREREQUISITES_INSTALL",
         [text] {
             return std::make_shared<ExeInstallationResultHandler>(
                 text(LogicMessages::kInstallFailed));
         }},
    };
}

std::shared_ptr<InstallationResultHandler> CreateInstallationResultHandler(
    const std::string& name) {
    const auto factories = MakeInstallationResultHandlerFactories();
    const auto found = factories.find(name);
    if (found == factories.end()) return nullptr;
    return found->second();
}

namespace {

// The language identifier of the interface language ("pt_BR" is asked as
// "pt-BR"); 0 when the system cannot tell it.
DWORD InterfaceLanguageId() {
    std::u16string name = Core::WidenUtf8String(Common::GetMessageCatalogueLanguage());
    const std::size_t underscore = name.find(u'_');
    if (underscore != std::u16string::npos) name[underscore] = u'-';
    using GetLocaleInfoExFunction = int(WINAPI*)(LPCWSTR, LCTYPE, LPWSTR, int);
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    const auto getLocaleInfoEx =
        kernel32
            ? reinterpret_cast<GetLocaleInfoExFunction>(GetProcAddress(kernel32, "GetLocaleInfoEx"))
            : nullptr;
    if (!getLocaleInfoEx) return 0;
    DWORD language = 0;
    if (!getLocaleInfoEx(name.c_str(), LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER,
                         reinterpret_cast<LPWSTR>(&language), sizeof language / sizeof(WCHAR)))
        return 0;
    return language;
}

bool SystemText(std::uint32_t code, DWORD language, std::u16string& text) {
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return false;
    text.assign(buffer, length);
    LocalFree(buffer);
    return true;
}

}  // namespace

std::u16string GetSystemMessageText(std::uint32_t code) {
    std::u16string text;
    if (!SystemText(code, InterfaceLanguageId(), text) &&
        !SystemText(code, LANG_USER_DEFAULT, text))
        return std::u16string();
    const std::size_t last = text.find_last_not_of(u"\r\n");
    if (last != std::u16string::npos) text.resize(last + 1);
    return text;
}

std::uint32_t ReadVcRuntimeBuild(unsigned view) {
    const std::u16string key = u"Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\" +
                               Core::WidenUtf8String(GetSystemArchitecture());
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, view);
    DWORD type = 0;
    DWORD value = 0;
    if (!registry.ValueExists(key, u"Bld", &type) || type != REG_DWORD) return 0;
    if (!registry.QueryValue(key, u"Bld", &value, sizeof value, &type)) return 0;
    return value;
}

bool IsVcRedist2022Installed() {
    constexpr std::uint32_t kBuild2022 = 35211;
    // Windows::Registry's views: 3 the 32-bit one, 2 the 64-bit one.
    return ReadVcRuntimeBuild(3) == kBuild2022 || ReadVcRuntimeBuild(2) == kBuild2022;
}

bool IsUniversalCrtInstalled() {
    WCHAR folder[MAX_PATH] = {};
    const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(hr)) {
        Common::Error e =
            WithText("TolvInstaller::IsUniversalCrtInstalled", 200, ResultCodes::kSystemFolder,
                     Common::GetMessageText(LogicMessages::kSystemFolderFailed));
        e.AddHResult(hr);
        throw e;
    }
    Common::Version version;
    try {
        version = InstSupp::GetFileVersion(std::u16string(folder) + u"\\ucrtbase.dll");
    } catch (const Common::Error& e) {
        if (e.GetCode() == InstSupp::kErrFileNotFound) return false;
        throw;
    }
    Common::Version minimum;
    minimum.Set(10, 0, 10240, 0);
    return version.Compare(minimum) >= 0;
}

}  // namespace TolvInstaller
