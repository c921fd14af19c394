// The shell namespace over COM: one folder object for every kind of place
// (the desktop, My Computer, My Documents, Network, the Control Panel, a
// drive or a file-system folder), the item enumerator, and the shell's task
// allocator. Every file access goes through the file API of the stand-in,
// which keeps paths inside the machine.
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "internal/com_classes.h"
#include "internal/modules.h"
#include "shell/items.h"
#include "winsys/file.h"
#include "winsys/volume.h"

namespace winsys::shell {
namespace {

constexpr SFGAOF kFolderBits = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;

bool PathEndsWith(const std::u16string& path, std::u16string_view end) {
    if (path.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char16_t c = path[path.size() - end.size() + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != end[i]) return false;
    }
    return true;
}

std::u16string LastName(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool IsDots(const WCHAR* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Calls `each` for the entries of a folder but "." and ".." until it
// returns false; S_OK (an empty folder too) or the HRESULT of the error.
template <typename Fn>
HRESULT ForEachEntry(const std::u16string& folder, Fn each) {
    const std::u16string pattern =
        folder + (folder.empty() || folder.back() != u'\\' ? u"\\*" : u"*");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return S_OK;
        return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
    }
    do {
        if (!IsDots(fd.cFileName) && !each(fd)) break;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return S_OK;
}

bool HasSubFolder(const std::u16string& folder) {
    bool found = false;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& fd) {
        found = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return !found;
    });
    return found;
}

// The attributes of the item at `place` among those `asked` for.
HRESULT PlaceAttributes(const Place& place, SFGAOF asked, SFGAOF* out) {
    SFGAOF bits = 0;
    const bool subFolders = (asked & SFGAO_HASSUBFOLDER) != 0;
    switch (place.kind) {
        case PlaceKind::Desktop:
            bits = kFolderBits | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
            break;
        case PlaceKind::Computer:
            bits = kFolderBits | SFGAO_HASSUBFOLDER;
            break;
        case PlaceKind::Network:
            bits = kFolderBits;
            break;
        case PlaceKind::ControlPanel:
            bits = SFGAO_FOLDER;
            break;
        case PlaceKind::Documents:
            bits = kFolderBits | SFGAO_FILESYSTEM;
            if (subFolders && HasSubFolder(place.path)) bits |= SFGAO_HASSUBFOLDER;
            break;
        case PlaceKind::Drive: {
            const UINT type = GetDriveTypeW(place.path.c_str());
            if ((asked & SFGAO_VALIDATE) && type == DRIVE_NO_ROOT_DIR)
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            bits = kFolderBits | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
            if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) bits |= SFGAO_REMOVABLE;
            break;
        }
        default: {
            const DWORD a = GetFileAttributesW(place.path.c_str());
            if (a == INVALID_FILE_ATTRIBUTES && (asked & SFGAO_VALIDATE))
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            const bool dir = a == INVALID_FILE_ATTRIBUTES ? place.kind == PlaceKind::Folder
                                                          : (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bits = SFGAO_FILESYSTEM;
            if (dir) bits |= kFolderBits;
            if (!dir && IsLinkFile(place.path)) bits |= SFGAO_LINK;
            if (dir && subFolders && HasSubFolder(place.path)) bits |= SFGAO_HASSUBFOLDER;
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN)) bits |= SFGAO_HIDDEN;
            break;
        }
    }
    *out = bits & asked & ~SFGAO_VALIDATE;
    return S_OK;
}

}  // namespace

bool IsLinkFile(const std::u16string& path) {
    return path.size() > 4 && PathEndsWith(path, u".lnk");
}

namespace {

Virtual VirtualOf(PlaceKind kind) {
    switch (kind) {
        case PlaceKind::Documents:
            return Virtual::Documents;
        case PlaceKind::Network:
            return Virtual::Network;
        case PlaceKind::ControlPanel:
            return Virtual::ControlPanel;
        default:
            return Virtual::Computer;
    }
}

bool IsVirtual(PlaceKind kind) {
    return kind == PlaceKind::Computer || kind == PlaceKind::Documents ||
           kind == PlaceKind::Network || kind == PlaceKind::ControlPanel;
}

std::u16string DriveDisplayName(const std::u16string& root) {
    WCHAR label[MAX_PATH + 1] = {};
    const DWORD saved = GetLastError();
    std::u16string name;
    if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr,
                              0))
        name = label;
    if (name.empty()) {
        switch (GetDriveTypeW(root.c_str())) {
            case DRIVE_REMOVABLE:
                name = u"Removable Disk";
                break;
            case DRIVE_CDROM:
                name = u"CD Drive";
                break;
            case DRIVE_REMOTE:
                name = u"Network Drive";
                break;
            case DRIVE_RAMDISK:
                name = u"RAM Disk";
                break;
            default:
                name = u"Local Disk";
        }
    }
    SetLastError(saved);
    return name + u" (" + root.substr(0, 2) + u")";
}

