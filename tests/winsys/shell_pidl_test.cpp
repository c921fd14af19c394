#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file_fixture.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;
using winsys_test::W;

class ShellPidlTest : public FileTest {};

USHORT ItemBytes(const BYTE* item) {
    USHORT cb;
    std::memcpy(&cb, item, sizeof cb);
    return cb;
}

constexpr GUID kMyComputer = {
    0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};
constexpr GUID kMyDocuments = {
    0x450D8FBA, 0xAD25, 0x11D0, {0x98, 0xA8, 0x08, 0x00, 0x36, 0x1B, 0x11, 0x03}};
constexpr GUID kNetwork = {
    0xF02C1A0D, 0xBE21, 0x4350, {0x88, 0xB0, 0x73, 0x67, 0xFC, 0x96, 0xEF, 0x3C}};
constexpr GUID kControlPanel = {
    0x21EC2020, 0x3AEA, 0x1069, {0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};

// Builds lists byte by byte: each item its count, a type byte, one more
// byte and the payload.
struct ListBuilder {
    std::basic_string<BYTE> bytes;
    ListBuilder& Raw(BYTE type, const void* payload, std::size_t n, BYTE extra = 0) {
        const USHORT cb = static_cast<USHORT>(4 + n);
        bytes.append(reinterpret_cast<const BYTE*>(&cb), 2);
        bytes.push_back(type);
        bytes.push_back(extra);
        bytes.append(static_cast<const BYTE*>(payload), n);
        return *this;
    }
    ListBuilder& Class(const GUID& g) { return Raw(0x1F, &g, sizeof g, 0x50); }
    ListBuilder& Drive(const std::u16string& root) { return Raw(0x2F, root.data(), 6); }
    ListBuilder& Name(const std::u16string& n, bool folder = true) {
        return Raw(folder ? 0x31 : 0x32, n.data(), 2 * n.size());
    }
    PCIDLIST_ABSOLUTE List() {
        if (bytes.empty() || bytes.size() < 2 || bytes.substr(bytes.size() - 2) != end()) {
            bytes += end();
        }
        return reinterpret_cast<PCIDLIST_ABSOLUTE>(bytes.data());
    }
    static std::basic_string<BYTE> end() { return std::basic_string<BYTE>(2, 0); }
};

// The type byte of a list's last item.
BYTE LastType(PCIDLIST_ABSOLUTE pidl) {
    const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
    BYTE type = 0;
    for (; ItemBytes(p); p += ItemBytes(p)) type = p[2];
    return type;
}

std::u16string PathOf(PCIDLIST_ABSOLUTE pidl) {
    WCHAR path[MAX_PATH];
    path[0] = u'?';
    if (!SHGetPathFromIDListW(pidl, path)) return path[0] == 0 ? u"<none>" : u"<dirty>";
    return path;
}

std::u16string Folder(int csidl) {
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, path), S_OK);
    return path;
}

