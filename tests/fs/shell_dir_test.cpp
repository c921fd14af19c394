// The shell namespace directory: over small fake shell folders (kinds,
// enumeration, find data, identifiers, links, the guard) and over the
// stand-in's namespace (the desktop, special folders, file-system paths).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <thread>

#include "child_check.h"
#include "fs/win32_shell_dir.h"
#include "fs_fixture.h"
#include "windows/shell_calls.h"
#include "winsys/windows.h"

using fs_test::DirTest;
using fs_test::N;
using fs_test::W;

namespace {

// Shell attribute bits as the directory reads them.
constexpr ULONG kFileSystem = 0x40000000u;
constexpr ULONG kFolder = 0x20000000u;
constexpr ULONG kAncestor = 0x10000000u;
constexpr ULONG kRemovable = 0x08000000u;
constexpr ULONG kHidden = 0x00080000u;
constexpr ULONG kLink = 0x00010000u;
constexpr ULONG kHasSubFolder = 0x80000000u;

// A list of one-item lists: each item holds a 16-bit tag.
std::string Item(std::uint16_t tag) {
    std::string s(4, '\0');
    const std::uint16_t cb = 4;
    std::memcpy(s.data(), &cb, 2);
    std::memcpy(s.data() + 2, &tag, 2);
    return s;
}
std::string Ids(std::initializer_list<std::uint16_t> tags) {
    std::string s;
    for (std::uint16_t t : tags) s += Item(t);
    return s + std::string(2, '\0');
}
std::uint16_t TagOf(const void* list) {
    std::uint16_t tag = 0;
    std::memcpy(&tag, static_cast<const char*>(list) + 2, 2);
    return tag;
}
std::string Bytes(const void* list) {
    return std::string(static_cast<const char*>(list), shell_calls::ListBytes(list));
}
const void* DataOf(const file_identifier* id) {
    return static_cast<const the_identifier*>(id)->GetData();
}

LPWSTR TaskString(const std::u16string& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}

[[noreturn]] void AccessViolation() {
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

class FakeFolder;

// A shell link as a folder hands it out.
class FakeLink final : public IShellLinkW {
public:
    FakeLink(std::string target, std::u16string path)
        : m_target(std::move(target)), m_path(std::move(path)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (std::memcmp(&iid, &IID_IShellLinkW, sizeof iid) == 0 ||
            std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW*, DWORD) override {
        if (m_path.size() + 1 > static_cast<std::size_t>(cch)) return E_FAIL;
        std::memcpy(file, m_path.c_str(), (m_path.size() + 1) * sizeof(char16_t));
        return S_OK;
    }
    HRESULT GetIDList(PIDLIST_ABSOLUTE* out) override {
        if (m_target.empty()) {
            *out = nullptr;
            return S_FALSE;
        }
        *out = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(m_target.size()));
        std::memcpy(*out, m_target.data(), m_target.size());
        return S_OK;
    }
    HRESULT Resolve(HWND, DWORD) override {
        ++resolved;
        return S_OK;
    }
    HRESULT SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT SetArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
    HRESULT SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT SetPath(LPCWSTR) override { return E_NOTIMPL; }

    static inline int resolved = 0;

private:
    ULONG m_refs = 1;
    std::string m_target;
    std::u16string m_path;
};

// One item of a fake folder.
struct FakeItem {
    std::u16string name;  // the parsing name; also the display name
    ULONG attributes = 0;
    FakeFolder* folder = nullptr;  // owned by the test
    WIN32_FIND_DATAW findData{};
    bool hasFindData = false;
    std::uint64_t storageSize = 0;
    bool raiseOnAttributes = false;
    std::string linkTarget;   // a link's stored absolute list
    std::u16string linkPath;  // a link's target path
};

FakeItem Entry(std::u16string name, ULONG attributes, FakeFolder* folder = nullptr) {
    FakeItem item;
    item.name = std::move(name);
    item.attributes = attributes;
    item.folder = folder;
    return item;
}

class FakeEnum final : public IEnumIDList {
public:
    FakeEnum(std::vector<std::uint16_t> tags, HRESULT failAt)
        : m_tags(std::move(tags)), m_fail(failAt) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Next(ULONG, PITEMID_CHILD* out, ULONG* fetched) override {
        *out = nullptr;
        if (fetched) *fetched = 0;
        if (m_next == m_tags.size()) return m_fail ? m_fail : S_FALSE;
        const std::string list = Ids({m_tags[m_next++]});
        *out = static_cast<PITEMID_CHILD>(CoTaskMemAlloc(list.size()));
        std::memcpy(*out, list.data(), list.size());
        if (fetched) *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

private:
    ULONG m_refs = 1;
    std::vector<std::uint16_t> m_tags;
    std::size_t m_next = 0;
    HRESULT m_fail;
};

// A folder whose items are tagged 1, 2, ... in the order they are added.
class FakeFolder : public IShellFolder2 {
public:
    std::uint16_t Add(FakeItem item) {
        items.push_back(std::move(item));
        return static_cast<std::uint16_t>(items.size());
    }
    FakeItem* Find(const void* list) {
        const std::uint16_t tag = TagOf(list);
        return tag >= 1 && tag <= items.size() ? &items[tag - 1] : nullptr;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (std::memcmp(&iid, &IID_IShellFolder2, sizeof iid) == 0 && !folder2)
            return E_NOINTERFACE;
        if (std::memcmp(&iid, &IID_IShellFolder, sizeof iid) == 0 ||
            std::memcmp(&iid, &IID_IShellFolder2, sizeof iid) == 0 ||
            std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0) {
            AddRef();
            *out = this;
            return S_OK;
        }
        // A folder that is a shell link answers for its target.
        if (std::memcmp(&iid, &IID_IShellLinkW, sizeof iid) == 0 && !linkPath.empty()) {
            *out = static_cast<IShellLinkW*>(new FakeLink(std::string(), linkPath));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR name, ULONG*, PIDLIST_RELATIVE* out,
                             ULONG*) override {
        *out = nullptr;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].name == name) {
                const std::string list = Ids({static_cast<std::uint16_t>(i + 1)});
                *out = static_cast<PIDLIST_RELATIVE>(CoTaskMemAlloc(list.size()));
                std::memcpy(*out, list.data(), list.size());
                return S_OK;
            }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    HRESULT EnumObjects(HWND, SHCONTF flags, IEnumIDList** out) override {
        ++enumCalls;
        enumFlags = flags;
        *out = nullptr;
        if (enumResult != S_OK) {
            const HRESULT hr = enumResult;
            if (enumResult == CO_E_NOTINITIALIZED) enumResult = S_OK;  // fails once
            return hr;
        }
        std::vector<std::uint16_t> tags;
        for (std::size_t i = 0; i < items.size(); ++i)
            tags.push_back(static_cast<std::uint16_t>(i + 1));
        *out = new FakeEnum(tags, nextFailure);
        return S_OK;
    }
    HRESULT BindToObject(PCUIDLIST_RELATIVE list, IBindCtx*, REFIID, void** out) override {
        *out = nullptr;
        if (raiseOnBind) AccessViolation();
        FakeItem* item = Find(list);
        if (item == nullptr || item->folder == nullptr) return E_INVALIDARG;
        // A longer list goes on in the sub-folder.
        const auto* next = reinterpret_cast<const char*>(list) + 4;
        std::uint16_t cb;
        std::memcpy(&cb, next, 2);
        if (cb != 0)
            return item->folder->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(next), nullptr,
                                              IID_IShellFolder, out);
        item->folder->AddRef();
        *out = static_cast<IShellFolder*>(item->folder);
        return S_OK;
    }
    HRESULT BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT CompareIDs(LPARAM, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override {
        const int d = static_cast<int>(TagOf(a)) - static_cast<int>(TagOf(b));
        // The order is in the low 16 bits; the high bits are noise here.
        return static_cast<HRESULT>(0x00010000u | (static_cast<std::uint32_t>(d) & 0xFFFFu));
    }
    HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY list, SFGAOF* inOut) override {
        queries.push_back(*inOut);
        FakeItem* item = Find(list[0]);
        if (item == nullptr) return E_INVALIDARG;
        if (item->raiseOnAttributes) AccessViolation();
        if (failValidation && (*inOut & 0x01000000u)) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
        *inOut &= item->attributes;
        return S_OK;
    }
    HRESULT GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY list, REFIID iid, UINT*,
                          void** out) override {
        *out = nullptr;
        FakeItem* item = Find(list[0]);
        if (item == nullptr || !(item->attributes & kLink) ||
            std::memcmp(&iid, &IID_IShellLinkW, sizeof iid) != 0)
            return E_NOINTERFACE;
        *out = static_cast<IShellLinkW*>(new FakeLink(item->linkTarget, item->linkPath));
        return S_OK;
    }
    HRESULT GetDisplayNameOf(PCUITEMID_CHILD list, SHGDNF flags, STRRET* out) override {
        nameFlags.push_back(flags);
        FakeItem* item = Find(list);
        if (item == nullptr) return E_INVALIDARG;
        out->uType = STRRET_WSTR;
        out->pOleStr =
            TaskString((flags & SHGDN_FORPARSING) ? item->name : u"Display " + item->name);
        return S_OK;
    }
    HRESULT SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override {
        return E_NOTIMPL;
    }
    HRESULT GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT EnumSearches(IUnknown**) override { return E_NOTIMPL; }
    HRESULT GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDefaultColumnState(UINT, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetDetailsEx(PCUITEMID_CHILD list, const SHCOLUMNID* column, VARIANT* v) override {
        FakeItem* item = Find(list);
        if (item == nullptr) return E_INVALIDARG;
        if (std::memcmp(&column->fmtid, &FMTID_ShellDetails, sizeof(GUID)) == 0 &&
            column->pid == PID_FINDDATA) {
            if (!item->hasFindData) return E_FAIL;
            SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, sizeof(WIN32_FIND_DATAW));
            void* data = nullptr;
            SafeArrayAccessData(a, &data);
            std::memcpy(data, &item->findData, sizeof(WIN32_FIND_DATAW));
            SafeArrayUnaccessData(a);
            v->vt = VT_ARRAY | VT_UI1;
            v->parray = a;
            return S_OK;
        }
        if (std::memcmp(&column->fmtid, &FMTID_Storage, sizeof(GUID)) == 0 &&
            column->pid == PID_STG_SIZE) {
            v->vt = VT_UI8;
            v->ullVal = item->storageSize;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetDetailsOf(PCUITEMID_CHILD, UINT, void*) override { return E_NOTIMPL; }
    HRESULT MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

    std::vector<FakeItem> items;
    std::u16string linkPath;
    ULONG refs = 1;
    bool folder2 = true;
    bool raiseOnBind = false;
    bool failValidation = false;
    HRESULT enumResult = S_OK;
    HRESULT nextFailure = S_OK;
    int enumCalls = 0;
    SHCONTF enumFlags = 0;
    std::vector<ULONG> queries;
    std::vector<SHGDNF> nameFlags;
};

// A directory over a fake folder at the absolute list `list`.
std::unique_ptr<win32_shell_dir> Over(FakeFolder& folder, const std::string& list = Ids({})) {
    return std::make_unique<win32_shell_dir>(&folder, list.data(), list.size());
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The cause of an error: the HRESULT it carries.
std::uint32_t CauseOf(const Common::Error& e) {
    const Common::Error cause = e.GetCause();
    return cause.Head() ? cause.Head()->size : 0;
}

}  // namespace

// --- Over fake folders --------------------------------------------------------

TEST(ShellDirFake, FileOpensAreNotSupportedAndTheFolderIsHeldOnce) {
    FakeFolder folder;
    {
        auto dir = Over(folder);
        EXPECT_EQ(folder.refs, 2u);
        std::unique_ptr<the_identifier> id(new the_identifier(u"x"));
        EXPECT_EQ(dir->OpenI(id.get(), false), nullptr);
        EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kNotSupported);
        EXPECT_EQ(dir->OpenI(static_cast<const i_dir::iterator*>(nullptr), false), nullptr);
        EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kNotSupported);
        EXPECT_EQ(dir->OpenI(u"x", true), nullptr);
        EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kNotSupported);
        EXPECT_EQ(dir->GetShellFolder(), static_cast<void*>(static_cast<IShellFolder*>(&folder)));
        EXPECT_TRUE(dir->HasWindowsNames());
    }
    EXPECT_EQ(folder.refs, 1u);
}

