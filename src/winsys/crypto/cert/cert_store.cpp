// System certificate stores over folders of the machine, parsed with
// OpenSSL; enhanced key usage from side files (property) and from the
// certificate's extension.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/inotify.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "winsys/cert.h"
#include "winsys/sync.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    DWORD encoding = X509_ASN_ENCODING;
    std::vector<BYTE> bytes;
    std::optional<std::vector<std::string>> ekuProperty;
};

struct Store;

// A context: the public record first, so a PCCERT_CONTEXT is the object.
struct Context {
    CERT_CONTEXT pub{};
    std::atomic<int> refs{1};
    std::shared_ptr<Store> store;
    size_t index = 0;
};

struct Store {
    std::vector<Entry> entries;
};

// Marks a system store changed, and sets the event of a notification
// request, when the store's folder changes (or, while it does not exist,
// the nearest folder above it that does).
class StoreWatch : public winsys::InotifyClient {
public:
    StoreWatch(std::shared_ptr<std::atomic<bool>> changed, HANDLE event)
        : changed_(std::move(changed)), event_(event) {}
    ~StoreWatch() override {
        if (wd_ >= 0) winsys::InotifyRemoveWatch(this, wd_);
    }
    bool Watch(const fs::path& folder) {
        if (!winsys::InotifyStart()) return false;
        wd_ = winsys::InotifyAddWatch(this, folder.string());
        return wd_ >= 0;
    }
    HANDLE Event() const { return event_; }
    void OnInotifyEvents(const std::vector<winsys::InotifyEvent>&, bool) override {
        changed_->store(true);
        if (event_) SetEvent(event_);
    }

private:
    std::shared_ptr<std::atomic<bool>> changed_;
    HANDLE event_;
    int wd_ = -1;
};

struct StoreHandle {
    std::mutex lock;  // guards store, autoResync and watches
    std::shared_ptr<Store> store;
    // A system store's location and name, for CertControlStore; empty for
    // a store of one certificate.
    std::string location;
    std::string name;
    std::string root;  // the machine it was read from
    // What the store's folder held when it was read (see FolderStamp).
    std::vector<std::uint64_t> stamp;
    // Set by the watches when the store's folder changed since it was read.
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
    bool autoResync = false;
    // The events of notification requests. A store that resyncs by itself
    // sets them when an enumeration finds it changed; any other store
    // watches its folder for them (one watch per event).
    std::vector<HANDLE> events;
    std::vector<std::shared_ptr<StoreWatch>> watches;
};

// The identity, size and change times of a store's folder and of every file
// in it, in name order: equal stamps mean an unchanged store (a file
// rewritten in place changes its times, a file added, removed or renamed
// the folder's). One stat of the folder and one per file.
std::vector<std::uint64_t> FolderStamp(const fs::path& folder) {
    std::vector<std::uint64_t> stamp;
    auto add = [&stamp](const struct stat& st) {
        for (std::uint64_t v :
             {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
              static_cast<std::uint64_t>(st.st_mtim.tv_sec),
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
              static_cast<std::uint64_t>(st.st_ctim.tv_sec),
              static_cast<std::uint64_t>(st.st_ctim.tv_nsec)})
            stamp.push_back(v);
    };
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return stamp;
    add(st);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(folder, ec)) names.push_back(f.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (::stat(name.c_str(), &st) == 0) add(st);
    return stamp;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

std::vector<BYTE> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<std::string>> ReadEku(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    std::ifstream in(p);
    std::vector<std::string> oids;
    std::string line;
    while (std::getline(in, line)) {
        line.erase(
            std::remove_if(line.begin(), line.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
            line.end());
        if (!line.empty()) oids.push_back(line);
    }
    return oids;
}

// The folder of a store, found without case; empty when there is none.
fs::path StoreFolder(const std::string& location, const std::string& name) {
    fs::path base = fs::path(winsys::RootDir()) / "certificates";
    std::error_code ec;
    for (const auto& loc : fs::directory_iterator(base, ec)) {
        if (Lower(loc.path().filename().string()) != Lower(location)) continue;
        for (const auto& s : fs::directory_iterator(loc.path(), ec))
            if (s.is_directory() && Lower(s.path().filename().string()) == Lower(name))
                return s.path();
    }
    return {};
}

void LoadEntries(const fs::path& folder, Store* store) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(folder, ec))
        if (f.is_regular_file()) files.push_back(f.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::string ext = Lower(f.extension().string());
        auto eku = ReadEku(fs::path(f.string() + ".eku"));
        if (ext == ".der" || ext == ".cer" || ext == ".crt") {
            Entry e;
            e.bytes = ReadFile(f);
            const unsigned char* p = e.bytes.data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(e.bytes.size()));
            if (!x) continue;  // not a certificate: not part of the store
            X509_free(x);
            e.ekuProperty = eku;
            store->entries.push_back(std::move(e));
        } else if (ext == ".pem") {
            std::vector<BYTE> text = ReadFile(f);
            BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
            while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                Entry e;
                int n = i2d_X509(x, nullptr);
                if (n > 0) {
                    e.bytes.resize(static_cast<size_t>(n));
                    unsigned char* out = e.bytes.data();
                    i2d_X509(x, &out);
                    e.ekuProperty = eku;
                    store->entries.push_back(std::move(e));
                }
                X509_free(x);
            }
            BIO_free(bio);
        } else if (ext == ".p7") {
            Entry e;
            e.encoding = PKCS_7_ASN_ENCODING;
            e.bytes = ReadFile(f);
            store->entries.push_back(std::move(e));
        }
    }
}

