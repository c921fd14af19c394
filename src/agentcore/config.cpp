/*
 * Reads, edits and writes a fixed set of YAML files, with values addressed by slash-separated
 * paths such as "registration/server". A Config parses its file once when it is built; getters
 * then look values up without touching the tree, while setters add the steps that are missing.
 * Changes stay in memory until Save, which writes a second file and moves it over the old one. The
 * load and save functions at the end translate between these paths and plain settings structures,
 * including older layouts of the registration. The Config methods share one process-wide lock.
 */
#include "agentcore/config.h"

#include <memory>
#include <mutex>

#include "agentcore/library_settings.h"
#include "winsys/aclapi.h"
#include "winsys/file.h"
#include "winsys/filesec.h"
#include "winsys/security.h"
#include "winsys/text.h"

namespace Pdx {
namespace {

// One lock serves every Config object, not one per file. As a function-local static it is built on
// first use, so it is ready even for a Config made during static initialization.
std::recursive_mutex& ConfigLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Maps a config name to its path below the home directory. The match is exact and case-sensitive,
// and an unknown name gives null, which the Config constructor turns into an exception.
const char* FileOfConfig(const std::string& name) {
    static const struct {
        const char* name;
        const char* file;
    } kFiles[] = {
        {"pendix", "etc\\pendix.yaml"},      {"info", "var\\run\\pendix\\pendix.info"},
        {"reg", "var\\pendix\\reg.yml"},     {"http-proxy", "var\\pendix\\http-proxy.yaml"},
        {"oauth", "var\\pendix\\oauth.yml"},
    };
    for (const auto& f : kFiles)
        if (name == f.name) return f.file;
    return nullptr;
}

// The whole file through winsys; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* text) {
    // Sharing for write lets the open succeed while another process has the file open for writing.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    text->clear();
    char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    // ReadFile reports the end of the file as success with 0 bytes, so `ok` is still true after a
    // full read and false only after an error. In that case *text may hold the part read so far
    // and must not be used.
    while ((ok = ReadFile(h, buffer, sizeof buffer, &read, nullptr)) && read > 0)
        text->append(buffer, read);
    CloseHandle(h);
    return ok;
}

struct Segment {
    std::string name;
    bool indexed = false;
    std::size_t index = 0;
    bool valid = true;  // false: an index that is no decimal number
};

// Splits one path step into a name and an optional index: "addresses[2]" gives the name
// "addresses" and index 2. A step ending in "]" without any "[" is read as index 0, so
// "addresses]" means the first element.
Segment ParseSegment(const std::string& text) {
    Segment s;
    if (text.empty() || text.back() != ']') {
        s.name = text;
        return s;
    }
    s.indexed = true;
    const std::size_t open = text.rfind('[');
    if (open == std::string::npos) {
        s.name = text.substr(0, text.size() - 1);
        return s;
    }
    s.name = text.substr(0, open);
    const std::string digits = text.substr(open + 1, text.size() - open - 2);
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit unsigned long,
    // so std::stoul below cannot overflow and throw.
    if (digits.empty() || digits.size() > 9) s.valid = false;
    for (char c : digits)
        if (c < '0' || c > '9') s.valid = false;
    if (s.valid) s.index = std::stoul(digits);
    return s;
}

// Empty parts are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts at all.
// Exists and Make then stay at the root.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash - start);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

ConfigParserException NotFound(const std::string& key) {
    return ConfigParserException("'" + key + "' parameter is not found");
}

// The node at `key` into *out; false when a step does not exist.
bool Exists(const YAML::Node& root, const std::string& key, YAML::Node* out) {
    // `current` is only ever moved with reset(), which points it at another node. Plain assignment
    // between yaml-cpp nodes would change the node in the tree, and a lookup would overwrite the
    // document.
    YAML::Node current = root;
    for (const std::string& part : SplitPath(key)) {
        Segment s = ParseSegment(part);
        // An index without a name, such as "[2]", is no step of its own: "a/[2]/b" finds the same
        // node as "a/b".
        if (s.indexed && s.name.empty()) continue;
        if (!s.valid) return false;
        // The const view matters: operator[] on a const node only looks the key up, while the
        // non-const one can add an entry to the map.
        const YAML::Node& view = current;
        YAML::Node next = view[s.name];
        if (!next.IsDefined()) return false;
        if (s.indexed) {
            // The index must lie inside the list; LoadRegistration relies on the miss just past
            // the last element to find the end of the addresses.
            if (!next.IsSequence() || s.index >= next.size()) return false;
            YAML::Node element = static_cast<const YAML::Node&>(next)[s.index];
            next.reset(element);
        }
        current.reset(next);
    }
    out->reset(current);
    return true;
}

// The node at `key`, made where missing.
YAML::Node Make(YAML::Node& root, const std::string& key) {
    // An empty document becomes a map of its own (a default node has no
    // storage that a copy could share).
    if (!root.IsDefined() || root.IsNull()) root.reset(YAML::Node(YAML::NodeType::Map));
    // The returned node shares storage with the document, which is why the setters can write
    // `Make(document_, key) = value`. As in Exists, reset() moves along the tree without changing
    // it.
    YAML::Node current;
    current.reset(root);
    for (const std::string& part : SplitPath(key)) {
        Segment s = ParseSegment(part);
        if (s.indexed && s.name.empty()) continue;
        if (!s.valid) throw NotFound(key);
        // A scalar or list in the middle of the path is refused, because the step needs a map and
        // the non-const operator[] would convert a list into one. A null node may go on and
        // becomes a map.
        if (current.IsDefined() && !current.IsNull() && !current.IsMap()) throw NotFound(key);
        YAML::Node next;
        next.reset(current[s.name]);
        if (s.indexed) {
            // Here assignment is meant, unlike reset(): it turns the missing or null node in the
            // tree into an empty list.
            if (!next.IsDefined() || next.IsNull()) next = YAML::Node(YAML::NodeType::Sequence);
            if (!next.IsSequence() || s.index > next.size()) throw NotFound(key);
            // An index may reach one past the end, which appends. With two elements, [1] selects
            // the second, [2] adds a third and [3] throws, so a list never gets gaps.
            if (s.index == next.size()) next.push_back(YAML::Node());
            YAML::Node element;
            element.reset(next[s.index]);
            next.reset(element);
        }
        current.reset(next);
    }
    return current;
}

// A protected DACL that lets only SYSTEM and the Administrators in: the
// agent reads the client secret in these files in the clear. For a folder
// (`inherited`) the entries pass to what is made inside it.
class AdministratorsOnly {
public:
    // Does not throw: the first failure ends up in Error(), which callers must check before they
    // use Attributes().
    explicit AdministratorsOnly(bool inherited = false) {
        const DWORD flags = inherited ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                      &system_) ||
            !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                      0, 0, 0, 0, 0, 0, &admins_)) {
            error_ = GetLastError();
            return;
        }
        // ACCESS_ALLOWED_ACE already contains the first 4 bytes of its SID, so this sum is
        // slightly generous. With a 12-byte SYSTEM SID and a 16-byte Administrators SID it gives 8
        // + 24 + 12 + 16 = 60 bytes, where 52 are needed.
        acl_.resize(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(system_) +
                    GetLengthSid(admins_));
        PACL acl = Acl();
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, system_) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, admins_) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            error_ = GetLastError();
        attributes_.nLength = sizeof attributes_;
        // The attributes point to descriptor_, which points into acl_. The object must therefore
        // outlive each call that is given Attributes(), acl_ must not be resized from here on, and
        // copying is deleted below.
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~AdministratorsOnly() {
        if (system_) FreeSid(system_);
        if (admins_) FreeSid(admins_);
    }
    AdministratorsOnly(const AdministratorsOnly&) = delete;
    AdministratorsOnly& operator=(const AdministratorsOnly&) = delete;

    DWORD Error() const { return error_; }
    // Null after a failure would mean default security to the Windows create calls, not a refusal,
    // hence the need to check Error() first.
    LPSECURITY_ATTRIBUTES Attributes() { return error_ == ERROR_SUCCESS ? &attributes_ : nullptr; }