// The name of the item at `place` in the form the flags ask for.
std::u16string NameOf(const Place& place, SHGDNF flags) {
    const bool parsing = (flags & SHGDN_FORPARSING) != 0;
    const bool inFolder = (flags & SHGDN_INFOLDER) != 0;
    if (IsVirtual(place.kind)) {
        if (parsing) return ClassParsingName(VirtualOf(place.kind));
        switch (place.kind) {
            case PlaceKind::Computer:
                return u"My Computer";
            case PlaceKind::Documents:
                return u"Documents";
            case PlaceKind::Network:
                return u"Network";
            default:
                return u"Control Panel";
        }
    }
    switch (place.kind) {
        case PlaceKind::Desktop:
            return parsing ? place.path : u"Desktop";
        case PlaceKind::Drive:
            return parsing ? place.path : DriveDisplayName(place.path);
        default:
            return parsing && !inFolder ? place.path : LastName(place.path);
    }
}

// The items of a folder that the enumeration flags select.
HRESULT ListChildren(const Place& place, SHCONTF flags, std::vector<Item>* items) {
    const bool folders = (flags & SHCONTF_FOLDERS) != 0;
    const bool files = (flags & SHCONTF_NONFOLDERS) != 0;
    const bool hidden = (flags & SHCONTF_INCLUDEHIDDEN) != 0;
    if (place.kind == PlaceKind::Desktop && folders) {
        for (Virtual v :
             {Virtual::Documents, Virtual::Computer, Virtual::Network, Virtual::ControlPanel}) {
            Item item;
            item.type = ItemType::ClassId;
            item.folder = v;
            items->push_back(std::move(item));
        }
    }
    if (place.kind == PlaceKind::Computer && folders) {
        WCHAR drives[26 * 4 + 1];
        const DWORD n = GetLogicalDriveStringsW(26 * 4 + 1, drives);
        for (const WCHAR* p = drives; n > 0 && n <= 26 * 4 && *p; p += 4) {
            Item item;
            item.type = ItemType::Drive;
            item.name.assign(p, 3);
            items->push_back(std::move(item));
        }
    }
    if (!place.IsFileSystemFolder() || place.path.empty()) return S_OK;
    if (place.kind == PlaceKind::Desktop &&
        GetFileAttributesW(place.path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return S_OK;  // no desktop folder: the virtual items alone
    return ForEachEntry(place.path, [&](const WIN32_FIND_DATAW& fd) {
        const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((dir ? folders : files) && (hidden || !(fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))) {
            Item item;
            item.type = dir ? ItemType::Folder : ItemType::File;
            item.name = fd.cFileName;
            items->push_back(std::move(item));
        }
        return true;
    });
}

// The find data of a file-system item (a drive root has none).
HRESULT FindData(const Place& place, WIN32_FIND_DATAW* fd) {
    if (place.path.empty() || place.kind == PlaceKind::Drive) return E_FAIL;
    return FindItem(place.path, fd);
}

HRESULT PutFindData(const WIN32_FIND_DATAW& fd, VARIANT* pv) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, sizeof fd);
    if (!array) return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    std::memcpy(data, &fd, sizeof fd);
    SafeArrayUnaccessData(array);
    pv->vt = VT_ARRAY | VT_UI1;
    pv->parray = array;
    return S_OK;
}

HRESULT PutText(const std::u16string& text, STRRET* out) {
    auto* buffer = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!buffer) return E_OUTOFMEMORY;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    out->uType = STRRET_WSTR;
    out->pOleStr = buffer;
    return S_OK;
}