HCERTSTORE OpenSystem(const std::string& location, const std::string& name, DWORD flags) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    fs::path folder = StoreFolder(location, name);
    if (folder.empty() && (flags & CERT_STORE_OPEN_EXISTING_FLAG)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto store = std::make_shared<Store>();
    std::vector<std::uint64_t> stamp = FolderStamp(folder);
    if (!folder.empty()) LoadEntries(folder, store.get());
    auto* handle = new StoreHandle;
    handle->stamp = std::move(stamp);
    handle->store = std::move(store);
    handle->location = location;
    handle->name = name;
    handle->root = winsys::RootDir();
    return handle;
}

// The folder a change of the store shows in: the store's own, else the
// nearest one above it inside the machine.
fs::path WatchedFolder(const std::string& location, const std::string& name) {
    fs::path folder = StoreFolder(location, name);
    if (!folder.empty()) return folder;
    std::error_code ec;
    const fs::path base = fs::path(winsys::RootDir()) / "certificates";
    for (const auto& loc : fs::directory_iterator(base, ec))
        if (Lower(loc.path().filename().string()) == Lower(location)) return loc.path();
    return fs::exists(base, ec) ? base : fs::path(winsys::RootDir());
}

// Watches the store's folder for `event`; a new watch replaces the one of
// that event.
bool Watch(StoreHandle* h, HANDLE event) {
    auto watch = std::make_shared<StoreWatch>(h->changed, event);
    if (!watch->Watch(WatchedFolder(h->location, h->name))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::lock_guard<std::mutex> g(h->lock);
    std::erase_if(h->watches, [event](const auto& w) { return w->Event() == event; });
    h->watches.push_back(std::move(watch));
    return true;
}

// Takes `event` for the store's notifications: remembered by a store that
// resyncs by itself, watched for by any other.
bool Notify(StoreHandle* h, HANDLE event) {
    bool autoResync = false;
    {
        std::lock_guard<std::mutex> g(h->lock);
        if (std::find(h->events.begin(), h->events.end(), event) == h->events.end())
            h->events.push_back(event);
        autoResync = h->autoResync;
    }
    return autoResync || Watch(h, event);
}

// Reads the store's folder again; the watches follow it (it may have been
// made since they were set).
bool Resync(StoreHandle* h) {
    h->changed->store(false);
    auto store = std::make_shared<Store>();
    const fs::path folder = StoreFolder(h->location, h->name);
    std::vector<std::uint64_t> stamp = FolderStamp(folder);
    if (!folder.empty()) LoadEntries(folder, store.get());
    std::vector<HANDLE> watched;
    {
        std::lock_guard<std::mutex> g(h->lock);
        h->store = std::move(store);
        h->stamp = std::move(stamp);
        h->root = winsys::RootDir();
        for (const auto& w : h->watches) watched.push_back(w->Event());
    }
    bool ok = true;
    for (HANDLE event : watched) ok = Watch(h, event) && ok;
    return ok;
}

// The store as an enumeration from its start sees it: a store that resyncs
// by itself compares its folder with what it read (and the machine with
// the one it read it from: a test's new machine has a store of its own),
// reads it again when they differ and then sets its notification events.
std::shared_ptr<Store> Current(StoreHandle* h) {
    bool autoResync = false;
    std::vector<std::uint64_t> stamp;
    std::string root;
    {
        std::lock_guard<std::mutex> g(h->lock);
        autoResync = h->autoResync;
        stamp = h->stamp;
        root = h->root;
    }
    if (autoResync &&
        (root != winsys::RootDir() || FolderStamp(StoreFolder(h->location, h->name)) != stamp)) {
        Resync(h);
        std::lock_guard<std::mutex> g(h->lock);
        for (HANDLE event : h->events) SetEvent(event);
    }
    std::lock_guard<std::mutex> g(h->lock);
    return h->store;
}

std::optional<std::vector<std::string>> ExtensionEku(const Entry& e) {
    if (e.encoding != X509_ASN_ENCODING) return std::nullopt;
    const unsigned char* p = e.bytes.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(e.bytes.size()));
    if (!x) return std::nullopt;
    int critical = 0;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr));
    std::optional<std::vector<std::string>> out;
    if (eku) {
        out.emplace();
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            char buf[128];
            OBJ_obj2txt(buf, sizeof buf, sk_ASN1_OBJECT_value(eku, i), 1);
            out->push_back(buf);
        }
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    }
    X509_free(x);
    return out;
}

