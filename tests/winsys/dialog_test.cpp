#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dialog_template_builder.h"
#include "internal/dialog_template.h"
#include "program_resources.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using dialog_test::Item;
using dialog_test::Template;

constexpr UINT kAskForDialog = WM_USER + 13;  // 1037

[[nodiscard]] ::testing::AssertionResult RegisterResources() {
    CHECK_TRUE(winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
    return ::testing::AssertionSuccess();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (real time, bounded) until `done` answers true.
template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<winsys::testing::WindowInfo> Visible(const char* className) {
    std::vector<winsys::testing::WindowInfo> out;
    for (auto& info : winsys::testing::ListWindows())
        if (info.visible && info.className == className) out.push_back(info);
    return out;
}

POINT Centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// --- Resources ---------------------------------------------------------------

TEST(ProgramResources, TemplatesIconAndImagesAreFound) {
    ASSERT_TRUE(RegisterResources());
    for (WORD id : {221, 500, 514}) {
        HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
        ASSERT_NE(info, nullptr) << id;
        winsys::DialogTemplate t;
        ASSERT_TRUE(winsys::ParseDialogTemplate(LockResource(LoadResource(nullptr, info)),
                                                SizeofResource(nullptr, info), &t));
        EXPECT_TRUE(t.extended);
        EXPECT_EQ(t.style, 0x82000040u);
        EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_CONTROLPARENT));
        EXPECT_EQ(t.cx, 178);
        EXPECT_EQ(t.cy, 135);
        EXPECT_EQ(t.pointSize, 9);
        EXPECT_EQ(t.face, u"Open Sans");
        EXPECT_TRUE(t.items.empty());
    }
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC png = FindResourceW(self, MAKEINTRESOURCEW(1955), u"png_image");  // without case
    ASSERT_NE(png, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(self, png)));
    ASSERT_GT(SizeofResource(self, png), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG");
    int images = 0;
    for (WORD id = 1831; id <= 2029; ++id)
        if (FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"PNG_IMAGE")) ++images;
    EXPECT_EQ(images, 153);  // the manifest's images in that range
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1830), u"PNG_IMAGE"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_NE(LoadIconW(self, MAKEINTRESOURCEW(1)), nullptr);
}

TEST(ProgramResources, TwoGeneratorRunsGiveTheBuiltImageBytes) {
    ASSERT_TRUE(RegisterResources());
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("images-" + std::to_string(::getpid()));
    std::string first, second;
    for (const char* run : {"a", "b"}) {
        fs::create_directories(base / run);
        const std::string command = std::string("'") + WI_IMAGE_GENERATOR + "' '" +
                                    WI_IMAGE_MANIFEST + "' '" + (base / run).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    first = ReadFile(base / "a" / "1955.png");
    second = ReadFile(base / "b" / "1955.png");
    fs::remove_all(base);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    HRSRC png = FindResourceW(nullptr, MAKEINTRESOURCEW(1955), u"PNG_IMAGE");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, png))),
                          SizeofResource(nullptr, png)),
              first);
}

