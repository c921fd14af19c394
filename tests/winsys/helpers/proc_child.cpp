// A child for the process tests. Its arguments are steps, run in order:
//   echo          copies standard input to standard output until its end
//   out TEXT      writes TEXT and a newline to standard output
//   err TEXT      writes TEXT and a newline to standard error
//   args          writes each argument (after the program) as [arg] lines
//   cmdline       writes GetCommandLineW and a newline
//   env NAME      writes NAME's value (or <unset>) and a newline
//   cwd           writes the current directory and a newline
//   big N         writes N bytes of 'x'
//   sleep MS      sleeps
//   exit CODE     ends with CODE (decimal or 0x hex)
#include <cstdlib>
#include <string>

#include "internal/paths.h"
#include "winsys/windows.h"

namespace {

void Put(DWORD which, const std::string& text) {
    DWORD done = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

std::string Utf8(const WCHAR* s) {
    return winsys::PathToUtf8(s);
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string step = Utf8(argv[i]);
        std::string value = i + 1 < argc ? Utf8(argv[i + 1]) : std::string();
        if (step == "echo") {
            char buf[4096];
            DWORD got = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got)
                Put(STD_OUTPUT_HANDLE, std::string(buf, got));
        } else if (step == "out") {
            Put(STD_OUTPUT_HANDLE, value + "\n");
            ++i;
        } else if (step == "err") {
            Put(STD_ERROR_HANDLE, value + "\n");
            ++i;
        } else if (step == "args") {
            for (int k = 1; k < argc; ++k) Put(STD_OUTPUT_HANDLE, "[" + Utf8(argv[k]) + "]\n");
        } else if (step == "cmdline") {
            Put(STD_OUTPUT_HANDLE, Utf8(GetCommandLineW()) + "\n");
        } else if (step == "env") {
            const char* v = std::getenv(value.c_str());
            Put(STD_OUTPUT_HANDLE, (v ? std::string(v) : std::string("<unset>")) + "\n");
            ++i;
        } else if (step == "cwd") {
            WCHAR dir[MAX_PATH];
            GetCurrentDirectoryW(MAX_PATH, dir);
            Put(STD_OUTPUT_HANDLE, Utf8(dir) + "\n");
        } else if (step == "big") {
            Put(STD_OUTPUT_HANDLE, std::string(std::strtoul(value.c_str(), nullptr, 0), 'x'));
            ++i;
        } else if (step == "sleep") {
            Sleep(static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0)));
            ++i;
        } else if (step == "exit") {
            return static_cast<int>(std::strtoul(value.c_str(), nullptr, 0));
        }
    }
    return 0;
}
