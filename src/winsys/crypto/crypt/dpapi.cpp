// The data-protection API over AES-256-GCM. Each machine has a random
// master key in <root>/dpapi/master.key (0600, made on first use); the
// machine scope and each user (by SID) derive their own key from it, and
// every blob gets a fresh salt and nonce.
//
// Blob: "WSDP", version 1, scope (0 user, 1 machine), 2 zero bytes,
// salt[16], nonce[12], description length in bytes (u32 LE), the UTF-16LE
// description, the ciphertext, tag[16]. Everything before the ciphertext
// is authenticated with it.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/security.h"
#include "winsys/crypt.h"

namespace {

const bool g_exported[] = {
    winsys::RegisterExport("crypt32.dll", "CryptProtectData",
                           reinterpret_cast<void*>(&CryptProtectData)),
    winsys::RegisterExport("crypt32.dll", "CryptUnprotectData",
                           reinterpret_cast<void*>(&CryptUnprotectData)),
};

constexpr unsigned char kMagic[4] = {'W', 'S', 'D', 'P'};
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 8 + kSaltSize + kNonceSize + 4;

std::mutex g_keyLock;

bool ReadAll(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The machine's master key; made on first use. The key file is written
// under a temporary name and linked into place, so concurrent first uses
// (threads or processes) agree on one key.
bool MasterKey(unsigned char key[32]) {
    std::lock_guard<std::mutex> lock(g_keyLock);
    const std::string dir = winsys::RootDir() + "/dpapi";
    const std::string path = dir + "/master.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool ok = ReadAll(fd, key, 32);
            ::close(fd);
            return ok;
        }
        if (errno != ENOENT) return false;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        unsigned char fresh[32];
        if (!SystemFunction036(fresh, sizeof fresh)) return false;
        const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = WriteAll(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
        ::close(fd);
        if (written && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            ::unlink(temporary.c_str());
            return false;
        }
        ::unlink(temporary.c_str());
        if (!written) return false;
    }
    return false;
}

// The data key of one blob: HMAC-SHA256 over the scope's key of the salt
// and the digest of the entropy.
bool DataKey(unsigned char scope, const unsigned char* salt, const DATA_BLOB* entropy,
             unsigned char out[32]) {
    unsigned char master[32];
    if (!MasterKey(master)) return false;
    std::vector<unsigned char> label;
    if (scope == 1) {
        const char* text = "machine";
        label.assign(text, text + std::strlen(text));
    } else {
        const char* text = "user:";
        label.assign(text, text + std::strlen(text));
        const std::vector<BYTE> sid =
            winsys::security::TokenUserSid(winsys::security::EffectiveToken());
        label.insert(label.end(), sid.begin(), sid.end());
    }
    unsigned char scopeKey[32];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), master, sizeof master, label.data(), label.size(), scopeKey, &n))
        return false;
    unsigned char material[kSaltSize + SHA256_DIGEST_LENGTH];
    std::memcpy(material, salt, kSaltSize);
    SHA256(entropy && entropy->cbData ? entropy->pbData : nullptr, entropy ? entropy->cbData : 0,
           material + kSaltSize);
    const bool ok = HMAC(EVP_sha256(), scopeKey, sizeof scopeKey, material, sizeof material, out,
                         &n) != nullptr;
    OPENSSL_cleanse(master, sizeof master);
    OPENSSL_cleanse(scopeKey, sizeof scopeKey);
    return ok;
}

// AES-256-GCM; `aad` is authenticated, `in` is sealed or opened. For
// opening, `tag` is read; for sealing it is written.
bool Gcm(bool seal, const unsigned char key[32], const unsigned char* nonce,
         const unsigned char* aad, std::size_t aadSize, const unsigned char* in, std::size_t size,
         unsigned char* out, unsigned char* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    bool ok = false;
    int n = 0;
    do {
        if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) != 1)
            break;
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1) break;
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nonce, seal ? 1 : 0) != 1) break;
        if (EVP_CipherUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadSize)) != 1) break;
        if (size && EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(size)) != 1) break;
        if (!seal && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) break;
        if (EVP_CipherFinal_ex(ctx, out + size, &n) != 1) break;
        if (seal && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) break;
        ok = true;
    } while (false);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetU32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

BYTE* CopyToLocal(const void* data, std::size_t size) {
    auto* p = static_cast<BYTE*>(LocalAlloc(0, size ? size : 1));
    if (p && size) std::memcpy(p, data, size);
    return p;
}

}  // namespace

BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                             PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct,
                             DWORD dwFlags, DATA_BLOB* pDataOut) {
    (void)g_exported;
    (void)pvReserved;
    WINSYS_FAIL_POINT("CryptProtectData", FALSE);
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData) ||
        (pOptionalEntropy && pOptionalEntropy->cbData && !pOptionalEntropy->pbData) ||
        (pPromptStruct && pPromptStruct->cbSize != sizeof(CRYPTPROTECT_PROMPTSTRUCT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t descriptionUnits = 0;
    if (szDataDescr)
        while (szDataDescr[descriptionUnits]) ++descriptionUnits;
    const std::size_t descriptionBytes = descriptionUnits * 2;
    std::vector<unsigned char> blob(kHeaderSize + descriptionBytes + pDataIn->cbData + kTagSize);
    unsigned char* p = blob.data();
    std::memcpy(p, kMagic, 4);
    p[4] = 1;
    p[5] = (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) ? 1 : 0;
    unsigned char* salt = p + 8;
    unsigned char* nonce = salt + kSaltSize;
    if (!SystemFunction036(salt, kSaltSize + kNonceSize)) {
        SetLastError(NTE_BAD_DATA);
        return FALSE;
    }
    PutU32(nonce + kNonceSize, static_cast<std::uint32_t>(descriptionBytes));
    unsigned char* description = p + kHeaderSize;
    for (std::size_t i = 0; i < descriptionUnits; ++i) {
        description[2 * i] = static_cast<unsigned char>(szDataDescr[i] & 0xFF);
        description[2 * i + 1] = static_cast<unsigned char>(szDataDescr[i] >> 8);
    }
    unsigned char key[32];
    unsigned char* cipher = description + descriptionBytes;
    if (!DataKey(p[5], salt, pOptionalEntropy, key) ||
        !Gcm(true, key, nonce, p, kHeaderSize + descriptionBytes, pDataIn->pbData, pDataIn->cbData,
             cipher, cipher + pDataIn->cbData)) {
        OPENSSL_cleanse(key, sizeof key);
        SetLastError(NTE_BAD_DATA);
        return FALSE;
    }
    OPENSSL_cleanse(key, sizeof key);
    BYTE* out = CopyToLocal(blob.data(), blob.size());
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pDataOut->pbData = out;
    pDataOut->cbData = static_cast<DWORD>(blob.size());
    return TRUE;
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                               DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                               CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                               DATA_BLOB* pDataOut) {
    (void)pvReserved;
    (void)dwFlags;  // the scope comes from the blob
    WINSYS_FAIL_POINT("CryptUnprotectData", FALSE);
    if (ppszDataDescr) *ppszDataDescr = nullptr;
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData) ||
        (pOptionalEntropy && pOptionalEntropy->cbData && !pOptionalEntropy->pbData) ||
        (pPromptStruct && pPromptStruct->cbSize != sizeof(CRYPTPROTECT_PROMPTSTRUCT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned char* p = pDataIn->pbData;
    const std::size_t size = pDataIn->cbData;
    if (size < kHeaderSize + kTagSize || std::memcmp(p, kMagic, 4) != 0 || p[4] != 1 || p[5] > 1 ||
        p[6] != 0 || p[7] != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const unsigned char* salt = p + 8;
    const unsigned char* nonce = salt + kSaltSize;
    const std::uint32_t descriptionBytes = GetU32(nonce + kNonceSize);
    if ((descriptionBytes & 1) || descriptionBytes > size - kHeaderSize - kTagSize) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const unsigned char* cipher = p + kHeaderSize + descriptionBytes;
    const std::size_t plainSize = size - kHeaderSize - descriptionBytes - kTagSize;
    std::vector<unsigned char> plain(plainSize + 16);
    std::vector<unsigned char> tag(cipher + plainSize, cipher + plainSize + kTagSize);
    unsigned char key[32];
    const bool opened = DataKey(p[5], salt, pOptionalEntropy, key) &&
                        Gcm(false, key, nonce, p, kHeaderSize + descriptionBytes, cipher, plainSize,
                            plain.data(), tag.data());
    OPENSSL_cleanse(key, sizeof key);
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        SetLastError(NTE_BAD_DATA);
        return FALSE;
    }
    BYTE* out = CopyToLocal(plain.data(), plainSize);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (ppszDataDescr) {
        const std::size_t units = descriptionBytes / 2;
        auto* text = static_cast<WCHAR*>(LocalAlloc(0, (units + 1) * sizeof(WCHAR)));
        if (!text) {
            LocalFree(out);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        const unsigned char* d = p + kHeaderSize;
        for (std::size_t i = 0; i < units; ++i)
            text[i] = static_cast<WCHAR>(d[2 * i] | (d[2 * i + 1] << 8));
        text[units] = 0;
        *ppszDataDescr = text;
    }
    pDataOut->pbData = out;
    pDataOut->cbData = static_cast<DWORD>(plainSize);
    return TRUE;
}