// Reference counting shared by the objects of this file.
template <typename Interface>
class Counted : public Interface {
public:
    virtual ~Counted() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    HRESULT Answer(bool supported, void** ppv) {
        if (!supported) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

class ItemEnum final : public Counted<IEnumIDList> {
public:
    ItemEnum(std::vector<Item> items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        return Answer(riid == IID_IUnknown || riid == IID_IEnumIDList, ppv);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, PITEMID_CHILD* rgelt, ULONG* pceltFetched) override {
        if (pceltFetched) *pceltFetched = 0;
        if (!rgelt || (celt != 1 && !pceltFetched)) return E_INVALIDARG;
        ULONG got = 0;
        while (got < celt && pos_ < items_.size()) {
            rgelt[got] = MakeList({items_[pos_]});
            if (!rgelt[got]) {
                while (got > 0) CoTaskMemFree(rgelt[--got]);
                return E_OUTOFMEMORY;
            }
            ++got;
            ++pos_;
        }
        if (got < celt) rgelt[got] = nullptr;
        if (pceltFetched) *pceltFetched = got;
        return got == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        const std::size_t left = items_.size() - pos_;
        pos_ += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** ppenum) override {
        if (!ppenum) return E_INVALIDARG;
        *ppenum = new ItemEnum(items_, pos_);
        return S_OK;
    }

private:
    std::vector<Item> items_;
    std::size_t pos_;
};

class Folder final : public Counted<IShellFolder2> {
public:
    explicit Folder(Place place) : place_(std::move(place)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        return Answer(riid == IID_IUnknown || riid == IID_IShellFolder || riid == IID_IShellFolder2,
                      ppv);
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR pszDisplayName,
                                               ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                                               ULONG* pdwAttributes) override {
        if (!ppidl) return E_INVALIDARG;
        *ppidl = nullptr;
        if (!pszDisplayName) return E_INVALIDARG;
        const std::u16string_view name(pszDisplayName);
        std::vector<Item> items;
        HRESULT hr = ParseName(place_, name, true, &items);
        if (FAILED(hr)) return hr;
        if (pdwAttributes && *pdwAttributes) {
            Place place;
            if (!Walk(place_, items, &place)) return E_INVALIDARG;
            hr = PlaceAttributes(place, *pdwAttributes, pdwAttributes);
            if (FAILED(hr)) return hr;
        }
        *ppidl = MakeList(items);
        if (!*ppidl) return E_OUTOFMEMORY;
        if (pchEaten) *pchEaten = static_cast<ULONG>(name.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF grfFlags,
                                          IEnumIDList** ppenumIDList) override {
        if (!ppenumIDList) return E_INVALIDARG;
        *ppenumIDList = nullptr;
        if (!ComInitializedOnThread()) return CO_E_NOTINITIALIZED;
        std::vector<Item> items;
        HRESULT hr = ListChildren(place_, grfFlags, &items);
        if (FAILED(hr)) return hr;
        *ppenumIDList = new ItemEnum(std::move(items), 0);
        return S_OK;
    }

    // Binds item by item; a file is no folder (ERROR_DIRECTORY), nor is a
    // folder that has become a file since its list was made.
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx*, REFIID riid,
                                           void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        if (!ComInitializedOnThread()) return CO_E_NOTINITIALIZED;
        std::vector<Item> items;
        if (!ReadList(pidl, &items) || items.empty()) return E_INVALIDARG;
        Place at = place_;
        for (const auto& item : items) {
            Place next;
            if (!StepInto(at, item, &next)) return E_INVALIDARG;
            if (next.kind == PlaceKind::File) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
            if (next.kind == PlaceKind::Folder) {
                const DWORD a = GetFileAttributesW(next.path.c_str());
                if (a == INVALID_FILE_ATTRIBUTES) {
                    const DWORD error = GetLastError();
                    return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
                }
                if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
            }
            at = std::move(next);
        }
        if (!(riid == IID_IShellFolder || riid == IID_IShellFolder2)) return E_NOINTERFACE;
        auto* folder = new Folder(std::move(at));
        HRESULT hr = folder->QueryInterface(riid, ppv);
        folder->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID,
                                            void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, PCUIDLIST_RELATIVE pidl1,
                                         PCUIDLIST_RELATIVE pidl2) override {
        std::vector<Item> a, b;
        if (!ReadList(pidl1, &a) || !ReadList(pidl2, &b)) return E_INVALIDARG;
        int order = 0;
        for (std::size_t i = 0; order == 0; ++i) {
            if (i == a.size() || i == b.size()) {
                order = a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
                break;
            }
            order = CompareItems(a[i], b[i]);
        }
        return static_cast<HRESULT>(static_cast<USHORT>(static_cast<short>(order)));
    }

    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }

    // Narrows the mask to what all the items share; no items: this folder.
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                              SFGAOF* rgfInOut) override {
        if (!rgfInOut || (cidl > 0 && !apidl)) return E_INVALIDARG;
        const SFGAOF asked = *rgfInOut;
        SFGAOF shared = asked & ~SFGAO_VALIDATE;
        if (cidl == 0) return PlaceAttributes(place_, asked, rgfInOut);
        for (UINT i = 0; i < cidl; ++i) {
            Place place;
            HRESULT hr = PlaceOf(apidl[i], &place);
            if (FAILED(hr)) return hr;
            SFGAOF bits = 0;
            hr = PlaceAttributes(place, asked, &bits);
            if (FAILED(hr)) return hr;
            shared &= bits;
        }
        *rgfInOut = shared;
        return S_OK;
    }