TEST(ProgramResources, CutFilesAndTemplatesFailWithoutReadingPastThem) {
    const std::string res = ReadFile(WI_PROGRAM_RES);
    ASSERT_GT(res.size(), 64u);
    // Cuts inside an image, inside the first real header and inside the
    // leading empty record (an end cut off in the padding would still be whole).
    for (size_t cut :
         {res.size() / 2, res.size() / 2 + 1, static_cast<size_t>(40), static_cast<size_t>(7)}) {
        // A copy of exactly the cut length, so that ASan sees any read past it.
        std::vector<BYTE> part(res.begin(), res.begin() + static_cast<std::ptrdiff_t>(cut));
        SetLastError(0);
        EXPECT_FALSE(winsys::RegisterProgramResources(part.data(), part.size())) << cut;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    const auto whole = Template(WS_POPUP, {{0x80, u"OK", WS_TABSTOP, 1, 4, 4, 40, 14}});
    winsys::DialogTemplate t;
    EXPECT_TRUE(winsys::ParseDialogTemplate(whole.data(), whole.size(), &t));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::vector<BYTE> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(winsys::ParseDialogTemplate(part.data(), part.size(), &t)) << cut;
    }
    // A count past the end, from a registered resource: the call fails.
    const auto tooMany = Template(WS_POPUP, {{0x80, u"OK", 0, 1, 4, 4, 40, 14}}, 3);
    const auto file = dialog_test::ResFile({{900, tooMany}});
    ASSERT_TRUE(winsys::RegisterProgramResources(file.data(), file.size()));
    SetLastError(0);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(900), nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

// --- Modal dialogs for workers ---------------------------------------------------

INT_PTR CALLBACK AskProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            for (int id : {20, 21})
                CreateWindowExW(0, u"BUTTON", id == 20 ? u"Retry" : u"Cancel",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP, id == 20 ? 10 : 100, 10, 80, 24,
                                dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                nullptr);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == 20 || LOWORD(wp) == 21) EndDialog(dlg, LOWORD(wp));
            return TRUE;
        case WM_CLOSE:
            EndDialog(dlg, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CALLBACK WizardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kAskForDialog)
        return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(500), hwnd, AskProc, 0);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(ModalDialogs, WorkersGetTheCommandOfTheClickedButton) {
    ASSERT_TRUE(RegisterResources());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WizardProc;
    wc.lpszClassName = u"DialogTestWizard";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND wizard = CreateWindowExW(0, u"DialogTestWizard", u"wizard", WS_POPUP | WS_VISIBLE, 0, 0,
                                  800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(wizard, nullptr);
    const DWORD ui = GetCurrentThreadId();

    std::atomic<LRESULT> results[3] = {{-5}, {-5}, {-5}};
    std::atomic<bool> ownerDisabledThroughout{true};
    std::atomic<bool> driverOk{false};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i)
        workers[i] =
            std::thread([&, i] { results[i] = SendMessageW(wizard, kAskForDialog, 0, 0); });
    std::thread third;
    std::thread driver([&] {
        auto buttonOf = [](int id) {
            for (auto& b : Visible("BUTTON"))
                if (b.id == id) return Centre(b.rect);
            return POINT{-1, -1};
        };
        bool ok = WaitFor([] { return Visible("#32770").size() == 2; });
        ownerDisabledThroughout = ownerDisabledThroughout && !IsWindowEnabled(wizard);
        // The topmost dialog takes the click, then the other one.
        if (ok) winsys::testing::Click(buttonOf(21));
        ok = ok && WaitFor([] { return Visible("#32770").size() == 1; });
        ownerDisabledThroughout = ownerDisabledThroughout && !IsWindowEnabled(wizard);
        if (ok) winsys::testing::Click(buttonOf(20));
        ok = ok && WaitFor([&] { return results[0] != -5 && results[1] != -5; });
        third = std::thread([&] { results[2] = SendMessageW(wizard, kAskForDialog, 0, 0); });
        ok = ok && WaitFor([] { return Visible("#32770").size() == 1; });
        ok = ok && WaitFor([] { return GetFocus() != nullptr; });
        winsys::testing::PressKey(VK_MENU, true);
        winsys::testing::TapKey(VK_F4);
        winsys::testing::PressKey(VK_MENU, false);
        ok = ok && WaitFor([&] { return results[2] != -5; });
        driverOk = ok;
        // Whatever happened, let the interface thread go.
        for (auto& d : Visible("#32770")) PostMessageW(d.hwnd, WM_CLOSE, 0, 0);
        PostThreadMessageW(ui, WM_QUIT, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    driver.join();
    for (auto& w : workers) w.join();
    if (third.joinable()) third.join();
    EXPECT_TRUE(driverOk);
    EXPECT_TRUE(ownerDisabledThroughout);
    EXPECT_TRUE(IsWindowEnabled(wizard));
    EXPECT_EQ(results[0] + results[1], 41);  // 20 and 21, in either order
    EXPECT_NE(results[0], results[1]);
    EXPECT_EQ(results[2], 0);  // Alt+F4
    DestroyWindow(wizard);
    UnregisterClassW(u"DialogTestWizard", nullptr);
}

// --- Dialog keyboard and edit boxes ----------------------------------------------

struct Notes {
    std::vector<std::pair<int, int>> commands;  // (control id, notification)
    int ctlColorEdit = 0;
};
Notes* g_notes = nullptr;

INT_PTR CALLBACK RecordingDialog(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_COMMAND && g_notes) g_notes->commands.emplace_back(LOWORD(wp), HIWORD(wp));
    if (msg == WM_CTLCOLOREDIT && g_notes) ++g_notes->ctlColorEdit;
    return msg == WM_INITDIALOG;
}

void PumpDialog(HWND dlg) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
}

class EditDialog : public ::testing::Test {
protected:
    void SetUp() override {
        g_notes = &notes_;
        bytes_ = Template(WS_POPUP | WS_VISIBLE,
                          {
                              {0x81, u"", WS_TABSTOP | ES_NUMBER, 502, 4, 4, 80, 12},
                              {0x81, u"", WS_TABSTOP | ES_PASSWORD, 503, 4, 20, 80, 12},
                              {0x81, u"", WS_TABSTOP | ES_AUTOHSCROLL, 515, 4, 36, 80, 12},
                              {0x82, u"note", 0, 600, 4, 52, 80, 12},
                          });
        dlg_ = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()),
                                          nullptr, RecordingDialog, 0);
        ASSERT_NE(dlg_, nullptr) << GetLastError();
        PumpDialog(dlg_);
        notes_.commands.clear();
    }
    void TearDown() override {
        DestroyWindow(dlg_);
        g_notes = nullptr;
    }
    std::u16string Text(int id) {
        char16_t buffer[256];
        GetDlgItemTextW(dlg_, id, buffer, 256);
        return buffer;
    }
    int Count(int id, int code) const {
        int n = 0;
        for (auto [i, c] : notes_.commands) n += i == id && c == code;
        return n;
    }
    std::vector<std::uint8_t> bytes_;
    HWND dlg_ = nullptr;
    Notes notes_;
};

