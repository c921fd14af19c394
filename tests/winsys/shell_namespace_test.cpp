#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "support/check_result.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

constexpr SFGAOF kAsked = 0x78090000u | SFGAO_HASSUBFOLDER;  // what the fs layer asks
constexpr SFGAOF kFsFolder =
    SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
constexpr SHCONTF kAll = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;

const char16_t kComputer[] = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const char16_t kDocuments[] = u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";
const char16_t kNetwork[] = u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
const char16_t kNetworkOld[] = u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
const char16_t kControlPanel[] = u"::{21EC2020-3AEA-1069-A2DD-08002B30309D}";

std::string U8(const std::u16string& s) {
    return winsys::PathToUtf8(s);
}

// COM on the calling thread for the scope.
struct ComScope {
    ComScope() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~ComScope() { CoUninitialize(); }
};

// A list from the task allocator, freed at the end of the scope.
struct List {
    ITEMIDLIST* p = nullptr;
    List() = default;
    explicit List(ITEMIDLIST* q) : p(q) {}
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { CoTaskMemFree(p); }
};

template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

class ShellNamespaceTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        ASSERT_EQ(SHGetDesktopFolder(&desktop_.p), S_OK);
    }

    // The text of a display-name result, freed with the shell allocator.
    static std::u16string Text(STRRET& r) {
        EXPECT_EQ(r.uType, STRRET_WSTR);
        IMalloc* malloc = nullptr;
        EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
        std::u16string s = r.pOleStr;
        malloc->Free(r.pOleStr);
        malloc->Release();
        return s;
    }

    static std::u16string Name(IShellFolder* folder, PCUIDLIST_RELATIVE item, SHGDNF flags) {
        STRRET r;
        const HRESULT hr = folder->GetDisplayNameOf(item, flags, &r);
        if (FAILED(hr)) return u"<failed>";
        return Text(r);
    }

    static HRESULT Parse(IShellFolder* folder, const std::u16string& name, List* out,
                         ULONG* attrs = nullptr) {
        std::u16string copy = name;
        return folder->ParseDisplayName(nullptr, nullptr, copy.data(), nullptr, &out->p, attrs);
    }

    static HRESULT Attributes(IShellFolder* folder, PCUIDLIST_RELATIVE item, SFGAOF* inout) {
        return folder->GetAttributesOf(1, &item, inout);
    }

    static SFGAOF AttributesOf(IShellFolder* folder, PCUIDLIST_RELATIVE item,
                               SFGAOF asked = kAsked) {
        SFGAOF mask = asked;
        EXPECT_EQ(Attributes(folder, item, &mask), S_OK);
        return mask;
    }

    // The in-folder parsing names of the enumerated items, sorted.
    static std::vector<std::u16string> Names(IShellFolder* folder, SHCONTF flags) {
        Ref<IEnumIDList> items;
        EXPECT_EQ(folder->EnumObjects(nullptr, flags, &items.p), S_OK);
        std::vector<std::u16string> names;
        if (!items.p) return names;
        PITEMID_CHILD item = nullptr;
        while (items->Next(1, &item, nullptr) == S_OK) {
            names.push_back(Name(folder, item, SHGDN_INFOLDER | SHGDN_FORPARSING));
            CoTaskMemFree(item);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Binds the parsed path from the desktop.
    [[nodiscard]] ::testing::AssertionResult Open(const std::u16string& path,
                                                  Ref<IShellFolder2>* out) {
        List list;
        CHECK_EQ(Parse(desktop_.p, path, &list), S_OK) << U8(path);
        CHECK_EQ(desktop_->BindToObject(list.p, nullptr, IID_IShellFolder2, out->out()), S_OK);
        return ::testing::AssertionSuccess();
    }

    // dir\Sub\Inner, dir\Sub\b.txt, dir\a.txt (5 bytes), dir\.hid (hidden).
    [[nodiscard]] ::testing::AssertionResult MakeTree() {
        CHECK_TRUE(CreateDirectoryW(P("Sub").c_str(), nullptr));
        CHECK_TRUE(CreateDirectoryW(P("Sub\\Inner").c_str(), nullptr));
        CHECK_OK(Put(P("Sub\\b.txt"), "b"));
        CHECK_OK(Put(P("a.txt"), "12345"));
        CHECK_OK(Put(P(".hid"), "h"));
        CHECK_TRUE(SetFileAttributesW(P(".hid").c_str(), FILE_ATTRIBUTE_HIDDEN));
        return ::testing::AssertionSuccess();
    }

    Ref<IShellFolder> desktop_;
};

// A small tree under C:\ parses, binds (also through a list of several
// items) and enumerates; hidden files only when asked for; attributes as
// the fs layer reads them.
TEST_F(ShellNamespaceTest, TreeUnderADrive) {
    ComScope com;
    ASSERT_TRUE(MakeTree());
    List self;
    ULONG eaten = 0;
    ULONG attrs = kAsked;
    std::u16string name = dir_ + u"/";
    ASSERT_EQ(desktop_->ParseDisplayName(nullptr, nullptr, name.data(), &eaten, &self.p, &attrs),
              S_OK);
    EXPECT_EQ(eaten, name.size());
    EXPECT_EQ(attrs, kFsFolder);

    Ref<IShellFolder2> dir;
    ASSERT_EQ(desktop_->BindToObject(self.p, nullptr, IID_IShellFolder2, dir.out()), S_OK);

    using Names_ = std::vector<std::u16string>;
    EXPECT_EQ(Names(dir.p, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (Names_{u"Sub", u"a.txt"}));
    EXPECT_EQ(Names(dir.p, kAll), (Names_{u".hid", u"Sub", u"a.txt"}));
    EXPECT_EQ(Names(dir.p, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN), (Names_{u"Sub"}));
    EXPECT_EQ(Names(dir.p, SHCONTF_NONFOLDERS), (Names_{u"a.txt"}));

    struct Case {
        const char16_t* name;
        SFGAOF attrs;
    };
    for (const Case& c : {Case{u"Sub", kFsFolder}, Case{u"a.txt", SFGAO_FILESYSTEM},
                          Case{u".hid", SFGAO_FILESYSTEM | SFGAO_HIDDEN},
                          Case{u"Sub\\Inner", kFsFolder & ~SFGAO_HASSUBFOLDER}}) {
        List item;
        ASSERT_EQ(Parse(dir.p, c.name, &item), S_OK) << U8(c.name);
        EXPECT_EQ(AttributesOf(dir.p, item.p), c.attrs) << U8(c.name);
        // Without the sub-folder query nothing is looked for.
        EXPECT_EQ(AttributesOf(dir.p, item.p, SFGAO_FILESYSTEM), SFGAO_FILESYSTEM);
    }

    // Several items bind step by step; the trailing separator and '/' are
    // accepted; an empty folder enumerates to its end at once.
    List inner;
    ASSERT_EQ(Parse(dir.p, u"sub/INNER/", &inner), S_OK);
    EXPECT_EQ(Name(dir.p, inner.p, SHGDN_FORPARSING), P("Sub\\Inner"));
    Ref<IShellFolder> innerFolder;
    ASSERT_EQ(dir->BindToObject(inner.p, nullptr, IID_IShellFolder, innerFolder.out()), S_OK);
    Ref<IEnumIDList> none;
    ASSERT_EQ(innerFolder->EnumObjects(nullptr, kAll, &none.p), S_OK);
    PITEMID_CHILD item = reinterpret_cast<PITEMID_CHILD>(&item);
    ULONG fetched = 7;
    EXPECT_EQ(none->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // A file binds to nothing; other interfaces are not offered.
    List file;
    ASSERT_EQ(Parse(dir.p, u"a.txt", &file), S_OK);
    Ref<IShellFolder> bad;
    EXPECT_EQ(dir->BindToObject(file.p, nullptr, IID_IShellFolder, bad.out()),
              HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    EXPECT_EQ(bad.p, nullptr);
    List sub;
    ASSERT_EQ(Parse(dir.p, u"Sub", &sub), S_OK);
    EXPECT_EQ(dir->BindToObject(sub.p, nullptr, IID_IEnumIDList, bad.out()), E_NOINTERFACE);
    EXPECT_EQ(bad.p, nullptr);
    EXPECT_EQ(dir->BindToObject(sub.p, nullptr, IID_IShellFolder, nullptr), E_INVALIDARG);
}

// Missing items, names that climb out of the folder and null pointers are
// refused; a vanished item fails only the validating query.
TEST_F(ShellNamespaceTest, RefusedNamesAndVanishedItems) {
    ASSERT_TRUE(MakeTree());
    Ref<IShellFolder2> dir;
    {
        ComScope com;
        ASSERT_TRUE(Open(dir_, &dir));
    }
    struct Case {
        const char16_t* name;
        HRESULT hr;
    };
    const Case cases[] = {
        {u"missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"missing\\x", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"a.txt\\x", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"..", E_INVALIDARG},
        {u"..\\..\\..", E_INVALIDARG},
        {u"Sub\\..\\..\\x", E_INVALIDARG},
        {u"\\Windows", E_INVALIDARG},
        {u"C:\\Windows", HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
        {u"", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        List out;
        out.p = reinterpret_cast<ITEMIDLIST*>(1);
        EXPECT_EQ(Parse(dir.p, c.name, &out), c.hr) << U8(c.name);
        EXPECT_EQ(out.p, nullptr);
    }
    // From the desktop nothing leads out of the machine either.
    for (const char16_t* name : {u"C:\\..\\..\\etc", u"C:\\ft\\..\\..", u"/etc/passwd"}) {
        List out;
        EXPECT_EQ(Parse(desktop_.p, name, &out), E_INVALIDARG) << U8(name);
    }
    EXPECT_EQ(dir->ParseDisplayName(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);

    List item;
    ASSERT_EQ(Parse(dir.p, u"a.txt", &item), S_OK);
    ASSERT_TRUE(DeleteFileW(P("a.txt").c_str()));
    SFGAOF mask = kAsked | SFGAO_VALIDATE;
    EXPECT_EQ(Attributes(dir.p, item.p, &mask), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(AttributesOf(dir.p, item.p), SFGAO_FILESYSTEM);
    List sub;
    ASSERT_EQ(Parse(dir.p, u"Sub", &sub), S_OK);
    EXPECT_EQ(AttributesOf(dir.p, sub.p, kAsked | SFGAO_VALIDATE), kFsFolder);
    mask = kAsked;
    EXPECT_EQ(dir->GetAttributesOf(1, nullptr, &mask), E_INVALIDARG);
    EXPECT_EQ(Attributes(dir.p, sub.p, nullptr), E_INVALIDARG);

    // A hand-made list whose name climbs out is no item.
    const BYTE up[] = {8, 0, 0x31, 0, '.', 0, '.', 0, 0, 0};
    auto* upList = reinterpret_cast<PCUIDLIST_RELATIVE>(up);
    ComScope com;
    Ref<IShellFolder> bad;
    EXPECT_EQ(dir->BindToObject(upList, nullptr, IID_IShellFolder, bad.out()), E_INVALIDARG);
    STRRET r;
    EXPECT_EQ(dir->GetDisplayNameOf(upList, SHGDN_FORPARSING, &r), E_INVALIDARG);
}

// The desktop holds the virtual folders (Control Panel neither a
// file-system item nor an ancestor of one) and the files of the user's
// desktop folder.
TEST_F(ShellNamespaceTest, DesktopItems) {
    ComScope com;
    WCHAR desk[MAX_PATH];
    ASSERT_EQ(
        SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, desk),
        S_OK);
    const std::u16string note = std::u16string(desk) + u"\\note.txt";
    ASSERT_TRUE(Put(note, "n"));

    Ref<IEnumIDList> items;
    ASSERT_EQ(desktop_->EnumObjects(nullptr, kAll, &items.p), S_OK);
    std::vector<std::pair<std::u16string, SFGAOF>> seen;
    PITEMID_CHILD item = nullptr;
    while (items->Next(1, &item, nullptr) == S_OK) {
        seen.emplace_back(Name(desktop_.p, item, SHGDN_INFOLDER | SHGDN_FORPARSING),
                          AttributesOf(desktop_.p, item));
        EXPECT_EQ(AttributesOf(desktop_.p, item, SFGAO_LINK), 0u);
        CoTaskMemFree(item);
    }
    const std::vector<std::pair<std::u16string, SFGAOF>> expected = {
        {kDocuments, SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR},
        {kComputer, SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER},
        {kNetwork, SFGAO_FOLDER | SFGAO_FILESYSANCESTOR},
        {kControlPanel, SFGAO_FOLDER},
        {u"note.txt", SFGAO_FILESYSTEM},
    };
    EXPECT_EQ(seen, expected);

    List noteList;
    ASSERT_EQ(Parse(desktop_.p, u"note.txt", &noteList), S_OK);
    EXPECT_EQ(Name(desktop_.p, noteList.p, SHGDN_FORPARSING), note);
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(noteList.p, path));
    EXPECT_EQ(std::u16string(path), note);
    DeleteFileW(note.c_str());

    // Nothing to list in Network and the Control Panel.
    for (const char16_t* name : {kNetwork, kControlPanel}) {
        Ref<IShellFolder2> folder;
        ASSERT_TRUE(Open(name, &folder));
        ASSERT_TRUE(folder.p);
        EXPECT_TRUE(Names(folder.p, kAll).empty()) << U8(name);
    }
}

// Class ids parse in either case, both Network ids to the same item, and
// a path may follow the class id; network names and unknown classes fail.
TEST_F(ShellNamespaceTest, ClassIdNames) {
    std::u16string lower = kComputer;
    for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
    List upper, low;
    ASSERT_EQ(Parse(desktop_.p, kComputer, &upper), S_OK);
    ASSERT_EQ(Parse(desktop_.p, lower, &low), S_OK);
    EXPECT_TRUE(ILIsEqual(upper.p, low.p));
    EXPECT_EQ(Name(desktop_.p, low.p, SHGDN_INFOLDER | SHGDN_FORPARSING), kComputer);

    List net, netOld;
    ASSERT_EQ(Parse(desktop_.p, kNetwork, &net), S_OK);
    ASSERT_EQ(Parse(desktop_.p, kNetworkOld, &netOld), S_OK);
    EXPECT_TRUE(ILIsEqual(net.p, netOld.p));
    EXPECT_FALSE(ILIsEqual(net.p, upper.p));

    // "::{My Computer}\C:\ft" is the list of "C:\ft".
    List viaClass, direct;
    ASSERT_EQ(Parse(desktop_.p, std::u16string(kComputer) + u"\\C:\\ft", &viaClass), S_OK);
    ASSERT_EQ(Parse(desktop_.p, u"C:\\ft", &direct), S_OK);
    EXPECT_TRUE(ILIsEqual(viaClass.p, direct.p));

    // My Documents: the Documents folder and what is in it.
    WCHAR docs[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, docs),
              S_OK);
    ASSERT_TRUE(CreateDirectoryW((std::u16string(docs) + u"\\Letters").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    List myDocs, letters;
    ASSERT_EQ(Parse(desktop_.p, kDocuments, &myDocs), S_OK);
    ASSERT_EQ(Parse(desktop_.p, std::u16string(kDocuments) + u"\\letters", &letters), S_OK);
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(myDocs.p, path));
    EXPECT_EQ(std::u16string(path), docs);
    ASSERT_TRUE(SHGetPathFromIDListW(letters.p, path));
    EXPECT_EQ(std::u16string(path), std::u16string(docs) + u"\\Letters");
    RemoveDirectoryW((std::u16string(docs) + u"\\Letters").c_str());

    for (const char16_t* name : {kComputer, kNetwork, kControlPanel}) {
        List list;
        ASSERT_EQ(Parse(desktop_.p, name, &list), S_OK);
        path[0] = u'?';
        EXPECT_FALSE(SHGetPathFromIDListW(list.p, path)) << U8(name);
        EXPECT_EQ(path[0], 0);
    }

    struct Case {
        std::u16string name;
        HRESULT hr;
    };
    const Case cases[] = {
        {u"\\\\server", HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)},
        {u"\\\\server\\share", HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)},
        {std::u16string(kNetwork) + u"\\server", HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)},
        {u"::{00000000-0000-0000-0000-000000000001}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {std::u16string(kControlPanel) + u"\\x", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"::{20D04FE0}", E_INVALIDARG},
        {u"::{20D04FE0-3AEA-1069-A2D8-08002B30309G}", E_INVALIDARG},
        {std::u16string(kComputer) + u"x", E_INVALIDARG},
        {std::u16string(kComputer) + u"\\ft", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        List out;
        EXPECT_EQ(Parse(desktop_.p, c.name, &out), c.hr) << U8(c.name);
        EXPECT_EQ(out.p, nullptr);
    }
}

// My Computer lists the drives of the machine, removable ones marked so.
TEST_F(ShellNamespaceTest, MyComputerListsTheDrives) {
    winsys::testing::LoadProfile(
        "volumes:\n"
        "  - {letter: C, label: System, type: fixed}\n"
        "  - {letter: E, label: \"\", type: removable}\n");
    {
        ComScope com;
        Ref<IShellFolder2> computer;
        ASSERT_TRUE(Open(kComputer, &computer));
        ASSERT_TRUE(computer.p);
        EXPECT_EQ(Names(computer.p, kAll), (std::vector<std::u16string>{u"C:\\", u"E:\\"}));
        EXPECT_TRUE(Names(computer.p, SHCONTF_NONFOLDERS).empty());
        struct Case {
            const char16_t* drive;
            SFGAOF attrs;
            const char16_t* display;
        };
        for (const Case& c : {Case{u"C:\\", kFsFolder, u"System (C:)"},
                              Case{u"e:\\", kFsFolder | SFGAO_REMOVABLE, u"Removable Disk (E:)"}}) {
            List drive;
            ASSERT_EQ(Parse(computer.p, c.drive, &drive), S_OK);
            EXPECT_EQ(AttributesOf(computer.p, drive.p, kAsked | SFGAO_REMOVABLE), c.attrs);
            EXPECT_EQ(Name(computer.p, drive.p, SHGDN_INFOLDER), c.display);
        }
        List missing;
        EXPECT_EQ(Parse(computer.p, u"F:\\", &missing), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    }
    winsys::testing::LoadProfile("");
}

// Binding and enumerating need COM on the calling thread; parsing, names
// and attributes do not.
TEST_F(ShellNamespaceTest, BindAndEnumerateNeedCom) {
    ASSERT_TRUE(MakeTree());
    std::thread([&] {
        List dir;
        ASSERT_EQ(Parse(desktop_.p, dir_, &dir), S_OK);
        EXPECT_EQ(AttributesOf(desktop_.p, dir.p), kFsFolder);
        EXPECT_EQ(Name(desktop_.p, dir.p, SHGDN_FORPARSING), dir_);
        Ref<IShellFolder> folder;
        folder.p = reinterpret_cast<IShellFolder*>(1);
        EXPECT_EQ(desktop_->BindToObject(dir.p, nullptr, IID_IShellFolder, folder.out()),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(folder.p, nullptr);
        Ref<IEnumIDList> items;
        EXPECT_EQ(desktop_->EnumObjects(nullptr, kAll, &items.p), CO_E_NOTINITIALIZED);
        EXPECT_EQ(items.p, nullptr);

        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(desktop_->BindToObject(dir.p, nullptr, IID_IShellFolder, folder.out()), S_OK);
        ASSERT_TRUE(folder.p);
        CoUninitialize();
        // The bound folder still answers; its own enumeration needs COM again.
        List sub;
        EXPECT_EQ(Parse(folder.p, u"Sub", &sub), S_OK);
        EXPECT_EQ(folder->EnumObjects(nullptr, kAll, &items.p), CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(folder->EnumObjects(nullptr, kAll, &items.p), S_OK);
        CoUninitialize();
    }).join();
}

// The name forms of files, folders, drives and virtual folders.
TEST_F(ShellNamespaceTest, DisplayNameForms) {
    ASSERT_TRUE(MakeTree());
    ComScope com;
    Ref<IShellFolder2> dir;
    ASSERT_TRUE(Open(dir_, &dir));
    List file, sub, computer, drive;
    ASSERT_EQ(Parse(dir.p, u"A.TXT", &file), S_OK);
    ASSERT_EQ(Parse(dir.p, u"Sub", &sub), S_OK);
    ASSERT_EQ(Parse(desktop_.p, kComputer, &computer), S_OK);
    Ref<IShellFolder2> computerFolder;
    ASSERT_TRUE(Open(kComputer, &computerFolder));
    ASSERT_EQ(Parse(computerFolder.p, u"c:", &drive), E_INVALIDARG);
    ASSERT_EQ(Parse(computerFolder.p, u"c:\\", &drive), S_OK);
    List full;
    ASSERT_EQ(Parse(desktop_.p, P("Sub\\b.txt"), &full), S_OK);

    struct Case {
        const char* what;
        IShellFolder* folder;
        PCUIDLIST_RELATIVE item;
        SHGDNF flags;
        std::u16string name;
    };
    const Case cases[] = {
        {"file in folder, parsing", dir.p, file.p, SHGDN_INFOLDER | SHGDN_FORPARSING, u"a.txt"},
        {"file, full parsing", dir.p, file.p, SHGDN_FORPARSING, P("a.txt")},
        {"file, in folder", dir.p, file.p, SHGDN_INFOLDER, u"a.txt"},
        {"file, normal", dir.p, file.p, SHGDN_NORMAL, u"a.txt"},
        {"folder, full parsing", dir.p, sub.p, SHGDN_FORPARSING, P("Sub")},
        {"drive in folder, parsing", computerFolder.p, drive.p, SHGDN_INFOLDER | SHGDN_FORPARSING,
         u"C:\\"},
        {"drive, full parsing", computerFolder.p, drive.p, SHGDN_FORPARSING, u"C:\\"},
        {"drive, in folder", computerFolder.p, drive.p, SHGDN_INFOLDER, u"Local Disk (C:)"},
        {"My Computer, parsing", desktop_.p, computer.p, SHGDN_FORPARSING, kComputer},
        {"My Computer, in folder", desktop_.p, computer.p, SHGDN_INFOLDER, u"My Computer"},
        {"a path from the desktop, full parsing", desktop_.p, full.p, SHGDN_FORPARSING,
         P("Sub\\b.txt")},
        {"a path from the desktop, in folder", desktop_.p, full.p,
         SHGDN_INFOLDER | SHGDN_FORPARSING, u"b.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(Name(c.folder, c.item, c.flags), c.name) << c.what;
    STRRET r;
    EXPECT_EQ(dir->GetDisplayNameOf(nullptr, SHGDN_FORPARSING, &r), E_INVALIDARG);
    EXPECT_EQ(dir->GetDisplayNameOf(file.p, SHGDN_FORPARSING, nullptr), E_INVALIDARG);
}

// The find data of an item is what FindFirstFileW gives; the storage size
// is the file's size, and folders have none.
TEST_F(ShellNamespaceTest, FindDataAndStorageSize) {
    ASSERT_TRUE(MakeTree());
    ComScope com;
    Ref<IShellFolder2> dir;
    ASSERT_TRUE(Open(dir_, &dir));
    List file, sub, computer;
    ASSERT_EQ(Parse(dir.p, u"a.txt", &file), S_OK);
    ASSERT_EQ(Parse(dir.p, u"Sub", &sub), S_OK);
    ASSERT_EQ(Parse(desktop_.p, kComputer, &computer), S_OK);

    const SHCOLUMNID findData = {FMTID_ShellDetails, PID_FINDDATA};
    const SHCOLUMNID size = {FMTID_Storage, PID_STG_SIZE};
    for (auto [name, item] : {std::pair{u"a.txt", file.p}, std::pair{u"Sub", sub.p}}) {
        WIN32_FIND_DATAW expected;
        HANDLE h = FindFirstFileW(P(winsys::PathToUtf8(name)).c_str(), &expected);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        VARIANT v;
        ASSERT_EQ(dir->GetDetailsEx(item, &findData, &v), S_OK);
        ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
        LONG lo = -1, hi = -1;
        ASSERT_EQ(SafeArrayGetLBound(v.parray, 1, &lo), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(v.parray, 1, &hi), S_OK);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 591);
        void* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
        EXPECT_EQ(std::memcmp(data, &expected, sizeof expected), 0) << U8(name);
        SafeArrayUnaccessData(v.parray);
        VariantClear(&v);
    }
    VARIANT v;
    ASSERT_EQ(dir->GetDetailsEx(file.p, &size, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI8);
    EXPECT_EQ(v.ullVal, 5u);
    EXPECT_EQ(dir->GetDetailsEx(sub.p, &size, &v), E_FAIL);
    EXPECT_EQ(v.vt, VT_EMPTY);
    Ref<IShellFolder2> desk2;
    ASSERT_EQ(desktop_->QueryInterface(IID_IShellFolder2, desk2.out()), S_OK);
    EXPECT_EQ(desk2->GetDetailsEx(computer.p, &findData, &v), E_FAIL);
    const SHCOLUMNID other = {FMTID_Storage, 10};
    EXPECT_EQ(dir->GetDetailsEx(file.p, &other, &v), E_NOTIMPL);
    ASSERT_TRUE(DeleteFileW(P("a.txt").c_str()));
    EXPECT_EQ(dir->GetDetailsEx(file.p, &findData, &v), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Items order by name without regard to case, folders before files and
// virtual folders before drives; longer lists after their prefixes.
TEST_F(ShellNamespaceTest, CompareIDs) {
    auto simple = [](const std::u16string& path) { return SHSimpleIDListFromPath(path.c_str()); };
    ASSERT_TRUE(CreateDirectoryW(P("zdir").c_str(), nullptr));
    List zdir(simple(P("zdir"))), a(simple(P("a.txt"))), bUpper(simple(P("B.TXT"))),
        b(simple(P("b.txt"))), deep(simple(P("zdir\\x"))), computer;
    ASSERT_EQ(Parse(desktop_.p, kComputer, &computer), S_OK);
    struct Case {
        const char* what;
        PCUIDLIST_RELATIVE x, y;
        int order;
    };
    const Case cases[] = {
        {"same name, other case", b.p, bUpper.p, 0},
        {"by name", a.p, b.p, -1},
        {"by name, case-blind", bUpper.p, a.p, 1},
        {"folders first", zdir.p, a.p, -1},
        {"a list after its prefix", deep.p, zdir.p, 1},
        {"My Computer before what it holds", computer.p, a.p, -1},
    };
    for (const auto& c : cases) {
        const HRESULT hr = desktop_->CompareIDs(0, c.x, c.y);
        EXPECT_TRUE(SUCCEEDED(hr)) << c.what;
        const short order = static_cast<short>(HRESULT_CODE(hr));
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.what;
        const short back = static_cast<short>(HRESULT_CODE(desktop_->CompareIDs(0, c.y, c.x)));
        EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.order) << c.what;
    }
    EXPECT_EQ(desktop_->CompareIDs(0, nullptr, a.p), E_INVALIDARG);
}

// A file named *.lnk is a link item whose link object GetUIObjectOf gives
// loaded; other files are no links.
TEST_F(ShellNamespaceTest, LinkItemsGiveTheirLinks) {
    ASSERT_TRUE(MakeTree());
    ComScope com;
    IShellLinkW* made = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&made)),
              S_OK);
    const std::u16string target = dir_ + u"\\a.txt";
    ASSERT_EQ(made->SetPath(target.c_str()), S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(made->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Save((dir_ + u"\\a.lnk").c_str(), TRUE), S_OK);
    file->Release();
    made->Release();
    Ref<IShellFolder2> dir;
    ASSERT_TRUE(Open(dir_, &dir));
    List plain, link;
    ASSERT_EQ(Parse(dir.p, u"a.txt", &plain), S_OK);
    ASSERT_EQ(Parse(dir.p, u"a.lnk", &link), S_OK);
    EXPECT_EQ(AttributesOf(dir.p, plain.p, SFGAO_LINK), 0u);
    EXPECT_EQ(AttributesOf(dir.p, link.p, SFGAO_LINK), SFGAO_LINK);
    void* object = reinterpret_cast<void*>(1);
    PCUITEMID_CHILD plainItems[] = {plain.p};
    EXPECT_EQ(dir->GetUIObjectOf(nullptr, 1, plainItems, IID_IShellLinkW, nullptr, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    PCUITEMID_CHILD linkItems[] = {link.p};
    ASSERT_EQ(dir->GetUIObjectOf(nullptr, 1, linkItems, IID_IShellLinkW, nullptr, &object), S_OK);
    auto* loaded = static_cast<IShellLinkW*>(object);
    WCHAR path[MAX_PATH];
    EXPECT_EQ(loaded->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_EQ(std::u16string(path), target);
    EXPECT_EQ(loaded->Resolve(nullptr, 0), S_OK);
    loaded->Release();
    // A target that is gone: the link does not resolve.
    ASSERT_TRUE(DeleteFileW(target.c_str()));
    ASSERT_EQ(dir->GetUIObjectOf(nullptr, 1, linkItems, IID_IShellLinkW, nullptr, &object), S_OK);
    loaded = static_cast<IShellLinkW*>(object);
    EXPECT_EQ(loaded->Resolve(nullptr, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    loaded->Release();
}

// Objects count their references; enumerators clone with their position;
// the allocator is the task allocator.
TEST_F(ShellNamespaceTest, ReferencesEnumeratorsAndAllocator) {
    ASSERT_TRUE(MakeTree());
    ComScope com;
    IShellFolder* desk = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desk), S_OK);
    IShellFolder2* desk2 = nullptr;
    ASSERT_EQ(desk->QueryInterface(IID_IShellFolder2, reinterpret_cast<void**>(&desk2)), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(desk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(desk->QueryInterface(IID_IMalloc, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(desk2->Release(), 1u);
    EXPECT_EQ(desk->Release(), 0u);

    Ref<IShellFolder2> dir;
    ASSERT_TRUE(Open(dir_, &dir));
    Ref<IEnumIDList> items, clone;
    ASSERT_EQ(dir->EnumObjects(nullptr, kAll, &items.p), S_OK);
    EXPECT_EQ(items->Skip(1), S_OK);
    ASSERT_EQ(items->Clone(&clone.p), S_OK);
    PITEMID_CHILD got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
    EXPECT_EQ(clone->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
    EXPECT_EQ(clone->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(clone->Skip(5), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    CoTaskMemFree(got[0]);

    IMalloc* malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    void* block = malloc->Alloc(10);
    ASSERT_TRUE(block);
    EXPECT_GE(malloc->GetSize(block), 10u);
    block = malloc->Realloc(block, 100);
    ASSERT_TRUE(block);
    std::memset(block, 1, 100);
    CoTaskMemFree(block);  // the same blocks as the task allocator's
    malloc->Release();
    EXPECT_EQ(SHGetMalloc(nullptr), E_INVALIDARG);
    EXPECT_EQ(SHGetDesktopFolder(nullptr), E_INVALIDARG);
}

}  // namespace
