#include "core/ca_bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "winsys/file.h"

WI_SOURCE_FILE("common/http/curl/ca_bundle");

namespace Common {

namespace {

[[noreturn]] void ThrowUnreadable(std::uint32_t line, const std::string& path, DWORD windowsError) {
    Error error = Error::ErrorWithText(
        WI_LOCATION_AT("Common::ReadCaBundle", line), kErrorCaBundleUnreadable,
        FormatMessage(GetMessageText(kMsgCaBundleUnreadable), Core::WidenUtf8String(path)).c_str());
    if (windowsError != ERROR_SUCCESS)
        error.AddWindowsError(static_cast<std::int32_t>(windowsError));
    throw error;
}

}  // namespace

std::string ReadCaBundle(const std::string& path) {
    const std::u16string wide = Core::WidenUtf8String(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowUnreadable(__LINE__, path, GetLastError());
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            ThrowUnreadable(__LINE__, path, error);
        }
        if (got == 0) break;
        if (bytes.size() + got > kMaxCaBundleSize) {
            CloseHandle(file);
            ThrowUnreadable(__LINE__, path, ERROR_FILE_TOO_LARGE);
        }
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

namespace {

// What a bundle file was when it was read: a file of the same size and
// last-write time is taken to hold the same bytes.
struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool operator==(const FileStamp&) const = default;
};

// False when the file's attributes cannot be read (it is read, and fails
// there with the reason).
bool StampOf(const std::string& path, FileStamp* stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Core::WidenUtf8String(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    stamp->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp->written = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    return true;
}

// The certificates and revocation lists of PEM text, as libcurl takes a
// bundle.
X509_STORE* StoreOf(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    BIO* bio = store ? BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())) : nullptr;
    STACK_OF(X509_INFO)* infos =
        bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (infos) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509) X509_STORE_add_cert(store, info->x509);
            if (info->crl) X509_STORE_add_crl(store, info->crl);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    ERR_clear_error();
    return store;
}

struct Bundle {
    FileStamp stamp;
    X509_STORE* store = nullptr;
};

std::mutex& BundlesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<std::string, Bundle>& Bundles() {
    static auto* bundles = new std::map<std::string, Bundle>;  // guarded by BundlesLock()
    return *bundles;
}

}  // namespace

X509_STORE* CaBundleStore(const std::string& path) {
    FileStamp stamp;
    const bool stamped = StampOf(path, &stamp);
    std::lock_guard<std::mutex> hold(BundlesLock());
    auto it = Bundles().find(path);
    if (stamped && it != Bundles().end() && it->second.stamp == stamp) {
        X509_STORE_up_ref(it->second.store);
        return it->second.store;
    }
    // Stamped before the read: a change during it is read at the next use.
    const std::string pem = ReadCaBundle(path);
    X509_STORE* store = StoreOf(pem);
    if (!store)
        throw Error(WI_LOCATION_AT("Common::CaBundleStore", __LINE__),
                    static_cast<std::uint32_t>(E_OUTOFMEMORY));
    Bundle& bundle = Bundles()[path];
    if (bundle.store) X509_STORE_free(bundle.store);
    bundle.stamp = stamped ? stamp : FileStamp{};
    bundle.store = store;
    X509_STORE_up_ref(store);
    return store;
}

bool StoreHoldsCertificates(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = store ? X509_STORE_get0_objects(store) : nullptr;
    for (int i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) return true;
    return false;
}

curl_blob CaBundleBlob(const std::string& bundle) {
    curl_blob blob{};
    blob.data = const_cast<char*>(bundle.data());
    blob.len = bundle.size();
    blob.flags = CURL_BLOB_COPY;
    return blob;
}

}  // namespace Common
