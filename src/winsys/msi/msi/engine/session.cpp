#include "msi/engine/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <libgcab.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "internal/fault.h"
#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "msi/engine/package_stream.h"
#include "msi/product_store.h"
#include "registry/store.h"
#include "winsys/env.h"
#include "winsys/file.h"
#include "winsys/registry.h"
#include "winsys/security.h"
#include "winsys/service.h"
#include "winsys/systime.h"
#include "winsys/testing_msi.h"
#include "winsys/volume.h"

namespace winsys::msi::engine {
namespace {

// Ticks of one registry value, service or registration step; a file moves
// the progress by its size.
constexpr long long kStepTicks = 1000;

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

// --- Helpers --------------------------------------------------------------

std::u16string Upper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

std::vector<std::u16string> SplitList(const std::u16string& s, char16_t sep) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : s) {
        if (c == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The host path of `aside`, a name the engine makes by appending to the
// name of `target` (at `host`) to move it out of the way: it lies in the
// same folder, so the folder's spelling need not be looked up again.
std::string AsideHost(const std::string& host, const std::u16string& target,
                      const std::u16string& aside) {
    return host + PathToUtf8(std::u16string_view(aside).substr(target.size()));
}

// The long name of "short|long", the target of "target:source".
std::u16string LongName(const std::u16string& name) {
    size_t bar = name.find(u'|');
    return bar == std::u16string::npos ? name : name.substr(bar + 1);
}
std::u16string TargetName(const std::u16string& defaultDir) {
    size_t colon = defaultDir.find(u':');
    return LongName(colon == std::u16string::npos ? defaultDir : defaultDir.substr(0, colon));
}

// A name that stays inside its folder: no separator, no drive, not "..".
bool PlainName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c < 32) return false;
    return true;
}

std::u16string Env(const char16_t* name) {
    char16_t buffer[1024];
    DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n && n < 1024 ? std::u16string(buffer, n) : std::u16string();
}

std::u16string WithSlash(std::u16string s) {
    if (!s.empty() && s.back() != u'\\') s += u'\\';
    return s;
}

std::u16string Number(long long v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Compares dotted versions numerically; missing parts count as 0.
int CompareVersions(const std::u16string& a, const std::u16string& b) {
    auto pa = SplitList(a, u'.'), pb = SplitList(b, u'.');
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        long x = i < pa.size() ? std::atol(PathToUtf8(pa[i]).c_str()) : 0;
        long y = i < pb.size() ? std::atol(PathToUtf8(pb[i]).c_str()) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::u16string ProductInfo(const std::u16string& product, const char16_t* attribute) {
    DWORD size = 0;
    if (MsiGetProductInfoW(product.c_str(), attribute, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<char16_t> buffer(size + 1);
    DWORD capacity = size + 1;
    if (MsiGetProductInfoW(product.c_str(), attribute, buffer.data(), &capacity) != ERROR_SUCCESS)
        return {};
    return std::u16string(buffer.data(), capacity);
}

struct StandardAction {
    const char16_t* description;
    const char16_t* templ;
};

StandardAction Describe(const std::u16string& name) {
    static const std::map<std::u16string, StandardAction> kActions = {
        {u"INSTALL", {u"", u""}},
        {u"LaunchConditions", {u"Evaluating launch conditions", u""}},
        {u"FindRelatedProducts",
         {u"Searching for related applications", u"Found application: [1]"}},
        {u"AppSearch", {u"Searching for installed applications", u"Property: [1], Signature: [2]"}},
        {u"CostInitialize", {u"Computing space requirements", u""}},
        {u"FileCost", {u"Computing space requirements", u""}},
        {u"CostFinalize", {u"Computing space requirements", u""}},
        {u"InstallValidate", {u"Validating install", u""}},
        {u"InstallInitialize", {u"", u""}},
        {u"RemoveExistingProducts",
         {u"Removing applications", u"Application: [1], Command line: [2]"}},
        {u"ProcessComponents", {u"Updating component registration", u""}},
        {u"UnpublishFeatures", {u"Unpublishing Product Features", u"Feature: [1]"}},
        {u"StopServices", {u"Stopping services", u"Service: [1]"}},
        {u"DeleteServices", {u"Deleting services", u"Service: [1]"}},
        {u"RemoveRegistryValues", {u"Removing system registry values", u"Key: [1], Name: [2]"}},
        {u"RemoveFiles", {u"Removing files", u"File: [1], Directory: [9]"}},
        {u"InstallFiles", {u"Copying new files", u"File: [1],  Directory: [9],  Size: [6]"}},
        {u"WriteRegistryValues",
         {u"Writing system registry values", u"Key: [1], Name: [2], Value: [3]"}},
        {u"InstallServices", {u"Installing new services", u"Service: [2]"}},
        {u"StartServices", {u"Starting services", u"Service: [1]"}},
        {u"RegisterUser", {u"Registering user", u"[1]"}},
        {u"RegisterProduct", {u"Registering product", u"[1]"}},
        {u"PublishFeatures", {u"Publishing Product Features", u"Feature: [1]"}},
        {u"PublishProduct", {u"Publishing product information", u""}},
        {u"InstallFinalize", {u"", u""}},
        {u"Rollback", {u"Rolling back action:", u"[1]"}},
    };
    auto it = kActions.find(name);
    return it == kActions.end() ? StandardAction{u"", u""} : it->second;
}

// Copies the package to its cached place: a reflink where the file system
// shares blocks, else one copy_file_range pass in the kernel; a plain copy
// where neither is offered.
bool CopyHostFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    int out =
        fstat(in, &st) == 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = ioctl(out, FICLONE, in) == 0;
    bool fallback = false;
    for (off_t left = st.st_size; !ok && left > 0;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && left == st.st_size &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            fallback = true;
        if (n <= 0) break;
        left -= n;
        ok = left == 0;
    }
    if (st.st_size == 0) ok = true;
    if (close(out) != 0) ok = false;
    close(in);
    if (!fallback) return ok;
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec);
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

void Session::InitProperties(const std::vector<MsiCommandLineProperty>& commandLine) {
    properties_ = package_.properties;
    std::u16string windows = Env(u"SystemRoot");
    if (windows.empty()) windows = u"C:\\Windows";
    std::u16string drive = windows.substr(0, 2) + u"\\";
    // The program folders as the 64-bit view of the registry names them.
    auto folder = [](const char16_t* name) {
        HKEY key = nullptr;
        std::u16string out;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return out;
        char16_t buffer[MAX_PATH] = {};
        DWORD size = sizeof buffer - sizeof(char16_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            out = buffer;
        RegCloseKey(key);
        return out;
    };
    std::u16string pf64 = folder(u"ProgramW6432Dir");
    std::u16string pf32 = folder(u"ProgramFilesDir (x86)");
    if (pf32.empty()) pf32 = folder(u"ProgramFilesDir");
    std::u16string cf64 = folder(u"CommonW6432Dir");
    std::u16string cf32 = folder(u"CommonFilesDir (x86)");
    if (cf32.empty()) cf32 = folder(u"CommonFilesDir");
    std::u16string data = Env(u"ProgramData");
    if (data.empty()) data = drive + u"ProgramData";
    std::u16string temp = Env(u"TEMP");
    if (temp.empty()) temp = windows + u"\\Temp";
    const bool is64 = !pf64.empty();
    std::map<std::u16string, std::u16string> standard = {
        {u"ROOTDRIVE", drive},
        {u"WindowsVolume", drive},
        {u"WindowsFolder", WithSlash(windows)},
        {u"SystemFolder", WithSlash(windows + (is64 ? u"\\SysWOW64" : u"\\System32"))},
        {u"ProgramFilesFolder", WithSlash(pf32)},
        {u"CommonFilesFolder", WithSlash(cf32)},
        {u"CommonAppDataFolder", WithSlash(data)},
        {u"TempFolder", WithSlash(temp)},
        {u"ProgramMenuFolder", WithSlash(data + u"\\Microsoft\\Windows\\Start Menu\\Programs")},
        {u"StartMenuFolder", WithSlash(data + u"\\Microsoft\\Windows\\Start Menu")},
        {u"FontsFolder", WithSlash(windows + u"\\Fonts")},
    };
    if (is64) {
        standard[u"ProgramFiles64Folder"] = WithSlash(pf64);
        standard[u"CommonFiles64Folder"] =
            WithSlash(cf64.empty() ? pf64 + u"\\Common Files" : cf64);
        standard[u"System64Folder"] = WithSlash(windows + u"\\System32");
        standard[u"VersionNT64"] = u"603";
        standard[u"Msix64"] = u"603";
    }
    standard[u"VersionNT"] = u"603";
    standard[u"ALLUSERS"] = u"1";
    standard[u"Privileged"] = u"1";
    standard[u"AdminUser"] = u"1";
    for (auto& [k, v] : standard) {
        if (!properties_.count(k)) properties_[k] = v;
        standardNames_.insert(k);
    }
    properties_[u"OriginalDatabase"] = packagePath_;
    size_t slash = packagePath_.find_last_of(u'\\');
    properties_[u"SourceDir"] =
        slash == std::u16string::npos ? std::u16string() : packagePath_.substr(0, slash + 1);
    for (const auto& p : commandLine) properties_[p.name] = p.value;
    std::u16string code = properties_[u"ProductCode"];
    productInstalled_ = MsiQueryProductStateW(code.c_str()) == INSTALLSTATE_DEFAULT;
    if (productInstalled_) {
        properties_[u"Installed"] = u"00:00:00";
        registeredPackage_ = ProductInfo(code, u"LocalPackage");
    }
    for (const auto& name : SplitList(properties_[u"MsiHiddenProperties"], u';'))
        messenger_.Log().Hide(Property(name));
}

INSTALLSTATE Session::FinalFeature(const std::u16string& feature) const {
    auto it = features_.find(feature);
    if (it == features_.end()) return INSTALLSTATE_ABSENT;
    return it->second.action == INSTALLSTATE_UNKNOWN ? it->second.installed : it->second.action;
}

void Session::ComputeStates() {
    const long installLevel = [&] {
        long v = std::atol(PathToUtf8(Property(u"INSTALLLEVEL")).c_str());
        return v > 0 ? v : 1;
    }();
    std::map<std::u16string, int> levels;
    for (const auto& f : package_.features) levels[f.id] = f.level;
    for (const auto& c : package_.conditions)
        if (levels.count(c.feature) && EvaluateCondition(c.condition, *this) == MSICONDITION_TRUE)
            levels[c.feature] = c.level;
    std::u16string code = Property(u"ProductCode");
    auto listed = [&](const std::u16string& property, const std::u16string& feature) {
        std::u16string value = Property(property);
        if (value == u"ALL") return true;
        for (const auto& f : SplitList(value, u','))
            if (f == feature) return true;
        return false;
    };
    removeAll_ = Property(u"REMOVE") == u"ALL";
    bool anyRequest = !Property(u"ADDLOCAL").empty() || !Property(u"REMOVE").empty() ||
                      !Property(u"REINSTALL").empty();
    reinstallMode_ = Property(u"REINSTALLMODE");
    if (reinstallMode_.empty()) reinstallMode_ = u"omus";
    for (const auto& f : package_.features) {
        FeatureState s;
        if (productInstalled_) {
            INSTALLSTATE q = MsiQueryFeatureStateW(code.c_str(), f.id.c_str());
            s.installed = q == INSTALLSTATE_LOCAL ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
        }
        int level = levels[f.id];
        if (!productInstalled_ && !anyRequest) {
            s.action =
                (level > 0 && level <= installLevel) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
        } else if (!productInstalled_ && Property(u"ADDLOCAL").empty()) {
            s.action =
                (level > 0 && level <= installLevel) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
        } else if (!productInstalled_) {
            s.action = INSTALLSTATE_ABSENT;
        }
        if (listed(u"ADDLOCAL", f.id)) s.action = INSTALLSTATE_LOCAL;
        if (listed(u"REINSTALL", f.id) && s.installed == INSTALLSTATE_LOCAL) {
            s.action = INSTALLSTATE_LOCAL;
            s.reinstall = true;
        }
        if (listed(u"REMOVE", f.id)) s.action = INSTALLSTATE_ABSENT;
        features_[f.id] = s;
    }
    // A feature whose parent ends absent ends absent too.
    for (int round = 0; round < 16; ++round) {
        for (const auto& f : package_.features) {
            if (f.parent.empty() || f.parent == f.id) continue;
            if (FinalFeature(f.parent) != INSTALLSTATE_LOCAL &&
                FinalFeature(f.id) == INSTALLSTATE_LOCAL)
                features_[f.id].action = INSTALLSTATE_ABSENT;
        }
    }
    std::multimap<std::u16string, std::u16string> featuresOf;
    for (const auto& [feature, component] : package_.featureComponents)
        featuresOf.emplace(component, feature);
    std::set<std::u16string> heldByOthers;
    if (productInstalled_) {
        std::vector<std::u16string> guids;
        for (const auto& c : package_.components) guids.push_back(c.guid);
        heldByOthers = ComponentsHeldByOthers(guids, code);
    }
    components_.reserve(package_.components.size());
    for (const auto& c : package_.components) {
        ComponentState s;
        s.row = &c;
        bool wanted = false, installed = false, reinstall = false;
        auto range = featuresOf.equal_range(c.id);
        for (auto it = range.first; it != range.second; ++it) {
            const std::u16string& feature = it->second;
            if (FinalFeature(feature) == INSTALLSTATE_LOCAL) wanted = true;
            if (features_[feature].installed == INSTALLSTATE_LOCAL) installed = true;
            if (features_[feature].reinstall) reinstall = true;
        }
        if (wanted && !c.condition.empty() &&
            EvaluateCondition(c.condition, *this) == MSICONDITION_FALSE)
            wanted = false;
        s.installed = installed ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
        if (wanted && (!installed || reinstall)) s.action = INSTALLSTATE_LOCAL;
        // A component that another product also holds stays when this one
        // lets it go (a major upgrade removes the old product after the
        // new one has taken the same components).
        if (!wanted && installed && !heldByOthers.count(c.guid)) s.action = INSTALLSTATE_ABSENT;
        s.reinstall = reinstall && installed;
        s.wanted = wanted;
        components_[c.id] = s;
    }
    files_.reserve(package_.files.size());
    for (const auto& f : package_.files) files_[f.key] = &f;
}

bool Session::Installing(const ComponentState& c) const {
    return c.action == INSTALLSTATE_LOCAL;
}
bool Session::Removing(const ComponentState& c) const {
    return c.action == INSTALLSTATE_ABSENT;
}

bool Session::ValidNames() const {
    for (const auto& [key, row] : package_.directories) {
        std::u16string name = TargetName(row.defaultDir);
        if (name != u"." && !PlainName(name)) return false;
    }
    for (const auto& f : package_.files)
        if (!PlainName(LongName(f.fileName))) return false;
    return true;
}

std::u16string Session::TableFault() const {
    // Looked up once per row of the other tables: hashed, not ordered.
    std::unordered_set<std::u16string_view> components, features;
    for (const auto& c : package_.components) components.insert(c.id);
    for (const auto& f : package_.features) features.insert(f.id);
    auto directory = [&](const std::u16string& d) { return package_.directories.count(d) > 0; };
    for (const auto& [key, row] : package_.directories)
        if (!row.parent.empty() && row.parent != key && !directory(row.parent))
            return u"the directory " + key + u" has the parent " + row.parent +
                   u", which the Directory table lacks";
    for (const auto& f : package_.features)
        if (!f.parent.empty() && !features.count(f.parent))
            return u"the feature " + f.id + u" has the parent " + f.parent +
                   u", which the Feature table lacks";
    for (const auto& c : package_.components)
        if (!directory(c.directory))
            return u"the component " + c.id + u" is in the directory " + c.directory +
                   u", which the Directory table lacks";
    for (const auto& [feature, component] : package_.featureComponents) {
        if (!features.count(feature))
            return u"FeatureComponents names the feature " + feature +
                   u", which the Feature table lacks";
        if (!components.count(component))
            return u"FeatureComponents names the component " + component +
                   u", which the Component table lacks";
    }
    for (const auto& f : package_.files)
        if (!components.count(f.component))
            return u"the file " + f.key + u" belongs to the component " + f.component +
                   u", which the Component table lacks";
    for (const auto& r : package_.registry) {
        if (!components.count(r.component))
            return u"the registry row " + r.key + u" belongs to the component " + r.component +
                   u", which the Component table lacks";
        if (r.root < -1 || r.root > 3)
            return u"the registry row " + r.key + u" has the unknown root " + Number(r.root);
    }
    return {};
}

void Session::ResolveDirectories() {
    directories_.clear();
    standardFolders_.clear();
    std::function<std::u16string(const std::u16string&, int)> resolve =
        [&](const std::u16string& key, int depth) -> std::u16string {
        auto done = directories_.find(key);
        if (done != directories_.end()) return done->second;
        auto row = package_.directories.find(key);
        std::u16string path;
        auto preset = properties_.find(key);
        if (preset != properties_.end() && !preset->second.empty()) {
            path = WithSlash(preset->second);
            if (standardNames_.count(key)) standardFolders_[key] = true;
        } else if (row == package_.directories.end() || row->second.parent.empty() ||
                   row->second.parent == key || depth > 64) {
            // A root (or a folder that names itself or loops): TARGETDIR
            // goes to the root drive.
            path = Property(u"ROOTDRIVE");
            standardFolders_[key] = true;
        } else {
            path = resolve(row->second.parent, depth + 1);
            std::u16string name = TargetName(row->second.defaultDir);
            if (name != u".") path += name + u"\\";
        }
        directories_[key] = path;
        return path;
    };
    for (const auto& [key, row] : package_.directories) resolve(key, 0);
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

long long Session::ExecutionTicks() const {
    long long total = 0;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c == components_.end()) continue;
        if (Installing(c->second)) total += f.size;
        if (Removing(c->second)) total += kStepTicks;
    }
    for (const auto& r : package_.registry) {
        auto c = components_.find(r.component);
        if (c != components_.end() && (Installing(c->second) || Removing(c->second)))
            total += kStepTicks;
    }
    for (const auto& s : package_.serviceInstalls) {
        auto c = components_.find(s.component);
        if (c != components_.end() && Installing(c->second)) total += kStepTicks;
    }
    // Start, stop and delete: each a pass of its own.
    for (const auto& s : package_.serviceControls) {
        auto c = components_.find(s.component);
        if (c == components_.end()) continue;
        for (auto [install, uninstall] : {std::pair{0x01, 0x10}, {0x02, 0x20}, {0x08, 0x80}})
            if ((Installing(c->second) && (s.event & install)) ||
                (Removing(c->second) && (s.event & uninstall)))
                total += kStepTicks;
    }
    return total + kStepTicks;  // the registration
}

Session::Outcome Session::InstallInitialize() {
    if (!nested_ && !script_->Begin(Property(u"ProductCode"), Property(u"ProductName"))) {
        Error(1711, {});
        return Outcome::Failed;
    }
    initialized_ = true;
    // Script generation: one step for each action up to InstallFinalize.
    int steps = 0;
    for (const auto& row : package_.executeSequence) steps += row.sequence > 0 ? 1 : 0;
    Outcome o = Check(messenger_.Progress({0, steps, 0, 1}));
    if (o != Outcome::Continue) return o;
    long long total = ExecutionTicks();
    o = Check(
        messenger_.Progress({0, static_cast<int>(std::min<long long>(total, 0x7FFFFFFF)), 0, 0}));
    return o;
}

bool Session::EnsureFolder(const std::u16string& folder) {
    if (createdFolders_.count(folder) || existingFolders_.count(folder)) return true;
    // Creates each missing level, recording it first.
    std::u16string path;
    bool created = false;
    for (const auto& part : SplitList(folder, u'\\')) {
        path += part;
        if (path.size() > 2) {
            std::string host = Host(path);
            if (host.empty()) return false;
            struct stat st;
            if (stat(host.c_str(), &st) != 0) {
                UndoStep step;
                step.kind = UndoStep::DirCreated;
                step.a = path;
                if (!Record(step) || mkdir(host.c_str(), 0755) != 0) return false;
                created = true;
            } else if (!S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        path += u"\\";
    }
    MappedPath found;
    if (created)
        createdFolders_[folder] = Host(folder);
    else if (MapPath(folder, &found) && found.exists && found.isDirectory)
        existingFolders_[folder] = std::move(found);
    return true;
}

bool Session::MapFile(const std::u16string& folder, const std::u16string& name, MappedPath* m) {
    auto known = existingFolders_.find(folder);
    if (known == existingFolders_.end()) {
        MappedPath found;
        if (!MapPath(folder, &found)) return false;
        if (!found.exists || !found.isDirectory) return MapPath(folder + name, m);
        known = existingFolders_.emplace(folder, std::move(found)).first;
    }
    return MapPathIn(known->second, name, m);
}

Session::Outcome Session::PrepareFiles(const std::vector<const FileRow*>& files,
                                       std::unordered_map<const FileRow*, std::string>* places) {
    // The files already there are moved aside and the new ones recorded,
    // each kind in one write of the script: the moves are recorded before
    // any of them is made, and the new files before any of them is written.
    std::vector<UndoStep> moves, creations;
    std::vector<std::string> movedFrom;
    std::u16string ensured;
    for (const FileRow* file : files) {
        std::u16string folder = ComponentFolder(file->component);
        std::u16string target = folder + LongName(file->fileName);
        // Files of one folder mostly follow one another: the folder is
        // made or found once for them.
        if (folder != ensured && !EnsureFolder(folder))
            return Error(1310, {target, Number(ERROR_PATH_NOT_FOUND)});
        ensured = folder;
        // A folder this installation made holds only what it put there, so
        // a name maps without looking for another spelling.
        std::string host;
        auto made = createdFolders_.find(folder);
        if (made != createdFolders_.end()) {
            host = made->second + "/" + PathToUtf8(LongName(file->fileName));
        } else {
            MappedPath m;
            if (!MapFile(folder, LongName(file->fileName), &m) || m.nullDevice || m.readOnly)
                return Error(1310, {target, Number(ERROR_ACCESS_DENIED)});
            host = std::move(m.hostPath);
        }
        struct stat st;
        bool exists = made == createdFolders_.end() && stat(host.c_str(), &st) == 0;
        if (exists && components_[file->component].reinstall) {
            bool all = reinstallMode_.find(u'a') != std::u16string::npos;
            bool onlyMissing = reinstallMode_.find(u'p') != std::u16string::npos;
            if (onlyMissing || (!all && st.st_size == file->size)) continue;  // kept as it is
        }
        if (exists) {
            UndoStep moved;
            moved.kind = UndoStep::FileMoved;
            moved.a = target;
            moved.b =
                target + u".rbf" + Number(static_cast<long long>(script_->Size() + moves.size()));
            moved.hostB = AsideHost(host, target, moved.b);
            moves.push_back(std::move(moved));
            movedFrom.push_back(host);
        }
        UndoStep created;
        created.kind = UndoStep::FileCreated;
        created.a = target;
        creations.push_back(std::move(created));
        (*places)[file] = std::move(host);
    }
    if (!moves.empty() && !script_->Record(moves))
        return Error(1310, {moves.front().a, Number(ERROR_ACCESS_DENIED)});
    for (size_t i = 0; i < moves.size(); ++i)
        if (rename(movedFrom[i].c_str(), moves[i].hostB.c_str()) != 0)
            return Error(1310, {moves[i].a, Number(ERROR_ACCESS_DENIED)});
    if (!creations.empty() && !script_->Record(creations)) return Error(1711, {});
    return Outcome::Continue;
}

bool Session::ExtractingFile(Extraction& e, const char* name, std::string* extractName) {
    if (e.outcome != Outcome::Continue || !name) return false;
    auto it = e.wanted.find(name);
    if (it == e.wanted.end() || !e.seen.emplace(name).second) return false;
    if (e.pendingTicks >= 0) {
        e.outcome = Report(e.pendingTicks);
        e.pendingTicks = -1;
        if (e.outcome != Outcome::Continue) return false;
    }
    const FileRow& f = *it->second;
    std::u16string folder = ComponentFolder(f.component);
    std::u16string fileName = LongName(f.fileName);
    e.outcome =
        ActionData(Describe(u"InstallFiles").templ,
                   {Field(fileName), Field(u""), Field(u""), Field(u""), Field(u""),
                    Field(static_cast<int>(f.size)), Field(u""), Field(u""), Field(folder)});
    if (e.outcome != Outcome::Continue) return false;
    unsigned long long size = static_cast<unsigned long long>(std::max<long long>(f.size, 0));
    if (size > e.freeBytes) {
        e.outcome = Error(1307, {folder + fileName});
        return false;
    }
    e.freeBytes -= size;
    if (AnyFailureArmed() && InjectedFailure("WriteFile")) {
        DWORD error = GetLastError();
        e.outcome = error == ERROR_DISK_FULL ? Error(1307, {folder + fileName})
                                             : Error(1310, {folder + fileName, Number(error)});
        return false;
    }
    auto place = e.places.find(&f);
    if (place == e.places.end()) return false;  // kept as it is
    std::string host = std::move(place->second);
    e.places.erase(place);
    if (host.compare(0, e.root.size(), e.root) != 0) {
        e.outcome = Error(1310, {folder + fileName, Number(ERROR_ACCESS_DENIED)});
        return false;
    }
    *extractName = host.substr(e.root.size());
    e.pendingTicks = f.size;
    e.placed = Extraction::Placed{std::move(host), folder + fileName, f.attributes, {}};
    return true;
}

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool Session::FinishPlaced(Extraction& e, const std::string_view* data) {
    Extraction::Placed p = std::move(e.placed);
    e.placed = {};
    if (p.host.empty()) return true;
    // Only the modification time is given; the access time stays.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    FILETIME local{};
    if (p.time.wYear && SystemTimeToFileTime(&p.time, &local)) {
        long long ticks =
            static_cast<long long>((static_cast<ULONGLONG>(local.dwHighDateTime) << 32) |
                                   local.dwLowDateTime) +
            e.localToUtc;
        if (ticks >= 0) {
            FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
            times[1] = TimespecFromFileTime(utc);
        }
    }
    const bool timed = times[1].tv_nsec != UTIME_OMIT;
    DWORD attributes = static_cast<DWORD>(p.attributes) &
                       (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (!data) {
        // The installation made the file, so no other spelling or open of
        // it is to be looked for.
        if (timed) utimensat(AT_FDCWD, p.host.c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (attributes) StoreAttributes(p.host, -1, attributes);
        return true;
    }
    int fd = open(p.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && WriteAll(fd, *data) && (!timed || futimens(fd, times) == 0) &&
              (!attributes || StoreAttributes(p.host, fd, attributes));
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return true;
    e.outcome =
        error == ENOSPC || error == EDQUOT
            ? Error(1307, {p.target})
            : Error(1310, {p.target, Number(static_cast<long long>(Win32FromErrno(error)))});
    return false;
}

namespace {

// Entries up to this size are read into memory, one at a time, and written
// by the engine in one pass with their time and attributes; a cabinet with
// a larger entry is written by the reader, entry by entry, so the memory an
// installation needs does not grow with the size of a file.
constexpr guint32 kInMemoryEntryBytes = 4u << 20;

bool AllEntriesSmall(GCabCabinet* cabinet) {
    GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
    bool small = true;
    for (guint i = 0; small && folders && i < folders->len; ++i) {
        GSList* files = gcab_folder_get_files(GCAB_FOLDER(g_ptr_array_index(folders, i)));
        for (GSList* f = files; small && f; f = f->next)
            small = gcab_file_get_size(GCAB_FILE(f->data)) <= kInMemoryEntryBytes;
        g_slist_free(files);
    }
    return small;
}

struct CabinetContext {
    Session* session;
    Session::Extraction* extraction;
    // In memory: the entry being read, whose bytes the engine writes.
    bool inMemory = false;
    GCabFile* current = nullptr;
};

// Completes the entry read last: writes its bytes when they are in memory
// (and lets them go), or gives the written file its time and attributes.
bool FinishEntry(CabinetContext& c) {
    if (!c.inMemory) return c.session->FinishPlaced(*c.extraction, nullptr);
    GCabFile* file = std::exchange(c.current, nullptr);
    if (!file) return true;
    GBytes* bytes = gcab_file_get_bytes(file);
    gsize size = 0;
    const void* p = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    std::string_view data(static_cast<const char*>(p), p ? size : 0);
    bool ok = c.session->FinishPlaced(*c.extraction, &data);
    // The entry is done with: its bytes are dropped so that one entry at a
    // time is held (the reader uses a finished entry's size no more).
    GBytes* none = g_bytes_new_static("", 0);
    gcab_file_set_bytes(file, none);
    g_bytes_unref(none);
    return ok;
}

gboolean OnCabinetFile(GCabFile* file, gpointer data) {
    auto* c = static_cast<CabinetContext*>(data);
    // The reader calls before each entry, so the entry before is complete.
    if (!FinishEntry(*c)) return FALSE;
    std::string extractName;
    if (!c->session->ExtractingFile(*c->extraction, gcab_file_get_name(file), &extractName))
        return FALSE;
    if (c->inMemory)
        c->current = file;
    else
        gcab_file_set_extract_name(file, extractName.c_str());
    // The cabinet keeps local time fields, read as they are.
    if (GDateTime* date = gcab_file_get_date_time(file)) {
        SYSTEMTIME& t = c->extraction->placed.time;
        t.wYear = static_cast<WORD>(g_date_time_get_year(date));
        t.wMonth = static_cast<WORD>(g_date_time_get_month(date));
        t.wDay = static_cast<WORD>(g_date_time_get_day_of_month(date));
        t.wHour = static_cast<WORD>(g_date_time_get_hour(date));
        t.wMinute = static_cast<WORD>(g_date_time_get_minute(date));
        t.wSecond = static_cast<WORD>(g_date_time_get_second(date));
        g_date_time_unref(date);
    }
    return TRUE;
}

// The ticks that turn a local time of the machine into UTC, now.
long long LocalToUtcTicks() {
    const ULONGLONG reference = 125911584000000000ull;  // 2000-01-01
    FILETIME local{static_cast<DWORD>(reference), static_cast<DWORD>(reference >> 32)}, utc{};
    if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
    ULONGLONG u = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return static_cast<long long>(u) - static_cast<long long>(reference);
}

// Extracts a cabinet's wanted files into their places below the machine
// root; false when the cabinet cannot be read or is corrupt.
bool ExtractCabinet(GInputStream* stream, Session& session, Session::Extraction& e) {
    GCabCabinet* cabinet = gcab_cabinet_new();
    GError* error = nullptr;
    bool ok = gcab_cabinet_load(cabinet, stream, nullptr, &error);
    if (ok) {
        CabinetContext context{&session, &e, AllEntriesSmall(cabinet), nullptr};
        GFile* target = context.inMemory ? nullptr : g_file_new_for_path(e.root.c_str());
        ok = gcab_cabinet_extract_simple(cabinet, target, OnCabinetFile, &context, nullptr, &error);
        if (target) g_object_unref(target);
        // The last entry is complete only when the whole cabinet was read.
        if (ok) FinishEntry(context);
        e.placed = {};
    }
    if (error) g_error_free(error);
    g_object_unref(cabinet);
    return ok;
}

}  // namespace

Session::Outcome Session::InstallFiles() {
    std::vector<const FileRow*> wanted;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c != components_.end() && Installing(c->second)) wanted.push_back(&f);
    }
    if (wanted.empty()) return Outcome::Continue;
    Outcome o = StartPackageCopy();
    if (o != Outcome::Continue) return o;
    o = Check(messenger_.Progress({1, 0, 1}));
    if (o != Outcome::Continue) return o;
    // Free space of the volume, spent as the files arrive.
    ULARGE_INTEGER free{};
    std::u16string volume = Property(u"ROOTDRIVE");
    bool knowFree = GetDiskFreeSpaceExW(volume.c_str(), &free, nullptr, nullptr) != FALSE;
    Extraction e;
    e.freeBytes = knowFree ? free.QuadPart : ~0ull;
    e.localToUtc = LocalToUtcTicks();
    // The cabinets write the files straight into place: the extract names
    // are paths below the machine root.
    std::string drive = Host(u"C:\\");
    e.root = std::filesystem::path(drive).parent_path().parent_path().string() + "/";
    if (drive.empty()) return Error(1711, {});

    size_t next = 0;
    for (const auto& media : package_.media) {
        e.wanted.clear();
        size_t first = next;
        while (next < wanted.size() && wanted[next]->sequence <= media.lastSequence) {
            e.wanted[PathToUtf8(wanted[next]->key)] = wanted[next];
            ++next;
        }
        if (e.wanted.empty()) continue;
        e.places.clear();
        o = PrepareFiles(std::vector<const FileRow*>(wanted.begin() + static_cast<long>(first),
                                                     wanted.begin() + static_cast<long>(next)),
                         &e.places);
        if (o != Outcome::Continue) return o;
        bool extracted = false;
        std::u16string missing;  // an external cabinet that is not there
        if (!media.cabinet.empty() && media.cabinet[0] == u'#') {
            if (GInputStream* in = OpenPackageStream(Host(packagePath_), media.cabinet.substr(1))) {
                extracted = ExtractCabinet(in, *this, e);
                g_object_unref(in);
            }
        } else if (!media.cabinet.empty() && PlainName(media.cabinet)) {
            std::u16string path = Property(u"SourceDir") + media.cabinet;
            GFile* file = g_file_new_for_path(Host(path).c_str());
            GFileInputStream* in = g_file_read(file, nullptr, nullptr);
            if (in) {
                extracted = ExtractCabinet(G_INPUT_STREAM(in), *this, e);
                g_object_unref(in);
            } else if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                missing = path;
            }
            g_object_unref(file);
        }
        if (e.outcome != Outcome::Continue) return e.outcome;
        if (!missing.empty()) return Error(1311, {missing});
        if (!extracted) return Error(1335, {media.cabinet});
        for (size_t i = first; i < next; ++i)
            if (!e.seen.count(PathToUtf8(wanted[i]->key)))
                return Error(1334, {wanted[i]->key, media.cabinet});
    }
    if (e.pendingTicks >= 0) {
        Outcome o = Report(e.pendingTicks);
        if (o != Outcome::Continue) return o;
    }
    if (next < wanted.size()) return Error(1334, {wanted[next]->key, u""});
    return Outcome::Continue;
}

namespace {

// The entries of a host folder: names and the types readdir gives.
struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

bool ListFolder(const std::string& host, std::vector<FolderEntry>* out) {
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out->push_back(FolderEntry{e->d_name, e->d_type});
    }
    closedir(d);
    return true;
}

// The removed files of one folder, in the File table's order.
struct RemovedFolder {
    std::u16string folder;  // with its "\"
    std::vector<const FileRow*> files;
};

}  // namespace

Session::Outcome Session::RemoveFiles() {
    // The files go by folder. A folder that holds nothing but files being
    // removed, and that the installation takes away once it is empty, is
    // moved aside whole (one rename for all its files); in any other
    // folder each file is moved aside. Every move is recorded, in one
    // write of the script, before any of them is made.
    std::vector<RemovedFolder> folders;
    std::unordered_map<std::u16string, size_t> folderIndex;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c == components_.end() || !Removing(c->second)) continue;
        std::u16string folder = ComponentFolder(f.component);
        Outcome o = ActionData(Describe(u"RemoveFiles").templ,
                               {Field(LongName(f.fileName)), Field(u""), Field(u""), Field(u""),
                                Field(u""), Field(u""), Field(u""), Field(u""), Field(folder)});
        if (o != Outcome::Continue) return o;
        auto [it, added] = folderIndex.emplace(folder, folders.size());
        if (added) folders.push_back(RemovedFolder{folder, {}});
        folders[it->second].files.push_back(&f);
    }
    if (folders.empty()) return Outcome::Continue;
    // The folders the installation removes when they are left empty.
    std::unordered_set<std::u16string> prunable, standard;
    for (const auto& [key, path] : directories_)
        (standardFolders_.count(key) ? standard : prunable).insert(path);
    std::vector<UndoStep> moves;
    std::vector<std::string> movedFrom;
    std::vector<long long> ticks;  // the progress of each move
    long long absent = 0;
    auto moveAside = [&](const std::u16string& target, const std::string& host, UndoStep::Kind kind,
                         long long files) {
        UndoStep moved;
        moved.kind = kind;
        moved.a = target;
        moved.b = target + u".rbf" + Number(static_cast<long long>(script_->Size() + moves.size()));
        moved.hostB = AsideHost(host, target, moved.b);
        moves.push_back(std::move(moved));
        movedFrom.push_back(host);
        ticks.push_back(kStepTicks * files);
    };
    for (const RemovedFolder& group : folders) {
        // The folder's entries, read once, tell which files are there; a
        // name found only in another spelling, or a link, takes the full
        // look-up.
        MappedPath where;
        auto known = existingFolders_.find(group.folder);
        bool listed = false;
        std::vector<FolderEntry> entries;
        if (known != existingFolders_.end() || MapPath(group.folder, &where)) {
            const MappedPath& m = known != existingFolders_.end() ? known->second : where;
            listed = m.exists && m.isDirectory && !m.readOnly && !m.nullDevice &&
                     ListFolder(m.hostPath, &entries);
            if (listed && known == existingFolders_.end())
                known = existingFolders_.emplace(group.folder, std::move(where)).first;
        }
        std::unordered_map<std::string_view, const FolderEntry*> byName;
        for (const auto& e : entries) byName.emplace(e.name, &e);
        std::vector<std::pair<std::u16string, std::string>> present;  // target, host
        std::unordered_set<const FolderEntry*> matched;
        bool onlyOurs = listed;
        for (const FileRow* f : group.files) {
            std::u16string target = group.folder + LongName(f->fileName);
            std::string name = PathToUtf8(LongName(f->fileName));
            auto e = listed ? byName.find(name) : byName.end();
            if (e != byName.end() && e->second->type == DT_REG) {
                matched.insert(e->second);
                present.emplace_back(std::move(target), known->second.hostPath + "/" + name);
                continue;
            }
            onlyOurs = false;
            MappedPath m;
            if (MapFile(group.folder, LongName(f->fileName), &m) && m.exists && !m.nullDevice &&
                !m.readOnly)
                present.emplace_back(std::move(target), std::move(m.hostPath));
            else
                ++absent;
        }
        std::u16string self = group.folder.substr(0, group.folder.size() - 1);
        if (onlyOurs && matched.size() == entries.size() && !entries.empty() &&
            prunable.count(group.folder) && !standard.count(group.folder) && self.size() > 3) {
            moveAside(self, known->second.hostPath, UndoStep::FolderMoved,
                      static_cast<long long>(group.files.size()));
            // The folder is no longer where its mapping says: a later
            // action looks it up again, and the folders below it.
            auto below = [&](const std::u16string& f) { return f.rfind(group.folder, 0) == 0; };
            std::erase_if(existingFolders_, [&](const auto& e) { return below(e.first); });
            std::erase_if(createdFolders_, [&](const auto& e) { return below(e.first); });
            continue;
        }
        for (auto& [target, host] : present) moveAside(target, host, UndoStep::FileMoved, 1);
    }
    if (!moves.empty() && !script_->Record(moves))
        return Error(1310, {moves.front().a, Number(ERROR_ACCESS_DENIED)});
    for (size_t i = 0; i < moves.size(); ++i) {
        if (rename(movedFrom[i].c_str(), moves[i].hostB.c_str()) != 0)
            return Error(1310, {moves[i].a, Number(ERROR_ACCESS_DENIED)});
        Outcome o = Report(ticks[i]);
        if (o != Outcome::Continue) return o;
    }
    return absent ? Report(kStepTicks * absent) : Outcome::Continue;
}

namespace {

struct RegTarget {
    HKEY root;
    std::u16string rootName;
    REGSAM view;
    std::u16string viewName;
};

RegTarget TargetOf(int root, bool is64) {
    RegTarget t{HKEY_LOCAL_MACHINE, u"HKLM", is64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY,
                is64 ? u"64" : u"32"};
    if (root == 0) t = {HKEY_CLASSES_ROOT, u"HKCR", t.view, t.viewName};
    if (root == 1) t = {HKEY_CURRENT_USER, u"HKCU", t.view, t.viewName};
    if (root == 3) t = {HKEY_USERS, u"HKU", t.view, t.viewName};
    return t;
}

// How a multi-string value meets the one it finds: "[~]a[~]b" appends its
// items, "a[~]b[~]" prepends them (either way an item the value already
// holds moves), anything else replaces the value.
enum class MultiMode { Replace, Append, Prepend };

MultiMode ModeOf(const std::u16string& v) {
    bool front = !v.empty() && v.front() == u'\0';
    bool back = !v.empty() && v.back() == u'\0';
    if (front && !back) return MultiMode::Append;
    if (back && !front) return MultiMode::Prepend;
    return MultiMode::Replace;
}

// The items of REG_MULTI_SZ bytes.
std::vector<std::u16string> MultiItems(const std::vector<BYTE>& data) {
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    return SplitList(text, u'\0');
}

// `items` without any of `drop`.
std::vector<std::u16string> Without(const std::vector<std::u16string>& items,
                                    const std::vector<std::u16string>& drop) {
    std::vector<std::u16string> out;
    for (const auto& item : items)
        if (std::find(drop.begin(), drop.end(), item) == drop.end()) out.push_back(item);
    return out;
}

void MultiBytes(const std::vector<std::u16string>& items, std::vector<BYTE>* data) {
    std::u16string multi;
    for (const auto& item : items) multi += item + std::u16string(1, u'\0');
    multi += std::u16string(1, u'\0');
    data->assign(reinterpret_cast<const BYTE*>(multi.data()),
                 reinterpret_cast<const BYTE*>(multi.data() + multi.size()));
}

// The type and bytes of a Registry table value: "#123" a DWORD, "#x0A0B"
// binary (an odd digit count reads as if led by a 0), "#%text" expandable
// text, "a[~]b" a multi-string merged with `existing` (the REG_MULTI_SZ
// bytes there, or null), "##x" text starting with '#', anything else text.
void EncodeValue(const std::u16string& v, const std::vector<BYTE>* existing, DWORD* type,
                 std::vector<BYTE>* data) {
    auto text = [&](const std::u16string& s, DWORD t) {
        *type = t;
        data->assign(reinterpret_cast<const BYTE*>(s.c_str()),
                     reinterpret_cast<const BYTE*>(s.c_str() + s.size() + 1));
    };
    if (v.size() >= 2 && v[0] == u'#' && v[1] == u'#') return text(v.substr(1), REG_SZ);
    if (v.size() >= 2 && v[0] == u'#' && (v[1] == u'x' || v[1] == u'X')) {
        *type = REG_BINARY;
        data->clear();
        std::string hex = PathToUtf8(v.substr(2));
        if (hex.size() % 2) hex.insert(hex.begin(), '0');
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            data->push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        return;
    }
    if (v.size() >= 2 && v[0] == u'#' && v[1] == u'%') return text(v.substr(2), REG_EXPAND_SZ);
    if (!v.empty() && v[0] == u'#') {
        *type = REG_DWORD;
        DWORD n = static_cast<DWORD>(std::strtol(PathToUtf8(v.substr(1)).c_str(), nullptr, 10));
        data->assign(reinterpret_cast<BYTE*>(&n), reinterpret_cast<BYTE*>(&n) + 4);
        return;
    }
    if (v.find(u'\0') != std::u16string::npos) {
        std::vector<std::u16string> items = SplitList(v, u'\0');
        MultiMode mode = ModeOf(v);
        if (existing && mode != MultiMode::Replace) {
            std::vector<std::u16string> kept = Without(MultiItems(*existing), items);
            if (mode == MultiMode::Append) {
                kept.insert(kept.end(), items.begin(), items.end());
                items = std::move(kept);
            } else {
                items.insert(items.end(), kept.begin(), kept.end());
            }
        }
        *type = REG_MULTI_SZ;
        MultiBytes(items, data);
        return;
    }
    text(v, REG_SZ);
}

}  // namespace

namespace {

// A Registry table row as one action will change it: its target and its
// formatted key, name and value.
struct RegistryChange {
    RegTarget t;
    std::u16string key;
    std::u16string name;
    std::u16string value;
    bool valueNull = false;
};

// Why a change of the registry failed: the error message and its fields.
struct RegistryFailure {
    UINT number = 0;
    std::vector<std::u16string> fields;
};

}  // namespace

// Each action sends its messages for every row first and then makes all
// the row's changes in one registry transaction, committed at the end of
// the action (or rolled back whole when a row fails): many small changes
// cost one commit, and no message is sent while the transaction is open.
Session::Outcome Session::WriteRegistryValues() {
    std::vector<RegistryChange> changes;
    for (const auto& r : package_.registry) {
        auto c = components_.find(r.component);
        if (c == components_.end() || !Installing(c->second)) continue;
        if (changes.empty()) {
            Outcome o = Check(messenger_.Progress({1, static_cast<int>(kStepTicks), 1}));
            if (o != Outcome::Continue) return o;
        }
        bool is64 = (c->second.row->attributes & 0x100) != 0;
        RegistryChange change{TargetOf(r.root, is64), FormatText(r.path, *this),
                              FormatText(r.name, *this), u"", r.valueNull};
        if (!r.valueNull) change.value = FormatText(r.value, *this);
        const RegTarget& t = change.t;
        Outcome o = ActionData(
            Describe(u"WriteRegistryValues").templ,
            {Field(t.rootName + u"\\" + change.key), Field(change.name), Field(change.value)});
        if (o != Outcome::Continue) return o;
        changes.push_back(std::move(change));
    }
    if (changes.empty()) return Outcome::Continue;
    RegistryFailure failure;
    auto writeOne = [&](const RegistryChange& change) -> bool {
        const RegTarget& t = change.t;
        const std::u16string& key = change.key;
        const std::u16string& name = change.name;
        bool keyMarker = change.valueNull && (name == u"+" || name == u"-" || name == u"*");
        HKEY h = nullptr;
        if (RegOpenKeyExW(t.root, key.c_str(), 0, KEY_QUERY_VALUE | t.view, &h) == ERROR_SUCCESS) {
            RegCloseKey(h);
        } else {
            // Records each missing level of the key, outermost first, so
            // that the rollback deletes them innermost first.
            std::u16string path;
            for (const auto& part : SplitList(key, u'\\')) {
                path += (path.empty() ? u"" : u"\\") + part;
                HKEY probe = nullptr;
                if (RegOpenKeyExW(t.root, path.c_str(), 0, KEY_QUERY_VALUE | t.view, &probe) ==
                    ERROR_SUCCESS) {
                    RegCloseKey(probe);
                    continue;
                }
                UndoStep step;
                step.kind = UndoStep::KeyCreated;
                step.a = t.rootName;
                step.b = t.viewName;
                step.c = path;
                if (!Record(step)) {
                    failure = {1711, {}};
                    return false;
                }
            }
        }
        LSTATUS s = RegCreateKeyExW(t.root, key.c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE | KEY_QUERY_VALUE | t.view, nullptr, &h, nullptr);
        if (s != ERROR_SUCCESS) {
            failure = {1406, {name, key, Number(s)}};
            return false;
        }
        if (!keyMarker) {
            UndoStep step;
            step.kind = UndoStep::ValueWritten;
            step.a = t.rootName;
            step.b = t.viewName;
            step.c = key;
            step.d = name;
            DWORD size = 0, type = 0;
            if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS) {
                step.existed = true;
                step.type = type;
                step.data.resize(size);
                RegQueryValueExW(h, name.c_str(), nullptr, &type, step.data.data(), &size);
            }
            DWORD newType = REG_SZ;
            std::vector<BYTE> data;
            bool multi = step.existed && step.type == REG_MULTI_SZ;
            EncodeValue(change.value, multi ? &step.data : nullptr, &newType, &data);
            if (!Record(step)) {
                RegCloseKey(h);
                failure = {1711, {}};
                return false;
            }
            s = RegSetValueExW(h, name.c_str(), 0, newType, data.data(),
                               static_cast<DWORD>(data.size()));
        }
        RegCloseKey(h);
        if (s != ERROR_SUCCESS) {
            failure = {1406, {name, key, Number(s)}};
            return false;
        }
        return true;
    };
    {
        reg::Batch batch;
        bool written = true;
        for (const auto& change : changes)
            if (!(written = writeOne(change))) break;
        DWORD committed = written ? batch.Commit() : ERROR_SUCCESS;
        if (written && committed != ERROR_SUCCESS)
            failure = {1406, {changes.front().name, changes.front().key, Number(committed)}};
    }
    if (failure.number) return Error(failure.number, failure.fields);
    return Outcome::Continue;
}

Session::Outcome Session::RemoveRegistryValues() {
    std::vector<RegistryChange> changes;
    for (const auto& r : package_.registry) {
        auto c = components_.find(r.component);
        if (c == components_.end() || !Removing(c->second)) continue;
        bool is64 = (c->second.row->attributes & 0x100) != 0;
        RegistryChange change{TargetOf(r.root, is64), FormatText(r.path, *this),
                              FormatText(r.name, *this), u"", r.valueNull};
        if (!r.valueNull) change.value = FormatText(r.value, *this);
        Outcome o = ActionData(Describe(u"RemoveRegistryValues").templ,
                               {Field(change.t.rootName + u"\\" + change.key), Field(change.name)});
        if (o != Outcome::Continue) return o;
        const std::u16string& name = change.name;
        if (r.valueNull && (name == u"+" || name == u"-" || name == u"*")) continue;
        changes.push_back(std::move(change));
        o = Report(kStepTicks);
        if (o != Outcome::Continue) return o;
    }
    if (changes.empty()) return Outcome::Continue;
    // Returns false when the change could not be recorded for the rollback.
    auto removeOne = [&](const RegistryChange& change) -> bool {
        const RegTarget& t = change.t;
        const std::u16string& key = change.key;
        const std::u16string& name = change.name;
        HKEY h = nullptr;
        if (RegOpenKeyExW(t.root, key.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE | t.view, &h) !=
            ERROR_SUCCESS)
            return true;
        UndoStep step;
        step.kind = UndoStep::ValueWritten;
        step.a = t.rootName;
        step.b = t.viewName;
        step.c = key;
        step.d = name;
        DWORD size = 0, type = 0;
        if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            step.existed = true;
            step.type = type;
            step.data.resize(size);
            RegQueryValueExW(h, name.c_str(), nullptr, &type, step.data.data(), &size);
            if (!Record(step)) {
                RegCloseKey(h);
                return false;
            }
            // Items appended or prepended to a multi-string go; the value
            // goes with the last of them.
            const std::u16string& value = change.value;
            std::vector<BYTE> rest;
            if (type == REG_MULTI_SZ && value.find(u'\0') != std::u16string::npos &&
                ModeOf(value) != MultiMode::Replace) {
                std::vector<std::u16string> left =
                    Without(MultiItems(step.data), SplitList(value, u'\0'));
                if (!left.empty()) MultiBytes(left, &rest);
            }
            if (rest.empty()) {
                RegDeleteValueW(h, name.c_str());
            } else {
                RegSetValueExW(h, name.c_str(), 0, REG_MULTI_SZ, rest.data(),
                               static_cast<DWORD>(rest.size()));
            }
        }
        RegCloseKey(h);
        // Keys left empty go, innermost first, up to the first that holds
        // something else.
        std::vector<std::u16string> parts = SplitList(key, u'\\');
        while (parts.size() > 1) {
            std::u16string path;
            for (const auto& p : parts) path += (path.empty() ? u"" : u"\\") + p;
            HKEY k = nullptr;
            if (RegOpenKeyExW(t.root, path.c_str(), 0, KEY_QUERY_VALUE | t.view, &k) !=
                ERROR_SUCCESS)
                break;
            DWORD subkeys = 0, values = 0;
            RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr);
            RegCloseKey(k);
            if (subkeys || values) break;
            RegDeleteKeyExW(t.root, path.c_str(), t.view, 0);
            parts.pop_back();
        }
        return true;
    };
    bool recorded = true;
    DWORD committed = ERROR_SUCCESS;
    {
        reg::Batch batch;
        for (const auto& change : changes)
            if (!(recorded = removeOne(change))) break;
        if (recorded) committed = batch.Commit();
    }
    if (!recorded) return Error(1711, {});
    if (committed != ERROR_SUCCESS)
        return Error(1406, {changes.front().name, changes.front().key, Number(committed)});
    return Outcome::Continue;
}

