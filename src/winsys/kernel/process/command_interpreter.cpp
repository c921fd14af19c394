// Command lines of children: the C runtime's split, program lookup inside
// the machine and the profile's program map, and the command interpreter.
#include "process/command_interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/env.h"

namespace winsys::process {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string Upper(std::u16string_view s) {
    std::u16string out;
    for (char16_t c : s) out += PathUpcase(c);
    return out;
}

std::u16string FileNameOf(std::u16string_view path) {
    size_t cut = path.find_last_of(u"\\/:");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

bool HasExtension(std::u16string_view name) {
    std::u16string leaf = FileNameOf(name);
    return leaf.find(u'.') != std::u16string::npos;
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && PathNamesEqual(s.substr(s.size() - tail.size()), tail);
}

// The program map entry for `token`: a key equal to the program's full path,
// or whose file name is the token when the token names no folder. *error
// becomes ERROR_BAD_EXE_FORMAT for a value that is no absolute host path:
// such a name would be looked up on the host (its PATH or working
// directory), which only an explicit path may reach.
bool FindMapped(const std::u16string& token, const std::u16string& fullPath, Program* program,
                DWORD* error) {
    *error = 0;
    YAML::Node map = Profile().document["programs"];
    if (!map.IsDefined() || !map.IsMap()) return false;
    bool bare = token.find_first_of(u"\\/:") == std::u16string::npos;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->first.IsScalar() || !it->second.IsScalar()) continue;
        std::u16string key = PathFromUtf8(it->first.Scalar());
        std::u16string leaf = FileNameOf(key);
        bool match = (!fullPath.empty() && PathNamesEqual(key, fullPath)) ||
                     (bare && (PathNamesEqual(leaf, token) ||
                               (!HasExtension(token) && PathNamesEqual(leaf, token + u".exe"))));
        if (!match) continue;
        std::string value = it->second.Scalar();
        program->windowsPath = key;
        if (value == "builtin:cmd") {
            program->kind = Program::Kind::Interpreter;
        } else if (value.empty() || value[0] != '/') {
            *error = ERROR_BAD_EXE_FORMAT;
        } else {
            program->kind = Program::Kind::Executable;
            program->hostPath = value;
            program->winsysProgram = true;
        }
        return true;
    }
    return false;
}

// Whether the file is a program in its own right (an ELF file). A script
// with "#!" is not: it names its interpreter by a host path, which would
// run a host program on text from the machine.
bool IsProgramFile(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    return n == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Tries `windowsPath` (and with ".exe" when it has no extension) as a file.
// 0 when found, else the error for it.
DWORD TryFile(const std::u16string& windowsPath, Program* program) {
    std::vector<std::u16string> names{windowsPath};
    if (!HasExtension(windowsPath)) names.insert(names.begin(), windowsPath + u".exe");
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& name : names) {
        MappedPath m;
        if (!MapPath(name, &m)) {
            error = GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                           : ERROR_FILE_NOT_FOUND;
            continue;
        }
        if (!m.exists || m.isDirectory || m.nullDevice) {
            error = m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            continue;
        }
        program->windowsPath = m.windowsPath;
        program->hostPath = m.hostPath;
        if (EndsWithNoCase(m.windowsPath, u".bat") || EndsWithNoCase(m.windowsPath, u".cmd")) {
            program->kind = Program::Kind::Script;
            return 0;
        }
        if (!IsProgramFile(m.hostPath)) return ERROR_BAD_EXE_FORMAT;
        program->kind = Program::Kind::Executable;
        program->winsysProgram = true;
        return 0;
    }
    return error;
}

std::u16string FolderOf(const std::u16string& path) {
    size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// The folders a bare program name is searched in; `list` is the %PATH%
// value to search last. Each candidate is then mapped as a Windows path,
// so only folders inside the machine can hold a program.
std::vector<std::u16string> SearchFolders(const std::u16string& list) {
    std::vector<std::u16string> dirs;
    std::u16string own = FolderOf(ProgramWindowsPath());
    if (!own.empty()) dirs.push_back(own);
    dirs.push_back(CurrentDirectory());
    dirs.push_back(u"C:\\Windows\\System32");
    dirs.push_back(u"C:\\Windows");
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        std::u16string dir = list.substr(start, end - start);
        // Host folders ("/usr/bin:/bin") are no Windows folders.
        if (!dir.empty() && dir[0] != u'/') dirs.push_back(dir);
        start = end + 1;
    }
    return dirs;
}

