// Change notification of the shell namespace directories.
#include "fs/win32_shell_dir.h"

void win32_shell_dir::EnableNotification(change_sink* sink) {
    (void)sink;
    ClearLastError();
}

void win32_shell_dir::RenewNotification() {}
