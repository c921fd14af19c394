// The session and its sequence: the messages it sends, the
// InstallExecuteSequence run action by action, the custom actions, the
// launch conditions and the related products found and removed.
#include "msi/engine/session.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "msi/engine/session_helpers.h"
#include "winsys/env.h"
#include "winsys/security.h"
#include "winsys/systime.h"
#include "winsys/testing_msi.h"

namespace winsys::msi::engine {
namespace {

// --- Test hooks -----------------------------------------------------------

struct ActionHook {
    std::u16string action;
    bool fail = false;
    INSTALLMESSAGE type = 0;
    UINT error = 0;
    std::vector<std::u16string> fields;
};

std::mutex& HookLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<ActionHook>& Hooks() {
    static auto* v = new std::vector<ActionHook>;
    return *v;
}
void ResetActionHooks() {
    std::lock_guard<std::mutex> g(HookLock());
    Hooks().clear();
}
[[maybe_unused]] const bool kHooksRegistered = (AddResetHook(&ResetActionHooks), true);

std::vector<ActionHook> HooksOf(const std::u16string& action) {
    std::lock_guard<std::mutex> g(HookLock());
    std::vector<ActionHook> out;
    for (const auto& h : Hooks())
        if (h.action == action) out.push_back(h);
    return out;
}

}  // namespace

// --- Session --------------------------------------------------------------

Session::Session(const std::u16string& packagePath, Package& package, Messenger& messenger,
                 RollbackScript* parentScript)
    : packagePath_(packagePath),
      package_(package),
      messenger_(messenger),
      script_(parentScript ? parentScript : &ownScript_),
      nested_(parentScript != nullptr) {}

std::u16string Session::Property(const std::u16string& name) const {
    auto it = properties_.find(name);
    if (it != properties_.end()) return it->second;
    auto d = directories_.find(name);
    return d == directories_.end() ? std::u16string() : d->second;
}

std::u16string Session::Environment(const std::u16string& name) const {
    return Env(name.c_str());
}

INSTALLSTATE Session::FeatureAction(const std::u16string& feature) const {
    auto it = features_.find(feature);
    return it == features_.end() ? INSTALLSTATE_UNKNOWN : it->second.action;
}

INSTALLSTATE Session::FeatureInstalled(const std::u16string& feature) const {
    auto it = features_.find(feature);
    return it == features_.end() ? INSTALLSTATE_UNKNOWN : it->second.installed;
}

INSTALLSTATE Session::ComponentAction(const std::u16string& component) const {
    auto it = components_.find(component);
    return it == components_.end() ? INSTALLSTATE_UNKNOWN : it->second.action;
}

INSTALLSTATE Session::ComponentInstalled(const std::u16string& component) const {
    auto it = components_.find(component);
    return it == components_.end() ? INSTALLSTATE_UNKNOWN : it->second.installed;
}

std::u16string Session::FilePath(const std::u16string& file) const {
    auto it = files_.find(file);
    if (it == files_.end()) return {};
    return ComponentFolder(it->second->component) + LongName(it->second->fileName);
}

std::u16string Session::ComponentFolder(const std::u16string& component) const {
    auto it = components_.find(component);
    if (it == components_.end()) return {};
    auto d = directories_.find(it->second.row->directory);
    return d == directories_.end() ? std::u16string() : d->second;
}

// --- Messages -------------------------------------------------------------

Session::Outcome Session::Check(int reply) {
    return reply == IDCANCEL ? Outcome::Cancelled : Outcome::Continue;
}

Session::Outcome Session::ActionStart(const std::u16string& name) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    StandardAction a = Describe(name);
    std::u16string templ = u"Action " + PathFromUtf8(stamp) + u": [1]. [2]";
    return Check(messenger_.Send(INSTALLMESSAGE_ACTIONSTART, templ,
                                 {Field(name), Field(a.description), Field(a.templ)}));
}

Session::Outcome Session::ActionData(const std::u16string& templ,
                                     const std::vector<Field>& fields) {
    return Check(messenger_.Send(INSTALLMESSAGE_ACTIONDATA, templ, fields));
}

