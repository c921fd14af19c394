// The process-wide settings store and its modification callbacks.
#include "core/assert.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "settings/settings.h"
#include "settings/xml_packet_deserializer.h"

WI_SOURCE_FILE("enterprise/common/settings/settings_holder");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace Settings {

namespace {

constexpr const char* kChannel = "settings";

void Log(DWORD level, const std::string& text) {
    Logging::WriteText(kChannel, level, text.c_str(), text.size());
}

std::string ValueForLog(const std::string& path, const std::u16string& value) {
    if (Detail::IsSecretPath(path)) return Logging::kMaskedValue;
    return Core::TryConvertToUtf8(value);
}

void LogValue(DWORD level, const ConstAccessor& accessor, const char* operation,
              const std::string& path, const std::u16string& value) {
    Log(level, std::string("[") + accessor.ClassName() + "::" + operation + "] path: '" + path +
                   "' value: '" + ValueForLog(path, value) + "'");
}

void LogError(DWORD level, const std::string& path, const Common::Error& error) {
    Log(level, "[Error] path: '" + path + "' error: " + Core::TryConvertToUtf8(error.GetText()));
}

Common::Error NotInitialized() {
    Common::AssertFailed("false", __FILE__, __LINE__);
    return Common::Error::ErrorWithText(AT("Settings::SettingsHolder"), kNotInitialized,
                                        Common::GetMessageText(5071));
}

}  // namespace

SettingsHolder& SettingsHolder::Instance() {
    static SettingsHolder holder;
    return holder;
}

SettingsHolder::~SettingsHolder() {
    Deinitialize();
}

template <class F>
Common::Error SettingsHolder::RunInitializer(F&& install) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_initialized)
        Common::AssertFailed("!Initialized && \"Settings already initialized!\"", __FILE__,
                             __LINE__);
    try {
        install();
        m_initialized = true;
        return Common::Error();
    } catch (const Common::Error& e) {
        Log(2, e.ToUtf8String());
        return e;
    }
}

Common::Error SettingsHolder::Initialize() {
    return RunInitializer([this] {
        auto registry = std::make_shared<RegistryAccessor>();
        m_registry = registry;
        m_accessors.push_back(registry);
    });
}

Common::Error SettingsHolder::InitializeMultiFile(
    const std::vector<std::u16string>& directories,
    const Core::Xml::MultiFileConfig::Filter& filter) {
    return RunInitializer([&] {
        auto registry = std::make_shared<RegistryAccessor>();
        auto multiFile = std::make_shared<MultiFileConfigAccessor>(directories, filter);
        m_registry = registry;
        m_accessors.push_back(multiFile);
        m_accessors.push_back(registry);
    });
}

Common::Error SettingsHolder::InitializeOverride(const std::u16string& path,
                                                 const std::string& rootName) {
    return RunInitializer([&] {
        auto override = std::make_shared<OverrideConfigAccessor>(path, rootName);
        auto registry = std::make_shared<RegistryAccessor>();
        m_override = override;
        m_registry = registry;
        m_accessors.push_back(override);
        m_accessors.push_back(registry);
    });
}

Common::Error SettingsHolder::InitializeOverrideAndMultiFile(
    const std::vector<std::u16string>& directories,
    const Core::Xml::MultiFileConfig::Filter& filter, const std::u16string& path) {
    return RunInitializer([&] {
        auto override = std::make_shared<OverrideConfigAccessor>(path, filter.rootTag);
        auto registry = std::make_shared<RegistryAccessor>();
        m_override = override;
        m_accessors.push_back(override);
        auto multiFile = std::make_shared<MultiFileConfigAccessor>(directories, filter);
        m_registry = registry;
        m_accessors.push_back(multiFile);
        m_accessors.push_back(registry);
    });
}

bool SettingsHolder::IsInitialized() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_initialized;
}

void SettingsHolder::Deinitialize() {
    std::vector<std::shared_ptr<Accessor>> accessors;
    std::shared_ptr<OverrideConfigAccessor> override;
    std::shared_ptr<RegistryAccessor> registry;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        accessors.swap(m_accessors);
        override.swap(m_override);
        registry.swap(m_registry);
        m_initialized = false;
    }
    // The accessors go here, outside the lock.
}