// --- The command interpreter ---------------------------------------------
//
// The interpreter's command line becomes a /bin/sh script. The script's own
// syntax (operators, redirections, subshells) is made here; all text from
// the machine (words, file names, echoed text) enters it single-quoted, and
// a command word is always the host path of a program file inside the
// machine or of a program the profile maps. A word that names neither is
// reported as the interpreter reports it and never reaches the host shell.

// The status of a command the interpreter cannot find.
constexpr DWORD kNotRecognized = 9009;

// How many batch files the translation of one command line may read, nested
// or one after the other: a batch file that starts itself would otherwise
// be read without end.
constexpr int kBatchBudget = 32;

struct Translation {
    const VariableLookup& lookup;
    int batchBudget = kBatchBudget;
};

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A command whose status is `code`; with `leave` the script ends with it.
// A shell status holds 0-254 here; a larger code is written to the
// exit-code file with status 255, as the stand-in's own programs leave it.
std::string StatusScript(DWORD code, bool leave) {
    std::string exit = leave ? "exit " : "(exit ";
    std::string close = leave ? "" : ")";
    if (code < 255) return exit + std::to_string(code) + close;
    return "{ printf '%s' " + std::to_string(code) + " >\"${WINSYS_EXIT_CODE_FILE:-/dev/null}\"; " +
           exit + "255" + close + "; }";
}

// A message of the interpreter on standard error, each line ended with CR
// LF as the interpreter writes it, and the status it leaves.
std::string MessageScript(std::initializer_list<std::u16string> lines, DWORD code) {
    std::string script = "{ printf '%s\\r\\n'";
    for (const auto& line : lines) script += " " + ShellQuote(PathToUtf8(line));
    return script + " >&2; " + StatusScript(code, false) + "; }";
}

std::string PathNotFoundScript(DWORD code) {
    return MessageScript({u"The system cannot find the path specified."}, code);
}

// The code of "exit N": the decimal number N starts with (an optional sign,
// then digits), modulo 2^32; 0 when it starts with none.
DWORD ExitCodeOf(std::u16string_view word) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == u'-' || word[i] == u'+')) negative = word[i++] == u'-';
    DWORD value = 0;
    for (; i < word.size() && word[i] >= u'0' && word[i] <= u'9'; ++i)
        value = value * 10u + static_cast<DWORD>(word[i] - u'0');
    return negative ? 0u - value : value;
}

std::u16string Trimmed(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return std::u16string(s);
}

// The first word of a command as written (double quotes kept, they group
// blanks) and the text after it.
std::u16string FirstWord(std::u16string_view text, std::u16string_view* rest) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    bool quoted = false;
    for (; i < text.size() && (quoted || !IsBlank(text[i])); ++i)
        if (text[i] == u'"') quoted = !quoted;
    *rest = text.substr(i);
    return std::u16string(text.substr(start, i - start));
}

// Whether the command is a remark: REM and what follows it, up to the end
// of the line, is not carried out.
bool IsRemark(std::u16string_view text) {
    return text.size() >= 3 && Upper(text.substr(0, 3)) == u"REM" &&
           (text.size() == 3 || IsBlank(text[3]));
}

// Replaces %NAME% by the variable's value. On a command line an unset name
// stays as written. In a batch file (`args` given: %0 and the arguments) an
// unset name becomes nothing, "%%" is one "%", %0-%9 are the arguments as
// written, %~0-%~9 the same without surrounding double quotes, and %* all
// arguments after %0.
std::u16string ExpandPercents(std::u16string_view text, const VariableLookup& lookup,
                              const std::vector<std::u16string>* args = nullptr) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        if (args && i + 1 < text.size()) {
            char16_t next = text[i + 1];
            if (next == u'%') {
                out += u'%';
                i += 2;
                continue;
            }
            if (next == u'*') {
                for (size_t a = 1; a < args->size(); ++a) out += (a > 1 ? u" " : u"") + (*args)[a];
                i += 2;
                continue;
            }
            bool tilde = next == u'~' && i + 2 < text.size();
            char16_t digit = tilde ? text[i + 2] : next;
            if (digit >= u'0' && digit <= u'9') {
                size_t n = static_cast<size_t>(digit - u'0');
                std::u16string value = n < args->size() ? (*args)[n] : std::u16string();
                if (tilde && !value.empty() && value.front() == u'"') {
                    value.erase(0, 1);
                    if (!value.empty() && value.back() == u'"') value.pop_back();
                }
                out += value;
                i += tilde ? 3 : 2;
                continue;
            }
        }
        size_t end = text.find(u'%', i + 1);
        if (end != std::u16string_view::npos && end > i + 1) {
            std::u16string value;
            if (lookup(std::u16string(text.substr(i + 1, end - i - 1)), &value)) {
                out += value;
                i = end + 1;
                continue;
            }
            if (args) {
                i = end + 1;
                continue;
            }
        }
        out += u'%';
        ++i;
    }
    return out;
}