PCCERT_CONTEXT MakeContext(const std::shared_ptr<Store>& store, size_t index, HCERTSTORE handle) {
    auto* c = new Context;
    c->store = store;
    c->index = index;
    Entry& e = store->entries[index];
    c->pub.dwCertEncodingType = e.encoding;
    c->pub.pbCertEncoded = e.bytes.data();
    c->pub.cbCertEncoded = static_cast<DWORD>(e.bytes.size());
    c->pub.hCertStore = handle;
    return &c->pub;
}

Context* ContextOf(PCCERT_CONTEXT p) {
    return reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(p));
}

const bool g_exported = winsys::RegisterExport("crypt32.dll", "CertOpenStore",
                                               reinterpret_cast<void*>(&CertOpenStore)) &&
                        winsys::RegisterExport("crypt32.dll", "CertControlStore",
                                               reinterpret_cast<void*>(&CertControlStore)) &&
                        winsys::RegisterExport("crypt32.dll", "CertGetEnhancedKeyUsage",
                                               reinterpret_cast<void*>(&CertGetEnhancedKeyUsage));

}  // namespace

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD /*dwEncodingType*/,
                                HCRYPTPROV_LEGACY /*hCryptProv*/, DWORD dwFlags,
                                const void* pvPara) {
    (void)g_exported;
    WINSYS_FAIL_POINT("CertOpenStore", nullptr);
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W &&
        lpszStoreProvider != CERT_STORE_PROV_SYSTEM_A) {
        SetLastError(static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        return nullptr;
    }
    if (!pvPara) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W
                           ? Narrow(static_cast<const char16_t*>(pvPara))
                           : std::string(static_cast<const char*>(pvPara));
    DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenSystem(location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "LocalMachine" : "CurrentUser",
                      name, dwFlags);
}

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER,
                         szSubsystemProtocol);
}

HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER,
                         szSubsystemProtocol);
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
    delete static_cast<StoreHandle*>(hCertStore);  // contexts keep the entries alive
    return TRUE;
}

PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                  PCCERT_CONTEXT pPrevCertContext) {
    if (!hCertStore) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = static_cast<StoreHandle*>(hCertStore);
    std::shared_ptr<Store> store;
    size_t next = 0;
    if (!pPrevCertContext) {
        store = Current(h);
    } else {
        // After a resync the enumeration goes on in the store it started in.
        store = ContextOf(pPrevCertContext)->store;
        next = ContextOf(pPrevCertContext)->index + 1;
        CertFreeCertificateContext(pPrevCertContext);
    }
    if (next >= store->entries.size()) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return nullptr;
    }
    return MakeContext(store, next, hCertStore);
}

