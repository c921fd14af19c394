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

// A path becomes one item per component after the drive root, closed by a
// zero count, and turns back into the same path; copies are equal, and
// equality ignores letter case and separators but not the item count.
TEST_F(ShellPidlTest, PathRoundTripCopyAndEquality) {
    ASSERT_TRUE(CreateDirectoryW(P("Sub").c_str(), nullptr));
    PIDLIST_ABSOLUTE sub = ILCreateFromPathW(P("Sub").c_str());
    ASSERT_TRUE(sub) << GetLastError();

    // C:\ + ft + <test> + Sub, each a count and the name's UTF-16 units.
    const BYTE* p = reinterpret_cast<const BYTE*>(sub);
    EXPECT_EQ(ItemBytes(p), 2 + 2 * 3);
    EXPECT_EQ(std::memcmp(p + 2, u"C:\\", 6), 0);
    int items = 0;
    while (ItemBytes(p)) {
        p += ItemBytes(p);
        ++items;
    }
    EXPECT_EQ(items, 4);

    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(sub, path));
    EXPECT_EQ(std::u16string(path), P("Sub"));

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

    PIDLIST_ABSOLUTE parent = ILCreateFromPathW(dir_.c_str());
    ASSERT_TRUE(parent);
    EXPECT_FALSE(ILIsEqual(parent, sub));
    EXPECT_FALSE(ILIsEqual(nullptr, sub));

    PIDLIST_ABSOLUTE root = ILCreateFromPathW(u"c:\\");
    ASSERT_TRUE(root);
    ASSERT_TRUE(SHGetPathFromIDListW(root, path));
    EXPECT_EQ(std::u16string(path), u"C:\\");

    for (auto* list : {sub, copy, upper, parent, root}) ILFree(list);
    ILFree(nullptr);
    EXPECT_EQ(ILClone(nullptr), nullptr);
}

// Missing items and names that are not full drive paths are refused, with
// no list handed out.
TEST_F(ShellPidlTest, RefusedNames) {
    PIDLIST_ABSOLUTE pidl = reinterpret_cast<PIDLIST_ABSOLUTE>(&pidl);
    EXPECT_EQ(SHParseDisplayName(P("missing").c_str(), nullptr, &pidl, 0, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(pidl, nullptr);
    for (const char16_t* name : {u"", u"relative\\x", u"C:", u"C:\\a\\..\\b", u"\\\\srv\\sh\\x"}) {
        pidl = reinterpret_cast<PIDLIST_ABSOLUTE>(&pidl);
        EXPECT_EQ(SHParseDisplayName(name, nullptr, &pidl, 0, nullptr), E_INVALIDARG)
            << std::string(name, name + std::char_traits<char16_t>::length(name));
        EXPECT_EQ(pidl, nullptr);
    }
    EXPECT_EQ(SHParseDisplayName(nullptr, nullptr, &pidl, 0, nullptr), E_INVALIDARG);
    SetLastError(0);
    EXPECT_EQ(ILCreateFromPathW(P("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Lists that do not name a file-system item give no path, and never more
// than the buffer holds.
TEST_F(ShellPidlTest, MalformedListsGiveNoPath) {
    WCHAR path[MAX_PATH];
    struct Case {
        const char* what;
        std::u16string first;
        std::u16string second;
    };
    const Case cases[] = {
        {"not a drive root", u"ab", u""},
        {"a separator in a name", u"C:\\", u"a\\b"},
        {"a dot-dot name", u"C:\\", u".."},
        {"too long", u"C:\\", std::u16string(255, u'x')},
    };
    for (const auto& c : cases) {
        std::basic_string<BYTE> bytes;
        auto add = [&](const std::u16string& name) {
            USHORT cb = static_cast<USHORT>(2 + 2 * name.size());
            bytes.append(reinterpret_cast<const BYTE*>(&cb), 2);
            bytes.append(reinterpret_cast<const BYTE*>(name.data()), 2 * name.size());
        };
        add(c.first);
        if (!c.second.empty()) add(c.second);
        if (std::string(c.what) == "too long") add(c.second);
        bytes.append(2, 0);
        path[0] = u'?';
        EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(bytes.data()), path))
            << c.what;
        EXPECT_EQ(path[0], 0) << c.what;
    }
    const BYTE odd[] = {3, 0, 'x', 0, 0};
    EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(odd), path));
    EXPECT_FALSE(ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(odd),
                           reinterpret_cast<PCIDLIST_ABSOLUTE>(odd)));
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

// ILIsEqual is reachable only by its ordinal.
TEST_F(ShellPidlTest, ExportsOfShell32) {
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_TRUE(shell);
    EXPECT_EQ(GetProcAddress(shell, MAKEINTRESOURCEA(21)), reinterpret_cast<FARPROC>(&ILIsEqual));
    for (const char* name :
         {"ILFree", "ILClone", "ILCreateFromPathW", "SHParseDisplayName", "SHGetPathFromIDListW"})
        EXPECT_TRUE(GetProcAddress(shell, name)) << name;
    FreeLibrary(shell);
}

}  // namespace
