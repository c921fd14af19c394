// Change notification of the shell namespace directories: the process-wide
// registrations (one per sink, each with its own window message id) and the
// hidden window whose thread receives the shell's change messages and hands
// the changed folders to the sinks.
//
// A change that cannot be delivered (its folder can no longer be bound, or
// there was no memory to note it) reaches the sink as OnChange(nullptr), as
// the Windows directories report theirs; nothing of it is left pending, so
// the next change of that folder is reported again.
#pragma once

#include <cstdint>

#include "fs/win32_shell_dir.h"
#include "winsys/window.h"

struct shell_notification {
    // The window procedure of the hidden window.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Test hooks.
    // The message id of the registration `dir` uses, 0 for none.
    static std::uint32_t MessageIdOf(const win32_shell_dir& dir);
    // The hidden window, null until the first watch of the process made it.
    static HWND HiddenWindow();
    // The next `count` pending entries cannot be allocated.
    static void FailNextEntryAllocations(unsigned count);

private:
    // Hands the pending changes to their sinks (the window thread).
    static void Dispatch();
};
