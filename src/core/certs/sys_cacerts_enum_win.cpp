// Collecting the system CA and ROOT certificates usable for server
// authentication, read once per process and again only after the machine's
// stores changed.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/location.h"
#include "core/system_certificates.h"

WI_SOURCE_FILE("enterprise/common/http/sys_cacerts_enum_win");

namespace {

[[noreturn]] void ThrowWindowsError(const char* function, std::uint32_t line, DWORD error) {
    Common::Error e(WI_LOCATION_AT(function, line),
                    static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error)));
    e.AddWindowsError(static_cast<std::int32_t>(error));
    throw e;
}

// The usage list with `flag`; false when the certificate has none.
bool QueryUsage(PCCERT_CONTEXT context, DWORD flag, std::vector<unsigned char>& buffer) {
    const char* fn = "CertUsageIsServerAuth";
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(context, flag, nullptr, &size)) {
        DWORD error = GetLastError();
        if (error == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return false;
        ThrowWindowsError(fn, __LINE__, error);
    }
    buffer.assign(size, 0);
    if (!CertGetEnhancedKeyUsage(context, flag, reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data()),
                                 &size)) {
        DWORD error = GetLastError();
        if (error == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return false;
        ThrowWindowsError(fn, __LINE__, error);
    }
    return true;
}

}  // namespace

bool CertUsageIsServerAuth(PCCERT_CONTEXT context, DWORD /*flags*/) {
    std::vector<unsigned char> buffer;
    if (!QueryUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, buffer) &&
        !QueryUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, buffer))
        return true;  // no restriction
    const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(buffer.data());
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
            return true;
    return false;
}

namespace {

HCERTSTORE OpenMachineStore(const char16_t* storeName) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, storeName);
    if (!store) ThrowWindowsError("EnumSystemCACertificatesInStore", __LINE__, GetLastError());
    return store;
}

// Appends the store's certificates usable for server authentication.
void EnumServerAuth(HCERTSTORE store, std::vector<CertificateBytes>& list) {
    std::vector<CertificateBytes> found;
    PCCERT_CONTEXT context = nullptr;
    try {
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            if (context->dwCertEncodingType != X509_ASN_ENCODING) continue;
            if (!CertUsageIsServerAuth(context, 0)) continue;
            found.push_back(std::make_shared<const std::vector<unsigned char>>(
                context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded));
        }
    } catch (...) {
        CertFreeCertificateContext(context);
        throw;
    }
    list.insert(list.end(), found.begin(), found.end());
}

constexpr const char16_t* kMachineStores[] = {u"CA", u"ROOT"};

std::vector<CertificateBytes> ReadMachineStores() {
    std::vector<CertificateBytes> list;
    for (const char16_t* name : kMachineStores) EnumSystemCACertificatesInStore(name, list);
    return list;
}

X509_STORE* NewStore(const std::vector<CertificateBytes>& certificates) {
    X509_STORE* store = X509_STORE_new();
    if (!store)
        throw Common::Error(WI_LOCATION_AT("MachineTrustStore", __LINE__),
                            static_cast<std::uint32_t>(E_OUTOFMEMORY));
    for (const CertificateBytes& der : certificates) {
        const unsigned char* p = der->data();
        X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
        if (!certificate) continue;
        X509_STORE_add_cert(store, certificate);  // one in both stores is added once
        X509_free(certificate);
    }
    ERR_clear_error();
    return store;
}

// The machine's trust as this process last read it. The CA and ROOT stores
// stay open and resync by themselves; their notification event says that
// they changed since, so an unchanged machine costs one check per use.
struct MachineTrust {
    std::mutex lock;  // guards everything below
    bool watching = false;
    bool read = false;
    HANDLE changed = nullptr;
    HCERTSTORE stores[2] = {nullptr, nullptr};
    std::vector<CertificateBytes> certificates;
    X509_STORE* store = nullptr;
};

MachineTrust& Trust() {
    static auto* trust = new MachineTrust;  // lives to the end of the process
    return *trust;
}

void StopWatching(MachineTrust& t) {
    for (HCERTSTORE& s : t.stores) {
        if (s) CertCloseStore(s, 0);
        s = nullptr;
    }
    if (t.changed) CloseHandle(t.changed);
    t.changed = nullptr;
    t.watching = false;
}

// Opens the stores with change notification; false when they cannot be
// watched (each use then reads them, as without a cache).
bool StartWatching(MachineTrust& t) {
    t.changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bool ok = t.changed != nullptr;
    for (std::size_t i = 0; ok && i < 2; ++i) {
        t.stores[i] = OpenMachineStore(kMachineStores[i]);
        ok = CertControlStore(t.stores[i], 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr) &&
             CertControlStore(t.stores[i], 0, CERT_STORE_CTRL_NOTIFY_CHANGE, &t.changed);
    }
    if (!ok) StopWatching(t);
    t.watching = ok;
    return ok;
}

// Brings the cache up to date (under t.lock); false when it is not kept.
bool Refresh(MachineTrust& t) {
    if (!t.watching) {
        t.read = false;
        try {
            if (!StartWatching(t)) return false;
        } catch (...) {
            StopWatching(t);
            throw;
        }
    } else {
        // An enumeration from its start takes in what changed and sets the
        // event by then.
        for (HCERTSTORE s : t.stores)
            if (PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr))
                CertFreeCertificateContext(first);
        if (t.read && WaitForSingleObject(t.changed, 0) != WAIT_OBJECT_0) return true;
    }
    // Until the read below succeeds, the stores count as not read.
    t.read = false;
    std::vector<CertificateBytes> list;
    for (HCERTSTORE s : t.stores) EnumServerAuth(s, list);
    X509_STORE* store = NewStore(list);
    if (t.store) X509_STORE_free(t.store);
    t.store = store;
    t.certificates = std::move(list);
    t.read = true;
    return true;
}

}  // namespace

void EnumSystemCACertificatesInStore(const char16_t* storeName,
                                     std::vector<CertificateBytes>& list) {
    HCERTSTORE store = OpenMachineStore(storeName);
    try {
        EnumServerAuth(store, list);
    } catch (...) {
        CertCloseStore(store, 0);
        throw;
    }
    CertCloseStore(store, 0);
}

std::vector<CertificateBytes> EnumSystemCACertificates() {
    MachineTrust& t = Trust();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!Refresh(t)) return ReadMachineStores();
    return t.certificates;
}

X509_STORE* MachineTrustStore() {
    MachineTrust& t = Trust();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!Refresh(t)) return NewStore(ReadMachineStores());
    X509_STORE_up_ref(t.store);
    return t.store;
}