private:
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
    PSID system_ = nullptr;
    PSID admins_ = nullptr;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

// A missing or unreadable file is no error: the object stays empty, but path_ is already set, so
// values can be set and Save creates the file. An unknown name or text that is not valid YAML
// throws ConfigParserException.
Config::Config(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    if (name.empty()) throw ConfigParserException("config name is empty");
    // Only the part before the first slash selects the file: "reg/x" opens the same file as "reg".
    // Without a slash, find() gives npos and the whole name is taken.
    const std::string lookup = name.substr(0, name.find('/'));
    const char* file = FileOfConfig(lookup);
    if (!file) throw ConfigParserException("'" + name + "' config name is incorrect");
    // These two files can carry the client secret, so Save gives them a protected access list of
    // their own.
    restricted_ = lookup == "reg" || lookup == "oauth";
    path_ = JoinPath(GetHomeDirectory(), file);
    std::string text;
    if (!ReadWholeFile(path_, &text)) return;
    try {
        document_ = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        throw ConfigParserException("Failed to parse config at '" + path_ +
                                    "' with error: " + e.what());
    }
    loaded_ = true;
}

Config::~Config() {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    document_ = YAML::Node();
}

bool Config::IsEmpty() const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    // This tells whether a file was read and parsed, not whether the document has content. A
    // zero-length file counts as loaded, and setting values on a Config without a file leaves it
    // "empty".
    return !loaded_;
}