TEST(ShellDirFake, KindsFromAttributesAndParsingNames) {
    struct Case {
        ULONG attributes;
        const char16_t* name;
        std::uint32_t kind;
    };
    const Case cases[] = {
        {kFileSystem, u"file.txt", EntryKind::kFile},
        {kFileSystem | kLink, u"file.lnk", EntryKind::kShellLink},
        {kFolder | kRemovable, u"media", EntryKind::kFile},
        {kFolder | kRemovable | kLink, u"media link", EntryKind::kDirectory},
        {kFolder | kRemovable | kAncestor, u"C:\\", EntryKind::kFixedDrive},
        {kFolder | kFileSystem, u"C:\\", EntryKind::kFixedDrive},
        {kFolder | kFileSystem, u"Q:\\", EntryKind::kUnknownDrive},
        {kFolder | kAncestor, u"::{20d04fe0-3aea-1069-a2d8-08002b30309d}", EntryKind::kMachineRoot},
        {kFolder, u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", EntryKind::kNetworkNeighbourhood},
        {kFolder, u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}", EntryKind::kNetworkNeighbourhood},
        {kFolder, u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}", EntryKind::kUserDocuments},
        {kFolder, u"::{21EC2020-3AEA-1069-A2DD-08002B30309D}", EntryKind::kDirectory},
        {kFolder, u"\\\\server", EntryKind::kNetworkServer},
        {kFolder, u"\\\\server\\share", EntryKind::kNetworkShare},
        {kFolder, u"\\\\server\\share\\dir", EntryKind::kDirectory},
        {kFolder, u"\\\\", EntryKind::kDirectory},
        {kFolder | kFileSystem, u"C:\\dir", EntryKind::kDirectory},
        {kFolder | kFileSystem, u"folder", EntryKind::kDirectory},
    };
    FakeFolder folder;
    for (const Case& c : cases) folder.Add(Entry(c.name, c.attributes));
    auto dir = Over(folder);
    for (const Case& c : cases) {
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator(c.name));
        ASSERT_TRUE(it) << N(c.name);
        EXPECT_EQ(it->GetKind(), c.kind) << N(c.name);
        EXPECT_EQ(N(it->GetName()), N(c.name));
        EXPECT_EQ(N(it->GetDisplayName()), "Display " + N(c.name));
        EXPECT_EQ(it->GetLocationKind(), c.kind == EntryKind::kFile ? 0u : 1u) << N(c.name);
    }
    // Names are asked in the folder for parsing, and for display in the
    // folder; the first attribute question is always the same.
    EXPECT_EQ(folder.nameFlags.front(), 0x8001u);
    EXPECT_EQ(folder.queries.front(), 0x78090000u);
}

