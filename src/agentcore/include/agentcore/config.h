// The agent's YAML configuration files under its home directory, opened by
// configuration name, and the records kept in them.
#pragma once

#include <yaml-cpp/yaml.h>

#include <exception>
#include <string>
#include <vector>

namespace Pdx {

class ConfigParserException : public std::exception {
public:
    explicit ConfigParserException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// One configuration file: "pendix", "info", "reg", "http-proxy" or "oauth"
// (text after a "/" is ignored). Key paths are "/"-separated names from the
// root; "name[i]" is element i of the sequence under name. Every operation
// runs under one process-wide lock.
class Config {
public:
    explicit Config(const std::string& name);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    const std::string& Path() const { return path_; }
    // True when the file could not be opened.
    bool IsEmpty() const;

    int GetInt(const std::string& key, int defaultValue) const;
    bool GetBool(const std::string& key, bool defaultValue) const;
    std::string GetString(const std::string& key, const std::string& defaultValue) const;
    // Throw ConfigParserException "'<key>' parameter is not found".
    std::string GetString(const std::string& key) const;
    std::vector<std::string> GetStringList(const std::string& key) const;

    // Create the path as needed; an index may name an existing element or
    // the one after the last.
    void SetInt(const std::string& key, int value);
    void SetBool(const std::string& key, bool value);
    void SetString(const std::string& key, const std::string& value);
    void SetStringList(const std::string& key, const std::vector<std::string>& value);
    // Removes a key or a sequence element; an empty path empties the document.
    void Remove(const std::string& key);

    // Writes a new file beside the old one and renames it over it (with a
    // DACL for SYSTEM and Administrators only when `restricted`). Throws
    // ConfigParserException "Failed to save config at '<path>'..." and
    // leaves the old file as it was.
    void Save();

private:
    std::string path_;
    YAML::Node document_;
    bool loaded_ = false;
    bool restricted_ = false;  // holds secrets: reg and oauth
};

struct TlsSettings {
    bool verify = true;
    bool verifyHost = true;
    bool verifyPeer = true;
    std::string httpProxy;
};

struct RegistrationConfig {
    bool isCloud = false;
    std::string server;
    std::string clusterId;
    std::string tenantId;
    std::vector<std::string> gatewayAddresses;
    std::string gatewayPublicKey;
    std::string clientPublicKey;
    std::string deploymentTag;
    std::string idpAddress;
    std::string idpName;
    std::string clientId;
    std::string clientSecret;
    std::string agentId;
};

TlsSettings LoadTlsSettings();
std::string LoadAgentInfo();
std::string LoadHttpProxy();
void SaveHttpProxy(const std::string& value);
RegistrationConfig LoadRegistration();
// Always writes format version 2 (reg.yml and oauth.yml); the gateway list
// replaces the one in the file.
void SaveRegistration(const RegistrationConfig& config);
void ResetRegistration(RegistrationConfig& config);

}  // namespace Pdx
