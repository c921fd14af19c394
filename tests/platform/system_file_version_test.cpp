// File versions read from the version resource of a PE image made here: a
// 32-bit image with one .rsrc section holding RT_VERSION.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win_utils.h"
#include "support/check_result.h"
#include "winsys/windows.h"

namespace {

void Put16(std::vector<BYTE>& b, std::size_t at, WORD v) {
    std::memcpy(b.data() + at, &v, 2);
}
void Put32(std::vector<BYTE>& b, std::size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}

// VS_VERSIONINFO with its fixed part (file version a.b.c.d).
std::vector<BYTE> VersionBlock(WORD a, WORD b, WORD c, WORD d) {
    std::vector<BYTE> v(6);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (char16_t ch : key) {
        v.push_back(static_cast<BYTE>(ch));
        v.push_back(static_cast<BYTE>(ch >> 8));
    }
    while (v.size() % 4) v.push_back(0);
    std::size_t fixed = v.size();
    v.resize(fixed + 52, 0);
    Put32(v, fixed, 0xFEEF04BD);
    Put32(v, fixed + 4, 0x00010000);
    Put32(v, fixed + 8, (DWORD(a) << 16) | b);
    Put32(v, fixed + 12, (DWORD(c) << 16) | d);
    Put16(v, 0, static_cast<WORD>(v.size()));
    Put16(v, 2, 52);
    Put16(v, 4, 0);
    return v;
}

std::vector<BYTE> Image(bool withVersion) {
    std::vector<BYTE> f(0x400, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, 0x80);
    Put32(f, 0x80, 0x00004550);
    Put16(f, 0x84, 0x14C);
    Put16(f, 0x86, 1);     // one section
    Put16(f, 0x94, 0xE0);  // optional header size
    std::size_t opt = 0x98;
    Put16(f, opt, 0x10B);
    Put32(f, opt + 92, 16);  // NumberOfRvaAndSizes
    std::size_t section = opt + 0xE0;
    std::memcpy(f.data() + section, ".rsrc", 5);
    Put32(f, section + 12, 0x1000);  // VirtualAddress
    Put32(f, section + 20, 0x200);   // PointerToRawData
    std::vector<BYTE> r(0x200, 0);
    // Root (type 16) -> name (id 1) -> language (0x409) -> data entry.
    WORD type = withVersion ? 16 : 6;
    Put16(r, 14, 1);
    Put32(r, 16, type);
    Put32(r, 20, 0x80000000u | 0x18);
    Put16(r, 0x18 + 14, 1);
    Put32(r, 0x18 + 16, 1);
    Put32(r, 0x18 + 20, 0x80000000u | 0x30);
    Put16(r, 0x30 + 14, 1);
    Put32(r, 0x30 + 16, 0x409);
    Put32(r, 0x30 + 20, 0x48);
    std::vector<BYTE> block = VersionBlock(12, 3, 4567, 89);
    Put32(r, 0x48, 0x1000 + 0x60);
    Put32(r, 0x4C, static_cast<DWORD>(block.size()));
    std::memcpy(r.data() + 0x60, block.data(), block.size());
    Put32(f, section + 8, static_cast<DWORD>(r.size()));
    Put32(f, section + 16, static_cast<DWORD>(r.size()));
    Put32(f, opt + 96 + 16, 0x1000);  // resource directory
    Put32(f, opt + 96 + 20, static_cast<DWORD>(r.size()));
    f.resize(0x200);
    f.insert(f.end(), r.begin(), r.end());
    return f;
}

[[nodiscard]] ::testing::AssertionResult Write(const char16_t* path,
                                               const std::vector<BYTE>& bytes) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    CHECK_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FileVersion, FromTheVersionResource) {
    CreateDirectoryW(u"C:\\verinfo", nullptr);
    ASSERT_TRUE(Write(u"C:\\verinfo\\with.dll", Image(true)));
    Common::Version v = InstSupp::GetFileVersion(u"C:\\verinfo\\with.dll");
    EXPECT_EQ(v.Major(), 12u);
    EXPECT_EQ(v.Minor(), 3u);
    EXPECT_EQ(v.Build(), 4567u);
    EXPECT_EQ(v.Revision(), 89u);

    try {
        InstSupp::GetFileVersion(u"C:\\verinfo\\missing.dll");
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), InstSupp::kErrFileNotFound);
        EXPECT_EQ(e.GetText(), u"File not found 'C:\\verinfo\\missing.dll'.");
        EXPECT_FALSE(e.GetCause().IsSet());
    }
    ASSERT_TRUE(Write(u"C:\\verinfo\\without.dll", Image(false)));
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\verinfo\\without.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), 1813u);  // ERROR_RESOURCE_TYPE_NOT_FOUND
    try {
        InstSupp::GetFileVersion(u"C:\\verinfo\\without.dll");
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), InstSupp::kErrFileVersion);
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070715u);
    }
    ASSERT_TRUE(Write(u"C:\\verinfo\\text.txt", std::vector<BYTE>{'h', 'i'}));
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\verinfo\\text.txt", &handle), 0u);
}
