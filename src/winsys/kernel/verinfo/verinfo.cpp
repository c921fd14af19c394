// Version resources read from the PE file itself: the resource directory of
// the image is walked to the first RT_VERSION (16) entry, and the
// VS_VERSIONINFO block is handed out as it is stored. VerQueryValueW walks
// the block's children by key ("\" is the fixed part).
#include "winsys/verinfo.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/modules.h"
#include "internal/paths.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

namespace {

template <typename T>
bool Read(const std::vector<BYTE>& f, std::size_t at, T* out) {
    if (at > f.size() || f.size() - at < sizeof(T)) return false;
    std::memcpy(out, f.data() + at, sizeof(T));
    return true;
}

// The VS_VERSIONINFO bytes of the image, or an error code.
DWORD FindVersionResource(LPCWSTR name, std::vector<BYTE>* block) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    winsys::MappedPath mapped;
    if (!winsys::MapPath(name, &mapped)) return GetLastError();
    if (!mapped.exists) return mapped.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (mapped.isDirectory) return ERROR_ACCESS_DENIED;
    std::ifstream in(mapped.hostPath, std::ios::binary);
    if (!in) return ERROR_ACCESS_DENIED;
    std::vector<BYTE> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WORD mz = 0;
    DWORD peAt = 0, signature = 0;
    if (!Read(f, 0, &mz) || mz != 0x5A4D || !Read(f, 0x3C, &peAt) || !Read(f, peAt, &signature) ||
        signature != 0x00004550)
        return ERROR_BAD_EXE_FORMAT;
    WORD sections = 0, optionalSize = 0, magic = 0;
    Read(f, peAt + 6, &sections);
    Read(f, peAt + 20, &optionalSize);
    std::size_t optional = peAt + 24;
    if (!Read(f, optional, &magic)) return ERROR_BAD_EXE_FORMAT;
    std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
    DWORD rsrcRva = 0, rsrcSize = 0;
    if (!Read(f, directories + 2 * 8, &rsrcRva) || !Read(f, directories + 2 * 8 + 4, &rsrcSize) ||
        rsrcRva == 0)
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    std::size_t table = optional + optionalSize;
    auto toOffset = [&](DWORD rva, std::size_t* out) {
        for (WORD i = 0; i < sections; ++i) {
            std::size_t s = table + 40u * i;
            DWORD va = 0, vsize = 0, raw = 0, rawSize = 0;
            Read(f, s + 12, &va);
            Read(f, s + 8, &vsize);
            Read(f, s + 20, &raw);
            Read(f, s + 16, &rawSize);
            DWORD span = vsize > rawSize ? vsize : rawSize;
            if (rva >= va && rva < va + span) {
                *out = raw + (rva - va);
                return true;
            }
        }
        return false;
    };
    std::size_t root = 0;
    if (!toOffset(rsrcRva, &root)) return ERROR_BAD_EXE_FORMAT;
    // One level of the resource directory: the entry with `id`, or the
    // first one when id is 0.
    auto entry = [&](std::size_t dir, WORD id, DWORD* target) {
        WORD named = 0, ids = 0;
        if (!Read(f, dir + 12, &named) || !Read(f, dir + 14, &ids)) return false;
        for (unsigned i = 0; i < unsigned(named) + ids; ++i) {
            DWORD nameField = 0, offset = 0;
            if (!Read(f, dir + 16 + 8 * i, &nameField) || !Read(f, dir + 20 + 8 * i, &offset))
                return false;
            if (id == 0 || (!(nameField & 0x80000000u) && (nameField & 0xFFFF) == id)) {
                *target = offset;
                return true;
            }
        }
        return false;
    };
    DWORD off = 0;
    if (!entry(root, 16, &off) || !(off & 0x80000000u)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (!entry(root + (off & 0x7FFFFFFF), 0, &off) || !(off & 0x80000000u))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (!entry(root + (off & 0x7FFFFFFF), 0, &off) || (off & 0x80000000u))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    DWORD dataRva = 0, dataSize = 0;
    std::size_t data = 0;
    if (!Read(f, root + off, &dataRva) || !Read(f, root + off + 4, &dataSize) ||
        !toOffset(dataRva, &data) || data > f.size() || f.size() - data < dataSize)
        return ERROR_BAD_EXE_FORMAT;
    block->assign(f.begin() + data, f.begin() + data + dataSize);
    return ERROR_SUCCESS;
}

struct Node {
    const BYTE* start;
    WORD length;
    WORD valueLength;
    WORD type;
    std::u16string key;
    const BYTE* value;
    const BYTE* children;
};

bool ParseNode(const BYTE* p, const BYTE* end, Node* n) {
    if (end - p < 6) return false;
    std::memcpy(&n->length, p, 2);
    std::memcpy(&n->valueLength, p + 2, 2);
    std::memcpy(&n->type, p + 4, 2);
    if (n->length < 6 || n->length > end - p) return false;
    n->start = p;
    const BYTE* nodeEnd = p + n->length;
    const BYTE* k = p + 6;
    n->key.clear();
    while (k + 1 < nodeEnd) {
        char16_t c = static_cast<char16_t>(k[0] | (k[1] << 8));
        k += 2;
        if (!c) break;
        n->key += c;
    }
    auto align = [&](const BYTE* q) { return p + ((q - p + 3) & ~3); };
    n->value = align(k);
    std::size_t valueBytes = n->type == 1 ? 2u * n->valueLength : n->valueLength;
    if (n->value > nodeEnd || static_cast<std::size_t>(nodeEnd - n->value) < valueBytes)
        return false;
    n->children = align(n->value + valueBytes);
    if (n->children > nodeEnd) n->children = nodeEnd;
    return true;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (winsys::PathUpcase(a[i]) != winsys::PathUpcase(b[i])) return false;
    return true;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    WINSYS_FAIL_POINT("GetFileVersionInfoSizeW", 0);
    std::vector<BYTE> block;
    DWORD status = FindVersionResource(lptstrFilename, &block);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    // Room for the ANSI conversion Windows keeps behind the block.
    return static_cast<DWORD>(block.size() * 2 + 4);
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen,
                                LPVOID lpData) {
    (void)dwHandle;
    WINSYS_FAIL_POINT("GetFileVersionInfoW", FALSE);
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> block;
    DWORD status = FindVersionResource(lptstrFilename, &block);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    std::memset(lpData, 0, dwLen);
    std::memcpy(lpData, block.data(), block.size() < dwLen ? block.size() : dwLen);
    if (block.size() > dwLen) {
        // A cut block keeps its own length field consistent.
        WORD cut = static_cast<WORD>(dwLen);
        if (dwLen >= 2) std::memcpy(lpData, &cut, 2);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    WINSYS_FAIL_POINT("VerQueryValueW", FALSE);
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* p = static_cast<const BYTE*>(pBlock);
    WORD total = 0;
    std::memcpy(&total, p, 2);
    Node node;
    if (!ParseNode(p, p + total, &node)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    std::u16string path = lpSubBlock;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == u'\\') ++at;
        if (at >= path.size()) break;
        std::size_t next = path.find(u'\\', at);
        std::u16string key = path.substr(at, next == std::u16string::npos ? next : next - at);
        at = next == std::u16string::npos ? path.size() : next;
        const BYTE* child = node.children;
        const BYTE* end = node.start + node.length;
        bool found = false;
        while (child + 6 <= end) {
            Node c;
            if (!ParseNode(child, end, &c)) break;
            if (SameKey(c.key, key)) {
                node = c;
                found = true;
                break;
            }
            child = node.start + ((child - node.start + c.length + 3) & ~3);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    if (node.valueLength == 0) {
        *lplpBuffer = nullptr;
        *puLen = 0;
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *lplpBuffer = const_cast<BYTE*>(node.value);
    *puLen = node.valueLength;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {
[[maybe_unused]] const bool g_exports =
    winsys::RegisterExport("version.dll", "GetFileVersionInfoSizeW",
                           reinterpret_cast<void*>(&GetFileVersionInfoSizeW)) &&
    winsys::RegisterExport("version.dll", "GetFileVersionInfoW",
                           reinterpret_cast<void*>(&GetFileVersionInfoW)) &&
    winsys::RegisterExport("version.dll", "VerQueryValueW",
                           reinterpret_cast<void*>(&VerQueryValueW));
}  // namespace
