// Message boxes without a desktop, the window station and the session
// message of the console session.
#include <gtest/gtest.h>

#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using winsys::testing::MessageBoxRequest;
using winsys::testing::MessageBoxRequests;

TEST(MessageBox, WithoutScriptReturnsTheDefaultButtonOfEachStyle) {
    struct Case {
        UINT style;
        int expected;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3, IDIGNORE},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.style), c.expected) << c.style;
    }
    EXPECT_EQ(MessageBoxRequests().size(), std::size(cases));
}

TEST(MessageBox, RecordsTheRequestAndReturnsScriptedAnswersInOrder) {
    winsys::testing::ScriptMessageBoxAnswers({IDRETRY, IDABORT});
    EXPECT_EQ(MessageBoxA(nullptr, "first", "Cap", MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(MessageBoxW(nullptr, u"zweite \u00e4", nullptr, MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBoxA(nullptr, "third", "Cap", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
    HWND owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234));
    EXPECT_EQ(MessageBoxExW(owner, u"fourth", u"", MB_YESNO, 0x0407), IDYES);
    auto requests = MessageBoxRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].owner, owner);
    EXPECT_EQ(requests[3].language, 0x0407);
    EXPECT_EQ(requests[3].caption, "");
    EXPECT_EQ(requests[3].answer, IDYES);
    EXPECT_EQ(requests[0].text, "first");
    EXPECT_EQ(requests[0].caption, "Cap");
    EXPECT_FALSE(requests[0].wide);
    EXPECT_EQ(requests[1].text, "zweite \xc3\xa4");
    EXPECT_EQ(requests[1].caption, "Error");
    EXPECT_TRUE(requests[1].wide);
    EXPECT_EQ(requests[2].answer, IDIGNORE);
    EXPECT_EQ(requests[0].route, MessageBoxRequest::Route::MessageBox);
}

TEST(WindowStation, IsNotVisibleUnlessATestMakesIt) {
    HWINSTA station = GetProcessWindowStation();
    ASSERT_NE(station, nullptr);
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof(flags), &needed));
    EXPECT_EQ(needed, sizeof(USEROBJECTFLAGS));
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);

    winsys::testing::SetWindowStationVisible(true);
    ASSERT_TRUE(GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed));
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, static_cast<DWORD>(WSF_VISIBLE));

    // Too small a buffer, an unknown handle.
    EXPECT_FALSE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, 4, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    int other = 0;
    EXPECT_FALSE(GetUserObjectInformationA(&other, UOI_FLAGS, &flags, sizeof(flags), &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SessionMessage, GoesToTheActiveConsoleSessionWithItsAnswer) {
    DWORD session = WTSGetActiveConsoleSessionId();
    EXPECT_EQ(session, 1u);
    std::u16string title = u"Title";
    std::u16string text = u"Body text";
    DWORD response = 0;
    winsys::testing::ScriptMessageBoxAnswers({IDRETRY});
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                                static_cast<DWORD>(title.size() * 2), text.data(),
                                static_cast<DWORD>(text.size() * 2), 0x212, 0, &response, TRUE));
    EXPECT_EQ(response, static_cast<DWORD>(IDRETRY));
    // Unscripted: the default (third) button.
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                                static_cast<DWORD>(title.size() * 2), text.data(),
                                static_cast<DWORD>(text.size() * 2), 0x212, 0, &response, TRUE));
    EXPECT_EQ(response, static_cast<DWORD>(IDIGNORE));
    // Without waiting, the answer is not known.
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                                static_cast<DWORD>(title.size() * 2), text.data(),
                                static_cast<DWORD>(text.size() * 2), MB_OK, 5, &response, FALSE));
    EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));

    auto requests = MessageBoxRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].route, MessageBoxRequest::Route::SessionMessage);
    EXPECT_EQ(requests[0].caption, "Title");
    EXPECT_EQ(requests[0].text, "Body text");
    EXPECT_EQ(requests[0].style, 0x212u);
    EXPECT_EQ(requests[0].sessionId, 1u);
    EXPECT_TRUE(requests[0].wait);
    EXPECT_EQ(requests[2].timeout, 5u);
    EXPECT_FALSE(requests[2].wait);
}

TEST(SessionMessage, FailsWithoutAConsoleSessionAndWhenForced) {
    std::u16string text = u"x";
    DWORD response = 0;
    winsys::testing::SetActiveConsoleSession(0xFFFFFFFFu);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
    EXPECT_FALSE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 0xFFFFFFFFu, text.data(), 2,
                                 text.data(), 2, 0x212, 0, &response, TRUE));
    winsys::testing::SetActiveConsoleSession(1);
    winsys::testing::FailNextCalls("WTSSendMessageW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 1, text.data(), 2, text.data(), 2,
                                 0x212, 0, &response, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(MessageBoxRequests().empty());
}

TEST(SessionMessage, FunctionsAreExportsOfTheirModules) {
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    HMODULE wts = LoadLibraryA("WtsApi32.dll");
    ASSERT_NE(kernel, nullptr);
    ASSERT_NE(wts, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")),
              reinterpret_cast<void*>(&WTSGetActiveConsoleSessionId));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(wts, "WTSSendMessageW")),
              reinterpret_cast<void*>(&WTSSendMessageW));
    FreeLibrary(wts);
    FreeLibrary(kernel);
}

}  // namespace