TEST(ShellDirFake, DriveRootsByTheirDriveType) {
    struct DefaultMachineAfter {
        ~DefaultMachineAfter() { winsys::testing::LoadProfile(""); }
    } restore;
    winsys::testing::LoadProfile(R"(volumes:
  - {letter: C, type: fixed}
  - {letter: A, type: removable, floppy: true}
  - {letter: E, type: removable}
  - {letter: D, type: cdrom}
  - {letter: N, type: network}
  - {letter: R, type: ramdisk}
)");
    struct Case {
        const char16_t* name;
        std::uint32_t kind;
        bool validated;  // slow drives are not asked to validate
    };
    const Case cases[] = {
        {u"C:\\", EntryKind::kFixedDrive, true},      {u"a:\\", EntryKind::kFloppyDrive, true},
        {u"E:\\", EntryKind::kRemovableDrive, false}, {u"D:\\", EntryKind::kCdRomDrive, false},
        {u"N:\\", EntryKind::kRemoteDrive, false},    {u"R:\\", EntryKind::kRamDisk, true},
        {u"Q:\\", EntryKind::kUnknownDrive, false},
    };
    FakeFolder folder;
    for (const Case& c : cases) folder.Add(Entry(c.name, kFolder | kFileSystem));
    auto dir = Over(folder);
    for (std::uint16_t i = 0; i < std::size(cases); ++i) {
        const std::string list = Ids({static_cast<std::uint16_t>(i + 1)});
        std::unique_ptr<the_identifier> id(new the_identifier(u"", list.data(), list.size()));
        folder.queries.clear();
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator(id.get()));
        ASSERT_TRUE(it) << N(cases[i].name);
        EXPECT_EQ(it->GetKind(), cases[i].kind) << N(cases[i].name);
        EXPECT_EQ(folder.queries.size(), cases[i].validated ? 2u : 1u) << N(cases[i].name);
    }
}

TEST(ShellDirFake, ItemsAreCheckedAndValidatedUnlessTheyAreSlowDrives) {
    FakeFolder folder;
    const std::uint16_t dirTag = folder.Add(Entry(u"folder", kFolder | kFileSystem | kHidden));
    const std::uint16_t driveTag = folder.Add(Entry(u"Q:\\", kFolder | kFileSystem));
    auto dir = Over(folder);

    const std::string dirList = Ids({dirTag});
    std::unique_ptr<the_identifier> id(new the_identifier(u"", dirList.data(), dirList.size()));
    folder.queries.clear();
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(id.get()));
    ASSERT_TRUE(it) << dir->PeekLastError().ToUtf8String();
    EXPECT_TRUE(dir->IsOk());
    EXPECT_EQ(folder.queries, (std::vector<ULONG>{0x78090000u, 0x79090000u}));
    EXPECT_TRUE(it->IsHidden());

    // A drive of unknown type is not validated (that could wait for it).
    const std::string driveList = Ids({driveTag});
    std::unique_ptr<the_identifier> drive(
        new the_identifier(u"", driveList.data(), driveList.size()));
    folder.queries.clear();
    it.reset(dir->GetIterator(drive.get()));
    ASSERT_TRUE(it);
    EXPECT_EQ(folder.queries, (std::vector<ULONG>{0x78090000u}));
    EXPECT_FALSE(it->IsHidden());

    // A failed validation is the iterator's error, handed to the directory.
    folder.failValidation = true;
    it.reset(dir->GetIterator(id.get()));
    EXPECT_FALSE(it);
    const Common::Error e = dir->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kDriveNotReady);  // a Win32 HRESULT is mapped
    EXPECT_EQ(CauseOf(e), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_READY)));

    // No identifier, or one whose data is no well-formed list.
    EXPECT_FALSE(dir->GetIterator(static_cast<const file_identifier*>(nullptr)));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    const char broken[4] = {9, 0, 1, 0};  // an item that runs past the data
    std::unique_ptr<the_identifier> bad(new the_identifier(u"", broken, sizeof broken));
    EXPECT_FALSE(dir->GetIterator(bad.get()));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    EXPECT_FALSE(dir->OpenDir(bad.get()));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
}

TEST(ShellDirFake, AStructuredExceptionInAShellCallBecomesItsResult) {
    FakeFolder folder;
    FakeFolder sub;
    FakeItem raising = Entry(u"bad", kFolder | kFileSystem);
    raising.raiseOnAttributes = true;
    const std::uint16_t bad = folder.Add(raising);
    const std::uint16_t good = folder.Add(Entry(u"good", kFolder | kFileSystem, &sub));
    auto dir = Over(folder);

    const std::string badList = Ids({bad});
    std::unique_ptr<the_identifier> id(new the_identifier(u"", badList.data(), badList.size()));
    EXPECT_FALSE(dir->GetIterator(id.get()));
    Common::Error e = dir->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(CauseOf(e), EXCEPTION_ACCESS_VIOLATION);

    folder.raiseOnBind = true;
    const std::string goodList = Ids({good});
    std::unique_ptr<the_identifier> sid(new the_identifier(u"", goodList.data(), goodList.size()));
    EXPECT_FALSE(dir->OpenDir(sid.get()));
    e = dir->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(CauseOf(e), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(sub.refs, 1u);
}

TEST(ShellDirFake, EnumerationListsFileSystemItemsAndTheirAncestorsOnly) {
    FakeFolder folder;
    folder.Add(Entry(u"file", kFileSystem));
    folder.Add(Entry(u"Control Panel", kFolder));
    folder.Add(Entry(u"My Computer", kFolder | kAncestor));
    folder.Add(Entry(u"virtual", 0));
    folder.Add(Entry(u"dir", kFolder | kFileSystem));
    auto dir = Over(folder);
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
    ASSERT_TRUE(it);
    EXPECT_TRUE(dir->IsOk());
    EXPECT_EQ(folder.enumFlags, 0xE0u);
    std::vector<std::string> names;
    for (; it->IsOk(); it->Next()) names.push_back(N(it->GetName()));
    EXPECT_EQ(names, (std::vector<std::string>{"file", "My Computer", "dir"}));
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);
    // At the end every getter is empty.
    EXPECT_EQ(it->GetName(), nullptr);
    EXPECT_EQ(it->GetIdentifier(), nullptr);
    EXPECT_EQ(it->GetSize(), 0u);
}

