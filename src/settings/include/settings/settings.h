// The settings store: one process-wide, layered store of wide-string values
// addressed by '/'-separated UTF-8 paths, read from an override file, a
// multi-file XML configuration and HKEY_LOCAL_MACHINE, and the eleven
// functions exported under their plain names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "settings/xml_config.h"

namespace Settings {

constexpr std::uint32_t kOverridePathNotFound = 0x0278000B;
constexpr std::uint32_t kMultiFilePathNotFound = 0x0278000C;
constexpr std::uint32_t kWrongTagPath = 0x0278000E;
constexpr std::uint32_t kNoWriter = 0x0278000F;
constexpr std::uint32_t kNotInitialized = 0x02780010;

using ModificationCallback = std::function<void(const std::u16string&)>;

// The read side of a settings source.
class ConstAccessor {
public:
    explicit ConstAccessor(const char* className) : m_className(className) {}
    ConstAccessor(const ConstAccessor&) = delete;
    ConstAccessor& operator=(const ConstAccessor&) = delete;
    virtual ~ConstAccessor() = default;

    virtual void Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) = 0;
    // Leaves *value unchanged on failure.
    virtual Common::Error GetString(const std::string& path, std::u16string* value) = 0;

    // The class name without namespace, for the log.
    const char* ClassName() const { return m_className; }

private:
    const char* m_className;
};

class Accessor : public ConstAccessor {
public:
    using ConstAccessor::ConstAccessor;
    virtual Common::Error SetString(const std::string& path, const std::u16string& value) = 0;
};

// REG_SZ values under HKEY_LOCAL_MACHINE: a/b/c is value c of key a\b.
class RegistryAccessor : public Accessor {
public:
    RegistryAccessor() : Accessor("RegistryAccessor") {}
    void Enumerate(const std::string&, Core::Xml::TagProcessor&) override {}
    Common::Error GetString(const std::string& path, std::u16string* value) override;
    Common::Error SetString(const std::string& path, const std::u16string& value) override;
};

// One XML file, created with an empty root when missing; every write saves it.
class OverrideConfigAccessor : public Accessor {
public:
    OverrideConfigAccessor(const std::u16string& path, const std::string& rootName);
    void Enumerate(const std::string&, Core::Xml::TagProcessor&) override {}
    Common::Error GetString(const std::string& path, std::u16string* value) override;
    Common::Error SetString(const std::string& path, const std::u16string& value) override;

private:
    std::unique_ptr<Core::Xml::File> m_file;
};

// The XML files of a list of directories; the later match wins.
class MultiFileConfigAccessor : public Accessor {
public:
    MultiFileConfigAccessor(const std::vector<std::u16string>& directories,
                            const Core::Xml::MultiFileConfig::Filter& filter);
    void Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) override;
    Common::Error GetString(const std::string& path, std::u16string* value) override;
    Common::Error SetString(const std::string& path, const std::u16string& value) override;

private:
    std::vector<std::shared_ptr<Core::Xml::MultiFileConfig>> m_configs;
};

namespace Detail {

// Every '\' becomes '/'.
std::string NormalizePath(const std::string& path);
// Key path (components but the last, joined with '\') and value name; false
// when either is empty.
bool ParseRegistryFormat(const std::string& path, std::u16string& keyPath,
                         std::u16string& valueName);
void PrepareOverrideFile(const std::u16string& path, const std::string& rootName);
// True for a path whose last component names a secret (a password, token,
// secret, credential or key of that kind); its value is masked in the log.
bool IsSecretPath(const std::string& path);

class GetAccessor : public Core::Xml::TagProcessor {
public:
    void Process(Core::Xml::ConstAccessor element) override { m_last = element; }
    const Core::Xml::ConstAccessor& Last() const { return m_last; }

private:
    Core::Xml::ConstAccessor m_last;
};

class SetAccessor : public Core::Xml::Processor {
public:
    explicit SetAccessor(const std::u16string& value) : m_value(value) {}
    void Process(Core::Xml::Accessor element) override {
        element.SetStringValue(m_value);
        m_set = true;
    }
    bool IsSet() const { return m_set; }

private:
    const std::u16string& m_value;
    bool m_set = false;
};

}  // namespace Detail

class SettingsHolder {
public:
    enum class Writer { Registry, Override };

    static SettingsHolder& Instance();
    ~SettingsHolder();