Session::Outcome Session::Report(long long ticks) {
    return Check(
        messenger_.Progress({2, static_cast<int>(std::min<long long>(ticks, 0x7FFFFFFF))}));
}

Session::Outcome Session::Error(UINT number, const std::vector<std::u16string>& params,
                                UINT style) {
    std::u16string templ = ErrorTemplate(number);
    if (templ.empty()) templ = u"Error [1]." + std::u16string(params.empty() ? u"" : u" [2]");
    std::vector<Field> fields{Field(static_cast<int>(number))};
    for (const auto& p : params) fields.emplace_back(p);
    messenger_.Send(INSTALLMESSAGE_ERROR | style, templ, fields);
    return Outcome::Failed;
}

bool Session::Record(const UndoStep& step) {
    return script_->Record(step);
}

// --- The sequence ---------------------------------------------------------

UINT Session::Run(const std::vector<MsiCommandLineProperty>& commandLine) {
    InitProperties(commandLine);
    if (!ValidNames()) return ERROR_INSTALL_PACKAGE_INVALID;
    std::u16string code = Property(u"ProductCode");
    if (productInstalled_) {
        std::u16string version = ProductInfo(code, u"VersionString");
        if (!version.empty() && CompareVersions(version, Property(u"ProductVersion")) != 0)
            return ERROR_PRODUCT_VERSION;
    }
    messenger_.Log().Line(u"=== Verbose logging started: " + packagePath_ + u" ===");
    std::u16string line;
    for (const auto& p : commandLine) line += (line.empty() ? u"" : u" ") + p.name + u"=" + p.value;
    messenger_.Log().Line(u"MSI (s): Command Line: " + line);
    // A package whose tables name rows that are not there installs nothing.
    const std::u16string fault = TableFault();
    if (!fault.empty())
        messenger_.Log().Line(u"MSI (s): The package is not valid: " + fault + u".");
    Outcome outcome = fault.empty() ? ActionStart(u"INSTALL") : Outcome::Failed;
    if (outcome == Outcome::Continue) outcome = RunSequence();
    if (outcome != Outcome::Continue) {
        Rollback();
        messenger_.Log().Line(u"MSI (s): Product: " + Property(u"ProductName") +
                              u" -- Installation failed.");
    }
    if (messenger_.Log().Wants(INSTALLLOGMODE_PROPERTYDUMP)) {
        for (const auto& [k, v] : properties_)
            messenger_.Log().Line(u"Property(S): " + k + u" = " + v);
    }
    messenger_.Log().Line(u"=== Logging stopped ===");
    if (rollbackFailed_) return ERROR_INSTALL_FAILURE;
    if (outcome == Outcome::Cancelled) return ERROR_INSTALL_USEREXIT;
    if (outcome == Outcome::Failed) return ERROR_INSTALL_FAILURE;
    if (rebootNeeded_ || Upper(Property(u"REBOOT")) == u"FORCE") {
        if (Upper(Property(u"REBOOT")) == u"REALLYSUPPRESS" || nested_)
            return ERROR_SUCCESS_REBOOT_REQUIRED;
        InitiateSystemShutdownExW(nullptr, nullptr, 0, FALSE, TRUE,
                                  SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                      SHTDN_REASON_FLAG_PLANNED);
        return ERROR_SUCCESS_REBOOT_INITIATED;
    }
    return ERROR_SUCCESS;
}

namespace {

// The action at which the machine profile has every installation cancelled
// as a user would cancel it (windows_installer: cancel_at_action: NAME);
// empty when it has none.
std::u16string ProfileCancelAction() {
    const YAML::Node& doc = winsys::Profile().document;
    if (!doc.IsMap() || !doc["windows_installer"] || !doc["windows_installer"].IsMap()) return {};
    const YAML::Node action = doc["windows_installer"]["cancel_at_action"];
    return action && action.IsScalar() ? PathFromUtf8(action.Scalar()) : std::u16string();
}

}  // namespace

