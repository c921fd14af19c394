// cmd64_launcher: the native-bitness starter of batch files for a 32-bit
// installer on 64-bit Windows, which carries it in its appended archive.
// It runs its command line (everything after its own name) through the
// system's command interpreter and ends with the interpreter's exit code.
//
//   cmd64_launcher.exe "C:\cache dir\setup.bat" arguments...
#include <winsys/windows.h>

#include <string>

namespace {

// The command line after the program's own name and the blanks behind it.
std::u16string Arguments(const WCHAR* line) {
    const WCHAR* p = line;
    if (*p == u'"') {
        ++p;
        while (*p && *p != u'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != u' ' && *p != u'\t') ++p;
    }
    while (*p == u' ' || *p == u'\t') ++p;
    return p;
}

}  // namespace

int wmain(int, WCHAR**) {
    WCHAR system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return static_cast<int>(GetLastError());
    // The interpreter strips the outer pair of quotes of a "/c" command
    // that starts with a quote, so the batch file's quoted path survives.
    std::u16string command = u"\"" + std::u16string(system) + u"\\cmd.exe\" /c \"" +
                             Arguments(GetCommandLineW()) + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return static_cast<int>(GetLastError());
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
