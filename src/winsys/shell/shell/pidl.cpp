// Item identifier lists: the bytes of each kind of item, the place a list
// leads to, the parsing of names into items, and the list functions of
// shell32 (made from a path, turned back into one, copied, compared, freed).
#include <cstring>
#include <string>
#include <vector>

#include "internal/modules.h"
#include "internal/paths.h"
#include "shell/items.h"
#include "winsys/file.h"
#include "winsys/volume.h"

namespace winsys::shell {
namespace {

// Every item: its count, the type byte, one byte (the sort order of a
// class-id item, 0 otherwise), then the payload.
constexpr std::size_t kHeader = 4;
constexpr std::size_t kClassBytes = kHeader + 16;
constexpr std::size_t kDriveBytes = kHeader + 6;
constexpr std::size_t kMaxName = 255;

struct VirtualFolder {
    Virtual id;
    GUID clsid;
    BYTE order;
};
const VirtualFolder kVirtual[] = {
    {Virtual::Documents,
     {0x450D8FBA, 0xAD25, 0x11D0, {0x98, 0xA8, 0x08, 0x00, 0x36, 0x1B, 0x11, 0x03}},
     0x48},
    {Virtual::Computer,
     {0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}},
     0x50},
    {Virtual::Network,
     {0xF02C1A0D, 0xBE21, 0x4350, {0x88, 0xB0, 0x73, 0x67, 0xFC, 0x96, 0xEF, 0x3C}},
     0x58},
    {Virtual::ControlPanel,
     {0x21EC2020, 0x3AEA, 0x1069, {0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}},
     0x70},
};
// The earlier class id of Network, parsed and read as Network.
constexpr GUID kNetworkLegacy = {
    0x208D2C60, 0x3AEA, 0x1069, {0xA2, 0xD7, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};

const VirtualFolder& Row(Virtual v) {
    for (const auto& row : kVirtual)
        if (row.id == v) return row;
    return kVirtual[0];
}

bool VirtualOfClass(const GUID& clsid, Virtual* out) {
    if (clsid == kNetworkLegacy) {
        *out = Virtual::Network;
        return true;
    }
    for (const auto& row : kVirtual) {
        if (row.clsid == clsid) {
            *out = row.id;
            return true;
        }
    }
    return false;
}

bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case.
bool ParseGuid(std::u16string_view s, GUID* out) {
    static const char kForm[] = "{........-....-....-....-............}";
    if (s.size() != sizeof kForm - 1) return false;
    BYTE bytes[16];
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (kForm[i] != '.') {
            if (s[i] != static_cast<char16_t>(kForm[i])) return false;
            continue;
        }
        const int d = HexDigit(s[i]);
        if (d < 0) return false;
        if (n % 2 == 0)
            bytes[n / 2] = static_cast<BYTE>(d << 4);
        else
            bytes[n / 2] |= static_cast<BYTE>(d);
        ++n;
    }
    out->Data1 =
        (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    out->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    out->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return true;
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() == u'\\') return folder + name;
    return folder + u"\\" + name;
}

std::u16string FolderPath(int csidl) {
    WCHAR path[MAX_PATH];
    const DWORD saved = GetLastError();
    const HRESULT hr = SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                        SHGFP_TYPE_CURRENT, path);
    SetLastError(saved);
    return SUCCEEDED(hr) ? std::u16string(path) : std::u16string();
}

// A component a file-system item may carry: not empty, not "." or "..",
// no separator, drive colon, wildcard or other character Windows forbids.
HRESULT CheckName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return E_INVALIDARG;
    if (name.size() > kMaxName) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    for (char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    }
    return S_OK;
}

bool IsDriveRoot(std::u16string_view s) {
    return s.size() == 3 && s[0] >= u'A' && s[0] <= u'Z' && s[1] == u':' && s[2] == u'\\';
}

// "X:" followed by a separator or nothing more.
bool StartsWithDrive(std::u16string_view s) {
    const bool letter =
        !s.empty() && ((s[0] >= u'a' && s[0] <= u'z') || (s[0] >= u'A' && s[0] <= u'Z'));
    return letter && s.size() >= 2 && s[1] == u':';
}