struct Redirection {
    int fd = 1;
    std::string op;  // "<", ">", ">>"
    int dupTo = -1;  // 2>&1 and the like
    std::u16string target;
};

struct Command {
    std::u16string text;  // carets removed, quotes kept
    std::vector<Redirection> redirections;
    std::string next;  // the operator after it: "", ";", "&&", "||", "|"
};

// Splits the interpreter's command text into simple commands, operators
// and redirections. Outside double quotes "^" takes the next character
// literally and & | < > are operators.
std::vector<Command> ParseCommands(std::u16string_view text) {
    std::vector<Command> commands(1);
    bool quoted = false;
    size_t i = 0;
    auto readTarget = [&](Redirection& r) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i + 1 < text.size() && text[i] == u'&' && text[i + 1] >= u'0' && text[i + 1] <= u'2') {
            r.dupTo = text[i + 1] - u'0';
            i += 2;
            return;
        }
        bool q = false;
        while (i < text.size()) {
            char16_t c = text[i];
            if (!q && (IsBlank(c) || c == u'&' || c == u'|' || c == u'<' || c == u'>')) break;
            if (c == u'"') {
                q = !q;
            } else if (c == u'^' && !q && i + 1 < text.size()) {
                r.target += text[++i];
            } else {
                r.target += c;
            }
            ++i;
        }
    };
    while (i < text.size()) {
        char16_t c = text[i];
        Command& cur = commands.back();
        // A remark takes the rest of the line, operators included.
        if (!quoted && cur.text.find_first_not_of(u" \t@") == std::u16string::npos &&
            IsRemark(text.substr(i))) {
            cur.text += text.substr(i);
            break;
        }
        if (c == u'"') {
            quoted = !quoted;
            cur.text += c;
            ++i;
        } else if (quoted) {
            cur.text += c;
            ++i;
        } else if (c == u'^') {
            if (i + 1 < text.size()) cur.text += text[i + 1];
            i += 2;
        } else if (c == u'&' || c == u'|') {
            bool twice = i + 1 < text.size() && text[i + 1] == c;
            cur.next = c == u'&' ? (twice ? "&&" : ";") : (twice ? "||" : "|");
            i += twice ? 2 : 1;
            commands.emplace_back();
        } else if (c == u'<' || c == u'>') {
            Redirection r;
            r.fd = c == u'<' ? 0 : 1;
            // A single digit right before the operator names the stream.
            if (!cur.text.empty() && cur.text.back() >= u'0' && cur.text.back() <= u'9' &&
                (cur.text.size() == 1 || IsBlank(cur.text[cur.text.size() - 2]))) {
                r.fd = cur.text.back() - u'0';
                cur.text.pop_back();
            }
            r.op = c == u'<' ? "<" : ">";
            ++i;
            if (c == u'>' && i < text.size() && text[i] == u'>') {
                r.op = ">>";
                ++i;
            }
            readTarget(r);
            cur.redirections.push_back(r);
        } else {
            cur.text += c;
            ++i;
        }
    }
    return commands;
}

std::string CommandsScript(std::u16string_view text, Translation& t);
std::string InterpreterLine(std::u16string_view line, Translation& t);
std::string BatchLines(const std::string& hostPath, const std::u16string& invokedAs,
                       std::u16string_view arguments, Translation& t);

// The program the first word names, with the other words as its arguments:
// a program file or mapped program, a nested interpreter or a batch file,
// each carried out in this script. `written` is the first word as typed,
// `rest` the text after it.
std::string ProgramScript(const std::vector<std::u16string>& words, const std::u16string& written,
                          std::u16string_view rest, Translation& t) {
    std::u16string searchPath;
    if (!t.lookup(u"PATH", &searchPath)) searchPath.clear();
    Program p;
    DWORD saved = GetLastError();
    bool found = FindProgram(words[0], &p, &searchPath);
    DWORD error = GetLastError();
    SetLastError(saved);
    if (!found && error == ERROR_PATH_NOT_FOUND) return PathNotFoundScript(ERROR_PATH_NOT_FOUND);
    if (!found)
        return MessageScript(
            {u"'" + written + u"' is not recognized as an internal or external command,",
             u"operable program or batch file."},
            kNotRecognized);
    switch (p.kind) {
        case Program::Kind::Interpreter:
            return "( " + InterpreterLine(rest, t) + " )";
        case Program::Kind::Script:
            return "( " + BatchLines(p.hostPath, written, rest, t) + " )";
        case Program::Kind::Executable:
            break;
    }
    std::string script = ShellQuote(p.hostPath);
    for (size_t i = 1; i < words.size(); ++i) script += " " + ShellQuote(PathToUtf8(words[i]));
    return script;
}

