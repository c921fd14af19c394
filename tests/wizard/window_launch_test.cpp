// The unelevated launch: explorer.exe from the Windows folder with the
// target as its one argument, and for a folder the bounded search for its
// window, on the virtual clock.
#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/win_utils.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"
#include "winsys/window.h"
#include "wizard/launch/unelevated.h"

namespace {

using namespace TolvInstaller;

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Each test gets a new machine description, an empty spawn record and the virtual clock, so launch
// counts and elapsed ticks can be compared exactly.
class WindowLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell stands in as a program that ends at once.
        winsys::testing::CreateMachine(R"(
programs:
  "C:\\Windows\\explorer.exe": /bin/true
)");
        winsys::testing::ClearSpawns();
        winsys::testing::UseVirtualClock(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlainProc;
        // The folder test creates its windows by this class name, so the class has to be
        // registered before the test body runs.
        wc.lpszClassName = u"TestExplorer";
        RegisterClassExW(&wc);
    }
    // The clock switch outlives the fixture object, so it is turned off here to keep later tests
    // in the same program off virtual time.
    void TearDown() override { winsys::testing::UseVirtualClock(false); }
    std::u16string Explorer() const { return GetSystemRootDir() + u"\\explorer.exe"; }
};

TEST_F(WindowLaunch, TitlesAreTheTextBetweenTheLastTwoBackslashes) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\Logs\\", u"Logs"},
        {u"C:\\Program Data\\Logs\\", u"Logs"},
        {u"C:\\Logs\\file.txt", u"Logs"},
        {u"C:\\", u""},
        {u"Logs", u""},
        {u"", u""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(GetWindowTitleFromPath(path), title);
}

// Addresses start explorer.exe and return without any search, whatever the
// case of their scheme.
TEST_F(WindowLaunch, AddressesStartTheShellWithoutAWindowSearch) {
    for (const std::u16string url : {u"https://kb.example/33504", u"HTTP://KB.EXAMPLE/1"}) {
        // Clearing per address keeps the expected count at one on the second pass too.
        winsys::testing::ClearSpawns();
        const ULONGLONG before = GetTickCount64();
        EXPECT_EQ(ExecuteUnelevated(url), 0);
        EXPECT_EQ(GetTickCount64(), before) << "no search";
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), 1u);
        EXPECT_EQ(spawns[0].commandLine, u"\"" + Explorer() + u"\" \"" + url + u"\"");
        EXPECT_EQ(spawns[0].streams[0], u"NUL");
    }
}

TEST_F(WindowLaunch, AFolderStartsTheShellWithoutTheTrailingBackslashAndFrontsItsWindow) {
    // This title merely begins with the wanted one, so a prefix match could front the wrong
    // window.
    HWND other = CreateWindowExW(0, u"TestExplorer", u"Logs (2)", WS_POPUP | WS_VISIBLE, 0, 0, 10,
                                 10, nullptr, nullptr, nullptr, nullptr);
    HWND folder = CreateWindowExW(0, u"TestExplorer", u"Logs", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                  nullptr, nullptr, nullptr, nullptr);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(ExecuteUnelevated(u"C:\\Logs\\"), 0);
    // One pause is expected even though the window already exists; a second try would add another.
    EXPECT_EQ(GetTickCount64() - before, static_cast<ULONGLONG>(kWindowSearchPauseMs));
    const auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    // The backslash is dropped only from the argument, since before a closing quote it would be
    // read as escaping that quote. The title still has to come from the path with it, as C:\Logs
    // alone has one backslash and gives no title.
    EXPECT_EQ(spawns[0].commandLine, u"\"" + Explorer() + u"\" \"C:\\Logs\"");
    EXPECT_EQ(GetForegroundWindow(), folder);
    DestroyWindow(folder);
    DestroyWindow(other);
}

TEST_F(WindowLaunch, ATargetThatCouldAddArgumentsIsRefused) {
    // An embedded quote could end the quoted argument early and turn the rest into further
    // arguments; the second target carries a line break instead.
    for (const std::u16string target :
         {u"https://kb.example/\" --new-window", u"C:\\Logs\r\ncalc", u"\"C:\\Logs\""}) {
        EXPECT_THROW(ExecuteUnelevated(target), Common::Error);
    }
    // The refusal must come before the launch, not after it.
    EXPECT_TRUE(winsys::testing::Spawns().empty());
}

TEST_F(WindowLaunch, TheWindowSearchGivesUpAfterItsTries) {
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(BringExplorerWindowToFront(u"C:\\Nowhere\\"));
    // No window has the title Nowhere, so every try is used and each costs one pause.
    EXPECT_EQ(GetTickCount64() - before,
              static_cast<ULONGLONG>(kWindowSearchTries) * kWindowSearchPauseMs);
    EXPECT_FALSE(BringExplorerWindowToFront(u"C:"));  // no title: no search
    // The start tick is still the one taken before the first search, so an unchanged total shows
    // that the second call waited for nothing.
    EXPECT_EQ(GetTickCount64() - before,
              static_cast<ULONGLONG>(kWindowSearchTries) * kWindowSearchPauseMs);
}

}  // namespace