TEST_F(EditDialog, ControlsComeFromTheTemplateInDialogUnits) {
    HWND number = GetDlgItem(dlg_, 502);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(GetDlgItem(dlg_, 999), nullptr);
    RECT r{};
    GetClientRect(number, &r);
    // 9 pt at 96 DPI: base units 7 x 15, so 80 x 12 units are 140 x 23 pixels
    // (rounded as MulDiv rounds).
    EXPECT_EQ(r.right, 140);
    EXPECT_EQ(r.bottom, 23);
    RECT mapped{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dlg_, &mapped));
    EXPECT_EQ(mapped.right, 7);
    EXPECT_EQ(mapped.bottom, 15);
    EXPECT_EQ(GetFocus(), number);  // WM_INITDIALOG answered TRUE
}

TEST_F(EditDialog, NumberBoxKeepsDigitsAndNotifiesEachChange) {
    HWND number = GetDlgItem(dlg_, 502);
    SetFocus(GetDlgItem(dlg_, 515));
    notes_.commands.clear();
    SetFocus(number);
    winsys::testing::TypeText(u"ab1");
    PumpDialog(dlg_);
    winsys::testing::TapKey(VK_TAB);
    PumpDialog(dlg_);
    EXPECT_EQ(Text(502), u"1");
    // EN_SETFOCUS, one EN_CHANGE per character taken, then EN_KILLFOCUS.
    std::vector<std::pair<int, int>> mine;
    for (auto c : notes_.commands)
        if (c.first == 502) mine.push_back(c);
    EXPECT_EQ(mine, (std::vector<std::pair<int, int>>{
                        {502, EN_SETFOCUS}, {502, EN_CHANGE}, {502, EN_KILLFOCUS}}));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg_, 503));
    // A paste may put anything into a number box.
    OpenClipboard(nullptr);
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(h), "x2\0", 3);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
    SendMessageW(number, EM_SETSEL, 1, 1);
    SendMessageW(number, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(502), u"1x2");
}

TEST_F(EditDialog, PasswordBoxShowsStarsAndKeepsItsText) {
    HWND password = GetDlgItem(dlg_, 503);
    SetFocus(password);
    winsys::testing::TypeText(u"s3c");
    PumpDialog(dlg_);
    EXPECT_EQ(winsys::testing::EditShownText(password), u"***");
    EXPECT_EQ(Text(503), u"s3c");
    EXPECT_EQ(Count(503, EN_CHANGE), 3);
    for (const auto& info : winsys::testing::ListWindows())
        if (info.hwnd == password) {
            EXPECT_EQ(info.text, "***");
        }
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
    SendMessageW(password, EM_SETSEL, 0, -1);
    SendMessageW(password, WM_COPY, 0, 0);
    SendMessageW(password, WM_CUT, 0, 0);
    EXPECT_EQ(winsys::testing::ClipboardText(), u"");
    EXPECT_EQ(Text(503), u"s3c");
    SendMessageW(password, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_EQ(winsys::testing::EditShownText(password), u"s3c");
    SendMessageW(password, WM_COPY, 0, 0);
    EXPECT_EQ(winsys::testing::ClipboardText(), u"s3c");
}

TEST_F(EditDialog, TabSelectsAllOfTheNextBoxAndWraps) {
    SetWindowTextW(GetDlgItem(dlg_, 515), u"proxy");
    EXPECT_EQ(Count(515, EN_CHANGE), 1);  // a one-line WM_SETTEXT notifies too
    SetFocus(GetDlgItem(dlg_, 503));
    winsys::testing::TapKey(VK_TAB);
    PumpDialog(dlg_);
    HWND box = GetDlgItem(dlg_, 515);
    EXPECT_EQ(GetFocus(), box);
    DWORD start = 9, end = 9;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);
    winsys::testing::TapKey(VK_TAB);  // the static is no tab stop: back to the first box
    PumpDialog(dlg_);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg_, 502));
    SendMessageW(dlg_, WM_NEXTDLGCTL, 1, 0);  // previous
    EXPECT_EQ(GetFocus(), box);
    SendMessageW(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg_, 503)), 1);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg_, 503));
}