Session::Outcome Session::InstallServices() {
    for (const auto& s : package_.serviceInstalls) {
        auto c = components_.find(s.component);
        if (c == components_.end() || !Installing(c->second)) continue;
        std::u16string name = FormatText(s.name, *this);
        std::u16string display = FormatText(s.displayName, *this);
        Outcome o = ActionData(Describe(u"InstallServices").templ, {Field(name), Field(display)});
        if (o != Outcome::Continue) return o;
        std::u16string binary = u"\"" + FilePath(c->second.row->keyPath) + u"\"";
        if (!s.arguments.empty()) binary += u" " + FormatText(s.arguments, *this);
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!scm) return Error(1923, {name, display});
        SC_HANDLE service = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS);
        if (service) {
            // An installed service (of an earlier version) takes the new
            // configuration.
            if (!ChangeServiceConfigW(service, static_cast<DWORD>(s.serviceType),
                                      static_cast<DWORD>(s.startType),
                                      static_cast<DWORD>(s.errorControl), binary.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, display.c_str())) {
                CloseServiceHandle(service);
                service = nullptr;
            }
        } else {
            UndoStep step;
            step.kind = UndoStep::ServiceCreated;
            step.a = name;
            if (Record(step))
                service = CreateServiceW(scm, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         static_cast<DWORD>(s.serviceType),
                                         static_cast<DWORD>(s.startType),
                                         static_cast<DWORD>(s.errorControl), binary.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        CloseServiceHandle(scm);
        if (!service) return Error(1923, {name, display});
        CloseServiceHandle(service);
        o = Report(kStepTicks);
        if (o != Outcome::Continue) return o;
    }
    return Outcome::Continue;
}