// A drive path is My Computer, the drive and one item per component, each
// a typed item, closed by a zero count; it turns back into the same path.
// Copies are equal, and equality ignores letter case and separators but
// not the item count.
TEST_F(ShellPidlTest, PathRoundTripCopyAndEquality) {
    ASSERT_TRUE(CreateDirectoryW(P("Sub").c_str(), nullptr));
    PIDLIST_ABSOLUTE sub = ILCreateFromPathW(P("Sub").c_str());
    ASSERT_TRUE(sub) << GetLastError();

    // My Computer, C:\, ft, <test>, Sub.
    const BYTE* p = reinterpret_cast<const BYTE*>(sub);
    ASSERT_EQ(ItemBytes(p), 20);
    EXPECT_EQ(p[2], 0x1F);
    EXPECT_EQ(std::memcmp(p + 4, &kMyComputer, 16), 0);
    p += 20;
    ASSERT_EQ(ItemBytes(p), 10);
    EXPECT_EQ(p[2], 0x2F);
    EXPECT_EQ(std::memcmp(p + 4, u"C:\\", 6), 0);
    p += 10;
    ASSERT_EQ(ItemBytes(p), 4 + 2 * 2);
    EXPECT_EQ(p[2], 0x31);
    EXPECT_EQ(std::memcmp(p + 4, u"ft", 4), 0);
    int items = 2;
    while (ItemBytes(p)) {
        EXPECT_EQ(p[2], 0x31);
        p += ItemBytes(p);
        ++items;
    }
    EXPECT_EQ(items, 5);

    EXPECT_EQ(PathOf(sub), P("Sub"));

    PIDLIST_ABSOLUTE copy = ILClone(sub);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, sub);
    EXPECT_TRUE(ILIsEqual(copy, sub));

    std::u16string other = P("Sub");
    for (auto& c : other) c = c == u'\\' ? u'/' : (c >= u'a' && c <= u'z') ? c - 32 : c;
    PIDLIST_ABSOLUTE upper = nullptr;
    SFGAOF attrs = 7;
    ASSERT_EQ(SHParseDisplayName((other + u"/").c_str(), nullptr, &upper, 0, &attrs), S_OK);
    EXPECT_EQ(attrs, 0u);
    EXPECT_TRUE(ILIsEqual(upper, sub));
    // The item keeps the spelling found on disk.
    EXPECT_EQ(PathOf(upper), P("Sub"));

    PIDLIST_ABSOLUTE parent = ILCreateFromPathW(dir_.c_str());
    ASSERT_TRUE(parent);
    EXPECT_FALSE(ILIsEqual(parent, sub));
    EXPECT_FALSE(ILIsEqual(nullptr, sub));

    PIDLIST_ABSOLUTE root = ILCreateFromPathW(u"c:\\");
    ASSERT_TRUE(root);
    EXPECT_EQ(PathOf(root), u"C:\\");
    EXPECT_EQ(ItemBytes(reinterpret_cast<const BYTE*>(root) + 20 + 10), 0);

    // The asked attributes come back narrowed to the item's.
    PIDLIST_ABSOLUTE again = nullptr;
    ASSERT_EQ(SHParseDisplayName(P("Sub").c_str(), nullptr, &again,
                                 SFGAO_FOLDER | SFGAO_LINK | SFGAO_FILESYSTEM, &attrs),
              S_OK);
    EXPECT_EQ(attrs, SFGAO_FOLDER | SFGAO_FILESYSTEM);

    for (auto* list : {sub, copy, upper, parent, root, again}) ILFree(list);
    ILFree(nullptr);
    EXPECT_EQ(ILClone(nullptr), nullptr);
}

