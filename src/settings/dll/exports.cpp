// The exported settings functions: each runs one operation of the store and
// returns the code of its error.
#include "settings/settings.h"

namespace {

// Exposes the settings store as C-linkage functions that forward to two shared instances, one for
// the settings and one for modification callbacks. Operations that can fail pass their result
// through Report, which moves it into the caller's error and returns its code. The error is
// overwritten on success too, so an old one does not linger. The code is read from the
// destination, because the source has been moved from.
std::uint32_t Report(Common::Error& error, Common::Error result) {
    error = std::move(result);
    return error.GetCode();
}

}  // namespace

extern "C" {

std::uint32_t Settings_Initialize(Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().Initialize());
}

std::uint32_t Settings_Initialize_MultiFile(const std::vector<std::u16string>& directories,
                                            const Core::Xml::MultiFileConfig::Filter& filter,
                                            Common::Error& error) {
    return Report(error,
                  Settings::SettingsHolder::Instance().InitializeMultiFile(directories, filter));
}

std::uint32_t Settings_Initialize_Override(const std::u16string& path, const std::string& rootName,
                                           Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().InitializeOverride(path, rootName));
}

std::uint32_t Settings_Initialize_Override_And_MultiFile(
    const std::vector<std::u16string>& directories,
    const Core::Xml::MultiFileConfig::Filter& filter, const std::u16string& path,
    Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().InitializeOverrideAndMultiFile(
                             directories, filter, path));
}

// Has no error parameter, so the caller gets no word of a failure.
void Settings_Deinitialize() {
    Settings::SettingsHolder::Instance().Deinitialize();
}

std::uint32_t Settings_Get(const std::string& path, std::u16string* value, Common::Error& error,
                           bool optional) {
    return Report(error, Settings::SettingsHolder::Instance().GetString(path, value, optional));
}

std::uint32_t Settings_Enumerate(const std::string& path, Core::Xml::TagProcessor& processor,
                                 Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().Enumerate(path, processor));
}

// Differs from Settings_Set_To_Override only in the writer it names; the caller picks the
// destination by the function it calls.
std::uint32_t Settings_Set_To_Registry(const std::string& path, const std::u16string& value,
                                       Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().SetString(
                             Settings::SettingsHolder::Writer::Registry, path, value));
}

std::uint32_t Settings_Set_To_Override(const std::string& path, const std::u16string& value,
                                       Common::Error& error) {
    return Report(error, Settings::SettingsHolder::Instance().SetString(
                             Settings::SettingsHolder::Writer::Override, path, value));
}

// Returns the id of the registration and not an error code, unlike the functions above. The caller
// must keep it, as Settings_Unregister_Modification_Callback takes nothing else to find the
// callback.
int Settings_Register_Modification_Callback(const std::string& path,
                                            const Settings::ModificationCallback& callback) {
    return Settings::ModificationCallbacks::Instance().Register(path, callback);
}

void Settings_Unregister_Modification_Callback(int id) {
    Settings::ModificationCallbacks::Instance().Unregister(id);
}

}  // extern "C"
