// The folder dialog: scripted picks and cancels, the display name, what
// the flags let through, the callback and the recorded requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_fixture.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using winsys::testing::BrowseForFolderAnswer;

class ShellBrowseTest : public winsys_test::FileTest {
protected:
    void TearDown() override {
        winsys::testing::ResetHooks();
        FileTest::TearDown();
    }
};

struct Outcome {
    bool picked = false;
    std::u16string path;
    std::u16string displayName;
};

Outcome Browse(UINT flags, const char16_t* title = u"Pick a folder") {
    WCHAR name[MAX_PATH];
    name[0] = u'?';
    name[1] = 0;
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = flags;
    Outcome out;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list) return out;
    out.picked = true;
    WCHAR path[MAX_PATH];
    if (SHGetPathFromIDListW(list, path)) out.path = path;
    out.displayName = name;
    ILFree(list);
    return out;
}

TEST_F(ShellBrowseTest, AnswersTheScriptInOrder) {
    const std::u16string data = dir_ + u"\\Data";
    ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((data + u"\\Backups").c_str(), nullptr));
    HANDLE file = CreateFileW((data + u"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const UINT folders = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;

    struct Case {
        const char* name;
        BrowseForFolderAnswer answer;
        UINT flags;
        bool picked;
        std::u16string path;
        std::u16string displayName;
    };
    const Case cases[] = {
        {"a folder", {false, data + u"\\Backups"}, folders, true, data + u"\\Backups", u"Backups"},
        {"a trailing separator", {false, data + u"\\"}, folders, true, data, u"Data"},
        {"a drive root", {false, u"C:\\"}, folders, true, u"C:\\", u"C:\\"},
        {"cancel", {true, u""}, folders, false, u"", u""},
        {"a missing folder", {false, data + u"\\Nowhere"}, folders, false, u"", u""},
        {"a file among folders", {false, data + u"\\file.txt"}, folders, false, u"", u""},
        {"a file with files included",
         {false, data + u"\\file.txt"},
         BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES,
         true,
         data + u"\\file.txt",
         u"file.txt"},
    };
    std::vector<BrowseForFolderAnswer> script;
    for (const Case& c : cases) script.push_back(c.answer);
    winsys::testing::ScriptBrowseForFolderAnswers(script);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Browse(c.flags);
        EXPECT_EQ(out.picked, c.picked);
        EXPECT_EQ(out.path, c.path);
        EXPECT_EQ(out.displayName, c.displayName);
    }
    // The queue is empty: the user closes the dialog.
    EXPECT_FALSE(Browse(folders).picked);

    const auto requests = winsys::testing::BrowseForFolderRequests();
    ASSERT_EQ(requests.size(), std::size(cases) + 1);
    EXPECT_EQ(requests[0].title, "Pick a folder");
    EXPECT_EQ(requests[0].flags, folders);
    EXPECT_TRUE(requests[0].picked);
    EXPECT_FALSE(requests[3].picked);
}

TEST_F(ShellBrowseTest, TheCallbackSeesTheDialogOpenAndThePick) {
    winsys::testing::ScriptBrowseForFolderAnswers({{false, dir_}, {true, u""}});
    static std::vector<UINT> messages;
    static std::u16string selected;
    messages.clear();
    BROWSEINFOW info{};
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    info.lParam = 42;
    info.lpfn = [](HWND, UINT message, LPARAM lParam, LPARAM data) -> int {
        EXPECT_EQ(data, 42);
        messages.push_back(message);
        if (message == BFFM_SELCHANGED) {
            WCHAR path[MAX_PATH];
            if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path))
                selected = path;
        }
        return 0;
    };
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    ILFree(list);
    EXPECT_EQ(messages, (std::vector<UINT>{BFFM_INITIALIZED, BFFM_SELCHANGED}));
    EXPECT_EQ(selected, dir_);
    // A cancelled dialog only opens.
    messages.clear();
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    EXPECT_EQ(messages, std::vector<UINT>{BFFM_INITIALIZED});
}

TEST_F(ShellBrowseTest, ANullRequestIsRefused) {
    SetLastError(0);
    EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_NE(GetProcAddress(LoadLibraryW(u"shell32.dll"), "SHBrowseForFolderW"), nullptr);
}

}  // namespace
