// The persistent cache's location and size limits in the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PersistentCache {

class Settings {
public:
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    virtual ~Settings() = default;

    virtual bool Exists() = 0;
    virtual std::u16string GetPath() = 0;
    virtual void SetPath(const std::u16string& path) = 0;
    virtual std::uint64_t GetMaxSize() = 0;
    virtual void SetMaxSize(std::uint64_t size) = 0;
    virtual std::uint64_t GetFreeSpace() = 0;
    virtual void SetFreeSpace(std::uint64_t size) = 0;
    virtual void Remove() = 0;
};

// Every operation opens the key anew and throws the registry functions'
// Common::Error; a missing key or value reads as empty or 0.
class RegistrySettings : public Settings {
public:
    bool Exists() override;
    std::u16string GetPath() override;
    void SetPath(const std::u16string& path) override;
    std::uint64_t GetMaxSize() override;
    void SetMaxSize(std::uint64_t size) override;
    std::uint64_t GetFreeSpace() override;
    void SetFreeSpace(std::uint64_t size) override;
    void Remove() override;
};

std::unique_ptr<Settings> CreateRegistrySettings();

}  // namespace PersistentCache
