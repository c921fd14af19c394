// The restart that resumes the run: the specification saved as
// "config.xml" in the log folder, the RunOnce entry of the current user
// that starts the installer again with it, and the restart itself.
#include <memory>

#include "app/log_channels.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/command_line.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/installer_xml.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "inspection/issue_text.h"
#include "operations/install_phase.h"
#include "platform/security.h"
#include "winsys/registry.h"

WI_SOURCE_FILE("operations/apply/reboot_to_continue");

namespace EnterpriseInstaller {

namespace {

constexpr char16_t kRunOnceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The registry layer's code for a failed RunOnce write.
constexpr std::uint32_t kRunOnceWriteFailed = 0x00624E9F;

Common::Error RegistryError(std::uint32_t line, LONG status, const std::u16string& what) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("EnterpriseInstaller::ScheduleRunOnce", line), kRunOnceWriteFailed, what);
    error.AddWindowsError(status);
    return error;
}

}  // namespace

void ScheduleRunOnce(const std::u16string& name, const std::u16string& options) {
    const std::u16string data = u"\"" + Common::GetModuleFileName() + u"\" " + options;
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw RegistryError(__LINE__, status, std::u16string(u"HKCU\\") + kRunOnceKey);
    status =
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        throw RegistryError(__LINE__, status,
                            std::u16string(u"HKCU\\") + kRunOnceKey + u"\\" + name);
}

void Reboot() {
    const DWORD result = Windows::RebootSystem(false);
    if (result == 0) return;
    Common::Error error = Common::Error::ErrorWithText(
        WI_LOCATION_AT("EnterpriseInstaller::Reboot", __LINE__),
        TolvInstaller::InstallPhaseCodes::kRebootFailed,
        Common::GetMessageText(TolvInstaller::InstallPhaseMessages::kRebootFailed));
    error.AddWindowsError(static_cast<std::int32_t>(result));
    throw error;
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

// " --<name>=<value>" as one argument, quoted by the Windows rules when it
// needs to be: a value's blanks, quotes and backslashes come back unchanged.
std::u16string QuotedOption(const std::u16string& name, const std::u16string& value) {
    return u" " + Common::QuoteCommandLineArgument(u"--" + name + u"=" + value);
}

}  // namespace

std::u16string RebootToContinueOperation::BuildContinueOptions(
    const std::u16string& configPath) const {
    std::u16string options = u"--continue";
    options += QuotedOption(u"configuration-file", configPath);
    const std::u16string language =
        logic_->GetSpecification()->Get(u"product")->GetProperty("settings.language");
    if (!language.empty()) options += QuotedOption(u"language", language);
    std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    if (processor && processor->HasOption("report-file"))
        options += QuotedOption(u"report-file", processor->GetOption("report-file"));
    LogInformation(FormatLine("options: '{0}'.", {Narrow(options)}));
    return options;
}

void RebootToContinueOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const std::u16string logDirectory = GetLogDirectory();
    const std::u16string configPath = JoinPath(logDirectory, u"config.xml");
    LogInformation(FormatLine("Save the configuration in file '{0}'.", {Narrow(configPath)}));
    {
        std::unique_ptr<rio_dir> current(OpenCurrentDir());
        std::unique_ptr<rio_dir> directory(current->OpenDir(logDirectory.c_str()));
        ThrowIfFailed(*current);
        if (!directory) ThrowIfFailed(*current);
        std::unique_ptr<rio_file> file(directory->CreateIO(u"config.xml", false, nullptr));
        ThrowIfFailed(*directory);
        ThrowIfFailed(*file);
        // The file outlives the run in a folder that users can read, so the
        // values of hidden properties (passwords, tokens) are left out; a
        // resumed run that needs one asks for it again at its check.
        EnterpriseInstaller::WriteUnitsToFile(*logic_->GetSpecification(), *file, true);
    }
    LogInformation("Schedule start of the installer after the reboot.");
    const std::u16string productName =
        logic_->GetSpecification()->Get(u"product")->GetProperty("settings.productName");
    std::shared_ptr<Preset> preset = logic_->GetPreset();
    const std::u16string title = preset ? preset->GetTitle() : std::u16string();
    const std::u16string name =
        Common::TrimSpacesW(Common::FormatMessage(std::u16string(u"{0} {1}"), productName, title));
    EnterpriseInstaller::ScheduleRunOnce(name, BuildContinueOptions(configPath));
    LogInformation("Reboot the system.");
    EnterpriseInstaller::Reboot();
}

}  // namespace TolvInstaller
