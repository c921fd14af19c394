// A Windows Installer handle closed when its scope ends.
#pragma once

#include "winsys/msi.h"

namespace EnterpriseInstaller {

// Owns one MSIHANDLE; Close reports the result of closing it early.
class MsiHandle {
public:
    MsiHandle() = default;
    explicit MsiHandle(MSIHANDLE handle) : handle_(handle) {}
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    ~MsiHandle() {
        if (handle_) MsiCloseHandle(handle_);
    }
    // For the functions that hand out a handle through a pointer.
    MSIHANDLE* Out() { return &handle_; }
    MSIHANDLE Get() const { return handle_; }
    UINT Close() {
        const MSIHANDLE handle = handle_;
        handle_ = 0;
        return MsiCloseHandle(handle);
    }

private:
    MSIHANDLE handle_ = 0;
};

}  // namespace EnterpriseInstaller