Session::Outcome Session::RunSequence() {
    // An installation inside another one (a removed older version) is
    // cancelled through the outer one.
    const std::u16string cancelAt = nested_ ? std::u16string() : ProfileCancelAction();
    for (const auto& row : package_.executeSequence) {
        if (row.sequence < 0) continue;
        if (!row.condition.empty()) {
            MSICONDITION c = EvaluateCondition(row.condition, *this);
            if (c == MSICONDITION_ERROR) {
                messenger_.Log().Line(u"MSI (s): The condition of action " + row.action +
                                      u" is not valid: " + row.condition);
                return Outcome::Failed;
            }
            if (c != MSICONDITION_TRUE) {
                messenger_.Log().Line(u"MSI (s): Skipping action: " + row.action +
                                      u" (condition is false)");
                continue;
            }
        }
        Outcome o = ActionStart(row.action);
        if (o != Outcome::Continue) return o;
        if (!cancelAt.empty() && row.action == cancelAt) {
            messenger_.Log().Line(u"MSI (s): The user cancelled the installation at " + row.action +
                                  u".");
            return Outcome::Cancelled;
        }
        for (const auto& hook : HooksOf(row.action)) {
            if (hook.fail) {
                Error(hook.error, hook.fields);
                return Outcome::Failed;
            }
            std::vector<Field> fields;
            for (size_t i = 1; i < hook.fields.size(); ++i) fields.emplace_back(hook.fields[i]);
            int reply =
                messenger_.Send(hook.type, hook.fields.empty() ? u"" : hook.fields[0], fields);
            if (reply == IDCANCEL) return Outcome::Cancelled;
        }
        o = RunAction(row.action);
        if (o != Outcome::Continue) return o;
    }
    return Outcome::Continue;
}

Session::Outcome Session::RunAction(const std::u16string& name) {
    auto custom = package_.customActions.find(name);
    if (custom != package_.customActions.end()) return RunCustomAction(name, custom->second);
    if (name == u"LaunchConditions") return LaunchConditions();
    if (name == u"FindRelatedProducts") return FindRelatedProducts();
    if (name == u"CostInitialize") {
        ComputeStates();
        ResolveDirectories();
        return Outcome::Continue;
    }
    if (name == u"CostFinalize") {
        ResolveDirectories();
        return Outcome::Continue;
    }
    if (name == u"InstallInitialize") return InstallInitialize();
    if (name == u"RemoveExistingProducts") return RemoveExistingProducts();
    if (name == u"StopServices") return ControlServices(0x02, 0x20);
    if (name == u"DeleteServices") return ControlServices(0x08, 0x80);
    if (name == u"RemoveRegistryValues") return RemoveRegistryValues();
    if (name == u"RemoveFiles") return RemoveFiles();
    if (name == u"InstallFiles") return InstallFiles();
    if (name == u"WriteRegistryValues") return WriteRegistryValues();
    if (name == u"InstallServices") return InstallServices();
    if (name == u"StartServices") return ControlServices(0x01, 0x10);
    if (name == u"RegisterProduct") return RegisterProduct();
    if (name == u"ScheduleReboot" || name == u"ForceReboot") {
        rebootNeeded_ = true;
        return Outcome::Continue;
    }
    if (name == u"InstallFinalize") return InstallFinalize();
    // The other standard actions change nothing this engine keeps.
    return Outcome::Continue;
}

Session::Outcome Session::RunCustomAction(const std::u16string& name,
                                          const CustomActionRow& action) {
    switch (action.type & 0x3F) {
        case 19:
            // Shows the formatted text as an error and ends the installation.
            messenger_.Send(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR,
                            FormatText(action.target, *this), {});
            return Outcome::Failed;
        case 35:
            properties_[action.source] = FormatText(action.target, *this);
            ResolveDirectories();
            return Outcome::Continue;
        case 51:
            properties_[action.source] = FormatText(action.target, *this);
            return Outcome::Continue;
        default:
            Error(1723, {name, action.target, action.source});
            return Outcome::Failed;
    }
}