TEST(ShellDirFake, EnumerationStartsAtTheEndFailsOrRetriesWithCom) {
    // The folders outlive the directories and iterators that hold them.
    FakeFolder empty, failing, refused, lazy;
    auto dir = Over(empty);
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
    ASSERT_TRUE(it);
    EXPECT_TRUE(dir->IsOk());
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);

    // A failing enumerator is a read error of the iterator.
    failing.Add(Entry(u"a", kFileSystem));
    failing.nextFailure = E_ACCESSDENIED;
    dir = Over(failing);
    it.reset(dir->GetIterator());
    ASSERT_TRUE(it);
    EXPECT_EQ(N(it->GetName()), "a");
    it->Next();
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kAccessDenied);
    it->Next();  // the error stays
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kAccessDenied);

    // A folder that cannot be listed: no iterator.
    refused.enumResult = E_FAIL;
    dir = Over(refused);
    EXPECT_FALSE(dir->GetIterator());
    Common::Error e = dir->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(CauseOf(e), static_cast<std::uint32_t>(E_FAIL));

    // Without COM on the thread the listing is repeated inside it.
    lazy.Add(Entry(u"a", kFileSystem));
    lazy.enumResult = CO_E_NOTINITIALIZED;
    dir = Over(lazy);
    it.reset(dir->GetIterator());
    ASSERT_TRUE(it) << dir->PeekLastError().ToUtf8String();
    EXPECT_EQ(lazy.enumCalls, 2);
    EXPECT_EQ(N(it->GetName()), "a");
}