Common::Error SettingsHolder::GetString(const std::string& rawPath, std::u16string* value,
                                        bool optional) {
    const std::string path = Detail::NormalizePath(rawPath);
    // A caller must pass a string; without one the value is read and dropped
    // rather than written through a null pointer.
    std::u16string discarded;
    if (!value) {
        Common::AssertFailed("value", __FILE__, __LINE__);
        value = &discarded;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_initialized) return NotInitialized();
    Common::Error result;
    for (std::size_t i = 0; i < m_accessors.size(); ++i) {
        Accessor& accessor = *m_accessors[i];
        Common::Error e = accessor.GetString(path, value);
        if (!e) {
            LogValue(2, accessor, "Get", path, *value);
            return Common::Error();
        }
        if (i + 1 < m_accessors.size()) {
            LogError(1, path, e);
            continue;
        }
        if (optional)
            LogValue(2, accessor, "Get", path, *value);
        else
            LogError(4, path, e);
        result = e;
    }
    return result;
}

Common::Error SettingsHolder::Enumerate(const std::string& rawPath,
                                        Core::Xml::TagProcessor& processor) {
    const std::string path = Detail::NormalizePath(rawPath);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_initialized) return NotInitialized();
    try {
        for (const auto& accessor : m_accessors) accessor->Enumerate(path, processor);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

Common::Error SettingsHolder::SetString(Writer kind, const std::string& rawPath,
                                        const std::u16string& value) {
    const std::string path = Detail::NormalizePath(rawPath);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_initialized) return NotInitialized();
        Accessor* writer = kind == Writer::Registry ? static_cast<Accessor*>(m_registry.get())
                                                    : static_cast<Accessor*>(m_override.get());
        if (!writer) {
            Common::Error e = Common::Error::ErrorWithText(
                AT("Settings::SettingsHolder::SetString"), kNoWriter, Common::GetMessageText(5072));
            Log(2, e.ToUtf8String());
            return e;
        }
        std::u16string current;
        Common::Error read = writer->GetString(path, &current);
        if (read)
            LogError(3, path, read);
        else if (current == value)
            return Common::Error();
        Common::Error written = writer->SetString(path, value);
        if (written) {
            LogError(4, path, written);
            return written;
        }
        LogValue(3, *writer, "Set", path, value);
    }
    ModificationCallbacks::Instance().Notify(path, value);
    return Common::Error();
}

// --- Callbacks ---------------------------------------------------------

ModificationCallbacks::ModificationCallbacks() : m_callbacks(8) {
    m_callbacks.max_load_factor(1.0f);
}

ModificationCallbacks& ModificationCallbacks::Instance() {
    static ModificationCallbacks callbacks;
    return callbacks;
}

int ModificationCallbacks::Register(const std::string& path, const ModificationCallback& callback) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int id = ++m_lastId;
    m_callbacks[id] = {path, callback};
    return id;
}

void ModificationCallbacks::Unregister(int id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callbacks.erase(id);
}

void ModificationCallbacks::Notify(const std::string& path, const std::u16string& value) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto copy = m_callbacks;
    for (const auto& [id, entry] : copy) {
        if (entry.first != path) continue;
        if (m_callbacks.find(id) == m_callbacks.end()) continue;
        lock.unlock();
        try {
            entry.second(value);
        } catch (const Common::Error& e) {
            Log(2, e.ToUtf8String());
        }
        lock.lock();
    }
}

bool GetWithDefault(const std::string& path, unsigned int& value, bool optional) {
    if (!SettingsHolder::Instance().IsInitialized()) return false;
    std::u16string text;
    Common::Error error;
    if (Settings_Get(path, &text, error, optional) != 0 || error) return false;
    value = Common::ParseDecimal<unsigned int>(text);
    return true;
}

bool GetWithDefault(const std::string& path, std::u16string& value, bool optional) {
    if (!SettingsHolder::Instance().IsInitialized()) return false;
    std::u16string text;
    Common::Error error;
    if (Settings_Get(path, &text, error, optional) != 0 || error) return false;
    value = std::move(text);
    return true;
}

}  // namespace Settings