// The file-system items of `rest` inside the folder at `folder`.
HRESULT ParseInFolder(std::u16string folder, std::u16string_view rest, bool mustExist,
                      std::vector<Item>* items) {
    if (!rest.empty() && IsSep(rest[0])) return E_INVALIDARG;
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || IsSep(rest[i])) {
            if (i > start) parts.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    for (auto part : parts) {
        HRESULT hr = CheckName(part);
        if (FAILED(hr)) return hr;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        Item item;
        item.name = std::u16string(parts[i]);
        const std::u16string path = Join(folder, item.name);
        if (mustExist) {
            WIN32_FIND_DATAW fd;
            HRESULT hr = FindItem(path, &fd);
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !last)
                hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            if (FAILED(hr)) return hr;
            const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (!dir && !last) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            item.type = dir ? ItemType::Folder : ItemType::File;
            item.name = fd.cFileName;
        } else if (!last) {
            item.type = ItemType::Folder;
        } else {
            const DWORD saved = GetLastError();
            const DWORD a = GetFileAttributesW(path.c_str());
            SetLastError(saved);
            const bool dir = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
            item.type = dir ? ItemType::Folder : ItemType::File;
        }
        folder = Join(folder, item.name);
        items->push_back(std::move(item));
    }
    return S_OK;
}

// "C:\rest" inside My Computer: the drive item and the items of the rest.
HRESULT ParseDrivePath(std::u16string_view name, bool mustExist, std::vector<Item>* items) {
    if (!StartsWithDrive(name) || name.size() < 3 || !IsSep(name[2])) return E_INVALIDARG;
    Item drive;
    drive.type = ItemType::Drive;
    drive.name = {winsys::PathUpcase(name[0]), u':', u'\\'};
    if (mustExist && GetDriveTypeW(drive.name.c_str()) == DRIVE_NO_ROOT_DIR)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::u16string root = drive.name;
    items->push_back(std::move(drive));
    return ParseInFolder(root, name.substr(3), mustExist, items);
}

bool IsNetworkName(std::u16string_view name) {
    return name.size() >= 2 && IsSep(name[0]) && IsSep(name[1]);
}

// "::{clsid}" with an optional "\rest" parsed inside that folder.
HRESULT ParseClassName(std::u16string_view name, bool mustExist, std::vector<Item>* items) {
    const std::size_t close = name.find(u'}');
    GUID clsid;
    if (close == std::u16string_view::npos || !ParseGuid(name.substr(2, close - 1), &clsid))
        return E_INVALIDARG;
    Item item;
    item.type = ItemType::ClassId;
    if (!VirtualOfClass(clsid, &item.folder)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const Virtual folder = item.folder;
    items->push_back(std::move(item));
    std::u16string_view rest = name.substr(close + 1);
    if (rest.empty()) return S_OK;
    if (!IsSep(rest[0])) return E_INVALIDARG;
    if (rest.size() == 1) return S_OK;
    return ParseName(VirtualPlace(folder), rest.substr(1), mustExist, items);
}

void PutItem(BYTE* p, const Item& item) {
    std::size_t cb = kHeader;
    BYTE order = 0;
    const BYTE* payload = nullptr;
    std::size_t payloadBytes = 0;
    if (item.type == ItemType::ClassId) {
        order = Row(item.folder).order;
        payload = reinterpret_cast<const BYTE*>(&Row(item.folder).clsid);
        payloadBytes = 16;
    } else {
        payload = reinterpret_cast<const BYTE*>(item.name.data());
        payloadBytes = 2 * item.name.size();
    }
    cb += payloadBytes;
    const USHORT count = static_cast<USHORT>(cb);
    std::memcpy(p, &count, 2);
    p[2] = static_cast<BYTE>(item.type);
    p[3] = order;
    std::memcpy(p + kHeader, payload, payloadBytes);
}

std::size_t ItemBytes(const Item& item) {
    return item.type == ItemType::ClassId ? kClassBytes : kHeader + 2 * item.name.size();
}

int TypeRank(ItemType t) {
    switch (t) {
        case ItemType::ClassId:
            return 0;
        case ItemType::Drive:
            return 1;
        case ItemType::Folder:
            return 2;
        default:
            return 3;
    }
}

int CompareNames(const std::u16string& a, const std::u16string& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const char16_t x = winsys::PathUpcase(a[i]), y = winsys::PathUpcase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsFileSystem(ItemType t) {
    return t == ItemType::Folder || t == ItemType::File;
}

}  // namespace

HRESULT FindItem(const std::u16string& path, WIN32_FIND_DATAW* fd) {
    HANDLE h = FindFirstFileW(path.c_str(), fd);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == 0 || error == ERROR_NO_MORE_FILES) error = ERROR_FILE_NOT_FOUND;
        return HRESULT_FROM_WIN32(error);
    }
    FindClose(h);
    return S_OK;
}

const GUID& ClassOf(Virtual v) {
    return Row(v).clsid;
}

std::u16string ClassParsingName(Virtual v) {
    const GUID& g = ClassOf(v);
    BYTE bytes[16] = {BYTE(g.Data1 >> 24), BYTE(g.Data1 >> 16), BYTE(g.Data1 >> 8), BYTE(g.Data1),
                      BYTE(g.Data2 >> 8),  BYTE(g.Data2),       BYTE(g.Data3 >> 8), BYTE(g.Data3)};
    std::memcpy(bytes + 8, g.Data4, 8);
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string s = u"::{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += u'-';
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s + u"}";
}

