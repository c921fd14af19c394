// Test hooks of the console. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys::testing {

// Makes the standard handle `stdHandle` (STD_OUTPUT_HANDLE and friends) a
// console that writes into a capture buffer instead of the descriptor. The
// handle GetStdHandle gives from then on is that console.
void CaptureConsole(DWORD stdHandle, bool on = true);

// Captured output: runs of text (UTF-8) with the attributes in force.
struct ConsoleSegment {
    WORD attributes = 0x07;
    std::string text;
};
std::vector<ConsoleSegment> CapturedConsole(DWORD stdHandle);
// The captured text without the attributes.
std::string CapturedConsoleText(DWORD stdHandle);

// Every SetConsoleTextAttribute call's attributes, in order (also the ones
// that failed on a handle that is no console).
std::vector<WORD> ConsoleAttributeCalls();
// AllocConsole, AttachConsole(<pid>) and FreeConsole calls, in order.
std::vector<std::string> ConsoleCalls();

// A console handle over descriptor `fd` (not taken over), treated as a
// terminal: what a program writes to a terminal, SGR colour sequences
// included, arrives there. Close it with CloseHandle.
HANDLE ConsoleOnDescriptor(int fd);

}  // namespace winsys::testing