Session::Outcome Session::LaunchConditions() {
    for (const auto& c : package_.launchConditions) {
        MSICONDITION result = EvaluateCondition(c.condition, *this);
        if (result == MSICONDITION_ERROR) {
            messenger_.Log().Line(u"MSI (s): The launch condition is not valid: " + c.condition);
            return Outcome::Failed;
        }
        if (result == MSICONDITION_FALSE) {
            messenger_.Send(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING,
                            FormatText(c.description, *this), {});
            return Outcome::Failed;
        }
    }
    return Outcome::Continue;
}

Session::Outcome Session::FindRelatedProducts() {
    // Related products matter to a first installation only; a change or a
    // removal of the installed product (also one run by a major upgrade)
    // looks for none.
    if (productInstalled_) return Outcome::Continue;
    const std::u16string self = Property(u"ProductCode");
    for (const auto& u : package_.upgrades) {
        for (DWORD i = 0;; ++i) {
            char16_t product[40] = {};
            if (MsiEnumRelatedProductsW(u.upgradeCode.c_str(), 0, i, product) != ERROR_SUCCESS)
                break;
            std::u16string code = product;
            if (code == self) continue;
            std::u16string version = ProductInfo(code, u"VersionString");
            if (!u.versionMin.empty()) {
                int c = CompareVersions(version, u.versionMin);
                if (c < 0 || (c == 0 && !(u.attributes & 0x100))) continue;
            }
            if (!u.versionMax.empty()) {
                int c = CompareVersions(version, u.versionMax);
                if (c > 0 || (c == 0 && !(u.attributes & 0x200))) continue;
            }
            std::u16string& list = properties_[u.actionProperty];
            if (list.find(code) != std::u16string::npos) continue;
            list += (list.empty() ? u"" : u";") + code;
            Outcome o = ActionData(Describe(u"FindRelatedProducts").templ, {Field(code)});
            if (o != Outcome::Continue) return o;
        }
    }
    return Outcome::Continue;
}

Session::Outcome Session::RemoveExistingProducts() {
    std::vector<std::u16string> related;
    for (const auto& u : package_.upgrades) {
        if (u.attributes & 0x2) continue;  // detect only
        for (const auto& code : SplitList(Property(u.actionProperty), u';'))
            if (std::find(related.begin(), related.end(), code) == related.end())
                related.push_back(code);
    }
    for (const auto& code : related) {
        std::u16string local = ProductInfo(code, u"LocalPackage");
        Outcome o = ActionData(Describe(u"RemoveExistingProducts").templ,
                               {Field(code), Field(u"REMOVE=ALL")});
        if (o != Outcome::Continue) return o;
        Package old;
        if (local.empty() || ReadPackage(local, old) != ERROR_SUCCESS) {
            Error(1711, {});
            return Outcome::Failed;
        }
        // Inside the installation's script the removal is undone with it;
        // after InstallFinalize it keeps a script of its own.
        Session nested(local, old, messenger_, script_->Active() ? script_ : nullptr);
        UINT r =
            nested.Run({{u"REMOVE", u"ALL"}, {u"UPGRADINGPRODUCTCODE", Property(u"ProductCode")}});
        if (r == ERROR_INSTALL_USEREXIT) return Outcome::Cancelled;
        if (r != ERROR_SUCCESS && r != ERROR_SUCCESS_REBOOT_REQUIRED) return Outcome::Failed;
    }
    return Outcome::Continue;
}

}  // namespace winsys::msi::engine

namespace winsys::testing {

void SendMsiMessageAtAction(const std::u16string& action, INSTALLMESSAGE type,
                            const std::vector<std::u16string>& fields) {
    using namespace winsys::msi::engine;
    std::lock_guard<std::mutex> g(HookLock());
    Hooks().push_back(ActionHook{action, false, type, 0, fields});
}

void FailMsiAction(const std::u16string& action, UINT errorNumber,
                   const std::vector<std::u16string>& params) {
    using namespace winsys::msi::engine;
    std::lock_guard<std::mutex> g(HookLock());
    Hooks().push_back(ActionHook{action, true, 0, errorNumber, params});
}

}  // namespace winsys::testing