Session::Outcome Session::ControlServices(int installEvent, int uninstallEvent) {
    for (const auto& s : package_.serviceControls) {
        auto c = components_.find(s.component);
        if (c == components_.end()) continue;
        bool act = (Installing(c->second) && (s.event & installEvent)) ||
                   (Removing(c->second) && (s.event & uninstallEvent));
        if (!act) continue;
        std::u16string name = FormatText(s.name, *this);
        const char16_t* templ = installEvent == 0x01   ? Describe(u"StartServices").templ
                                : installEvent == 0x02 ? Describe(u"StopServices").templ
                                                       : Describe(u"DeleteServices").templ;
        Outcome o = ActionData(templ, {Field(name)});
        if (o != Outcome::Continue) return o;
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = scm ? OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
        bool ok = true;
        if (service) {
            SERVICE_STATUS status{};
            if (installEvent == 0x01) ok = StartServiceW(service, 0, nullptr) != FALSE;
            if (installEvent == 0x02) ControlService(service, SERVICE_CONTROL_STOP, &status);
            if (installEvent == 0x08) DeleteService(service);
            CloseServiceHandle(service);
        } else if (installEvent == 0x01) {
            ok = false;
        }
        if (scm) CloseServiceHandle(scm);
        if (!ok) return Error(1920, {name, name});
        o = Report(kStepTicks);
        if (o != Outcome::Continue) return o;
    }
    return Outcome::Continue;
}

