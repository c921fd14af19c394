#include "wizard/launch/unelevated.h"

#include <vector>

#include "app/system_utilities.h"
#include "core/error.h"
#include "core/location.h"
#include "core/text.h"
#include "logging/logging.h"
#include "platform/child_process.h"
#include "platform/win_utils.h"
#include "winsys/window.h"

WI_SOURCE_FILE("wizard/launch/unelevated");

namespace TolvInstaller {
namespace {

constexpr std::uint32_t kOpenFailedCode = 0x00627579;

struct Search {
    const std::u16string* title;
    bool found;
};

BOOL CALLBACK ActivateWindowWithTitle(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return TRUE;
    std::vector<char16_t> text(static_cast<std::size_t>(length) + 1, u'\0');
    GetWindowTextW(window, text.data(), length + 1);
    if (std::u16string(text.data()) != *search->title) return TRUE;
    // A synthesised key press lets this process hand the foreground on.
    keybd_event(0xA0, 0xA0, 0, 0);
    keybd_event(0xA0, 0xA0, KEYEVENTF_KEYUP, 0);
    if (!SetForegroundWindow(window)) return TRUE;
    search->found = true;
    return FALSE;
}

DWORD WINAPI SearchTask(void* target) {
    BringExplorerWindowToFront(*static_cast<const std::u16string*>(target));
    return 0;
}

}  // namespace

std::u16string GetWindowTitleFromPath(const std::u16string& path) {
    const std::size_t last = path.rfind(u'\\');
    if (last == std::u16string::npos || last == 0) return {};
    const std::size_t previous = path.rfind(u'\\', last - 1);
    if (previous == std::u16string::npos) return {};
    return path.substr(previous + 1, last - previous - 1);
}

bool BringExplorerWindowToFront(const std::u16string& target) {
    const std::u16string title = GetWindowTitleFromPath(target);
    if (title.empty()) return false;
    Search search{&title, false};
    for (int i = 0; i < kWindowSearchTries && !search.found; ++i) {
        Sleep(kWindowSearchPauseMs);
        EnumWindows(&ActivateWindowWithTitle, reinterpret_cast<LPARAM>(&search));
    }
    if (!search.found) {
        const std::string text = "No window titled '" + Core::TryConvertToUtf8(title) +
                                 "' appeared; not brought to front";
        Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
    }
    return search.found;
}

int ExecuteUnelevated(const std::u16string& target) {
    // The target is one quoted argument: a quotation mark or a control
    // character could end it and add arguments of its own.
    for (char16_t c : target) {
        if (c == u'"' || c < 0x20) {
            throw Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::ExecuteUnelevated", __LINE__), kOpenFailedCode,
                u"Failed to open the application.");
        }
    }
    ChildProcess::LaunchParams params;
    const std::u16string program = JoinPath(GetSystemRootDir(), u"explorer.exe");
    params.commandLine = u"\"" + program + u"\" \"" + Common::TrimRightChars(target, u"\\") + u"\"";
    params.input = ChildProcess::InputSource::Nul();
    params.output = ChildProcess::OutputTarget::Nul();
    params.mergeErrorIntoOutput = true;
    ChildProcess::Start(params).reset();
    std::u16string scheme = target.substr(0, 4);
    for (char16_t& c : scheme)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (scheme != u"http") {
        // The search runs on its own thread; this one serves the messages
        // sent to its windows meanwhile (reading a title of this process's
        // window asks its thread), so neither waits for the other.
        HANDLE task =
            CreateThread(nullptr, 0, &SearchTask, const_cast<std::u16string*>(&target), 0, nullptr);
        if (!task) {
            BringExplorerWindowToFront(target);
            return 0;
        }
        for (;;) {
            const DWORD r = MsgWaitForMultipleObjects(1, &task, FALSE, INFINITE, QS_SENDMESSAGE);
            if (r == WAIT_OBJECT_0 + 1) {
                MSG message;
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                continue;
            }
            if (r != WAIT_OBJECT_0) WaitForSingleObject(task, INFINITE);
            break;
        }
        CloseHandle(task);
    }
    return 0;
}

}  // namespace TolvInstaller
