// The process-wide UI settings of Windows Installer: the internal UI level,
// the external handlers and the log file.
#include <gtest/gtest.h>

#include "winsys/msi.h"

namespace {

int WINAPI StringA(LPVOID, UINT, LPCWSTR) {
    return 1;
}
int WINAPI StringB(LPVOID, UINT, LPCWSTR) {
    return 2;
}
int WINAPI RecordA(LPVOID, UINT, MSIHANDLE) {
    return 1;
}
int WINAPI RecordB(LPVOID, UINT, MSIHANDLE) {
    return 2;
}

TEST(MsiInternalUi, ReturnsThePreviousLevelAndRefusesUnknownLevels) {
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr), INSTALLUILEVEL_DEFAULT);
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_NONE);
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_BASIC | INSTALLUILEVEL_HIDECANCEL, nullptr),
              INSTALLUILEVEL_NONE);
    for (INSTALLUILEVEL bad : {6, 15, 0x1000 | INSTALLUILEVEL_NONE})
        EXPECT_EQ(MsiSetInternalUI(bad, nullptr), INSTALLUILEVEL_NOCHANGE) << bad;
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr),
              INSTALLUILEVEL_BASIC | INSTALLUILEVEL_HIDECANCEL);
}

TEST(MsiInternalUi, SwapsTheOwnerWindow) {
    HWND window = reinterpret_cast<HWND>(0x1234);
    MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, &window);
    EXPECT_EQ(window, nullptr);
    HWND none = nullptr;
    MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, &none);
    EXPECT_EQ(none, reinterpret_cast<HWND>(0x1234));
}

TEST(MsiExternalUi, EachSetterReturnsThePreviousHandler) {
    EXPECT_EQ(MsiSetExternalUIW(StringA, 0x7FFD, nullptr), nullptr);
    EXPECT_EQ(MsiSetExternalUIW(StringB, 0x7FFD, nullptr), StringA);
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), StringB);
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), nullptr);

    INSTALLUI_HANDLER_RECORD previous = RecordB;
    EXPECT_EQ(MsiSetExternalUIRecord(RecordA, 2, nullptr, &previous), ERROR_SUCCESS);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(MsiSetExternalUIRecord(RecordB, 2, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(MsiSetExternalUIRecord(nullptr, 0, nullptr, &previous), ERROR_SUCCESS);
    EXPECT_EQ(previous, RecordB);
    EXPECT_EQ(MsiSetExternalUIRecord(nullptr, 0, nullptr, &previous), ERROR_SUCCESS);
    EXPECT_EQ(previous, nullptr);
}

TEST(MsiLog, AcceptsFilesOfTheMachineOnly) {
    struct Case {
        const char16_t* path;
        UINT result;
    } cases[] = {
        {u"C:\\Windows\\Temp\\install.log", ERROR_SUCCESS},
        {u"C:\\No\\Such\\Folder\\install.log", ERROR_PATH_NOT_FOUND},
        {u"C:\\Windows", ERROR_PATH_NOT_FOUND},
        {u"/etc/passwd", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\install.log", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsiEnableLogW(0x1FDF, c.path, 0), c.result) << static_cast<int>(&c - cases);
    EXPECT_EQ(MsiEnableLogW(0, nullptr, 0), ERROR_SUCCESS);
}

}  // namespace
