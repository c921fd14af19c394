#include "msi/engine/execute_hold.h"

#include "internal/service_hold.h"
#include "winsys/service.h"

namespace winsys::msi::engine {
namespace {

constexpr char16_t kMutexName[] = u"Global\\_MSIExecute";
constexpr char16_t kService[] = u"msiserver";

}  // namespace

bool ExecuteHold::Take() {
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    if (!mutex_) return false;
    DWORD wait = WaitForSingleObject(mutex_, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED_0) return false;
    held_ = true;
    HoldService(kService, 0);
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
