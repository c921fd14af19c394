#include "agentcore/library_settings.h"

#include <cstdlib>
#include <iostream>

#include "winsys/env.h"
#include "winsys/shell.h"

namespace Pdx {

LibrarySettings& Settings() {
    static LibrarySettings settings;
    return settings;
}

std::string LibrarySettings::HomeOverride() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return homeOverride_;
}

void LibrarySettings::SetHomeOverride(std::string path) {
    std::lock_guard<std::mutex> guard(mutex_);
    homeOverride_ = std::move(path);
}

std::string LibrarySettings::DefaultUnitName() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return defaultUnitName_;
}

void LibrarySettings::SetDefaultUnitName(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    defaultUnitName_ = std::move(name);
}

RetryPolicy LibrarySettings::DefaultRetryPolicy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return defaultRetryPolicy_;
}

void LibrarySettings::SetDefaultRetryPolicy(const RetryPolicy& policy) {
    std::lock_guard<std::mutex> guard(mutex_);
    defaultRetryPolicy_ = policy;
}

namespace {

// An environment variable's value; false when it is not set.
bool ReadEnvironment(const char* name, std::string* value) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return false;  // not set (a set, empty one needs 1)
    std::string buffer(size, '\0');
    DWORD got = GetEnvironmentVariableA(name, buffer.data(), size);
    if (got >= size) return ReadEnvironment(name, value);  // grew meanwhile
    buffer.resize(got);
    *value = buffer;
    return true;
}

}  // namespace

bool GetEnvironment(const char* name, std::string* value) {
    return ReadEnvironment(name, value);
}

std::string GetHomeDirectory() {
    std::string home = Settings().HomeOverride();
    if (home.empty()) GetEnvironment("PENDIX_HOME", &home);
    if (!home.empty()) {
        if (home.back() == '\\') home.pop_back();
        if (!home.empty()) return home;
    }
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::string(folder) + "\\Vudozud\\Agent";
}

std::string JoinPath(const std::string& base, const std::string& part) {
    if (base.empty()) return part;
    std::string joined = base;
    if (joined.back() == '\\') joined.pop_back();
    if (!part.empty() && part.front() != '\\') joined += '\\';
    return joined + part;
}

const char* LogPrefix(std::int32_t level) {
    switch (level) {
        case kLogError:
            return "level=err; message=";
        case kLogWarning:
            return "level=warn; message=";
        case kLogInfo:
            return "level=inf; message=";
        default:
            return "level=dbg; message=";
    }
}

void WriteLogRecord(const std::string& text) {
    LibrarySettings& s = Settings();
    if (s.logCallback) {
        s.logCallback(text.c_str(), s.logCallbackContext);
        return;
    }
    std::lock_guard<std::mutex> guard(s.logMutex);
    std::cout << text << "\n" << std::flush;
}

}  // namespace Pdx