// Starts copying the package to its cached place (the product's
// LocalPackage) on a thread of its own, so that the copy overlaps the
// extraction of the files; RegisterProduct takes its result, and a
// rollback waits for it before it removes the copy.
Session::Outcome Session::StartPackageCopy() {
    if (removeAll_ || !registeredPackage_.empty() || packageCopy_.valid()) return Outcome::Continue;
    std::u16string folder = InstallerFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    // A random name, as Windows Installer gives its cached packages.
    std::u16string local;
    std::random_device device;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(device()));
        local = folder + u"\\" + PathFromUtf8(name) + u".msi";
        if (GetFileAttributesW(local.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    UndoStep step;
    step.kind = UndoStep::FileCreated;
    step.a = local;
    if (!Record(step)) return Error(1711, {});
    copiedPackage_ = local;
    packageCopy_ = std::async(std::launch::async, [from = Host(packagePath_), to = Host(local)] {
        return CopyHostFile(from, to);
    });
    return Outcome::Continue;
}

void Session::AwaitPackageCopy() {
    if (packageCopy_.valid()) packageCopy_.wait();
}

Session::Outcome Session::RegisterProduct() {
    if (removeAll_ || !registeredPackage_.empty()) return Outcome::Continue;
    // The package is kept as the product's LocalPackage.
    Outcome o = StartPackageCopy();
    if (o != Outcome::Continue) return o;
    if (!packageCopy_.get()) return Error(1711, {});
    registeredPackage_ = copiedPackage_;
    return ActionData(Describe(u"RegisterProduct").templ, {Field(Property(u"ProductName"))});
}

// The package code, the source and the Add/Remove Programs entry of the
// product being kept. A maintenance run keeps the first installation's
// date and source.
void Session::DescribeProduct(StoredProduct& product) const {
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(package_.database, nullptr, 0, &summary) == ERROR_SUCCESS) {
        char16_t code[64] = {};
        DWORD size = 64;
        UINT type = 0;
        if (MsiSummaryInfoGetPropertyW(summary, PID_REVNUMBER, &type, nullptr, nullptr, code,
                                       &size) == ERROR_SUCCESS)
            product.packageCode = std::u16string(code, size).substr(0, 38);
        MsiCloseHandle(summary);
    }
    auto earlier = [&](const char16_t* attribute, std::u16string fallback) {
        std::u16string v = productInstalled_ ? ProductInfo(product.code, attribute) : u"";
        return v.empty() ? fallback : v;
    };
    size_t slash = packagePath_.find_last_of(u'\\');
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", now.wYear % 10000u, now.wMonth % 100u,
                  now.wDay % 100u);
    product.sourceFolder = earlier(u"InstallSource", Property(u"SourceDir"));
    product.packageName =
        earlier(u"PackageName",
                slash == std::u16string::npos ? packagePath_ : packagePath_.substr(slash + 1));
    // The installed size: the files of the components that stay, in KiB.
    unsigned long long bytes = 0;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c == components_.end()) continue;
        if (Installing(c->second) ||
            (c->second.wanted && c->second.installed == INSTALLSTATE_LOCAL))
            bytes += static_cast<unsigned long long>(std::max<long long>(f.size, 0));
    }
    const DWORD packed = PackVersion(product.version);
    auto text = [&](const char16_t* name, const std::u16string& value) {
        product.uninstall.push_back(StoredValue{name, value});
    };
    auto number = [&](const char16_t* name, DWORD value) {
        product.uninstall.push_back(StoredValue{name, u"", true, value});
    };
    const std::u16string code = product.code;
    text(u"DisplayName", product.name);
    text(u"DisplayVersion", product.version);
    text(u"Publisher", Property(u"Manufacturer"));
    text(u"InstallDate", earlier(u"InstallDate", PathFromUtf8(date)));
    text(u"InstallLocation", Property(u"ARPINSTALLLOCATION"));
    text(u"InstallSource", product.sourceFolder);
    text(u"UninstallString", u"MsiExec.exe /X" + code);
    text(u"ModifyPath", u"MsiExec.exe /I" + code);
    number(u"EstimatedSize", static_cast<DWORD>((bytes + 1023) / 1024));
    number(u"Language", product.language);
    number(u"Version", packed);
    number(u"VersionMajor", packed >> 24);
    number(u"VersionMinor", (packed >> 16) & 0xFF);
    number(u"WindowsInstaller", 1);
    // The switches and links of the entry, when the package sets them.
    static const struct {
        const char16_t* property;
        const char16_t* value;
    } kFlags[] = {{u"ARPNOMODIFY", u"NoModify"},
                  {u"ARPNOREPAIR", u"NoRepair"},
                  {u"ARPNOREMOVE", u"NoRemove"},
                  {u"ARPSYSTEMCOMPONENT", u"SystemComponent"}},
      kTexts[] = {{u"ARPCONTACT", u"Contact"},
                  {u"ARPCOMMENTS", u"Comments"},
                  {u"ARPHELPLINK", u"HelpLink"},
                  {u"ARPHELPTELEPHONE", u"HelpTelephone"},
                  {u"ARPURLINFOABOUT", u"URLInfoAbout"},
                  {u"ARPURLUPDATEINFO", u"URLUpdateInfo"},
                  {u"ARPREADME", u"Readme"},
                  {u"ARPSIZE", u"Size"}};
    for (const auto& f : kFlags)
        if (!Property(f.property).empty()) number(f.value, 1);
    for (const auto& t : kTexts)
        if (!Property(t.property).empty()) text(t.value, Property(t.property));
}

