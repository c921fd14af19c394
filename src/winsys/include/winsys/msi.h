// Windows Installer (msi.dll) of the stand-in.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

typedef DWORD MSIHANDLE;

// --- Property command lines --------------------------------------------------
// The public properties that a command line of MsiInstallProductW sets, read
// by Windows Installer's rules: assignments NAME=value separated by blanks
// (spaces or tabs, any number, also before the first and after the last);
// a value is either bare (up to the next blank) or enclosed in double
// quotes, and inside quotes "" stands for one literal ". A name is at least
// one character and holds no blank, '=' or quote. Pairs come back in the
// order written; when a name repeats, the engine lets the last one win.
namespace winsys {
struct MsiCommandLineProperty {
    std::u16string name;
    std::u16string value;
    bool operator==(const MsiCommandLineProperty&) const = default;
};
// ERROR_SUCCESS with the pairs; ERROR_INVALID_COMMAND_LINE (nothing in
// `properties`) for an assignment without a name or '=', an unclosed
// quote, a quote inside a bare value, or text right after a closing quote.
// A null command line is an empty one.
UINT ParseMsiPropertyLine(LPCWSTR commandLine, std::vector<MsiCommandLineProperty>& properties);
}  // namespace winsys
