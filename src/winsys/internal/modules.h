// The table of emulated system modules and their exports, behind
// LoadLibrary, GetModuleHandle and GetProcAddress; and the program's
// command line and exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// Registers `function` as export `name` of the system module `module`
// (a file name such as "kernel32.dll"; compared without case). An area
// calls it from a static initialiser of its own source file:
//   const bool registered = winsys::RegisterExport("kernel32.dll",
//       "IsWow64Process", reinterpret_cast<void*>(&IsWow64Process));
// A name "#N" registers the export of ordinal N.
bool RegisterExport(const char* module, const char* name, void* function);

// The stand-in's libraries (the table of src/winsys/README.md). Maps the
// libraries mapped at first use that stand in for `module` (a lower-case
// file name such as "msi.dll") and are not mapped yet; true when one was
// mapped now. A module that a library mapped at start also stands in for
// (kernel32.dll) maps nothing unless `evenBesideStartLibrary`: LoadLibraryW
// finds it loaded, GetProcAddress of an export it lacks maps the others.
// Never call it while holding the module table's lock: the libraries'
// initialisers register their exports under it.
bool MapStandInsOf(const std::string& module, bool evenBesideStartLibrary);
// Whether the library file ("libwinsys-msi.so") is mapped; maps it.
bool StandInMapped(const char* file);
bool MapStandIn(const char* file);

// The lower-case file name of a module handle ("ntdll.dll"), or empty
// when the handle is not a module.
std::string ModuleBaseName(HMODULE module);

// True when `module` is a module handle that is loaded now (null: the
// program itself).
bool ModuleLoaded(HMODULE module);

// The module of the program itself (GetModuleHandleW(nullptr)).
HMODULE ProgramModule();

// The command line that GetCommandLineW answers (set by the program entry;
// without it, built from /proc/self/cmdline).
void SetProgramCommandLine(std::u16string commandLine);

// Set by the program entry (main/entry.cpp) before the program's main: a
// program, unlike a test program, has nobody watching its windows unless a
// display or the UI driver shows them. A library mapped later reads it.
void MarkProgramEntry();
bool EnteredThroughProgramEntry();

// One argument quoted so that CommandLineToArgvW gives it back unchanged,
// and a whole command line of them (the first, the program, is only put in
// quotes when it holds a space or a tab, as the program name is parsed
// without backslash rules).
std::u16string QuoteArgument(std::u16string_view argument);
std::u16string BuildCommandLine(const std::vector<std::u16string>& arguments);

// The Linux exit status of an exit code (the code below 256, else 255).
int ExitStatusOf(DWORD exitCode);
// Writes the code (decimal) to the file named by WINSYS_EXIT_CODE_FILE,
// when that is set.
void RecordExitCode(DWORD exitCode);

}  // namespace winsys
