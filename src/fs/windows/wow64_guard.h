// Switches WOW64 file-system redirection off for the calling thread while
// it lives, when kernel32 offers both functions (looked up once), and puts
// it back only when it switched it off.
#pragma once

#include "winsys/windows.h"

class Wow64FsRedirectionOff {
public:
    Wow64FsRedirectionOff();
    ~Wow64FsRedirectionOff();
    Wow64FsRedirectionOff(const Wow64FsRedirectionOff&) = delete;
    Wow64FsRedirectionOff& operator=(const Wow64FsRedirectionOff&) = delete;

private:
    PVOID m_old = nullptr;
    bool m_disabled = false;
};
