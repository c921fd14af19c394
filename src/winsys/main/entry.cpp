// The program entry of every program built on the stand-in: checks the
// machine, takes the Windows command line (the one CreateProcessW was given,
// when the parent passed it on, else one built from argv) and calls the
// program's wWinMain or wmain (exactly one of them must exist).
//
// The Linux exit status is the program's exit code when it is below 256
// and 255 otherwise; the full code is also written (decimal) to the file
// named by WINSYS_EXIT_CODE_FILE when that is set.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "internal/ui_driver.h"
#include "process/command_interpreter.h"
#include "winsys/module.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
    __attribute__((weak));
int wmain(int argc, WCHAR** argv) __attribute__((weak));

namespace {
constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

// The command line a parent passed through CreateProcessW: it is meant for
// this process only when WINSYS_COMMAND_LINE_PID names it (a host program
// in between, such as a shell, does not pass it on to another). Both
// variables are removed, so that no child of this one sees them.
bool ParentCommandLine(std::u16string* line) {
    const char* text = std::getenv("WINSYS_COMMAND_LINE");
    const char* pid = std::getenv("WINSYS_COMMAND_LINE_PID");
    bool mine =
        text && pid && std::strtoul(pid, nullptr, 10) == static_cast<unsigned long>(::getpid());
    if (mine) *line = winsys::PathFromUtf8(text);
    ::unsetenv("WINSYS_COMMAND_LINE");
    ::unsetenv("WINSYS_COMMAND_LINE_PID");
    return mine;
}
}  // namespace

int main(int argc, char** argv) {
    if ((&wWinMain != nullptr) == (&wmain != nullptr))
        winsys::StopWithMachineError(&wmain ? "the program defines both wWinMain and wmain"
                                            : "the program defines neither wWinMain nor wmain");
    winsys::LoadMachineOrStop();
    // Windows has no SIGPIPE: a write to a pipe without a reader fails.
    ::signal(SIGPIPE, SIG_IGN);
    // A program's windows are driven through the UI driver when
    // WINSYS_UI_DRIVER names its socket (which maps the window library);
    // without it, or an X display, a window shown is noted once (nobody
    // could answer it): the window library arms that note when it is
    // mapped into a program that came through here.
    winsys::MarkProgramEntry();
    const char* driver = std::getenv("WINSYS_UI_DRIVER");
    if (driver && *driver) winsys::StartUiDriver();

    std::vector<std::u16string> args;
    std::u16string commandLine;
    size_t programLength = 0;
    if (ParentCommandLine(&commandLine)) {
        // Started by CreateProcess: the exact command line the parent gave.
        std::u16string_view rest;
        args.push_back(winsys::process::ProgramToken(commandLine, &rest));
        for (auto& a : winsys::process::SplitArguments(rest)) args.push_back(a);
        programLength = commandLine.size() - rest.size();
    } else {
        args.push_back(winsys::ProgramWindowsPath());
        for (int i = 1; i < argc; ++i) args.push_back(winsys::PathFromUtf8(argv[i]));
        commandLine = winsys::BuildCommandLine(args);
        programLength = winsys::BuildCommandLine({args[0]}).size();
    }
    winsys::SetProgramCommandLine(commandLine);

    int code = 0;
    if (&wWinMain) {
        LPWSTR line = GetCommandLineW();
        size_t skip = programLength;
        while (line[skip] == u' ' || line[skip] == u'\t') ++skip;
        code = wWinMain(winsys::ProgramModule(), nullptr, line + skip, kShowDefault);
    } else {
        std::vector<WCHAR*> wargv;
        for (auto& a : args) wargv.push_back(a.data());
        wargv.push_back(nullptr);
        code = wmain(static_cast<int>(args.size()), wargv.data());
    }
    DWORD exitCode = static_cast<DWORD>(code);
    winsys::RecordExitCode(exitCode);
    return winsys::ExitStatusOf(exitCode);
}