BOOL WINAPI CertControlStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/, DWORD dwCtrlType,
                             const void* pvCtrlPara) {
    WINSYS_FAIL_POINT("CertControlStore", FALSE);
    auto* h = static_cast<StoreHandle*>(hCertStore);
    if (!h) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HANDLE* event = static_cast<const HANDLE*>(pvCtrlPara);
    switch (dwCtrlType) {
        case CERT_STORE_CTRL_RESYNC:
            if (h->name.empty()) return TRUE;  // nothing behind it to read again
            if (!Resync(h)) return FALSE;
            // Given the event of an earlier notification request, it is
            // watched for again.
            return event && *event ? Notify(h, *event) : TRUE;
        case CERT_STORE_CTRL_NOTIFY_CHANGE:
            if (!event || !*event) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            if (h->name.empty()) {
                SetLastError(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
                return FALSE;
            }
            return Notify(h, *event);
        case CERT_STORE_CTRL_AUTO_RESYNC:
            if (h->name.empty()) return TRUE;
            {
                // Its events are set by its enumerations from now on.
                std::lock_guard<std::mutex> g(h->lock);
                h->autoResync = true;
                h->watches.clear();
            }
            return TRUE;
        case CERT_STORE_CTRL_COMMIT:
            return TRUE;  // every change is written at once
        default:
            SetLastError(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
            return FALSE;
    }
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext) ++ContextOf(pCertContext)->refs;
    return pCertContext;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext && --ContextOf(pCertContext)->refs == 0) delete ContextOf(pCertContext);
    return TRUE;
}

BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags,
                                    PCERT_ENHKEY_USAGE pUsage, DWORD* pcbUsage) {
    WINSYS_FAIL_POINT("CertGetEnhancedKeyUsage", FALSE);
    if (!pCertContext || !pcbUsage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Context* c = ContextOf(pCertContext);
    const Entry& e = c->store->entries[c->index];
    std::optional<std::vector<std::string>> usage;
    if (dwFlags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) {
        usage = e.ekuProperty;
    } else if (dwFlags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) {
        usage = ExtensionEku(e);
    } else {
        usage = e.ekuProperty ? e.ekuProperty : ExtensionEku(e);
    }
    if (!usage) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }
    size_t size = sizeof(CERT_ENHKEY_USAGE) + usage->size() * sizeof(LPSTR);
    for (const auto& oid : *usage) size += oid.size() + 1;
    if (!pUsage) {
        *pcbUsage = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*pcbUsage < size) {
        *pcbUsage = static_cast<DWORD>(size);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    auto* base = reinterpret_cast<BYTE*>(pUsage);
    auto* array = reinterpret_cast<LPSTR*>(base + sizeof(CERT_ENHKEY_USAGE));
    char* text = reinterpret_cast<char*>(array + usage->size());
    pUsage->cUsageIdentifier = static_cast<DWORD>(usage->size());
    pUsage->rgpszUsageIdentifier = usage->empty() ? nullptr : array;
    for (size_t i = 0; i < usage->size(); ++i) {
        array[i] = text;
        std::memcpy(text, (*usage)[i].c_str(), (*usage)[i].size() + 1);
        text += (*usage)[i].size() + 1;
    }
    *pcbUsage = static_cast<DWORD>(size);
    return TRUE;
}

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
    WINSYS_FAIL_POINT("CertCreateCertificateContext", nullptr);
    if (!pbCertEncoded || cbCertEncoded == 0) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    const unsigned char* p = pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(cbCertEncoded));
    if (!certificate) {
        ERR_clear_error();
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    X509_free(certificate);
    auto store = std::make_shared<Store>();
    Entry entry;
    entry.encoding = dwCertEncodingType ? dwCertEncodingType : X509_ASN_ENCODING;
    entry.bytes.assign(pbCertEncoded, pbCertEncoded + cbCertEncoded);
    store->entries.push_back(std::move(entry));
    return MakeContext(store, 0, nullptr);
}
