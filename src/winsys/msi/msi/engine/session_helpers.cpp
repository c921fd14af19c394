// Small helpers the phases of an installation share: names, lists,
// numbers, versions and the standard actions' texts.
#include "msi/engine/session_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "internal/paths.h"
#include "winsys/env.h"
#include "winsys/msi.h"

namespace winsys::msi::engine {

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

}  // namespace winsys::msi::engine
