// The Windows path model: normalization, roots and valid names.
#include <gtest/gtest.h>

#include "fs/windows_dir.h"

namespace {

struct Case {
    const char16_t* base;
    const char16_t* name;
    bool streams;
    const char16_t* result;  // null: the name fails
};

}  // namespace

TEST(NormalizeWindowsPath, Table) {
    const std::u16string c255(255, u'n'), c256(256, u'n');
    const std::u16string ok255 = u"C:\\" + c255 + u"\\";
    const Case cases[] = {
        {u"C:\\a\\", u"..\\..\\x", false, nullptr},
        {u"C:\\a\\b\\", u"..\\..\\x", false, u"C:\\x\\"},
        {u"", u"\\\\?\\UNC\\srv\\sh\\f", false, u"\\\\srv\\sh\\f\\"},
        {u"", u"\\\\?\\c:\\f", false, u"C:\\f\\"},
        {u"D:\\w\\", u"d:x", false, u"D:\\w\\x\\"},
        {u"C:\\w\\", u"d:x", false, u"D:\\x\\"},
        {u"C:\\d\\", u"file:s", false, nullptr},
        {u"C:\\d\\", u"file:s", true, u"C:\\d\\file:s\\"},
        {u"C:\\d\\", u"a:b", false, u"A:\\b\\"},
        {u"C:\\d\\", u":s", true, u"C:\\d:s\\"},
        {u"C:\\d\\", u"file:", true, nullptr},
        {u"C:\\d\\", u"file:s\\c", true, nullptr},
        {u"C:\\d\\", u"file:s:c", true, nullptr},
        {u"", u":s", true, nullptr},
        {u"C:\\a\\", u"", false, nullptr},
        {u"C:\\a\\", u"x*y", false, nullptr},
        {u"C:\\a\\", u"x?", false, nullptr},
        {u"C:\\a\\", u"x|y", false, nullptr},
        {u"C:\\a\\", u"x\"y", false, nullptr},
        {u"C:\\a\\", u"x\x01y", false, nullptr},
        {u"C:\\a\\", u".", false, u"C:\\a\\"},
        {u"C:\\a\\", u"b//c/./d", false, u"C:\\a\\b\\c\\d\\"},
        {u"C:\\a\\", u"\\x", false, u"C:\\x\\"},
        {u"\\\\srv\\sh\\d\\", u"\\x", false, u"\\\\srv\\sh\\x\\"},
        {u"", u"\\x", false, nullptr},
        {u"C:\\", u"..", false, u""},
        {u"", u"C:\\..", false, u""},
        {u"\\\\srv\\sh\\", u"..", false, u"\\\\srv\\"},
        {u"\\\\srv\\", u"..", false, u""},
        {u"", u"x", false, nullptr},
        {u"", u"c:", false, u"C:\\"},
        {u"", u"\\\\", false, nullptr},
        {u"", u"\\\\?\\", false, nullptr},
        {u"", u"\\\\?\\Volume{1}\\x", false, u"\\\\?\\Volume{1}\\x\\"},
        {u"", u"c:/Users/x", false, u"C:\\Users\\x\\"},
        {u"", ok255.c_str(), false, ok255.c_str()},
        {u"C:\\", c256.c_str(), false, nullptr},
    };
    for (const Case& c : cases) {
        std::u16string out = u"unchanged";
        const bool ok = NormalizeWindowsPath(c.base, c.name, c.streams, out);
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ASSERT_EQ(ok, c.result != nullptr);
        if (c.result)
            EXPECT_EQ(out, std::u16string(c.result));
        else
            EXPECT_EQ(out, u"unchanged");  // nothing stored on failure
    }
}

TEST(NormalizeWindowsPath, RootLengthAndNames) {
    EXPECT_EQ(GetRootLength(u"C:"), 0u);
    EXPECT_EQ(GetRootLength(u"C:\\a\\"), 3u);
    EXPECT_EQ(GetRootLength(u"\\\\srv\\sh\\x\\"), 9u);
    EXPECT_EQ(GetRootLength(u"\\\\srv"), 0u);
    EXPECT_TRUE(IsValidFileName(u"c:", true));
    EXPECT_FALSE(IsValidFileName(u"c:\\", true));
    EXPECT_FALSE(IsValidFileName(u"a", true));
    EXPECT_FALSE(IsValidFileName(u"a?", false));
    EXPECT_FALSE(IsValidFileName(u".", false));
    EXPECT_FALSE(IsValidFileName(u"..", false));
    EXPECT_FALSE(IsValidFileName(u"", false));
    EXPECT_FALSE(IsValidFileName(u"a\\b", false));
    EXPECT_TRUE(IsValidFileName(u"...", false));
    EXPECT_TRUE(IsValidFileName(std::u16string(255, u'x').c_str(), false));
    EXPECT_FALSE(IsValidFileName(std::u16string(256, u'x').c_str(), false));
}