// A component's registered path: its key path file, its folder, or for a
// registry key path "NN:\key\name" with the root's number (20 more in the
// 64-bit view).
std::u16string Session::KeyPath(const ComponentState& c) const {
    if (c.row->keyPath.empty()) return ComponentFolder(c.row->id);
    if (!(c.row->attributes & 0x4)) return FilePath(c.row->keyPath);
    for (const auto& r : package_.registry) {
        if (r.key != c.row->keyPath) continue;
        int root = r.root < 0 ? 2 : r.root;
        if (c.row->attributes & 0x100) root += 20;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d:\\", root);
        return PathFromUtf8(prefix) + FormatText(r.path, *this) + u"\\" + FormatText(r.name, *this);
    }
    return {};
}

Session::Outcome Session::InstallFinalize() {
    if (!initialized_) return Outcome::Continue;
    bool keep = false;
    for (const auto& [id, f] : features_) keep = keep || FinalFeature(id) == INSTALLSTATE_LOCAL;
    keep = keep && !removeAll_;
    StoredProduct product;
    product.code = Property(u"ProductCode");
    product.upgradeCode = Property(u"UpgradeCode");
    product.name = Property(u"ProductName");
    product.version = Property(u"ProductVersion");
    product.language =
        static_cast<DWORD>(std::atol(PathToUtf8(Property(u"ProductLanguage")).c_str()));
    if (!product.language) product.language = 1033;
    product.localPackage = registeredPackage_;
    if (keep) DescribeProduct(product);
    std::vector<std::u16string> componentCodes;
    for (const auto& f : package_.features)
        product.features.push_back(StoredFeature{f.id, f.parent, FinalFeature(f.id)});
    // In the Component table's order; a row whose name another row took
    // again is that row's.
    for (const ComponentRow& row : package_.components) {
        auto it = components_.find(row.id);
        if (it == components_.end() || it->second.row != &row) continue;
        const ComponentState& c = it->second;
        componentCodes.push_back(c.row->guid);
        bool local =
            Installing(c) || (c.wanted && c.installed == INSTALLSTATE_LOCAL && !Removing(c));
        if (!local) {
            if (c.installed == INSTALLSTATE_LOCAL) product.droppedComponents.push_back(c.row->guid);
            continue;
        }
        product.components.push_back(StoredComponent{c.row->guid, KeyPath(c)});
    }
    if (!keep && !registeredPackage_.empty()) {
        UndoStep moved;
        moved.kind = UndoStep::FileMoved;
        moved.a = registeredPackage_;
        moved.b = registeredPackage_ + u".rbf";
        if (Record(moved)) rename(Host(moved.a).c_str(), Host(moved.b).c_str());
    }
    // The registration is one registry transaction.
    DWORD r = reg::Transact(true, [&](reg::Tx& tx) -> DWORD {
        if (keep) return WriteProduct(tx, product) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
        RemoveProduct(tx, product.code, product.upgradeCode, componentCodes);
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return Error(1711, {});
    // Folders of removed components that are left empty go, deepest first.
    std::vector<std::u16string> folders;
    for (const auto& [key, path] : directories_)
        if (!standardFolders_.count(key)) folders.push_back(path);
    std::sort(folders.begin(), folders.end(),
              [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
    Outcome o = Report(kStepTicks);
    if (!nested_) {
        script_->End(true);
        finalized_ = true;
    }
    // The commit phase has its own bar: one tick per emptied folder and one
    // for the rollback data. Nothing can be cancelled any more, so replies
    // are not looked at.
    messenger_.Progress({0, static_cast<int>(folders.size()) + 1, 0, 0});
    for (const auto& f : folders) {
        std::string host = Host(f);
        if (!host.empty()) rmdir(host.c_str());
        messenger_.Progress({2, 1});
    }
    messenger_.Progress({2, 1});
    (void)o;
    return Outcome::Continue;
}

void Session::Rollback() {
    AwaitPackageCopy();  // its undo step removes the copy
    if (nested_ || finalized_) return;
    if (!initialized_) {
        script_->End(false);
        return;
    }
    ActionStart(u"Rollback");
    int steps = static_cast<int>(script_->Size());
    messenger_.Progress({0, steps, 1, 0});
    script_->Undo([&](const UndoStep& step) {
        if (step.kind == UndoStep::FileCreated)
            messenger_.Send(INSTALLMESSAGE_ACTIONDATA, Describe(u"Rollback").templ,
                            {Field(step.a)});
        messenger_.Progress({2, 1});
    });
    script_->End(false);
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