TEST(ShellDirFake, FindDataGivesSizeTimesAndAttributes) {
    FakeFolder folder;
    FakeItem file = Entry(u"f", kFileSystem);
    file.hasFindData = true;
    file.findData.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    file.findData.nFileSizeLow = 5;
    const std::int64_t written = 1600000000000LL;  // ms since 1970
    const std::uint64_t ft = static_cast<std::uint64_t>(UnixMsToFileTime(written));
    file.findData.ftLastWriteTime = {static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    const std::uint64_t ct = static_cast<std::uint64_t>(UnixMsToFileTime(written - 1000));
    file.findData.ftCreationTime = {static_cast<DWORD>(ct), static_cast<DWORD>(ct >> 32)};
    FakeItem big = file;
    big.name = u"big";
    big.storageSize = 0x123456789ULL;
    FakeItem bare = Entry(u"bare", kFileSystem);
    folder.Add(file);
    folder.Add(big);
    folder.Add(bare);
    auto dir = Over(folder);

    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(u"f"));
    EXPECT_EQ(it->GetSize(), 5u);  // a storage size of 0 leaves the find data's
    EXPECT_EQ(it->GetLastWriteTime(), written);
    EXPECT_EQ(it->GetCreationTime(), written - 1000);
    EXPECT_EQ(it->GetLastAccessTime(), 0);
    EXPECT_EQ(it->GetAttributes(),
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    it.reset(dir->GetIterator(u"big"));
    EXPECT_EQ(it->GetSize(), 0x123456789ULL);
    it.reset(dir->GetIterator(u"bare"));
    EXPECT_EQ(it->GetSize(), 0u);
    EXPECT_EQ(it->GetAttributes(), 0u);

    // Without the second folder interface nothing is known.
    folder.folder2 = false;
    it.reset(dir->GetIterator(u"big"));
    EXPECT_EQ(it->GetSize(), 0u);
    EXPECT_EQ(it->GetLastWriteTime(), 0);
}

TEST(ShellDirFake, OpensByIdentifierAndIteratorExtendTheList) {
    FakeFolder root, sub, subsub;
    const std::uint16_t a = root.Add(Entry(u"a", kFolder | kFileSystem, &sub));
    root.Add(Entry(u"file", kFileSystem));
    const std::uint16_t b = sub.Add(Entry(u"b", kFolder | kFileSystem, &subsub));
    const std::string base = Ids({7});
    auto dir = Over(root, base);

    const std::string relative = Ids({a, b});
    std::unique_ptr<the_identifier> id(new the_identifier(u"", relative.data(), relative.size()));
    std::unique_ptr<i_dir> opened(dir->OpenDir(id.get()));
    ASSERT_TRUE(opened) << dir->PeekLastError().ToUtf8String();
    EXPECT_TRUE(dir->IsOk());
    auto* shell = dynamic_cast<win32_shell_dir*>(opened.get());
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->ItemList(), Ids({7, a, b}));
    EXPECT_EQ(shell->Folder(), &subsub);

    // Empty data: this folder again.
    const std::string none = Ids({});
    std::unique_ptr<the_identifier> self(new the_identifier(u"", none.data(), none.size()));
    opened.reset(dir->OpenDir(self.get()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(dynamic_cast<win32_shell_dir*>(opened.get())->ItemList(), base);

    // Through an iterator on the item.
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(u"a"));
    opened.reset(dir->OpenDir(it.get()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(dynamic_cast<win32_shell_dir*>(opened.get())->ItemList(), Ids({7, a}));
    // "." is this folder again.
    opened.reset(dir->OpenDir(u"."));
    ASSERT_TRUE(opened);
    EXPECT_EQ(dynamic_cast<win32_shell_dir*>(opened.get())->ItemList(), base);

    // What cannot be bound, a missing or failed iterator and null.
    std::unique_ptr<i_dir::iterator> file(dir->GetIterator(u"file"));
    EXPECT_FALSE(dir->OpenDir(file.get()));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    EXPECT_FALSE(dir->OpenDir(static_cast<const i_dir::iterator*>(nullptr)));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    std::unique_ptr<i_dir::iterator> ended(dir->GetIterator());
    while (ended->IsOk()) ended->Next();
    EXPECT_FALSE(dir->OpenDir(ended.get()));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    EXPECT_FALSE(dir->OpenDir(static_cast<const file_identifier*>(nullptr)));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kOpenError);
    EXPECT_FALSE(dir->GetIterator(u"missing"));
    EXPECT_EQ(dir->TakeLastError().GetCode(), FileErrors::kFileNotFound);
    EXPECT_EQ(sub.refs, 1u);
    EXPECT_EQ(subsub.refs, 1u);
}

TEST(ShellDirFake, IdentifiersItemListsAndRelations) {
    FakeFolder folder;
    const std::uint16_t a = folder.Add(Entry(u"a", kFileSystem));
    const std::uint16_t b = folder.Add(Entry(u"b", kFileSystem));
    auto dir = Over(folder, Ids({5}));

    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(u"a"));
    std::unique_ptr<file_identifier> ia(it->GetIdentifier());
    ASSERT_TRUE(ia);
    EXPECT_EQ(Bytes(DataOf(ia.get())), Ids({a}));
    it.reset(dir->GetIterator(u"b"));
    std::unique_ptr<file_identifier> ib(it->GetIdentifier());

    // Raw: the identifier's own list; otherwise the absolute list.
    EXPECT_EQ(dir->GetItemIdList(ia.get(), true), DataOf(ia.get()));
    EXPECT_EQ(Bytes(dir->GetItemIdList(ia.get(), false)), Ids({5, a}));
    EXPECT_EQ(Bytes(dir->GetItemIdList(nullptr, false)), Ids({5}));
    EXPECT_EQ(dir->GetItemIdList(nullptr, true), nullptr);
    std::unique_ptr<the_identifier> nodata(new the_identifier(u"n"));
    EXPECT_EQ(dir->GetItemIdList(nodata.get(), false), nullptr);

    const std::string item = Ids({b});
    std::unique_ptr<file_identifier> made(dir->MakeIdentifier(item.data(), false));
    EXPECT_EQ(Bytes(DataOf(made.get())), Ids({5, b}));
    made.reset(dir->MakeIdentifier(item.data(), true));
    EXPECT_EQ(Bytes(DataOf(made.get())), Ids({b}));

    // The order is the low 16 bits of the folder's answer, signed.
    EXPECT_LT(dir->CompareIdentifiers(ia.get(), ib.get()), 0);
    EXPECT_GT(dir->CompareIdentifiers(ib.get(), ia.get()), 0);
    EXPECT_EQ(dir->CompareIdentifiers(ia.get(), ia.get()), 0);

    EXPECT_EQ(dir->GetRelation(nullptr), 2);
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    EXPECT_EQ(dir->GetRelation(current.get()), 2);  // no item list
}

TEST(ShellDirFake, PathsOfLinkFoldersAreDrivePathsOrUncPaths) {
    struct Case {
        const char16_t* target;
        const char16_t* path;
    };
    const Case cases[] = {
        {u"C:\\dir", u"C:\\dir\\"},
        {u"C:\\", u"C:\\"},
        {u"C:", u"C:\\"},
        {u"\\\\server\\share", u"\\\\server\\share\\"},
        {u"\\\\", u""},
        {u"relative\\dir", u""},
        {u"1:\\x", u""},
        {u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", u""},
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.linkPath = c.target;
        auto dir = Over(folder, Ids({1}));
        const char16_t* path = dir->GetPath();
        EXPECT_EQ(N(path), N(c.path)) << N(c.target);
        // Two NULs end a kept path.
        if (*path) {
            EXPECT_EQ(path[std::char_traits<char16_t>::length(path) + 1], u'\0');
        }
        EXPECT_EQ(dir->GetPath(), path);  // computed once
    }
}

TEST(ShellDirFake, ASingleItemIteratorCannotMove) {
    FakeFolder folder;
    folder.Add(Entry(u"a", kFileSystem));
    auto dir = Over(folder);
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(u"a"));
    it->Next();
    EXPECT_EQ(it->TakeLastError().GetCode(), FileErrors::kNotSupported);
}

TEST(ShellDirFake, TextOfDisplayNameResults) {
    // The ANSI text at an offset lies inside the item: "\x0c\0" + "abc\0" ...
    std::string item(12, '\0');
    item[0] = 10;
    std::memcpy(item.data() + 2, "abcdefg", 8);
    STRRET r{};
    r.uType = STRRET_OFFSET;
    r.uOffset = 2;
    EXPECT_EQ(N(shell_calls::StrRetToString(&r, item.data())), "abcdefg");
    r.uOffset = 40;  // past the item: nothing is read there
    EXPECT_EQ(shell_calls::StrRetToString(&r, item.data()), u"");
    r.uType = STRRET_CSTR;
    std::strcpy(r.cStr, "x");
    EXPECT_EQ(shell_calls::StrRetToString(&r, nullptr), u"x");
    r.cStr[0] = 0;
    EXPECT_EQ(shell_calls::StrRetToString(&r, nullptr), u"");
    r.uType = STRRET_WSTR;
    r.pOleStr = TaskString(u"wide");
    EXPECT_EQ(shell_calls::StrRetToString(&r, nullptr), u"wide");
    EXPECT_EQ(r.pOleStr, nullptr);  // freed
    r.uType = 7;
    EXPECT_EQ(shell_calls::StrRetToString(&r, nullptr), u"");

    EXPECT_EQ(shell_calls::ListBytes(Ids({1, 2}).data()), 10u);
    EXPECT_EQ(shell_calls::BoundedListBytes(Ids({1, 2}).data(), 10), 10u);
    EXPECT_EQ(shell_calls::BoundedListBytes(Ids({1, 2}).data(), 9), 0u);
    const char tiny[4] = {1, 0, 0, 0};  // an item smaller than its size field
    EXPECT_EQ(shell_calls::BoundedListBytes(tiny, 4), 0u);
}

// --- Over the stand-in's namespace -------------------------------------------

namespace {

class ShellDir : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        root_.reset(OpenShellRoot());
        ASSERT_TRUE(root_);
    }
    // The shell folder of a file-system path, opened from My Computer.
    std::unique_ptr<i_dir> Shell(const std::u16string& path) {
        std::unique_ptr<i_dir> computer(root_->OpenSpecialDir(EntryKind::kMachineRoot));
        EXPECT_TRUE(computer) << root_->PeekLastError().ToUtf8String();
        if (!computer) return nullptr;
        std::unique_ptr<i_dir> dir(computer->OpenDir(path.c_str()));
        EXPECT_TRUE(dir) << computer->PeekLastError().ToUtf8String();
        return dir;
    }
    static std::u16string PathOf(i_dir* dir) {
        const char16_t* p = dir->GetPath();
        return p ? p : u"";
    }

    std::unique_ptr<win32_shell_dir> root_;
};

}  // namespace

