// The services of the package: installed, started, stopped and deleted.
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "registry/store.h"
#include "winsys/service.h"

namespace winsys::msi::engine {

Session::Outcome Session::InstallServices() {
    for (const auto& s : package_.serviceInstalls) {
        auto c = components_.find(s.component);
        if (c == components_.end() || !Installing(c->second)) continue;
        std::u16string name = FormatText(s.name, *this);
        std::u16string display = FormatText(s.displayName, *this);
        Outcome o = ActionData(Describe(u"InstallServices").templ, {Field(name), Field(display)});
        if (o != Outcome::Continue) return o;
        std::u16string binary = u"\"" + FilePath(c->second.row->keyPath) + u"\"";
        if (!s.arguments.empty()) binary += u" " + FormatText(s.arguments, *this);
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!scm) return Error(1923, {name, display});
        SC_HANDLE service = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS);
        if (service) {
            // An installed service (of an earlier version) takes the new
            // configuration.
            if (!ChangeServiceConfigW(service, static_cast<DWORD>(s.serviceType),
                                      static_cast<DWORD>(s.startType),
                                      static_cast<DWORD>(s.errorControl), binary.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, display.c_str())) {
                CloseServiceHandle(service);
                service = nullptr;
            }
        } else {
            UndoStep step;
            step.kind = UndoStep::ServiceCreated;
            step.a = name;
            if (Record(step))
                service = CreateServiceW(scm, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         static_cast<DWORD>(s.serviceType),
                                         static_cast<DWORD>(s.startType),
                                         static_cast<DWORD>(s.errorControl), binary.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        CloseServiceHandle(scm);
        if (!service) return Error(1923, {name, display});
        CloseServiceHandle(service);
        o = Report(kStepTicks);
        if (o != Outcome::Continue) return o;
    }
    return Outcome::Continue;
}

Session::Outcome Session::ControlServices(int installEvent, int uninstallEvent) {
    for (const auto& s : package_.serviceControls) {
        auto c = components_.find(s.component);
        if (c == components_.end()) continue;
        bool act = (Installing(c->second) && (s.event & installEvent)) ||
                   (Removing(c->second) && (s.event & uninstallEvent));
        if (!act) continue;
        std::u16string name = FormatText(s.name, *this);
        const char16_t* templ = installEvent == 0x01   ? Describe(u"StartServices").templ
                                : installEvent == 0x02 ? Describe(u"StopServices").templ
                                                       : Describe(u"DeleteServices").templ;
        Outcome o = ActionData(templ, {Field(name)});
        if (o != Outcome::Continue) return o;
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = scm ? OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
        bool ok = true;
        if (service) {
            SERVICE_STATUS status{};
            if (installEvent == 0x01) ok = StartServiceW(service, 0, nullptr) != FALSE;
            // A running service that is stopped is started again by the
            // rollback, and a deleted one comes back with its key.
            if (installEvent == 0x02 && QueryServiceStatus(service, &status) &&
                status.dwCurrentState != SERVICE_STOPPED) {
                UndoStep step;
                step.kind = UndoStep::ServiceStopped;
                step.a = name;
                ok = Record(step);
                if (ok) ControlService(service, SERVICE_CONTROL_STOP, &status);
            }
            if (installEvent == 0x08) {
                UndoStep step;
                DWORD read = reg::Transact(false, [&](reg::Tx& tx) -> DWORD {
                    step =
                        SaveTree(tx, {u"SYSTEM", u"CurrentControlSet", u"Services", name}, false);
                    return ERROR_SUCCESS;
                });
                ok = read == ERROR_SUCCESS && Record(step);
                if (ok) DeleteService(service);
            }
            CloseServiceHandle(service);
        } else if (installEvent == 0x01) {
            ok = false;
        }
        if (scm) CloseServiceHandle(scm);
        if (!ok) return Error(1920, {name, name});
        o = Report(kStepTicks);
        if (o != Outcome::Continue) return o;
    }
    return Outcome::Continue;
}

}  // namespace winsys::msi::engine
