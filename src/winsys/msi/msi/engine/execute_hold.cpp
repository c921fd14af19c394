#include "msi/engine/execute_hold.h"

#include <cstdlib>
#include <string>

#include "internal/service_hold.h"
#include "winsys/service.h"

namespace winsys::msi::engine {
namespace {

constexpr char16_t kMutexName[] = u"Global\\_MSIExecute";
constexpr char16_t kService[] = u"msiserver";

// For tests of concurrent installations: WINSYS_MSI_PAUSE=NAME makes an
// installation that has taken the hold set the named event "NAME-paused"
// and wait for the named event NAME before it goes on.
void PauseWhenAsked() {
    const char* name = std::getenv("WINSYS_MSI_PAUSE");
    if (!name || !*name) return;
    std::u16string event(name, name + std::char_traits<char>::length(name));
    HANDLE goOn = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, (event + u"-paused").c_str());
    if (paused) SetEvent(paused);
    if (goOn) WaitForSingleObject(goOn, INFINITE);
    if (paused) CloseHandle(paused);
    if (goOn) CloseHandle(goOn);
}

}  // namespace

bool ExecuteHold::Take() {
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    if (!mutex_) return false;
    DWORD wait = WaitForSingleObject(mutex_, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED_0) return false;
    held_ = true;
    HoldService(kService, 0);
    PauseWhenAsked();
    return true;
}

ExecuteHold::~ExecuteHold() {
    if (held_) {
        ReleaseService(kService);
        ReleaseMutex(mutex_);
    }
    if (mutex_) CloseHandle(mutex_);
}

}  // namespace winsys::msi::engine
