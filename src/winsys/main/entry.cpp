// The program entry of every program built on the stand-in: checks the
// machine, builds the Windows command line from argv and calls the
// program's wWinMain or wmain (exactly one of them must exist).
//
// The Linux exit status is the program's exit code when it is below 256
// and 255 otherwise; the full code is also written (decimal) to the file
// named by WINSYS_EXIT_CODE_FILE when that is set.
#include <string>
#include <vector>

#include "../internal/machine.h"
#include "../internal/modules.h"
#include "../internal/paths.h"
#include "winsys/module.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
    __attribute__((weak));
int wmain(int argc, WCHAR** argv) __attribute__((weak));

namespace {
constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT
}

int main(int argc, char** argv) {
    if ((&wWinMain != nullptr) == (&wmain != nullptr))
        winsys::StopWithMachineError(&wmain ? "the program defines both wWinMain and wmain"
                                            : "the program defines neither wWinMain nor wmain");
    winsys::LoadMachineOrStop();

    std::vector<std::u16string> args;
    args.push_back(winsys::ProgramWindowsPath());
    for (int i = 1; i < argc; ++i) args.push_back(winsys::PathFromUtf8(argv[i]));
    std::u16string commandLine = winsys::BuildCommandLine(args);
    size_t programLength = winsys::BuildCommandLine({args[0]}).size();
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
