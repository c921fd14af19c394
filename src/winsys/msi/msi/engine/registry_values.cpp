// Registry work: the values WriteRegistryValues writes and
// RemoveRegistryValues takes back, each recorded for the rollback first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include "internal/paths.h"
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "registry/store.h"
#include "winsys/registry.h"

namespace winsys::msi::engine {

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
    // Each key is recorded with all its values, in their order, before its
    // first change: the rollback puts it back as it was, also when the
    // removal took the key and the keys above it that it left empty.
    std::set<std::tuple<std::u16string, std::u16string, std::u16string>> saved;
    auto removeOne = [&](const RegistryChange& change) -> bool {
        const RegTarget& t = change.t;
        const std::u16string& key = change.key;
        const std::u16string& name = change.name;
        HKEY h = nullptr;
        if (RegOpenKeyExW(t.root, key.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE | t.view, &h) !=
            ERROR_SUCCESS)
            return true;
        DWORD size = 0, type = 0;
        if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            if (saved.emplace(t.rootName, t.viewName, reg::Fold(key)).second) {
                UndoStep step;
                if (!SaveValues(t.root, t.rootName, t.viewName, key, &step) || !Record(step)) {
                    RegCloseKey(h);
                    return false;
                }
            }
            std::vector<BYTE> data(size);
            RegQueryValueExW(h, name.c_str(), nullptr, &type, data.data(), &size);
            // Items appended or prepended to a multi-string go; the value
            // goes with the last of them.
            const std::u16string& value = change.value;
            std::vector<BYTE> rest;
            if (type == REG_MULTI_SZ && value.find(u'\0') != std::u16string::npos &&
                ModeOf(value) != MultiMode::Replace) {
                std::vector<std::u16string> left =
                    Without(MultiItems(data), SplitList(value, u'\0'));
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

}  // namespace winsys::msi::engine