    Common::Error Initialize();
    Common::Error InitializeMultiFile(const std::vector<std::u16string>& directories,
                                      const Core::Xml::MultiFileConfig::Filter& filter);
    Common::Error InitializeOverride(const std::u16string& path, const std::string& rootName);
    Common::Error InitializeOverrideAndMultiFile(const std::vector<std::u16string>& directories,
                                                 const Core::Xml::MultiFileConfig::Filter& filter,
                                                 const std::u16string& path);
    void Deinitialize();

    Common::Error GetString(const std::string& path, std::u16string* value, bool optional);
    bool IsInitialized();
    Common::Error Enumerate(const std::string& path, Core::Xml::TagProcessor& processor);
    Common::Error SetString(Writer writer, const std::string& path, const std::u16string& value);

private:
    SettingsHolder() = default;
    template <class F>
    Common::Error RunInitializer(F&& install);

    std::recursive_mutex m_lock;
    std::vector<std::shared_ptr<Accessor>> m_accessors;
    std::shared_ptr<OverrideConfigAccessor> m_override;
    std::shared_ptr<RegistryAccessor> m_registry;
    bool m_initialized = false;
};

class ModificationCallbacks {
public:
    static ModificationCallbacks& Instance();

    int Register(const std::string& path, const ModificationCallback& callback);
    void Unregister(int id);
    // Calls every callback registered for exactly `path`, outside the lock.
    void Notify(const std::string& path, const std::u16string& value);

private:
    ModificationCallbacks();

    std::mutex m_lock;
    std::unordered_map<int, std::pair<std::string, ModificationCallback>> m_callbacks;
    int m_lastId = 0;
};

// Read a decimal or a text setting through Settings_Get; false (value
// unchanged) on any failure. A store that is not initialised holds no
// value: it is not asked, so no assertion is raised.
bool GetWithDefault(const std::string& path, unsigned int& value, bool optional);
bool GetWithDefault(const std::string& path, std::u16string& value, bool optional);

}  // namespace Settings

// The exported functions. Each returns the code of its error (0 for
// success) after assigning the error to `error`.
extern "C" {
std::uint32_t Settings_Initialize(Common::Error& error);
std::uint32_t Settings_Initialize_MultiFile(const std::vector<std::u16string>& directories,
                                            const Core::Xml::MultiFileConfig::Filter& filter,
                                            Common::Error& error);
std::uint32_t Settings_Initialize_Override(const std::u16string& path, const std::string& rootName,
                                           Common::Error& error);
std::uint32_t Settings_Initialize_Override_And_MultiFile(
    const std::vector<std::u16string>& directories,
    const Core::Xml::MultiFileConfig::Filter& filter, const std::u16string& path,
    Common::Error& error);
void Settings_Deinitialize();
std::uint32_t Settings_Get(const std::string& path, std::u16string* value, Common::Error& error,
                           bool optional);
std::uint32_t Settings_Enumerate(const std::string& path, Core::Xml::TagProcessor& processor,
                                 Common::Error& error);
std::uint32_t Settings_Set_To_Registry(const std::string& path, const std::u16string& value,
                                       Common::Error& error);
std::uint32_t Settings_Set_To_Override(const std::string& path, const std::u16string& value,
                                       Common::Error& error);
int Settings_Register_Modification_Callback(const std::string& path,
                                            const Settings::ModificationCallback& callback);
void Settings_Unregister_Modification_Callback(int id);
}

// The function types, for callers that look the exports up by name.
namespace Settings {
using InitializeFn = decltype(&Settings_Initialize);
using InitializeMultiFileFn = decltype(&Settings_Initialize_MultiFile);
using InitializeOverrideFn = decltype(&Settings_Initialize_Override);
using InitializeOverrideAndMultiFileFn = decltype(&Settings_Initialize_Override_And_MultiFile);
using DeinitializeFn = decltype(&Settings_Deinitialize);
using GetFn = decltype(&Settings_Get);
using EnumerateFn = decltype(&Settings_Enumerate);
using SetToRegistryFn = decltype(&Settings_Set_To_Registry);
using SetToOverrideFn = decltype(&Settings_Set_To_Override);
using RegisterCallbackFn = decltype(&Settings_Register_Modification_Callback);
using UnregisterCallbackFn = decltype(&Settings_Unregister_Modification_Callback);
}  // namespace Settings