// One simple command as a shell command: a built-in (ECHO, EXIT, REM) or a
// program, with its redirections.
std::string CommandScript(const Command& c, Translation& t) {
    std::u16string text = c.text;
    // "@" before a command only keeps it from being echoed.
    while (!text.empty() && (IsBlank(text.front()) || text.front() == u'@')) text.erase(0, 1);
    std::string script;
    std::u16string head = Upper(text.substr(0, 5));
    if (head == u"ECHO" || (head.size() == 5 && head.substr(0, 4) == u"ECHO" &&
                            (IsBlank(head[4]) || head[4] == u'.'))) {
        std::u16string said = text.size() > 5 ? text.substr(5) : std::u16string();
        std::u16string mode = Upper(Trimmed(said));
        // ECHO ON and ECHO OFF switch the echo of batch commands, which
        // this interpreter does not echo.
        if (head.size() == 5 && IsBlank(head[4]) && (mode == u"ON" || mode == u"OFF"))
            script = "true";
        else
            script = "printf '%s\\n' " + ShellQuote(PathToUtf8(said));
    } else {
        while (!text.empty() && IsBlank(text.back())) text.pop_back();
        std::vector<std::u16string> words = SplitArguments(text);
        std::u16string_view rest;
        std::u16string written = FirstWord(text, &rest);
        if (words.empty() || IsRemark(text)) {
            script = "true";
        } else if (Upper(words[0]) == u"EXIT") {
            size_t at = words.size() > 1 && Upper(words[1]) == u"/B" ? 2 : 1;
            script = StatusScript(words.size() > at ? ExitCodeOf(words[at]) : 0, true);
        } else {
            script = ProgramScript(words, written, rest, t);
        }
    }
    for (const auto& r : c.redirections) {
        script += " " + std::to_string(r.fd) + r.op;
        if (r.dupTo >= 0) {
            script += "&" + std::to_string(r.dupTo);
            continue;
        }
        MappedPath m;
        if (!MapPath(r.target, &m)) return PathNotFoundScript(1);
        script += ShellQuote(m.hostPath);
    }
    return script;
}

// The simple commands of `text` joined by their operators.
std::string CommandsScript(std::u16string_view text, Translation& t) {
    std::string script;
    for (const auto& c : ParseCommands(text)) {
        script += CommandScript(c, t);
        if (!c.next.empty()) script += " " + c.next + " ";
    }
    return script;
}

// The interpreter's own command line (everything after its program token).
std::string InterpreterLine(std::u16string_view line, Translation& t) {
    // Switches up to /C (or /K); without either there is nothing to run.
    bool strip = false;
    std::u16string_view rest = line;
    bool run = false;
    for (;;) {
        size_t i = 0;
        while (i < rest.size() && IsBlank(rest[i])) ++i;
        rest = rest.substr(i);
        if (rest.size() < 2 || rest[0] != u'/') break;
        char16_t s = PathUpcase(rest[1]);
        size_t end = 2;
        while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != u'/') ++end;
        rest = rest.substr(end);
        if (s == u'S') strip = true;
        if (s == u'C' || s == u'K') {
            run = true;
            break;
        }
    }
    if (!run) return "exit 0";
    size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    std::u16string command(rest.substr(i));
    // The interpreter's quote rule: a command that starts with a double
    // quote keeps it only when it holds exactly two, with blanks and no
    // special characters between them, naming a program; otherwise the
    // first and the last double quote are removed.
    if (!command.empty() && command[0] == u'"') {
        size_t quotes = 0;
        for (char16_t c : command) quotes += c == u'"';
        size_t close = command.find(u'"', 1);
        bool keep = false;
        if (!strip && quotes == 2) {
            std::u16string inner = command.substr(1, close - 1);
            std::u16string searchPath;
            if (!t.lookup(u"PATH", &searchPath)) searchPath.clear();
            Program p;
            DWORD saved = GetLastError();
            keep = inner.find_first_of(u"&<>()@^|") == std::u16string::npos &&
                   inner.find_first_of(u" \t") != std::u16string::npos &&
                   FindProgram(inner, &p, &searchPath);
            SetLastError(saved);
        }
        if (!keep) {
            size_t last = command.find_last_of(u'"');
            if (last > 0) command.erase(last, 1);
            command.erase(0, 1);
        }
    }
    return CommandsScript(ExpandPercents(command, t.lookup), t);
}

