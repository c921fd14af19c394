// The installer preset: which product this build installs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TolvInstaller {

class Preset {
public:
    Preset() = default;
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;
    virtual ~Preset() = default;

    // 1: installation files from the web; 2: from the installer's archive.
    virtual int GetKind() const = 0;
    virtual int GetProductType() const = 0;
    virtual std::u16string GetDescription() const = 0;
    virtual std::u16string GetTitle() const = 0;
    // The components the installer's own archive can supply; empty for all.
    virtual std::vector<std::u16string> GetEmbeddedComponents() const;
    virtual bool IsEmbeddedComponent(const std::u16string& id) const;
    virtual std::vector<std::u16string> GetComponents() const = 0;
    virtual std::u16string GetMainComponent() const = 0;
    // Per component, the inspector check it must pass to be selected.
    virtual std::vector<std::pair<std::u16string, std::string>> GetComponentChecks() const = 0;
    virtual std::u16string GetDefaultText() const = 0;
    virtual std::string GetSystemGeneration() const;
};

// The file-sync agent.
class ZarurOroZorInstallerPreset : public Preset {
public:
    int GetKind() const override { return 1; }
    int GetProductType() const override { return 2; }
    std::u16string GetDescription() const override;
    std::u16string GetTitle() const override;
    std::vector<std::u16string> GetComponents() const override;
    std::u16string GetMainComponent() const override;
    std::vector<std::pair<std::u16string, std::string>> GetComponentChecks() const override;
    std::u16string GetDefaultText() const override { return {}; }
};

}  // namespace TolvInstaller