Place DesktopPlace() {
    return {PlaceKind::Desktop, FolderPath(CSIDL_DESKTOPDIRECTORY)};
}

Place VirtualPlace(Virtual v) {
    switch (v) {
        case Virtual::Computer:
            return {PlaceKind::Computer, {}};
        case Virtual::Documents:
            return {PlaceKind::Documents, FolderPath(CSIDL_PERSONAL)};
        case Virtual::Network:
            return {PlaceKind::Network, {}};
        default:
            return {PlaceKind::ControlPanel, {}};
    }
}

std::size_t ListBytes(PCUIDLIST_RELATIVE pidl) {
    if (!pidl) return 0;
    const BYTE* start = reinterpret_cast<const BYTE*>(pidl);
    const BYTE* p = start;
    for (;;) {
        USHORT cb;
        std::memcpy(&cb, p, sizeof cb);
        if (cb == 0) return static_cast<std::size_t>(p - start) + 2;
        p += cb;
    }
}

bool ReadList(PCUIDLIST_RELATIVE pidl, std::vector<Item>* items) {
    if (!pidl) return false;
    const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
    for (;;) {
        USHORT cb;
        std::memcpy(&cb, p, sizeof cb);
        if (cb == 0) return true;
        if (cb < kHeader) return false;
        Item item;
        item.type = static_cast<ItemType>(p[2]);
        const std::size_t payload = cb - kHeader;
        switch (item.type) {
            case ItemType::ClassId: {
                GUID clsid;
                if (cb != kClassBytes) return false;
                std::memcpy(&clsid, p + kHeader, 16);
                if (!VirtualOfClass(clsid, &item.folder)) return false;
                break;
            }
            case ItemType::Drive:
                if (cb != kDriveBytes) return false;
                item.name.resize(3);
                std::memcpy(item.name.data(), p + kHeader, 6);
                if (!IsDriveRoot(item.name)) return false;
                break;
            case ItemType::Folder:
            case ItemType::File:
                if (payload % 2 != 0) return false;
                item.name.resize(payload / 2);
                std::memcpy(item.name.data(), p + kHeader, payload);
                if (FAILED(CheckName(item.name))) return false;
                break;
            default:
                return false;
        }
        items->push_back(std::move(item));
        p += cb;
    }
}

ITEMIDLIST* MakeList(const std::vector<Item>& items) {
    std::size_t bytes = 2;
    for (const auto& item : items) bytes += ItemBytes(item);
    auto* out = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!out) return nullptr;
    BYTE* p = out;
    for (const auto& item : items) {
        PutItem(p, item);
        p += ItemBytes(item);
    }
    std::memset(p, 0, 2);
    return reinterpret_cast<ITEMIDLIST*>(out);
}

bool StepInto(const Place& from, const Item& item, Place* to) {
    switch (item.type) {
        case ItemType::ClassId:
            if (from.kind != PlaceKind::Desktop) return false;
            *to = VirtualPlace(item.folder);
            return true;
        case ItemType::Drive:
            if (from.kind != PlaceKind::Computer) return false;
            *to = {PlaceKind::Drive, item.name};
            return true;
        default:
            if (!from.IsFileSystemFolder() || from.path.empty()) return false;
            *to = {item.type == ItemType::Folder ? PlaceKind::Folder : PlaceKind::File,
                   Join(from.path, item.name)};
            return true;
    }
}

bool Walk(const Place& from, const std::vector<Item>& items, Place* to) {
    Place at = from;
    for (const auto& item : items) {
        Place next;
        if (!StepInto(at, item, &next)) return false;
        at = std::move(next);
    }
    *to = std::move(at);
    return true;
}

