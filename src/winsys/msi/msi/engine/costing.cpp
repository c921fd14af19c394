// Costing: the session's properties, the feature and component states, the
// directories, the checks of the tables and the progress the execution
// will take.
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "internal/paths.h"
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "msi/product_store.h"
#include "winsys/registry.h"

namespace winsys::msi::engine {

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

}  // namespace winsys::msi::engine