// The default stands in only for a missing key. A value that is there but cannot be converted
// makes as<int>() throw yaml-cpp's own exception, not ConfigParserException; the other getters
// convert in the same way.
int Config::GetInt(const std::string& key, int defaultValue) const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    YAML::Node node;
    return Exists(document_, key, &node) ? node.as<int>() : defaultValue;
}

bool Config::GetBool(const std::string& key, bool defaultValue) const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    YAML::Node node;
    return Exists(document_, key, &node) ? node.as<bool>() : defaultValue;
}

std::string Config::GetString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    YAML::Node node;
    return Exists(document_, key, &node) ? node.as<std::string>() : defaultValue;
}

// Without a default a missing key throws, which is what ends the address loop in LoadRegistration.
std::string Config::GetString(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    YAML::Node node;
    if (!Exists(document_, key, &node)) throw NotFound(key);
    return node.as<std::string>();
}

std::vector<std::string> Config::GetStringList(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    YAML::Node node;
    if (!Exists(document_, key, &node)) throw NotFound(key);
    return node.as<std::vector<std::string>>();
}

void Config::SetInt(const std::string& key, int value) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    Make(document_, key) = value;
}

void Config::SetBool(const std::string& key, bool value) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    Make(document_, key) = value;
}

void Config::SetString(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    Make(document_, key) = value;
}

void Config::SetStringList(const std::string& key, const std::vector<std::string>& value) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    Make(document_, key) = value;
}

// Finds the parent of the last step and removes the entry there. For "registration/zeromqgateway"
// the parent is "registration"; for "oauth" the parent path is empty and Exists returns the root.
// A missing parent or list element throws, while a missing plain key in an existing map is
// silently accepted. An empty key clears the whole document.
void Config::Remove(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    if (key.empty()) {
        document_ = YAML::Node();
        return;
    }
    const std::size_t slash = key.rfind('/');
    const std::string parentPath =
        slash == std::string::npos ? std::string() : key.substr(0, slash);
    const std::string leafText = slash == std::string::npos ? key : key.substr(slash + 1);
    YAML::Node parent;
    if (!Exists(document_, parentPath, &parent)) throw NotFound(key);
    const Segment leaf = ParseSegment(leafText);
    if (leaf.indexed) {
        if (leaf.name.empty()) return;
        YAML::Node sequence;
        // The parent must be a map before it is indexed, for the same reason as in Make.
        if (!parent.IsMap() || !leaf.valid) throw NotFound(key);
        sequence.reset(parent[leaf.name]);
        if (!sequence.IsSequence() || leaf.index >= sequence.size()) throw NotFound(key);
        sequence.remove(leaf.index);
        return;
    }
    if (parent.IsMap()) parent.remove(leaf.name);
}

