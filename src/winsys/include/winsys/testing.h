// Hooks for tests of code that runs on the stand-in. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys::testing {

// --- The machine -------------------------------------------------------
// Makes a fresh machine root in a new temporary folder from a profile
// (YAML text, empty for the default profile), points WINSYS_ROOT at it and
// loads it. Returns the root.
std::string CreateMachine(const std::string& profileYaml = std::string());
// Replaces the facts of the current machine with those of `profileYaml`
// (facts it leaves out take their defaults).
void LoadProfile(const std::string& profileYaml);

// --- Modules -----------------------------------------------------------
// Makes a module (by file name, case-insensitive, ".dll" optional) or one
// of its exports absent, as on an older Windows.
void SetModuleAbsent(const std::string& module, bool absent = true);
void SetExportAbsent(const std::string& module, const std::string& exportName, bool absent = true);

// --- Forced failures ---------------------------------------------------
// The next `count` calls of `function` fail with `error`.
void FailNextCalls(const std::string& function, unsigned count, DWORD error);
void ClearFailures();

// --- Clock -------------------------------------------------------------
// Under the virtual clock, GetTickCount and friends read a counter that
// only Sleep, AdvanceClock and expiring wait time-outs move; a timed wait
// that nothing signals returns WAIT_TIMEOUT as soon as the clock passes
// its deadline.
void UseVirtualClock(bool on, ULONGLONG startTickMs = 1000);
void AdvanceClock(ULONGLONG ms);
bool VirtualClockActive();
// Waits, for at most `realMs` of real time, until some thread waits on
// kernel objects with a time-out that ends at tick `deadline`. A test that
// moves the virtual clock for a thread's timed wait first makes sure the
// wait has begun: moved earlier, the clock would push the wait's end.
bool AwaitTimedWaitUntil(ULONGLONG deadline, DWORD realMs);

// --- Named pipes -------------------------------------------------------
// The host path of the Unix socket that stands for the pipe \\.\pipe\NAME
// (<root>/pipes/<name in lower case>), with its folder made; a test server
// binds and listens there. Throws std::invalid_argument for a name that
// CreateFileW refuses.
std::string NamedPipePath(const std::string& name);

// --- Debug output ------------------------------------------------------
// Every OutputDebugStringA/W text, in order (wide ones as UTF-8).
std::vector<std::string> DebugOutput();
void ClearDebugOutput();

// Restores every hook above to its default (run before each test).
void ResetHooks();

}  // namespace winsys::testing