// The lines of a batch file run as the interpreter runs them, each after
// its %-expansion; labels (":" lines, also the "::" comments) and REM lines
// are skipped. `invokedAs` is %0, `arguments` the text the arguments come
// from (blanks separate them outside double quotes, which they keep).
std::string BatchLines(const std::string& hostPath, const std::u16string& invokedAs,
                       std::u16string_view arguments, Translation& t) {
    if (t.batchBudget-- <= 0)
        return MessageScript({u"****** B A T C H   R E C U R S I O N  exceeds STACK limits ******"},
                             1);
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return MessageScript({u"The batch file cannot be found."}, 1);
    std::vector<std::u16string> args{invokedAs};
    for (std::u16string_view rest = arguments;;) {
        std::u16string word = FirstWord(rest, &rest);
        if (word.empty()) break;
        args.push_back(word);
    }
    std::string script;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        std::u16string text = PathFromUtf8(line);
        size_t i = 0;
        while (i < text.size() && (IsBlank(text[i]) || text[i] == u'@')) ++i;
        std::u16string_view body = std::u16string_view(text).substr(i);
        if (body.empty() || body[0] == u':' || IsRemark(body)) continue;
        script += CommandsScript(ExpandPercents(body, t.lookup, &args), t) + "\n";
    }
    return script.empty() ? "true" : script;
}

}  // namespace

std::vector<std::u16string> SplitArguments(std::u16string_view line) {
    std::vector<std::u16string> out;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string token;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            char16_t c = line[i];
            if (c == u'\\') {
                size_t run = 0;
                while (i + run < line.size() && line[i + run] == u'\\') ++run;
                if (i + run < line.size() && line[i + run] == u'"') {
                    token.append(run / 2, u'\\');
                    i += run;
                    if (run % 2) {
                        token += u'"';
                        ++i;
                    }
                } else {
                    token.append(run, u'\\');
                    i += run;
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    token += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                token += c;
                ++i;
            }
        }
        out.push_back(token);
    }
    return out;
}

std::u16string ProgramToken(std::u16string_view line, std::u16string_view* rest) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::u16string token;
    if (i < line.size() && line[i] == u'"') {
        size_t end = line.find(u'"', i + 1);
        if (end == std::u16string_view::npos) end = line.size();
        token = std::u16string(line.substr(i + 1, end - i - 1));
        i = end < line.size() ? end + 1 : end;
    } else {
        size_t end = i;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        token = std::u16string(line.substr(i, end - i));
        i = end;
    }
    if (rest) *rest = line.substr(i);
    return token;
}

// The process's own %PATH%.
std::u16string ProcessSearchPath() {
    std::u16string value(256, u'\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableW(u"PATH", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

bool FindProgram(const std::u16string& token, Program* program, const std::u16string* searchPath) {
    *program = Program();
    if (token.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    auto result = [](DWORD error) {
        if (error) SetLastError(error);
        return error == 0;
    };
    bool bare = token.find_first_of(u"\\/:") == std::u16string::npos;
    std::u16string full;
    if (!bare && !FullWindowsPath(token, &full)) return result(ERROR_PATH_NOT_FOUND);
    DWORD error = 0;
    if (FindMapped(token, full, program, &error)) return result(error);
    if (!bare) return result(TryFile(full, program));
    error = ERROR_FILE_NOT_FOUND;
    for (const auto& dir : SearchFolders(searchPath ? *searchPath : ProcessSearchPath())) {
        std::u16string path = dir;
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        path += token;
        DWORD mapError = 0;
        if (FindMapped(token, path, program, &mapError)) return result(mapError);
        DWORD e = TryFile(path, program);
        if (e == 0 || e == ERROR_BAD_EXE_FORMAT) return result(e);
    }
    return result(error);
}

std::string InterpreterScript(std::u16string_view line, const VariableLookup& lookup) {
    Translation t{lookup};
    return InterpreterLine(line, t);
}

std::string BatchScript(const std::string& hostPath, const std::u16string& invokedAs,
                        std::u16string_view arguments, const VariableLookup& lookup) {
    Translation t{lookup};
    return BatchLines(hostPath, invokedAs, arguments, t);
}

}  // namespace winsys::process