    // A shell link (IShellLinkW, IPersistFile) for one .lnk item.
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                            REFIID riid, UINT*, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (cidl != 1 || !apidl || !(riid == IID_IShellLinkW || riid == IID_IPersistFile))
            return E_NOINTERFACE;
        Place place;
        HRESULT hr = PlaceOf(apidl[0], &place);
        if (FAILED(hr)) return hr;
        if (place.kind != PlaceKind::File || !IsLinkFile(place.path)) return E_NOINTERFACE;
        return LoadShellLink(place.path, riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags,
                                               STRRET* pName) override {
        if (!pName) return E_INVALIDARG;
        Place place;
        HRESULT hr = PlaceOf(pidl, &place);
        if (FAILED(hr)) return hr;
        return PutText(NameOf(place, uFlags), pName);
    }

    HRESULT STDMETHODCALLTYPE SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF,
                                        PITEMID_CHILD* ppidlOut) override {
        if (ppidlOut) *ppidlOut = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumSearches(IUnknown** ppenum) override {
        if (ppenum) *ppenum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultColumnState(UINT, DWORD*) override { return E_NOTIMPL; }

    // The find data and the storage size of file-system items; E_FAIL for
    // an item without them (a virtual folder, a drive root; the size of a
    // folder), E_NOTIMPL for another column.
    HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD pidl, const SHCOLUMNID* pscid,
                                           VARIANT* pv) override {
        if (!pscid || !pv) return E_INVALIDARG;
        VariantInit(pv);
        const bool findData = pscid->fmtid == FMTID_ShellDetails && pscid->pid == PID_FINDDATA;
        const bool size = pscid->fmtid == FMTID_Storage && pscid->pid == PID_STG_SIZE;
        if (!findData && !size) return E_NOTIMPL;
        Place place;
        HRESULT hr = PlaceOf(pidl, &place);
        if (FAILED(hr)) return hr;
        WIN32_FIND_DATAW fd;
        hr = FindData(place, &fd);
        if (FAILED(hr)) return hr;
        if (findData) return PutFindData(fd, pv);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return E_FAIL;
        pv->vt = VT_UI8;
        pv->ullVal = (ULONGLONG(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDetailsOf(PCUITEMID_CHILD, UINT, void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

private:
    HRESULT PlaceOf(PCUIDLIST_RELATIVE pidl, Place* place) const {
        std::vector<Item> items;
        if (!ReadList(pidl, &items) || !Walk(place_, items, place)) return E_INVALIDARG;
        return S_OK;
    }

    const Place place_;
};

// The task allocator; one object that lives as long as the process.
class TaskAllocator final : public IMalloc {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (!(riid == IID_IUnknown || riid == IID_IMalloc)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
    void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) override {
        return CoTaskMemRealloc(pv, cb);
    }
    void STDMETHODCALLTYPE Free(void* pv) override { CoTaskMemFree(pv); }
    // The usable size of the block (at least what was asked for).
    SIZE_T STDMETHODCALLTYPE GetSize(void* pv) override {
        return pv ? malloc_usable_size(pv) : static_cast<SIZE_T>(-1);
    }
    // Whether a block came from this allocator cannot be told.
    int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};

TaskAllocator g_allocator;

}  // namespace
}  // namespace winsys::shell

HRESULT WINAPI SHGetMalloc(IMalloc** ppMalloc) {
    if (!ppMalloc) return E_INVALIDARG;
    *ppMalloc = &winsys::shell::g_allocator;
    return S_OK;
}

HRESULT WINAPI SHGetDesktopFolder(IShellFolder** ppshf) {
    if (!ppshf) return E_INVALIDARG;
    *ppshf = new winsys::shell::Folder(winsys::shell::DesktopPlace());
    return S_OK;
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("shell32.dll", "SHGetMalloc", reinterpret_cast<void*>(&SHGetMalloc));
    winsys::RegisterExport("shell32.dll", "SHGetDesktopFolder",
                           reinterpret_cast<void*>(&SHGetDesktopFolder));
    return true;
}();
}  // namespace