void Config::Save() {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    const std::string failed = "Failed to save config at '" + path_ + "'";
    // The folder chain, made where missing, for SYSTEM and the
    // Administrators only: the agent's configuration is no user's business.
    AdministratorsOnly folderSecurity(true);
    if (folderSecurity.Error() != ERROR_SUCCESS)
        throw ConfigParserException(failed +
                                    ", err code = " + std::to_string(folderSecurity.Error()));
    const std::size_t last = path_.find_last_of("\\/");
    const std::string folder =
        last == std::string::npos ? std::string() : path_.substr(0, last + 1);
    // Walks the separators and makes each folder in turn. For "C:\a\b\f.yml" the folder is
    // "C:\a\b\": the separator after the colon is skipped, then "C:\a" and "C:\a\b" are checked.
    // The trailing separator kept in `folder` is what brings the last one in.
    for (std::size_t i = 1; i < folder.size(); ++i) {
        if ((folder[i] != '\\' && folder[i] != '/') || folder[i - 1] == ':') continue;
        const std::string part = folder.substr(0, i);
        const DWORD attributes = GetFileAttributesA(part.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // A failure is not raised here; if the folder really is missing, CreateFileA below fails
        // and its error code is reported.
        if (!CreateDirectoryA(part.c_str(), folderSecurity.Attributes())) break;
    }
    // The text is complete in memory before any file is touched.
    YAML::Emitter emitter;
    emitter << document_;
    const std::string text = emitter.c_str();
    const std::string fresh = path_ + ".new";
    std::unique_ptr<AdministratorsOnly> security;
    if (restricted_) {
        security = std::make_unique<AdministratorsOnly>();
        if (security->Error() != ERROR_SUCCESS)
            throw ConfigParserException(failed +
                                        ", err code = " + std::to_string(security->Error()));
    }
    // The new text goes to a file of its own, made private from the start
    // when it holds secrets, that then takes the old file's place (one
    // left by an earlier, broken save goes first, with its security).
    DeleteFileA(fresh.c_str());
    // CREATE_ALWAYS on an existing file would keep that file's security and ignore the attributes
    // passed here, which is why the leftover is deleted first. Share mode 0 keeps others from
    // opening the file while it is being written.
    HANDLE h =
        CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, security ? security->Attributes() : nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw ConfigParserException(failed + ", err code = " + std::to_string(GetLastError()));
    DWORD written = 0;
    // Flushing belongs to the success condition: the data must be on disk before the file takes
    // over the real name.
    const bool wrote =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && FlushFileBuffers(h);
    // Taken at once, because CloseHandle and DeleteFileA can overwrite the thread's last error.
    const DWORD writeError = GetLastError();
    CloseHandle(h);
    if (!wrote) {
        DeleteFileA(fresh.c_str());
        throw ConfigParserException(failed + ", err code = " + std::to_string(writeError));
    }
    // Both names lie in the same folder, so this is a rename and not a copy: the old file stays in
    // place until then, and the new one keeps the security it was created with.
    if (!MoveFileExA(fresh.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileA(fresh.c_str());
        throw ConfigParserException(failed + ", err code = " + std::to_string(error));
    }
}

// The file states what to skip and the structure what to check, hence the negations. An absent key
// reads as false and leaves its check on; without a file the defaults of TlsSettings apply.
TlsSettings LoadTlsSettings() {
    TlsSettings tls;
    Config config("pendix");
    if (config.IsEmpty()) return tls;
    tls.verify = !config.GetBool("tls/insecure-skip-verify", false);
    tls.verifyHost = !config.GetBool("tls/insecure-skip-verify-host", false);
    tls.verifyPeer = !config.GetBool("tls/insecure-skip-verify-peer", false);
    tls.httpProxy = config.GetString("env/http-proxy", std::string());
    return tls;
}

std::string LoadAgentInfo() {
    Config config("info");
    return config.IsEmpty() ? std::string() : config.GetString("location", std::string());
}

std::string LoadHttpProxy() {
    Config config("http-proxy");
    return config.IsEmpty() ? std::string() : config.GetString("http-proxy", std::string());
}

// Loads the file before changing it, so other keys in it survive the save.
void SaveHttpProxy(const std::string& value) {
    Config config("http-proxy");
    config.SetString("http-proxy", value);
    config.Save();
}

void ResetRegistration(RegistrationConfig& config) {
    config = RegistrationConfig();
}

// Reads three layouts. Up to version 0, also when "version" is missing, the gateway keys lie under
// "zeromqgateway" and "zeromqclient"; from version 1 on they lie under the metadata keys. The
// identity provider and client data stay in this file below version 2 and come from the oauth file
// from 2 on.
RegistrationConfig LoadRegistration() {
    RegistrationConfig r;
    Config reg("reg");
    if (reg.IsEmpty()) return r;
    const int version = reg.GetInt("version", 0);
    const bool v0 = version <= 0;
    const std::string none;
    r.isCloud = reg.GetBool("registration/iscloud", false);
    r.server = reg.GetString("registration/server", none);
    r.clusterId = reg.GetString("registration/clusterid", none);
    r.tenantId = reg.GetString("registration/tenantid", none);
    const std::string addresses =
        v0 ? "registration/zeromqgateway/addresses" : "registration/metadata/zmq_gateway/addresses";
    r.gatewayAddresses.clear();
    // Asks for [0], [1] and so on until GetString throws for the first missing index; two
    // addresses take three calls.
    for (std::size_t i = 0;; ++i) {
        try {
            r.gatewayAddresses.push_back(reg.GetString(addresses + "[" + std::to_string(i) + "]"));
        } catch (const ConfigParserException&) {
            break;
        }
    }
    r.gatewayPublicKey = reg.GetString(v0 ? "registration/zeromqgateway/publickey"
                                          : "registration/metadata/zmq_gateway/public_key",
                                       none);
    r.clientPublicKey = reg.GetString(v0 ? "registration/zeromqclient/publickey"
                                         : "registration/client_metadata/zmq_agent_public_key",
                                      none);
    r.deploymentTag = reg.GetString("registration/deploymenttag", none);
    r.agentId = reg.GetString("id", none);
    if (version < 2) {
        r.idpAddress = reg.GetString("oauth/idp/addr", none);
        r.idpName = reg.GetString("oauth/idp/name", none);
        r.clientId = reg.GetString("oauth/client/id", none);
        r.clientSecret = reg.GetString("oauth/client/secret", none);
    } else {
        // If the oauth file is missing, its document is empty and these four fields become empty
        // strings.
        Config oauth("oauth");
        r.idpAddress = oauth.GetString("idp/addr", none);
        r.idpName = oauth.GetString("idp/name", none);
        r.clientId = oauth.GetString("client/id", none);
        r.clientSecret = oauth.GetString("client/secret", none);
    }
    return r;
}

// Always writes the version 2 layout, whichever layout was loaded. Keys that are not set or
// removed here stay in the files. If saving the first file throws, the oauth file is left
// untouched.
void SaveRegistration(const RegistrationConfig& r) {
    {
        Config reg("reg");
        reg.SetInt("version", 2);
        // Drops what older layouts kept here, including the client secret under "oauth". Remove
        // throws when "registration" does not exist yet, as on a first save; then there is nothing
        // to drop and the loop goes on.
        for (const char* old :
             {"oauth", "registration/zeromqgateway", "registration/zeromqclient"}) {
            try {
                reg.Remove(old);
            } catch (const ConfigParserException&) {
            }
        }
        reg.SetBool("registration/iscloud", r.isCloud);
        reg.SetString("registration/server", r.server);
        reg.SetString("registration/clusterid", r.clusterId);
        reg.SetString("registration/tenantid", r.tenantId);
        // The whole list is replaced: fewer addresses than the file held
        // must not leave the old ones behind.
        reg.SetStringList("registration/metadata/zmq_gateway/addresses", r.gatewayAddresses);
        reg.SetString("registration/metadata/zmq_gateway/public_key", r.gatewayPublicKey);
        reg.SetString("registration/client_metadata/zmq_agent_public_key", r.clientPublicKey);
        reg.SetString("registration/deploymenttag", r.deploymentTag);
        reg.SetString("id", r.agentId);
        reg.Save();
    }
    Config oauth("oauth");
    oauth.SetString("idp/addr", r.idpAddress);
    oauth.SetString("idp/name", r.idpName);
    oauth.SetString("client/id", r.clientId);
    oauth.SetString("client/secret", r.clientSecret);
    oauth.Save();
}

}  // namespace Pdx
