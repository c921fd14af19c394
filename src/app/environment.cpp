#include "app/environment.h"

#include <atomic>
#include <string>

#include "app/message_ids.h"
#include "app/services/installer_services.h"
#include "core/assert.h"
#include "core/error.h"
#include "core/format.h"
#include "core/language.h"
#include "core/messages.h"
#include "platform/win_utils.h"
#include "winsys/appenv.h"
#include "winsys/module.h"
#include "winsys/net.h"
#include "winsys/window.h"
#include "winsys/winerror.h"

WI_SOURCE_FILE("installer/application/environment");

namespace TolvInstaller {

namespace {

std::atomic<int> g_modules{0};

constexpr DWORD kCommonControlClasses = 0x37FF;

[[noreturn]] void Fail(std::uint32_t code, std::uint32_t message, std::uint32_t line,
                       const std::string& value, HRESULT hr = 0, DWORD windowsError = 0) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("TolvInstaller::Environment::Environment", line), code,
        Common::FormatMessage(Common::GetMessageText(message), value));
    if (hr) {
        error.AddHResult(hr);
    }
    if (windowsError) {
        error.AddWindowsError(static_cast<std::int32_t>(windowsError));
    }
    throw error;
}

std::shared_ptr<ScopeGuard> StartGdiplus(std::uint32_t line) {
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    const int status = GdiplusStartup(&token, &input, nullptr);
    if (status != 0) {
        Fail(kErrorGdiplus, Messages::kFailedToInitializeGdiplus, line, std::to_string(status));
    }
    return MakeScopeGuard(&GdiplusShutdown, token);
}

bool HasSetDefaultDllDirectories() {
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    return kernel32 && GetProcAddress(kernel32, "SetDefaultDllDirectories");
}

}  // namespace

AppModule::AppModule() {
    const int others = g_modules.fetch_add(1);
    COMMON_ASSERT(others == 0);
    (void)others;
}

AppModule::~AppModule() {
    Term();
    g_modules.fetch_sub(1);
}

HRESULT AppModule::Init(HINSTANCE) {
    initialised_ = true;
    return S_OK;
}

void AppModule::Term() {
    initialised_ = false;
}

Environment::Environment(bool gui, HINSTANCE instance) : gui_(gui) {
    using InstSupp::WindowsDiscovering::IsVersionEqual;
    const bool early = (IsVersionEqual({6, 0, -1, -1}) || IsVersionEqual({6, 1, -1, -1})) &&
                       HasSetDefaultDllDirectories();
    if (gui_ && early) {
        gdiplus_ = StartGdiplus(61);
    }
    Common::RestrictDllSearchPath();

    WSADATA wsa{};
    const int started = WSAStartup(MAKEWORD(2, 0), &wsa);
    if (started != 0 || wsa.wVersion != MAKEWORD(2, 0)) {
        WSACleanup();
        Fail(kErrorWsa, Messages::kFailedToInitializeWsa, 77, std::to_string(started));
    }
    if (!gui_) {
        return;
    }

    const HRESULT ole = OleInitialize(nullptr);
    if (ole < 0) {
        Fail(kErrorOle, Messages::kFailedToInitializeOle, 85, std::to_string(ole), ole);
    }
    ole_ = MakeScopeGuard(&OleUninitialize);

    if (!early) {
        gdiplus_ = StartGdiplus(96);
    }

    // Pulls in the window manager before the controls register their classes.
    DefWindowProcW(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), kCommonControlClasses};
    const BOOL controlsReady = InitCommonControlsEx(&controls);
    COMMON_ASSERT(controlsReady);
    (void)controlsReady;

    HMODULE richEdit = LoadLibraryA("riched20.dll");
    if (!richEdit) {
        const DWORD lastError = GetLastError();
        Fail(kErrorRichEdit, Messages::kFailedToLoadRichEdit, 110, std::to_string(lastError), 0,
             lastError);
    }
    richEdit_ = MakeScopeGuard(&FreeLibrary, richEdit);

    imageCache_ = MakeScopeGuard(&ReleaseImageCache);

    const HRESULT module = module_.Init(instance);
    if (module < 0) {
        Fail(kErrorAppModule, Messages::kFailedToInitializeModule, 119, std::to_string(module),
             module);
    }
}

Environment::~Environment() {
    module_.Term();
}

}  // namespace TolvInstaller
