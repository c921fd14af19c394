// A stand-in of the OpenSSL program for the FIPS provider installation: it
// writes its command line to C:\fips-stand-in.txt and exits with the number
// that C:\fips-stand-in-exit.txt holds (0 without the file).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winsys/windows.h"

int wmain(int, WCHAR**) {
    const WCHAR* commandLine = GetCommandLineW();
    std::string narrow;
    for (const WCHAR* c = commandLine; *c; ++c) narrow += static_cast<char>(*c & 0x7F);
    HANDLE out = CreateFileW(u"C:\\fips-stand-in.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
        CloseHandle(out);
    }
    std::printf("INSTALL FAILED\n");
    int code = 0;
    HANDLE in = CreateFileW(u"C:\\fips-stand-in-exit.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
        char text[16] = {};
        DWORD read = 0;
        ReadFile(in, text, sizeof text - 1, &read, nullptr);
        CloseHandle(in);
        code = std::atoi(text);
    }
    return code;
}
