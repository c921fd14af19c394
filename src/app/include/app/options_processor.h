// The command-line options: descriptors, their providers and the one
// processor of the process that parses the command line against all
// descriptors registered so far.
#pragma once

#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace EnterpriseInstaller {
class Specification;
}

namespace TolvInstaller {

constexpr std::uint32_t kErrorGetOption = 0x00627553;
constexpr std::uint32_t kErrorParseCommandLine = 0x00627554;

using TextFunction = std::function<std::u16string()>;

struct OptionDescriptor {
    std::string name;  // the long name after "--"
    TextFunction description;
    bool takesValue = false;
    TextFunction valueDescription;  // "<path>" and the like; empty for none
    std::string group;
    TextFunction groupDescription;
    std::string property;  // "unit.key" that receives the value; empty for none
    std::string check;     // the option check to run when present; empty for none
    bool hidden = false;   // left out of the wizard's list of options
};

class OptionsProvider {
public:
    OptionsProvider() = default;
    OptionsProvider(const OptionsProvider&) = delete;
    OptionsProvider& operator=(const OptionsProvider&) = delete;
    virtual ~OptionsProvider() = default;
    virtual std::vector<OptionDescriptor> GetOptions() = 0;
};

// Used on the main thread only.
class OptionsProcessor {
public:
    explicit OptionsProcessor(std::u16string commandLine);

    // Registers the provider's descriptors and parses the command line
    // again; throws Common::Error 0x00627554 when it cannot be parsed. The
    // descriptors stay registered after a failure.
    void Add(const std::shared_ptr<OptionsProvider>& provider);
    bool HasOption(const std::string& name) const;
    // Throws Common::Error 0x00627553 when the option was not given.
    std::u16string GetOption(const std::string& name) const;
    // Grouped by group name (byte order), within a group in order of first
    // registration.
    std::vector<OptionDescriptor> GetOptions() const;
    std::vector<std::u16string> GetUnrecognizedOptions() const;
    std::u16string GetCommandLine() const;
    std::u16string GetHelpText() const;

private:
    void Parse();

    std::u16string commandLine_;
    std::map<std::string, OptionDescriptor> descriptors_;
    std::map<std::string, std::vector<std::string>> namesByGroup_;
    boost::program_options::variables_map variables_;
    std::vector<std::u16string> unrecognized_;
};

// help, quiet, log-dir and language.
class BootstrapperOptionsProvider : public OptionsProvider {
public:
    std::vector<OptionDescriptor> GetOptions() override;
};

// The bootstrapper's options and the installer's own.
class InstallerOptionsProvider : public BootstrapperOptionsProvider {
public:
    InstallerOptionsProvider() = default;
    std::vector<OptionDescriptor> GetOptions() override;
};

// The options that units of the specification declare ("options.group",
// "<name>.description" and the keys beside it).
class SettingsOptionsProvider : public OptionsProvider {
public:
    explicit SettingsOptionsProvider(std::shared_ptr<EnterpriseInstaller::Specification> spec);
    std::vector<OptionDescriptor> GetOptions() override;

private:
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

// The names of the options whose values are secrets (passwords, tokens,
// "user:password" authentication): they never appear in a log or an
// error text.
bool IsSecretOption(const std::string& name);

// The arguments with the value of every secret option (after "=", or the
// argument after the option) replaced by "*****"; the others as given.
std::vector<std::u16string> MaskSecretArguments(const std::vector<std::u16string>& arguments);

// The command line with the value of every secret option replaced by
// "*****"; everything else stays as written.
std::u16string MaskCommandLineSecrets(const std::u16string& commandLine);

}  // namespace TolvInstaller
