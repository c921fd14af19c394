#include "app/application.h"

#include <exception>
#include <list>
#include <new>

#include "app/environment.h"
#include "app/log_channels.h"
#include "app/message_ids.h"
#include "app/options_processor.h"
#include "app/version.h"
#include "core/error.h"
#include "core/format.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "logging/logging.h"
#include "platform/accounts.h"
#include "platform/appbackup/discovery.h"
#include "platform/win_utils.h"
#include "settings/settings.h"
#include "winsys/ui.h"

WI_SOURCE_FILE("installer/application/application");

namespace TolvInstaller {

namespace {

void Write(const char* channel, const std::string& text) {
    if (!text.empty()) {
        Logging::WriteText(channel, Logging::INFORMATION, text.data(), text.size());
    }
}

void Fact(const char* pattern, const std::string& a0, const std::string& a1 = {}) {
    Write(nullptr, Common::Format(pattern, {a0, a1}));
}

std::string Utf8(const std::u16string& text) {
    return Core::TryConvertToUtf8(text);
}

// Whether somebody can see the process's windows: its window station is
// visible (WSF_VISIBLE), as on an interactive desktop.
bool WindowsAreSeen() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof(flags),
                                     &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

void Banner() {
    static const char* const lines[] = {"+-------------------+", "|       Start       |",
                                        "+-------------------+"};
    for (int i = 0; i < 3; ++i) {
        Logging::WriteFormatAt(
            nullptr, Logging::INFORMATION,
            Logging::SourceLocation("application", "TolvInstaller::Application::Run", 70 + i), "%s",
            lines[i]);
    }
}

void LogFactsOfTheRun(const OptionsProcessor& processor, const std::u16string& logDirectory) {
    Fact("Executable file: '{0}', v.{1}", Utf8(GetCachedModuleFileName()), kInstallerVersion);
    // Secret option values are masked; everything else as given.
    Fact("Command line parameters: '{0}'",
         Utf8(MaskCommandLineSecrets(processor.GetCommandLine())));
    Fact("Logs directory: '{0}'", Utf8(logDirectory));
    const std::u16string user = InstSupp::GetCurrentUserName();
    Fact("Current user: '{0}'", Utf8(user));
    std::list<std::u16string> groups;
    std::string joined;
    if (!Windows::LocalUserGroupList(nullptr, user, groups)) {
        for (const auto& g : groups) {
            if (!joined.empty()) {
                joined += ",";
            }
            joined += Utf8(g);
        }
    }
    Fact("Current user's groups: '{0}'", joined);
}

// The settings store of the run, over the registry of the machine, so that
// an administrator's values (the wizard's address-mode word, the agent-core
// service's time-out) take effect. A store that cannot be set up is logged
// and the settings keep their defaults; one that is set up already belongs
// to its owner and stays.
class RunSettingsStore {
public:
    RunSettingsStore() {
        if (Settings::SettingsHolder::Instance().IsInitialized()) return;
        Common::Error error;
        if (Settings_Initialize(error) == 0) {
            owned_ = true;
            return;
        }
        Write(nullptr, "The settings store is not available; the settings keep their defaults.\n" +
                           error.ToUtf8String());
    }
    ~RunSettingsStore() {
        if (owned_) Settings_Deinitialize();
    }
    RunSettingsStore(const RunSettingsStore&) = delete;
    RunSettingsStore& operator=(const RunSettingsStore&) = delete;

private:
    bool owned_ = false;
};

}  // namespace

Application::Application(const std::u16string& commandLine, HINSTANCE instance)
    : processor_(std::make_shared<OptionsProcessor>(commandLine)), instance_(instance) {}

Application::~Application() = default;

std::uint32_t Application::Run() {
    // Until bootstrapper.log is open the default channel is the console,
    // which then shows the ending error once, in its console form.
    bool logging = false;
    try {
        Common::ApplyRegistryLanguage();
        auto provider = std::make_shared<InstallerOptionsProvider>();
        processor_->Add(provider);
        // The wizard needs a desktop somebody sees; without one the help
        // goes to the console and any other run ends at once.
        const bool quiet = processor_->HasOption("quiet");
        const bool unseen = !quiet && !WindowsAreSeen();
        const bool gui = !quiet && !unseen;
        Environment environment(gui, instance_);

        const std::u16string logDirectory = processor_->HasOption("log-dir")
                                                ? processor_->GetOption("log-dir")
                                                : GetDefaultLogDirectory();
        SetLogDirectory(logDirectory);
        SetupFileChannel();
        logging = true;
        Banner();
        LogFactsOfTheRun(*processor_, logDirectory);

        if (processor_->HasOption("language")) {
            const std::string code = Core::ConvertToUtf8(processor_->GetOption("language"));
            if (code != Common::GetMessageCatalogueLanguage()) {
                Common::SetInterfaceLanguage(code.c_str());
            }
        }
        Fact("Language: '{0}'", Common::GetMessageCatalogueLanguage());

        if (unseen && !processor_->HasOption("help")) {
            const std::string text = Utf8(Common::GetMessageText(Messages::kWizardNeedsDisplay));
            Write(nullptr, text);
            Write("console", text);
            return kErrorWizardNeedsDisplay;
        }

        RunSettingsStore settings;
        return RunFrontEnd(gui);
    } catch (const Common::Error& error) {
        WriteEndingError(error, logging);
        return error.GetCode();
    } catch (const std::bad_alloc&) {
        WriteEndingError(
            Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::Application::Run", __LINE__), kExitStandardException,
                Common::GetMessageText(Messages::kNotEnoughMemory)),
            logging);
        return kExitStandardException;
    } catch (const std::exception& e) {
        WriteEndingError(
            Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::Application::Run", __LINE__), kExitStandardException,
                Common::FormatMessage(Common::GetMessageText(Messages::kStandardException),
                                      Core::WidenUtf8String(e.what() ? e.what() : ""))
                    .c_str()),
            logging);
        return kExitStandardException;
    }
}

std::uint32_t Application::RunFrontEnd(bool gui) {
    if (!gui) {
        return CreateConsoleWizard()->Run();
    }
    Common::Error failure;
    {
        std::unique_ptr<WizardBase> wizard = CreateWizard();
        try {
            return wizard->Run();
        } catch (const Common::Error& error) {
            failure = error;
        }
    }
    Write(nullptr, failure.ToUtf8String());
    std::unique_ptr<WizardBase> second = CreateWizard();
    if (failure.Find(kErrorCanceled)) {
        second->RunWithMessage(Common::GetMessageText(Messages::kOperationCanceledByUser));
    } else {
        second->RunWithError(failure);
    }
    return failure.GetCode();
}

std::uint32_t RunInstaller(HINSTANCE instance, const char16_t* commandLine,
                           const ApplicationFactory& createApplication) {
    SetupConsoleChannel();
    Logging::WriteFormatAt(nullptr, Logging::INFORMATION,
                           Logging::SourceLocation("main", "wWinMain", 26), "%s",
                           "The installer is started.");
    std::unique_ptr<Application> application =
        createApplication(commandLine ? std::u16string(commandLine) : std::u16string(), instance);
    const std::uint32_t result = application->Run();
    Write("console",
          Common::Format("The installer is completed with code '{0}'.", {std::to_string(result)}));
    application.reset();
    return result;
}

}  // namespace TolvInstaller