// Missing items and names that are no item are refused, with no list
// handed out.
TEST_F(ShellPidlTest, RefusedNames) {
    struct Case {
        std::u16string name;
        HRESULT hr;
    };
    const Case cases[] = {
        {P("missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {P("missing\\x"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"", E_INVALIDARG},
        {u"C:", E_INVALIDARG},
        {u"C:\\a\\..\\b", E_INVALIDARG},
        {u"C:\\.\\ft", E_INVALIDARG},
        {u"\\ft", E_INVALIDARG},
        {u"\\\\srv\\sh\\x", HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)},
        {u"C:\\ft\\a|b", HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
        {u"Q:\\", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        // A relative name is looked up on the desktop.
        {u"relative\\x", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        PIDLIST_ABSOLUTE pidl = reinterpret_cast<PIDLIST_ABSOLUTE>(&pidl);
        EXPECT_EQ(SHParseDisplayName(c.name.c_str(), nullptr, &pidl, 0, nullptr), c.hr)
            << winsys::PathToUtf8(c.name);
        EXPECT_EQ(pidl, nullptr);
    }
    PIDLIST_ABSOLUTE pidl = nullptr;
    EXPECT_EQ(SHParseDisplayName(nullptr, nullptr, &pidl, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(SHParseDisplayName(u"C:\\", nullptr, nullptr, 0, nullptr), E_INVALIDARG);
    SetLastError(0);
    EXPECT_EQ(ILCreateFromPathW(P("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(ILCreateFromPathW(u"C:\\a\\..\\b"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Lists that do not lead to a file-system item give no path, and never
// more than the buffer holds.
TEST_F(ShellPidlTest, MalformedListsGiveNoPath) {
    const std::u16string long_name(255, u'x');
    struct Case {
        const char* what;
        ListBuilder list;
    };
    Case cases[] = {
        {"a drive at the top", ListBuilder().Drive(u"C:\\")},
        {"a name under My Computer", ListBuilder().Class(kMyComputer).Name(u"x")},
        {"a lower-case drive", ListBuilder().Class(kMyComputer).Drive(u"c:\\")},
        {"a separator in a name", ListBuilder().Class(kMyComputer).Drive(u"C:\\").Name(u"a\\b")},
        {"a dot-dot name", ListBuilder().Class(kMyComputer).Drive(u"C:\\").Name(u"..")},
        {"an empty name", ListBuilder().Class(kMyComputer).Drive(u"C:\\").Name(u"")},
        {"an item inside a file",
         ListBuilder().Class(kMyComputer).Drive(u"C:\\").Name(u"f", false).Name(u"x")},
        {"an unknown type", ListBuilder().Class(kMyComputer).Raw(0x77, u"C:\\", 6)},
        {"an unknown class", ListBuilder().Class({1, 2, 3, {4}})},
        {"too long",
         ListBuilder().Class(kMyComputer).Drive(u"C:\\").Name(long_name).Name(long_name)},
        {"My Computer", ListBuilder().Class(kMyComputer)},
        {"Network", ListBuilder().Class(kNetwork)},
        {"Control Panel", ListBuilder().Class(kControlPanel)},
    };
    for (auto& c : cases) EXPECT_EQ(PathOf(c.list.List()), u"<none>") << c.what;
    const BYTE odd[] = {3, 0, 'x', 0, 0};
    EXPECT_EQ(PathOf(reinterpret_cast<PCIDLIST_ABSOLUTE>(odd)), u"<none>");
    EXPECT_FALSE(ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(odd),
                           reinterpret_cast<PCIDLIST_ABSOLUTE>(odd)));
    EXPECT_EQ(PathOf(nullptr), u"<none>");
}

// The desktop list gives the desktop folder, My Documents the Documents
// folder and the items inside them their paths.
TEST_F(ShellPidlTest, PathsOfTheDesktopAndMyDocuments) {
    EXPECT_EQ(PathOf(ListBuilder().List()), Folder(CSIDL_DESKTOPDIRECTORY));
    EXPECT_EQ(PathOf(ListBuilder().Name(u"note.txt", false).List()),
              Folder(CSIDL_DESKTOPDIRECTORY) + u"\\note.txt");
    EXPECT_EQ(PathOf(ListBuilder().Class(kMyDocuments).List()), Folder(CSIDL_PERSONAL));
    EXPECT_EQ(PathOf(ListBuilder().Class(kMyDocuments).Name(u"a").Name(u"b", false).List()),
              Folder(CSIDL_PERSONAL) + u"\\a\\b");
}

// A list of a path that does not exist (yet): no lookup but of the last
// item's kind, the path comes back, and once the file exists the parsed
// list is equal to it. Names that are no full drive path give none.
TEST_F(ShellPidlTest, SimpleListOfAMissingPath) {
    const std::u16string path = P("later\\file.txt");
    PIDLIST_ABSOLUTE simple = SHSimpleIDListFromPath(path.c_str());
    ASSERT_TRUE(simple);
    EXPECT_EQ(PathOf(simple), path);

    ASSERT_TRUE(CreateDirectoryW(P("later").c_str(), nullptr));
    ASSERT_TRUE(Put(path, "x"));
    std::u16string upper = path;
    for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
    PIDLIST_ABSOLUTE parsed = ILCreateFromPathW(upper.c_str());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(ILIsEqual(simple, parsed));

    // An existing folder is taken as a folder.
    PIDLIST_ABSOLUTE folder = SHSimpleIDListFromPath(P("later").c_str());
    PIDLIST_ABSOLUTE folderParsed = ILCreateFromPathW(P("later").c_str());
    ASSERT_TRUE(folder && folderParsed);
    EXPECT_EQ(LastType(folder), 0x31);
    EXPECT_EQ(LastType(folderParsed), 0x31);
    EXPECT_EQ(LastType(simple), 0x32);

    for (const char16_t* name : {u"relative", u"C:", u"C:\\a\\..\\b", u"\\\\srv\\share",
                                 u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", u"C:\\a<b"})
        EXPECT_EQ(SHSimpleIDListFromPath(name), nullptr) << winsys::PathToUtf8(name);
    EXPECT_EQ(SHSimpleIDListFromPath(nullptr), nullptr);
    for (auto* list : {simple, parsed, folder, folderParsed}) ILFree(list);
}

// ILIsEqual is reachable only by its ordinal.
TEST_F(ShellPidlTest, ExportsOfShell32) {
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_TRUE(shell);
    EXPECT_EQ(GetProcAddress(shell, MAKEINTRESOURCEA(21)), reinterpret_cast<FARPROC>(&ILIsEqual));
    for (const char* name :
         {"ILFree", "ILClone", "ILCreateFromPathW", "SHParseDisplayName", "SHGetPathFromIDListW",
          "SHSimpleIDListFromPath", "SHGetMalloc", "SHGetDesktopFolder"})
        EXPECT_TRUE(GetProcAddress(shell, name)) << name;
    FreeLibrary(shell);
}

}  // namespace
