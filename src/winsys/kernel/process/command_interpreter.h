// What the process area shares between its sources: the command-line split
// of the C runtime, program lookup and the command interpreter's
// translation to a /bin/sh script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys::process {

// Splits a command line by the C runtime's rules (blanks separate outside
// double quotes, "" inside quotes is one double quote, backslashes escape
// only before a double quote). An unterminated quote ends at the end.
std::vector<std::u16string> SplitArguments(std::u16string_view line);

// The program part of a command line as CreateProcess takes it: up to the
// next double quote when the line starts with one, else up to the first
// blank or tab. *rest gets what follows it.
std::u16string ProgramToken(std::u16string_view line, std::u16string_view* rest);

// A program found for a command line.
struct Program {
    enum class Kind { Executable, Script, Interpreter };
    Kind kind = Kind::Executable;
    std::string hostPath;        // the file to run (Executable, Script)
    std::u16string windowsPath;  // the program's Windows path or map key
    bool winsysProgram = false;  // may see the exact command line
};

// An environment variable of the interpreter: false when it is not set.
using VariableLookup = std::function<bool(const std::u16string&, std::u16string*)>;

// Finds the program named by `token` (see process.h), a bare name also in
// the folders of `searchPath` (a %PATH% value; the process's own when
// null). Only files inside the machine and the profile's mapped programs
// are found. False with the last error set when there is none.
bool FindProgram(const std::u16string& token, Program* program,
                 const std::u16string* searchPath = nullptr);

// The /bin/sh script that carries out the interpreter's own command line
// `line` (everything after the program token). `lookup` answers its
// environment variables.
std::string InterpreterScript(std::u16string_view line, const VariableLookup& lookup);

// The /bin/sh script that carries out the batch file at `hostPath` as the
// interpreter runs it, with %0 `invokedAs` and the arguments in
// `arguments`.
std::string BatchScript(const std::string& hostPath, const std::u16string& invokedAs,
                        std::u16string_view arguments, const VariableLookup& lookup);

}  // namespace winsys::process