HRESULT ParseName(const Place& from, std::u16string_view name, bool mustExist,
                  std::vector<Item>* items) {
    if (name.empty()) return E_INVALIDARG;
    switch (from.kind) {
        case PlaceKind::Desktop:
            if (name.size() >= 2 && name[0] == u':' && name[1] == u':')
                return ParseClassName(name, mustExist, items);
            if (IsNetworkName(name)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
            if (StartsWithDrive(name)) {
                Item computer;
                computer.type = ItemType::ClassId;
                computer.folder = Virtual::Computer;
                items->push_back(std::move(computer));
                return ParseDrivePath(name, mustExist, items);
            }
            if (from.path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            return ParseInFolder(from.path, name, mustExist, items);
        case PlaceKind::Computer:
            if (IsNetworkName(name)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
            return ParseDrivePath(name, mustExist, items);
        case PlaceKind::Network:
            return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
        case PlaceKind::ControlPanel:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case PlaceKind::File:
            return E_INVALIDARG;
        default:
            if (from.path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            return ParseInFolder(from.path, name, mustExist, items);
    }
}

bool SameItem(const Item& a, const Item& b) {
    if (IsFileSystem(a.type) && IsFileSystem(b.type)) return winsys::PathNamesEqual(a.name, b.name);
    if (a.type != b.type) return false;
    return a.type == ItemType::ClassId ? a.folder == b.folder : a.name == b.name;
}

int CompareItems(const Item& a, const Item& b) {
    if (IsFileSystem(a.type) && IsFileSystem(b.type) && CompareNames(a.name, b.name) == 0) return 0;
    const int ra = TypeRank(a.type), rb = TypeRank(b.type);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (a.type == ItemType::ClassId) {
        const BYTE oa = Row(a.folder).order, ob = Row(b.folder).order;
        return oa == ob ? 0 : (oa < ob ? -1 : 1);
    }
    return CompareNames(a.name, b.name);
}

}  // namespace winsys::shell

using namespace winsys::shell;

HRESULT WINAPI SHParseDisplayName(PCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl,
                                  SFGAOF sfgaoIn, SFGAOF* psfgaoOut) {
    if (psfgaoOut) *psfgaoOut = 0;
    if (!ppidl) return E_INVALIDARG;
    *ppidl = nullptr;
    if (!pszName) return E_INVALIDARG;
    IShellFolder* desktop = nullptr;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (FAILED(hr)) return hr;
    ULONG attributes = sfgaoIn;
    hr = desktop->ParseDisplayName(nullptr, pbc, const_cast<LPWSTR>(pszName), nullptr, ppidl,
                                   psfgaoOut ? &attributes : nullptr);
    desktop->Release();
    if (SUCCEEDED(hr) && psfgaoOut) *psfgaoOut = attributes;
    return hr;
}

PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(PCWSTR pszPath) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    HRESULT hr = SHParseDisplayName(pszPath, nullptr, &pidl, 0, nullptr);
    if (FAILED(hr)) {
        SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                                                            : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return pidl;
}

PIDLIST_ABSOLUTE WINAPI SHSimpleIDListFromPath(PCWSTR pszPath) {
    if (!pszPath) return nullptr;
    const std::u16string_view path(pszPath);
    if (path.size() < 3 || path[1] != u':' || (path[2] != u'\\' && path[2] != u'/')) return nullptr;
    std::vector<Item> items;
    if (FAILED(ParseName(DesktopPlace(), path, false, &items))) return nullptr;
    return MakeList(items);
}

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    if (!pszPath) return FALSE;
    pszPath[0] = 0;
    std::vector<Item> items;
    Place place;
    if (!ReadList(pidl, &items) || !Walk(DesktopPlace(), items, &place)) return FALSE;
    const bool hasPath = place.IsFileSystemFolder() || place.kind == PlaceKind::File;
    if (!hasPath || place.path.empty() || place.path.size() >= MAX_PATH) return FALSE;
    std::memcpy(pszPath, place.path.c_str(), (place.path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

void WINAPI ILFree(PIDLIST_ABSOLUTE pidl) {
    CoTaskMemFree(pidl);
}

PIDLIST_ABSOLUTE WINAPI ILClone(PCUIDLIST_RELATIVE pidl) {
    if (!pidl) return nullptr;
    const std::size_t bytes = ListBytes(pidl);
    void* out = CoTaskMemAlloc(bytes);
    if (!out) return nullptr;
    std::memcpy(out, pidl, bytes);
    return static_cast<PIDLIST_ABSOLUTE>(out);
}

BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2) {
    std::vector<Item> a, b;
    if (!ReadList(pidl1, &a) || !ReadList(pidl2, &b) || a.size() != b.size()) return FALSE;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameItem(a[i], b[i])) return FALSE;
    return TRUE;
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("shell32.dll", "SHParseDisplayName",
                           reinterpret_cast<void*>(&SHParseDisplayName));
    winsys::RegisterExport("shell32.dll", "ILCreateFromPathW",
                           reinterpret_cast<void*>(&ILCreateFromPathW));
    winsys::RegisterExport("shell32.dll", "SHSimpleIDListFromPath",
                           reinterpret_cast<void*>(&SHSimpleIDListFromPath));
    winsys::RegisterExport("shell32.dll", "SHGetPathFromIDListW",
                           reinterpret_cast<void*>(&SHGetPathFromIDListW));
    winsys::RegisterExport("shell32.dll", "ILFree", reinterpret_cast<void*>(&ILFree));
    winsys::RegisterExport("shell32.dll", "ILClone", reinterpret_cast<void*>(&ILClone));
    winsys::RegisterExport("shell32.dll", "#21", reinterpret_cast<void*>(&ILIsEqual));
    return true;
}();
}  // namespace