TEST_F(ShellDir, TheDesktopIsTheUsersDesktopFolder) {
    EXPECT_EQ(root_->ItemList(), std::string(2, '\0'));
    char16_t desktop[MAX_PATH] = {};
    ASSERT_EQ(
        SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, desktop),
        S_OK);
    const char16_t* path = root_->GetPath();
    EXPECT_EQ(path, std::u16string(desktop) + u"\\");
    EXPECT_EQ(path[std::char_traits<char16_t>::length(path) + 1], u'\0');  // two NULs
    ioctl_gsyp request{MakeIoctlCode('G', 'S', 'Y', 'P'), nullptr};
    root_->IOCTL(reinterpret_cast<ioctl_request*>(&request));
    EXPECT_EQ(request.path, path);
    // ".." of the desktop is the desktop.
    std::unique_ptr<i_dir> up(root_->OpenDir(u".."));
    ASSERT_TRUE(up);
    EXPECT_EQ(dynamic_cast<win32_shell_dir*>(up.get())->ItemList(), root_->ItemList());
}

TEST_F(ShellDir, SpecialFolders) {
    std::unique_ptr<i_dir> common(root_->OpenSpecialDir(EntryKind::kCommonAppData));
    ASSERT_TRUE(common) << root_->PeekLastError().ToUtf8String();
    EXPECT_TRUE(root_->IsOk());
    char16_t expected[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, expected), S_OK);
    EXPECT_EQ(PathOf(common.get()), std::u16string(expected) + u"\\");
    std::unique_ptr<i_dir> again(root_->OpenSpecialDir(EntryKind::kCommonAppData2));
    ASSERT_TRUE(again);
    EXPECT_EQ(PathOf(again.get()), PathOf(common.get()));

    for (std::uint32_t kind :
         {EntryKind::kUserAppData, EntryKind::kUserLocalAppData, EntryKind::kUserDesktop}) {
        std::unique_ptr<i_dir> d(root_->OpenSpecialDir(kind));
        ASSERT_TRUE(d) << kind << root_->PeekLastError().ToUtf8String();
        EXPECT_EQ(PathOf(d.get()).back(), u'\\');
    }

    // My Computer has no file-system path; Network and My Documents open.
    std::unique_ptr<i_dir> computer(root_->OpenSpecialDir(EntryKind::kMachineRoot));
    ASSERT_TRUE(computer) << root_->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(computer.get()), u"");
    std::unique_ptr<i_dir> network(root_->OpenSpecialDir(EntryKind::kNetworkNeighbourhood));
    EXPECT_TRUE(network) << root_->PeekLastError().ToUtf8String();
    std::unique_ptr<i_dir> documents(root_->OpenSpecialDir(EntryKind::kUserDocuments));
    EXPECT_TRUE(documents) << root_->PeekLastError().ToUtf8String();

    EXPECT_FALSE(root_->OpenSpecialDir(149));
    EXPECT_EQ(root_->TakeLastError().GetCode(), FileErrors::kNotSupported);

    // The Windows directories reach the common folder through the shell.
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<i_dir> viaFiles(current->OpenSpecialDir(EntryKind::kCommonAppData));
    ASSERT_TRUE(viaFiles) << current->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(viaFiles.get()), std::u16string(expected) + u"\\");
}

TEST_F(ShellDir, TheCommonFolderIsDerivedWhenTheShellCannotName) {
    // The profile's folder gives way to "All Users" and the localized name;
    // the folder is made when it is missing.
    char16_t profile[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, profile), S_OK);
    ASSERT_TRUE(SetEnvironmentVariableW(u"USERPROFILE", profile));
    struct NoProfileAfter {
        ~NoProfileAfter() { SetEnvironmentVariableW(u"USERPROFILE", nullptr); }
    } restore;
    const std::u16string users = std::u16string(profile).substr(0, 9);
    ASSERT_EQ(users, u"C:\\Users\\");
    const std::string allUsers =
        std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/Users/All Users";
    std::filesystem::create_directories(allUsers);
    // The harness unloads modules between tests; the process's own load of
    // the string module is taken again.
    HMODULE strings = LoadLibraryA("shfolder");
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    std::unique_ptr<i_dir> common(root_->OpenSpecialDir(EntryKind::kCommonAppData));
    ASSERT_TRUE(common) << root_->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(common.get()), u"C:\\Users\\All Users\\Application Data\\");
    EXPECT_TRUE(std::filesystem::is_directory(allUsers + "/Application Data"));
    common.reset();
    // Without the folder above it nothing is made.
    std::filesystem::remove_all(allUsers);
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(root_->OpenSpecialDir(EntryKind::kCommonAppData));
    EXPECT_FALSE(root_->IsOk());

    // A user's own folder is never replaced by the common one.
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(root_->OpenSpecialDir(EntryKind::kUserAppData));
    Common::Error e = root_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kAccessDenied);
    EXPECT_EQ(CauseOf(e), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));

    // The profile cannot be read, or has no folder part.
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    winsys::testing::FailNextCalls("ExpandEnvironmentStringsW", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(root_->OpenSpecialDir(EntryKind::kCommonAppData));
    e = root_->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(CauseOf(e), 0x80070008u);

    SetEnvironmentVariableW(u"USERPROFILE", u"nobody");
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(root_->OpenSpecialDir(EntryKind::kCommonAppData));
    EXPECT_EQ(root_->TakeLastError().GetCode(), FileErrors::kOpenError);
    FreeLibrary(strings);
}

TEST_F(ShellDir, FileSystemFoldersByNameAndTheirParents) {
    ASSERT_TRUE(std::filesystem::create_directories(host_ + "/sub/deeper"));
    std::unique_ptr<i_dir> dir = Shell(path_);
    ASSERT_TRUE(dir);
    EXPECT_EQ(PathOf(dir.get()), path_ + u"\\");

    // A name inside the folder is parsed relative to it.
    std::unique_ptr<i_dir> sub(dir->OpenDir(u"sub"));
    ASSERT_TRUE(sub) << dir->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(sub.get()), path_ + u"\\sub\\");
    EXPECT_EQ(dir->GetRelation(sub.get()), 1);
    std::unique_ptr<i_dir> deeper(dir->OpenDir(u"sub\\deeper"));
    ASSERT_TRUE(deeper) << dir->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(deeper.get()), path_ + u"\\sub\\deeper\\");
    // A full path elsewhere is parsed from the desktop.
    std::unique_ptr<i_dir> windows(sub->OpenDir(u"C:\\Windows"));
    ASSERT_TRUE(windows) << sub->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(windows.get()), u"C:\\Windows\\");
    EXPECT_EQ(sub->GetRelation(windows.get()), 2);

    // ".." is the parent folder.
    std::unique_ptr<i_dir> up(sub->OpenDir(u".."));
    ASSERT_TRUE(up) << sub->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(up.get()), path_ + u"\\");
    EXPECT_EQ(up->GetRelation(dir.get()), 0);

    EXPECT_FALSE(dir->OpenDir(u"missing"));
    EXPECT_FALSE(dir->IsOk());
    dir->TakeLastError();

    // The folder's own file-system directory and drive.
    std::unique_ptr<i_dir> self(dir->OpenSelf());
    ASSERT_TRUE(self);
    EXPECT_EQ(PathOf(self.get()), path_ + u"\\");
    EXPECT_EQ(dir->GetDriveKind(), EntryKind::kFixedDrive);
    std::uint64_t total = 0, free = 0, available = 0;
    dir->GetDriveSize(&total, &free, &available);
    EXPECT_TRUE(dir->IsOk()) << dir->PeekLastError().ToUtf8String();
    EXPECT_GT(total, 0u);
}

