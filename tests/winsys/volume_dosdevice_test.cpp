// DOS device names of the machine's drives (QueryDosDeviceW).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/machine.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

class DosDevice : public ::testing::Test {
protected:
    void TearDown() override { winsys::testing::LoadProfile(""); }

    // The strings of a double-NUL-ended list of `count` characters.
    static std::vector<std::u16string> Split(const WCHAR* list, DWORD count) {
        std::vector<std::u16string> out;
        std::u16string current;
        for (DWORD i = 0; i + 1 < count; ++i) {
            if (list[i]) {
                current += list[i];
            } else {
                out.push_back(current);
                current.clear();
            }
        }
        return out;
    }

    static std::u16string Target(const char16_t* device) {
        WCHAR buffer[128];
        DWORD n = QueryDosDeviceW(device, buffer, 128);
        if (n == 0) return u"<error " + std::u16string(1, u'0' + GetLastError() % 10) + u">";
        std::vector<std::u16string> list = Split(buffer, n);
        return list.size() == 1 ? list[0] : u"<many>";
    }
};

constexpr const char* kDrives = R"yaml(
volumes:
  - letter: E
    type: cdrom
  - letter: C
  - letter: A
    type: removable
    floppy: true
  - letter: D
    type: fixed
  - letter: G
    type: removable
  - letter: F
    type: cdrom
)yaml";

}  // namespace

TEST_F(DosDevice, EachDriveClassNumberedInLetterOrder) {
    winsys::testing::LoadProfile(kDrives);
    struct Case {
        const char16_t* device;
        const char16_t* target;
    } cases[] = {
        {u"C:", u"\\Device\\HarddiskVolume1"}, {u"d:", u"\\Device\\HarddiskVolume2"},
        {u"G:", u"\\Device\\HarddiskVolume3"}, {u"A:", u"\\Device\\Floppy0"},
        {u"E:", u"\\Device\\CdRom0"},          {u"F:", u"\\Device\\CdRom1"},
        {u"NUL", u"\\Device\\Null"},
    };
    for (const Case& c : cases) EXPECT_EQ(Target(c.device), c.target);

    WCHAR buffer[128];
    DWORD n = QueryDosDeviceW(nullptr, buffer, 128);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(buffer[n - 1], 0);
    EXPECT_EQ(buffer[n - 2], 0);
    std::vector<std::u16string> all = Split(buffer, n);
    EXPECT_EQ(all, (std::vector<std::u16string>{u"A:", u"C:", u"D:", u"E:", u"F:", u"G:", u"NUL"}));
}

TEST_F(DosDevice, BufferProtocolAndUnknownNames) {
    WCHAR buffer[64];
    const std::u16string target = u"\\Device\\HarddiskVolume1";
    const DWORD needed = static_cast<DWORD>(target.size() + 2);
    ASSERT_EQ(QueryDosDeviceW(u"C:", buffer, 64), needed);
    EXPECT_EQ(std::u16string(buffer), target);
    EXPECT_EQ(buffer[needed - 1], 0);
    EXPECT_EQ(QueryDosDeviceW(u"C:", buffer, needed), needed);  // exactly enough

    for (DWORD size : {needed - 1, 1u, 0u}) {
        SetLastError(0);
        EXPECT_EQ(QueryDosDeviceW(u"C:", size ? buffer : nullptr, size), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    EXPECT_EQ(QueryDosDeviceW(u"C:", nullptr, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (const char16_t* name : {u"Q:", u"C:\\", u"C", u"", u"\\\\.\\C:", u"C:x"}) {
        SetLastError(0);
        EXPECT_EQ(QueryDosDeviceW(name, buffer, 64), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(DosDevice, FloppyOnlyForRemovableVolumes) {
    EXPECT_TRUE(winsys::ParseProfile(kDrives).Volume(u'A')->floppy);
    EXPECT_FALSE(winsys::ParseProfile(kDrives).Volume(u'G')->floppy);
    struct Case {
        const char* yaml;
        const char* expected;
    } cases[] = {
        {"volumes:\n  - letter: D\n    floppy: true\n",
         "line 3: volumes[0].floppy: only a removable volume can be a floppy"},
        {"volumes:\n  - letter: A\n    type: removable\n    floppy: maybe\n",
         "volumes[0].floppy: unknown value \"maybe\""},
    };
    for (const Case& c : cases) {
        try {
            winsys::ParseProfile(c.yaml);
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const winsys::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}
