// The process environment of a run: Winsock for every run; for the wizard
// also OLE, GDI+, the common controls, the rich-edit library, the widget
// image cache and the window framework's application module.
#pragma once

#include <memory>

#include "app/scope_guard.h"
#include "winsys/base.h"

namespace TolvInstaller {

constexpr std::uint32_t kErrorGdiplus = 0x00627594;
constexpr std::uint32_t kErrorWsa = 0x00627595;
constexpr std::uint32_t kErrorOle = 0x00627596;
constexpr std::uint32_t kErrorRichEdit = 0x00627597;
constexpr std::uint32_t kErrorAppModule = 0x00627598;

// The window framework's application module: one per process.
class AppModule {
public:
    AppModule();
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;
    ~AppModule();
    HRESULT Init(HINSTANCE instance);
    void Term();

private:
    bool initialised_ = false;
};

class Environment {
public:
    // Throws Common::Error 0x00627594 to 0x00627598 when a part cannot be
    // set up; what was set up before is released again.
    Environment(bool gui, HINSTANCE instance);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();

private:
    // Released in reverse order: the module first, GDI+ last.
    bool gui_;
    std::shared_ptr<ScopeGuard> gdiplus_;
    std::shared_ptr<ScopeGuard> ole_;
    std::shared_ptr<ScopeGuard> richEdit_;
    std::shared_ptr<ScopeGuard> imageCache_;
    AppModule module_;
};

}  // namespace TolvInstaller