TEST_F(EditDialog, LimitReadOnlyEditingKeysAndOneLinePaste) {
    HWND box = GetDlgItem(dlg_, 515);
    EXPECT_EQ(SendMessageW(box, EM_GETLIMITTEXT, 0, 0), 32767);
    SendMessageW(box, EM_LIMITTEXT, 4, 0);
    SetFocus(box);
    winsys::testing::TypeText(u"abcdef");
    PumpDialog(dlg_);
    EXPECT_EQ(Text(515), u"abcd");  // past the limit nothing is inserted
    EXPECT_EQ(Count(515, EN_CHANGE), 4);
    EXPECT_GE(Count(515, EN_MAXTEXT), 1);
    winsys::testing::TapKey(VK_LEFT);
    winsys::testing::TapKey(VK_BACK);
    winsys::testing::TapKey(VK_HOME);
    winsys::testing::TapKey(VK_DELETE);
    PumpDialog(dlg_);
    EXPECT_EQ(Text(515), u"bd");
    SendMessageW(box, EM_LIMITTEXT, 0, 0);
    OpenClipboard(nullptr);
    EmptyClipboard();
    const char16_t lines[] = u"one\r\ntwo";
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof lines);
    std::memcpy(GlobalLock(h), lines, sizeof lines);
    SetClipboardData(CF_UNICODETEXT, h);
    CloseClipboard();
    SendMessageW(box, EM_SETSEL, 0, -1);
    SendMessageW(box, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(515), u"one");
    SendMessageW(box, EM_SETREADONLY, TRUE, 0);
    winsys::testing::TypeText(u"z");
    PumpDialog(dlg_);
    SendMessageW(box, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(515), u"one");
    EXPECT_NE(GetWindowLongPtrW(box, GWL_STYLE) & ES_READONLY, 0);
    // Painting asks the parent for colours: read-only boxes as static text.
    PumpDialog(dlg_);
    notes_.ctlColorEdit = 0;
    InvalidateRect(GetDlgItem(dlg_, 502), nullptr, TRUE);
    SendMessageW(GetDlgItem(dlg_, 502), WM_PAINT, 0, 0);
    EXPECT_EQ(notes_.ctlColorEdit, 1);
    InvalidateRect(box, nullptr, TRUE);
    SendMessageW(box, WM_PAINT, 0, 0);
    EXPECT_EQ(notes_.ctlColorEdit, 1);
}

TEST(Clipboard, OneOpenerAtATimeAndTextInBothForms) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL refused = GlobalAlloc(GMEM_MOVEABLE, 1);
    EXPECT_EQ(SetClipboardData(CF_TEXT, refused), nullptr);  // not emptied by this opener
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    GlobalFree(refused);  // a refused block stays the caller's
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(h), "hello", 6);
    ASSERT_NE(SetClipboardData(CF_TEXT, h), nullptr);
    std::thread other([] {
        EXPECT_FALSE(OpenClipboard(nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
    other.join();
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(wide))), u"hello");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(winsys::testing::ClipboardText(), u"hello");
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
    const UINT format = RegisterClipboardFormatW(u"ObjectPickerSelections");
    EXPECT_GE(format, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatW(u"objectpickerselections"), format);
}

TEST(Display, TheProfileSaysTheDpiOfTheEnvironment) {
    const char* env = std::getenv("WINSYS_DPI");
    const UINT expected = env && std::string(env) == "144"   ? 144
                          : env && std::string(env) == "120" ? 120
                                                             : 96;
    EXPECT_EQ(GetDpiForSystem(), expected);
    const std::string yaml = ReadFile(std::string(std::getenv("WINSYS_ROOT")) + "/machine.yaml");
    EXPECT_NE(yaml.find("dpi: " + std::to_string(expected)), std::string::npos);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), (17 * static_cast<int>(expected) + 48) / 96);
}

}  // namespace