TEST_F(ShellDir, RelationsCompareItemListsAsTheShellDoes) {
    ASSERT_TRUE(std::filesystem::create_directories(host_ + "/Sub/x"));
    const auto over = [&](const std::u16string& path) {
        PIDLIST_ABSOLUTE list = ILCreateFromPathW(path.c_str());
        EXPECT_TRUE(list) << N(path);
        auto dir = std::make_unique<win32_shell_dir>(shell_calls::Desktop(), list,
                                                     shell_calls::ListBytes(list));
        ILFree(list);
        return dir;
    };
    auto dir = over(path_ + u"\\Sub");
    auto upper = over(path_ + u"\\SUB");  // names compare without case
    auto inside = over(path_ + u"\\Sub\\x");
    auto parent = over(path_);
    EXPECT_EQ(dir->GetRelation(upper.get()), 0);
    EXPECT_EQ(dir->GetRelation(inside.get()), 1);
    EXPECT_EQ(parent->GetRelation(inside.get()), 1);
    EXPECT_EQ(inside->GetRelation(dir.get()), 2);
    EXPECT_EQ(root_->GetRelation(dir.get()), 1);  // everything lies in the desktop
    auto windows = over(u"C:\\Windows");
    EXPECT_EQ(dir->GetRelation(windows.get()), 2);
}

