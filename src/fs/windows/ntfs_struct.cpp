// FileSecuritySet and NtObjectAttributes.
#include "fs/ntfs_struct.h"

#include <cstring>
#include <new>

#include "core/assert.h"

namespace {

using GetFileSecurityFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
using SetFileSecurityFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR);

// Looks the export up at run time. A null result means that the module or the export is not there,
// and each caller must test for it before calling.
template <class Fn>
Fn Advapi(const char* name) {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    if (!advapi) advapi = LoadLibraryA("advapi32.dll");
    return advapi ? reinterpret_cast<Fn>(GetProcAddress(advapi, name)) : nullptr;
}

}  // namespace

FileSecuritySet::FileSecuritySet() {
    // The order of the kinds is part of the packed format: Pack writes sizes and bytes but no
    // kind, and Unpack assigns them by index.
    const DWORD kinds[4] = {DACL_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                            OWNER_SECURITY_INFORMATION, SACL_SECURITY_INFORMATION};
    for (int i = 0; i < 4; ++i) m_entries[i].kind = kinds[i];
}

FileSecuritySet::~FileSecuritySet() {
    Clear();
}

// Leaves each entry empty, which ReadFrom and Unpack require before they fill it.
void FileSecuritySet::Clear() {
    for (entry& e : m_entries) {
        delete[] e.descriptor;
        e.descriptor = nullptr;
        e.size = 0;
    }
}

// Asks twice for each kind, first for the size and then for the bytes. A kind that cannot be read
// stays empty and the others are still tried, so a true result does not mean that all are present.
bool FileSecuritySet::ReadFrom(const char16_t* path) {
    static const auto get = Advapi<GetFileSecurityFn>("GetFileSecurityW");
    for (entry& e : m_entries) {
        if (e.descriptor != nullptr || e.size != 0) {
            Common::AssertFailed("attributes.SecurityDescriptor == 0", __FILE__, __LINE__);
            continue;
        }
        if (!get) continue;
        DWORD needed = 0;
        // With no buffer the call is expected to fail and report the size. Any other outcome
        // leaves the kind empty.
        if (get(path, e.kind, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
            needed == 0)
            continue;
        auto* block = new (std::nothrow) unsigned char[needed];
        if (!block) continue;
        if (get(path, e.kind, block, needed, &needed)) {
            e.descriptor = block;
            e.size = needed;
        } else {
            delete[] block;
        }
    }
    return true;
}

// Writes each entry as a 4-byte little-endian size followed by that many bytes. Sizes of 100, 0,
// 28 and 0 give 16 + 128 = 144 bytes. The caller owns the block and frees it with delete[].
std::uint32_t FileSecuritySet::Pack(unsigned char** block) const {
    std::uint32_t length = 16;
    for (const entry& e : m_entries) length += e.size;
    auto* out = new unsigned char[length];
    std::uint32_t at = 0;
    for (const entry& e : m_entries) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(e.size >> (8 * i));
        at += 4;
        if (e.size) std::memcpy(out + at, e.descriptor, e.size);
        at += e.size;
    }
    *block = out;
    return length;
}

bool FileSecuritySet::Unpack(const unsigned char* block, std::uint32_t length) {
    // The sizes come from the request: each must fit in what is left.
    std::uint32_t at = 0;
    for (entry& e : m_entries) {
        if (e.descriptor != nullptr) {
            Common::AssertFailed("iter->SecurityDescriptor == 0", __FILE__, __LINE__);
            Clear();
            return false;
        }
        // The offset never passes the length, so this subtraction cannot wrap.
        if (length - at < 4) {
            Clear();
            return false;
        }
        const std::uint32_t size = block[at] | (block[at + 1] << 8) | (block[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(block[at + 3]) << 24);
        at += 4;
        // Compared with the remainder, because at + size could overflow for a huge size.
        if (size > length - at) {
            Clear();
            return false;
        }
        if (size) {
            e.descriptor = new unsigned char[size];
            std::memcpy(e.descriptor, block + at, size);
            e.size = size;
        }
        at += size;
    }
    return true;
}

bool FileSecuritySet::ApplyTo(const char16_t* path) const {
    static const auto set = Advapi<SetFileSecurityFn>("SetFileSecurityW");
    if (!set) return true;
    for (const entry& e : m_entries)
        if (e.size) set(path, e.kind, e.descriptor);
    return true;
}

NtObjectAttributes::NtObjectAttributes(const std::u16string& path) {
    if (path.compare(0, 8, u"\\Device\\") == 0) {
        m_path = path;
    } else if (path.compare(0, 4, u"\\\\?\\") == 0) {
        m_path = u"\\??\\" + path.substr(4);
    } else if (path.compare(0, 2, u"\\\\") == 0) {
        m_path = u"\\??\\UNC\\" + path.substr(2);
    } else {
        m_path = u"\\??\\" + path;
    }
    m_name.Length = m_name.MaximumLength = static_cast<USHORT>(m_path.size() * 2);
    // The name points into m_path and the attributes point to m_name, so the string must stay
    // unchanged while they are in use.
    m_name.Buffer = m_path.data();
    m_attributes.Length = sizeof(OBJECT_ATTRIBUTES);
    m_attributes.RootDirectory = nullptr;
    m_attributes.ObjectName = &m_name;
    m_attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;
    m_attributes.SecurityDescriptor = nullptr;
    m_attributes.SecurityQualityOfService = nullptr;
}
