// MsiInstallProductW: the command line, the package, the machine-wide lock,
// a suspended installation left behind, then the installation session.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "internal/hooks.h"
#include "internal/paths.h"
#include "msi/engine/execute_hold.h"
#include "msi/engine/messages.h"
#include "msi/engine/package.h"
#include "msi/engine/rollback.h"
#include "msi/engine/session.h"
#include "msi/engine/ui_state.h"
#include "winsys/file.h"
#include "winsys/testing_msi.h"

namespace winsys::msi::engine {
namespace {

std::string LockPath() {
    std::u16string folder = InstallerFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    return Host(folder + u"\\msiexec.lock");
}

// The machine-wide installation lock: an exclusive lock on a file of the
// machine, which every process of the machine sees.
class InstallLock {
public:
    bool Take() {
        std::string path = LockPath();
        if (path.empty()) return false;
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }
    ~InstallLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

std::mutex& TestLockMutex() {
    static auto* m = new std::mutex;
    return *m;
}
int& TestLockFd() {
    static int fd = -1;
    return fd;
}
void ReleaseTestLock() {
    std::lock_guard<std::mutex> g(TestLockMutex());
    if (TestLockFd() >= 0) close(TestLockFd());
    TestLockFd() = -1;
}
[[maybe_unused]] const bool kLockHookRegistered = (AddResetHook(&ReleaseTestLock), true);

}  // namespace
}  // namespace winsys::msi::engine

namespace winsys::testing {

void HoldMsiInstallLock(bool hold) {
    using namespace winsys::msi::engine;
    ReleaseTestLock();
    if (!hold) return;
    std::lock_guard<std::mutex> g(TestLockMutex());
    int fd = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        TestLockFd() = fd;
    } else if (fd >= 0) {
        close(fd);
    }
}

}  // namespace winsys::testing

using namespace winsys::msi::engine;

UINT WINAPI MsiInstallProductW(LPCWSTR szPackagePath, LPCWSTR szCommandLine) {
    if (!szPackagePath) return ERROR_INVALID_PARAMETER;
    std::vector<winsys::MsiCommandLineProperty> properties;
    if (winsys::ParseMsiPropertyLine(szCommandLine, properties) != ERROR_SUCCESS)
        return ERROR_INVALID_COMMAND_LINE;
    std::u16string path;
    if (!winsys::FullWindowsPath(szPackagePath, &path)) return ERROR_INSTALL_PACKAGE_OPEN_FAILED;

    InstallLog log(CurrentLog());
    Messenger messenger(CurrentHandlers(), log);
    Package package;
    UINT read = ReadPackage(path, package);
    if (read != ERROR_SUCCESS) {
        log.Line(u"MSI (c): Cannot open the package " + path);
        return read;
    }
    std::u16string language = package.properties[u"ProductLanguage"];
    if (language.empty()) language = u"1033";
    messenger.Send(INSTALLMESSAGE_COMMONDATA, u"", {Field(0), Field(language), Field(1252)});
    messenger.Send(INSTALLMESSAGE_COMMONDATA, u"",
                   {Field(1), Field(package.properties[u"ProductName"])});

    InstallLock lock;
    ExecuteHold hold;
    if (!lock.Take() || !hold.Take()) {
        log.Line(u"MSI (s): Another installation is in progress.");
        return ERROR_INSTALL_ALREADY_RUNNING;
    }
    SuspendedInstallation suspended;
    if (FindSuspended(&suspended)) {
        // With a script the installation can be undone step by step; a
        // mark without one leaves only the marks to clear.
        UINT number = suspended.script.empty() ? 1705 : 1704;
        std::u16string name =
            suspended.productName.empty() ? suspended.productCode : suspended.productName;
        int reply =
            messenger.Send(INSTALLMESSAGE_ERROR | MB_YESNO | MB_ICONQUESTION, ErrorTemplate(number),
                           {Field(static_cast<int>(number)), Field(name)});
        if (reply != IDYES) return ERROR_INSTALL_FAILURE;
        const std::vector<UndoFailure> failures = UndoSuspended(suspended);
        // The machine is not as it was before the suspended installation:
        // nothing is installed over it.
        for (const UndoFailure& f : failures) log.Line(FailureLine(f));
        if (!failures.empty()) {
            log.Line(u"MSI (s): The suspended installation could not be undone whole.");
            return ERROR_INSTALL_FAILURE;
        }
    }
    messenger.Send(INSTALLMESSAGE_COMMONDATA, u"", {Field(2), Field(1)});
    Session session(path, package, messenger, nullptr);
    return session.Run(properties);
}