TEST_F(ShellDir, ClassIdentifierNamesOpenFromAVirtualFolder) {
    std::unique_ptr<i_dir> computer(root_->OpenSpecialDir(EntryKind::kMachineRoot));
    ASSERT_TRUE(computer);
    std::unique_ptr<i_dir> documents(
        computer->OpenDir(u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}"));
    ASSERT_TRUE(documents) << computer->PeekLastError().ToUtf8String();
    std::unique_ptr<i_dir> drive(computer->OpenDir(u"C:\\"));
    ASSERT_TRUE(drive) << computer->PeekLastError().ToUtf8String();
    EXPECT_EQ(PathOf(drive.get()), u"C:\\");
    EXPECT_EQ(computer->GetRelation(drive.get()), 1);
    // Its items are the drives.
    std::unique_ptr<i_dir::iterator> it(computer->GetIterator());
    ASSERT_TRUE(it) << computer->PeekLastError().ToUtf8String();
    bool sawC = false;
    for (; it->IsOk(); it->Next())
        if (N(it->GetName()) == "C:\\") {
            sawC = true;
            EXPECT_EQ(it->GetKind(), EntryKind::kFixedDrive);
            EXPECT_EQ(it->GetLocationKind(), 2u);
            std::unique_ptr<i_dir> opened(computer->OpenDir(it.get()));
            ASSERT_TRUE(opened);
            EXPECT_EQ(PathOf(opened.get()), u"C:\\");
        }
    EXPECT_TRUE(sawC);
    EXPECT_FALSE(computer->OpenDir(u"::{00000000-0000-0000-0000-000000000000}"));
    const Common::Error e = computer->TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kFileNotFound);  // the shell's answer, mapped
    EXPECT_EQ(CauseOf(e), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    EXPECT_FALSE(computer->OpenSelf());
    EXPECT_EQ(computer->GetDriveKind(), EntryKind::kUnknownDrive);
}

TEST_F(ShellDir, TheDesktopListsNoVirtualItems) {
    std::unique_ptr<i_dir::iterator> it(root_->GetIterator());
    ASSERT_TRUE(it) << root_->PeekLastError().ToUtf8String();
    std::vector<std::string> names;
    std::map<std::string, std::uint32_t> kinds;
    for (; it->IsOk(); it->Next()) {
        names.push_back(N(it->GetName()));
        kinds[names.back()] = it->GetKind();
    }
    EXPECT_EQ(it->PeekLastError().GetCode(), FileErrors::kEndOfFile);
    auto has = [&](const std::string& n) {
        for (const std::string& s : names)
            if (SameText(s, n)) return true;
        return false;
    };
    EXPECT_TRUE(has("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"));
    EXPECT_FALSE(has("::{21EC2020-3AEA-1069-A2DD-08002B30309D}"));  // the Control Panel
    for (const auto& [name, kind] : kinds)
        if (SameText(name, "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}")) {
            EXPECT_EQ(kind, EntryKind::kMachineRoot);
        }
}

TEST_F(ShellDir, IteratorsOverFileSystemItems) {
    ASSERT_TRUE(Put(u"f", "abc"));
    ASSERT_TRUE(std::filesystem::create_directories(host_ + "/d"));
    std::unique_ptr<i_dir> dir = Shell(path_);
    ASSERT_TRUE(dir);
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator(u"f"));
    ASSERT_TRUE(it) << dir->PeekLastError().ToUtf8String();
    EXPECT_EQ(it->GetKind(), EntryKind::kFile);
    EXPECT_EQ(it->GetSize(), 3u);
    EXPECT_FALSE(it->GetAttributes() & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_GT(it->GetLastWriteTime(), 1500000000000LL);
    std::unique_ptr<i_dir::iterator> d(dir->GetIterator(u"d"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetKind(), EntryKind::kDirectory);
    EXPECT_TRUE(d->GetAttributes() & FILE_ATTRIBUTE_DIRECTORY);

    // The folder's own entry: a single item in its parent.
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    ASSERT_TRUE(self) << dir->PeekLastError().ToUtf8String();
    EXPECT_EQ(N(self->GetName()), name_);
    EXPECT_EQ(self->GetKind(), EntryKind::kDirectory);
    self->Next();
    EXPECT_EQ(self->TakeLastError().GetCode(), FileErrors::kNotSupported);
    std::unique_ptr<i_dir::iterator> desktopSelf(root_->GetSelfIterator());
    EXPECT_TRUE(desktopSelf);

    // Identifiers, item lists and the pair of an absolute list.
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    auto* shell = dynamic_cast<win32_shell_dir*>(dir.get());
    const std::string absolute = Bytes(shell->GetItemIdList(id.get(), false));
    auto [parent, last] = shell->ResolveItemList(absolute.data());
    ASSERT_TRUE(parent);
    std::unique_ptr<i_dir> parentDir(parent);
    std::unique_ptr<file_identifier> lastId(last);
    EXPECT_EQ(PathOf(parentDir.get()), path_ + u"\\");
    EXPECT_EQ(Bytes(DataOf(lastId.get())), Bytes(DataOf(id.get())));
    std::unique_ptr<i_dir::iterator> again(parentDir->GetIterator(lastId.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(N(again->GetName()), "f");

    // Not a link: the directory again and the same entry.
    auto [same, sameId] = shell->ResolveSymLinks(id.get());
    std::unique_ptr<i_dir> sameDir(same);
    std::unique_ptr<file_identifier> sameEntry(sameId);
    ASSERT_TRUE(sameDir);
    EXPECT_EQ(PathOf(sameDir.get()), path_ + u"\\");
    EXPECT_EQ(Bytes(DataOf(sameEntry.get())), Bytes(DataOf(id.get())));
}

TEST_F(ShellDir, ShellLinksLeadToTheirTargets) {
    ASSERT_TRUE(Put(u"target.txt", "t"));
    char16_t target[MAX_PATH];
    const std::u16string targetPath = path_ + u"\\target.txt";
    PIDLIST_ABSOLUTE stored = ILCreateFromPathW(targetPath.c_str());
    ASSERT_TRUE(stored);
    FakeFolder folder;
    FakeItem link = Entry(u"l.lnk", kFileSystem | kLink);
    link.linkTarget = Bytes(stored);
    link.linkPath = targetPath;
    ILFree(stored);
    const std::uint16_t linkTag = folder.Add(link);
    FakeItem brokenLink = link;
    brokenLink.linkTarget.clear();
    brokenLink.linkPath = path_ + u"\\gone.txt";
    const std::uint16_t brokenTag = folder.Add(brokenLink);
    auto dir = Over(folder, Ids({3}));
    (void)target;

    for (std::uint32_t flags : {0u, 1u}) {
        const std::string l = Ids({linkTag});
        std::unique_ptr<the_identifier> id(new the_identifier(u"", l.data(), l.size()));
        FakeLink::resolved = 0;
        auto [parent, entry] = dir->ResolveSymLinks(id.get(), flags);
        std::unique_ptr<i_dir> parentDir(parent);
        std::unique_ptr<file_identifier> entryId(entry);
        ASSERT_TRUE(parentDir) << dir->PeekLastError().ToUtf8String();
        ASSERT_TRUE(entryId);
        EXPECT_EQ(FakeLink::resolved, static_cast<int>(flags));
        EXPECT_EQ(PathOf(parentDir.get()), path_ + u"\\");
        std::unique_ptr<i_dir::iterator> it(parentDir->GetIterator(entryId.get()));
        ASSERT_TRUE(it) << parentDir->PeekLastError().ToUtf8String();
        EXPECT_EQ(N(it->GetName()), "target.txt");
    }
    // A link without a target: the default answer.
    const std::string b = Ids({brokenTag});
    std::unique_ptr<the_identifier> id(new the_identifier(u"", b.data(), b.size()));
    auto [self, entry] = dir->ResolveSymLinks(id.get(), 1);
    std::unique_ptr<i_dir> selfDir(self);
    std::unique_ptr<file_identifier> entryId(entry);
    ASSERT_TRUE(selfDir);
    EXPECT_EQ(dynamic_cast<win32_shell_dir*>(selfDir.get())->ItemList(), Ids({3}));
    EXPECT_EQ(Bytes(DataOf(entryId.get())), b);
}

TEST_F(ShellDir, CallsWithoutComOnTheThreadAreRepeatedInsideIt) {
    ASSERT_TRUE(Put(u"f", "abc"));
    std::unique_ptr<i_dir> dir = Shell(path_);
    ASSERT_TRUE(dir);
    std::vector<std::string> names;
    std::unique_ptr<i_dir> sub;
    std::thread worker([&] {
        ASSERT_TRUE(std::filesystem::create_directories(host_ + "/s"));
        sub.reset(dir->OpenDir(u"s"));
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
        if (it)
            for (; it->IsOk(); it->Next()) names.push_back(N(it->GetName()));
    });
    worker.join();
    EXPECT_TRUE(sub) << dir->PeekLastError().ToUtf8String();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "s"}));
}

TEST_F(ShellDir, FileSystemControlRequestsGoToTheFolder) {
    std::unique_ptr<i_dir> computer(root_->OpenSpecialDir(EntryKind::kMachineRoot));
    ASSERT_TRUE(computer);
    ioctl_gsyp request{MakeIoctlCode('G', 'S', 'Y', 'P'), nullptr};
    computer->IOCTL(reinterpret_cast<ioctl_request*>(&request));
    EXPECT_TRUE(computer->IsOk());
    ASSERT_TRUE(request.path);
    EXPECT_EQ(request.path[0], u'\0');
    // Credentials go to the folder's file-system directory; a folder
    // without one hands them to the machine root when there are any.
    ioctl_spwd none{MakeIoctlCode('S', 'P', 'W', 'D'), nullptr, nullptr, 0};
    computer->IOCTL(reinterpret_cast<ioctl_request*>(&none));
    EXPECT_EQ(computer->TakeLastError().GetCode(), FileErrors::kOpenError);
    ioctl_spwd wrong{MakeIoctlCode('S', 'P', 'W', 'D'), u"nobody", u"wrong", 0};
    computer->IOCTL(reinterpret_cast<ioctl_request*>(&wrong));
    const Common::Error refused = computer->TakeLastError();
    EXPECT_TRUE(refused.IsSet());
    EXPECT_NE(refused.GetCode(), FileErrors::kOpenError);  // the logon's own error
    std::unique_ptr<i_dir> folder = Shell(path_);
    folder->IOCTL(reinterpret_cast<ioctl_request*>(&wrong));
    EXPECT_EQ(folder->TakeLastError().GetCode(), refused.GetCode());
    ioctl_request unknown{MakeIoctlCode('X', 'X', 'X', 'X')};
    computer->IOCTL(&unknown);
    EXPECT_EQ(computer->TakeLastError().GetCode(), FileErrors::kNotSupported);
}

// The first desktop of the process is opened by an impersonating thread
// whose token cannot be put back: the thread goes on, without a desktop.
// Runs in a fresh process, where the shell set-up has not run yet.
TEST(ShellRoot, AThreadThatCannotImpersonateAgainGetsNoDesktopAndGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failed = 0;
            CHILD_EXPECT(failed, ImpersonateSelf(SecurityImpersonation));
            winsys::testing::FailNextCalls("SetThreadToken", 1, ERROR_ACCESS_DENIED);
            std::unique_ptr<win32_shell_dir> first(OpenShellRoot());
            CHILD_EXPECT(failed, !first);
            // The set-up is done; later calls give the desktop.
            std::unique_ptr<win32_shell_dir> second(OpenShellRoot());
            CHILD_EXPECT(failed, second);
            // The thread still runs as the process (its token was lost).
            HANDLE token = nullptr;
            const bool impersonating =
                OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
            if (impersonating) CloseHandle(token);
            CHILD_EXPECT(failed, !impersonating);
            std::fflush(nullptr);
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}
