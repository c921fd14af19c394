// Command lines of children: the C runtime's split, program lookup inside
// the machine and the profile's program map, and the command interpreter.
#include "process/command_interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"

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

// Cuts after the last backslash, slash or colon, so a drive-relative "C:tool.exe" gives
// "tool.exe". A path that ends in a separator gives an empty name.
std::u16string FileNameOf(std::u16string_view path) {
    size_t cut = path.find_last_of(u"\\/:");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Looks at the last path part only: in "C:\a.b\tool" the dot belongs to the folder, so the name
// counts as having no extension.
bool HasExtension(std::u16string_view name) {
    std::u16string leaf = FileNameOf(name);
    return leaf.find(u'.') != std::u16string::npos;
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
    // The size test has to come first; without it the unsigned subtraction would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && PathNamesEqual(s.substr(s.size() - tail.size()), tail);
}

// The program map entry for `token`: a key equal to the program's full path,
// or whose file name is the token when the token names no folder.
bool FindMapped(const std::u16string& token, const std::u16string& fullPath, Program* program) {
    YAML::Node map = Profile().document["programs"];
    if (!map.IsDefined() || !map.IsMap()) return false;
    bool bare = token.find_first_of(u"\\/:") == std::u16string::npos;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->first.IsScalar() || !it->second.IsScalar()) continue;
        std::u16string key = PathFromUtf8(it->first.Scalar());
        std::u16string leaf = FileNameOf(key);
        // With the key "C:\Tools\git.exe", the bare tokens "git.exe" and "git" both match through
        // the leaf, while a token that names a folder has to match the whole path.
        bool match = (!fullPath.empty() && PathNamesEqual(key, fullPath)) ||
                     (bare && (PathNamesEqual(leaf, token) ||
                               (!HasExtension(token) && PathNamesEqual(leaf, token + u".exe"))));
        if (!match) continue;
        std::string value = it->second.Scalar();
        program->windowsPath = key;
        if (value == "builtin:cmd") {
            program->kind = Program::Kind::Interpreter;
        } else {
            program->kind = Program::Kind::Executable;
            // The map's value is taken as the host path as it stands; unlike in TryFile, the file
            // is neither looked up nor checked for its format.
            program->hostPath = value;
            program->winsysProgram = true;
        }
        return true;
    }
    return false;
}

// Whether the host file is one the host can run (an ELF file or a script
// with "#!").
bool IsHostExecutable(const std::string& hostPath) {
    // A file that can't be opened for reading counts as not runnable. The magic bytes alone
    // decide, not the permission bits.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (n >= 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return true;
    return n >= 2 && magic[0] == '#' && magic[1] == '!';
}

// Tries `windowsPath` (and with ".exe" when it has no extension) as a file.
// 0 when found, else the error for it.
DWORD TryFile(const std::u16string& windowsPath, Program* program) {
    std::vector<std::u16string> names{windowsPath};
    // The ".exe" form goes in front, so "C:\x\tool" finds "C:\x\tool.exe" before a file named just
    // "tool".
    if (!HasExtension(windowsPath)) names.insert(names.begin(), windowsPath + u".exe");
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& name : names) {
        MappedPath m;
        if (!MapPath(name, &m)) {
            // Has to be read right after MapPath fails, before another call can replace the
            // thread's last error. When both names fail, the error of the last one is returned.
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
        // Batch files are accepted before the magic check, which they would fail as plain text.
        // The kind tells the caller that they need an interpreter.
        if (EndsWithNoCase(m.windowsPath, u".bat") || EndsWithNoCase(m.windowsPath, u".cmd")) {
            program->kind = Program::Kind::Script;
            return 0;
        }
        if (!IsHostExecutable(m.hostPath)) return ERROR_BAD_EXE_FORMAT;
        program->kind = Program::Kind::Executable;
        program->winsysProgram = true;
        return 0;
    }
    return error;
}

// Gives the folder without its trailing backslash: "C:\tool.exe" yields "C:". FindProgram adds the
// backslash again when it joins a name to it.
std::u16string FolderOf(const std::u16string& path) {
    size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// The order is the search order, and FindProgram stops at the first hit: the running program's own
// folder, the current directory, the system folders, then PATH.
std::vector<std::u16string> SearchFolders() {
    std::vector<std::u16string> dirs;
    std::u16string own = FolderOf(ProgramWindowsPath());
    if (!own.empty()) dirs.push_back(own);
    dirs.push_back(CurrentDirectory());
    dirs.push_back(u"C:\\Windows\\System32");
    dirs.push_back(u"C:\\Windows");
    if (const char* path = std::getenv("PATH")) {
        std::u16string list = PathFromUtf8(path);
        size_t start = 0;
        // The "<=" lets the last piece through even when it is empty. After it, `start` becomes
        // size + 1 and the loop ends; an empty PATH gives one empty piece, which is dropped.
        while (start <= list.size()) {
            size_t end = list.find(u';', start);
            if (end == std::u16string::npos) end = list.size();
            std::u16string dir = list.substr(start, end - start);
            // Host folders ("/usr/bin:/bin") are no Windows folders.
            if (!dir.empty() && dir[0] != u'/') dirs.push_back(dir);
            start = end + 1;
        }
    }
    return dirs;
}

// --- The command interpreter ---------------------------------------------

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

// Replaces %NAME% by the variable's value; an unset name stays as written.
std::u16string ExpandPercents(
    std::u16string_view text,
    const std::function<bool(const std::u16string&, std::u16string*)>& lookup) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        size_t end = text.find(u'%', i + 1);
        std::u16string value;
        if (end != std::u16string_view::npos && end > i + 1 &&
            lookup(std::u16string(text.substr(i + 1, end - i - 1)), &value)) {
            out += value;
            i = end + 1;
        } else {
            // Copies just the opening percent sign, so the closing one can still open the next
            // name: in "%A%B%" with A unset, "%A" is copied and "%B%" is then looked up.
            out += u'%';
            ++i;
        }
    }
    return out;
}

struct Redirection {
    int fd = 1;
    std::string op;  // "<", ">", ">>"
    // When this is 0 or more it takes the place of `target`, which is then empty.
    int dupTo = -1;  // 2>&1 and the like
    std::u16string target;
};

struct Command {
    std::u16string text;  // carets removed, quotes kept
    std::vector<Redirection> redirections;
    std::string next;  // the operator after it: "", ";", "&&", "||", "|"
};

// One simple command as a shell command.
std::string CommandScript(const Command& c) {
    std::u16string text = c.text;
    while (!text.empty() && IsBlank(text.front())) text.erase(0, 1);
    std::string script;
    std::u16string head = Upper(text.substr(0, 5));
    // Accepts "echo" alone or followed by a blank or a dot; "echoes" falls through to the program
    // lookup.
    if (head == u"ECHO" || (head.size() == 5 && head.substr(0, 4) == u"ECHO" &&
                            (IsBlank(head[4]) || head[4] == u'.'))) {
        // Drops "echo" and the one character after it and keeps the rest, quotes and trailing
        // blanks included: "echo.hi" prints "hi". The text goes to printf as an argument, not as
        // the format, so percent signs and backslashes print as written.
        std::u16string said = text.size() > 5 ? text.substr(5) : std::u16string();
        script = "printf '%s\\n' " + ShellQuote(PathToUtf8(said));
    } else {
        while (!text.empty() && IsBlank(text.back())) text.pop_back();
        std::vector<std::u16string> words = SplitArguments(text);
        if (words.empty()) {
            // An empty command still needs a word in the shell script, or an operator with nothing
            // beside it would be a syntax error: "a &" becomes "a ; true".
            script = "true";
        } else if (Upper(words[0]) == u"EXIT") {
            // "exit /b 3" takes its code from the third word and "exit 3" from the second; without
            // a code the script exits with 0.
            size_t at = words.size() > 1 && Upper(words[1]) == u"/B" ? 2 : 1;
            script = "exit " + (words.size() > at ? ShellQuote(PathToUtf8(words[at])) : "0");
        } else {
            Program p;
            DWORD saved = GetLastError();
            if (FindProgram(words[0], &p) && p.kind == Program::Kind::Executable)
                script = ShellQuote(p.hostPath);
            else if (p.kind == Program::Kind::Script && !p.hostPath.empty())
                script = "/bin/sh " + ShellQuote(p.hostPath);
            else
                script = ShellQuote(PathToUtf8(words[0]));
            SetLastError(saved);
            for (size_t i = 1; i < words.size(); ++i)
                script += " " + ShellQuote(PathToUtf8(words[i]));
        }
    }
    // Written in the order they were read, because the shell applies them left to right: ">out
    // 2>&1" sends both streams to the file, while "2>&1 >out" does not.
    for (const auto& r : c.redirections) {
        script += " " + std::to_string(r.fd) + r.op;
        if (r.dupTo >= 0) {
            script += "&" + std::to_string(r.dupTo);
            continue;
        }
        MappedPath m;
        // Replaces the whole command, so the program doesn't run, and ends in `false` so that a
        // following "&&" or "||" sees a failure.
        if (!MapPath(r.target, &m))
            return "{ echo 'The system cannot find the path specified.' >&2; false; }";
        script += ShellQuote(m.hostPath);
    }
    return script;
}

// Splits the interpreter's command text into simple commands, operators
// and redirections. Outside double quotes "^" takes the next character
// literally and & | < > are operators.
std::vector<Command> ParseCommands(std::u16string_view text) {
    // Starts with one empty command, so the result is never empty, and each operator adds another.
    // Text after the last operator lands in a command whose `next` is empty.
    std::vector<Command> commands(1);
    bool quoted = false;
    size_t i = 0;
    // Shares `i` with the main loop and leaves it on the first character after the target. Quotes
    // are removed here, so >"my file.txt" gives the target my file.txt, and blanks or operators
    // inside them don't end it.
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
        if (c == u'"') {
            quoted = !quoted;
            cur.text += c;
            ++i;
        } else if (quoted) {
            cur.text += c;
            ++i;
        } else if (c == u'^') {
            if (i + 1 < text.size()) cur.text += text[i + 1];
            // May step one past the end when the caret is the last character; the loop condition
            // copes with that, and the caret is dropped.
            i += 2;
        } else if (c == u'&' || c == u'|') {
            bool twice = i + 1 < text.size() && text[i + 1] == c;
            // `next` must be set before emplace_back, which can move the vector's storage and
            // leave `cur` dangling; the next pass takes a fresh reference. A single "&" becomes
            // ";" because in the shell "&" would run the command in the background.
            cur.next = c == u'&' ? (twice ? "&&" : ";") : (twice ? "||" : "|");
            i += twice ? 2 : 1;
            commands.emplace_back();
        } else if (c == u'<' || c == u'>') {
            Redirection r;
            r.fd = c == u'<' ? 0 : 1;
            // A single digit right before the operator names the stream.
            if (!cur.text.empty() && cur.text.back() >= u'0' && cur.text.back() <= u'9' &&
                (cur.text.size() == 1 || IsBlank(cur.text[cur.text.size() - 2]))) {
                // In "dir 2>&1" the 2 follows a blank, so it names the stream and leaves the text.
                // In "echo a2>x" it follows a letter, stays in the text, and stream 1 is
                // redirected.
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

}  // namespace

// Each pass of the outer loop reads one argument. Quotes may open and close within it, so a" "b is
// the single argument "a b", and an unclosed quote runs to the end of the line.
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
                // A doubled quote inside a quoted part stands for one literal quote, and the
                // quoted part goes on.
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
        // Pushed even when empty, so that "" on the line counts as an argument.
        out.push_back(token);
    }
    return out;
}

// Simpler than SplitArguments: a leading quote runs to the next one, and backslashes have no
// special meaning. `rest` may be null; otherwise it is a view into `line`, valid only as long as
// that text, and it keeps the blanks in front of the arguments.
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

// On failure the last error is set and `program` may be partly filled, since TryFile stores the
// paths before it checks the format; use it only after true.
bool FindProgram(const std::u16string& token, Program* program) {
    *program = Program();
    if (token.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    bool bare = token.find_first_of(u"\\/:") == std::u16string::npos;
    std::u16string full;
    if (!bare && !FullWindowsPath(token, &full)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The program map comes before the file system, so a mapped name hides a real file of the same
    // name. For a bare token `full` is empty here.
    if (FindMapped(token, full, program)) return true;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (!bare) {
        error = TryFile(full, program);
    } else {
        for (const auto& dir : SearchFolders()) {
            std::u16string path = dir;
            if (!path.empty() && path.back() != u'\\') path += u'\\';
            path += token;
            if (FindMapped(token, path, program)) return true;
            DWORD e = TryFile(path, program);
            // A file found but not runnable ends the search, and later folders are not tried.
            // Other errors are dropped, so a bare name found nowhere reports ERROR_FILE_NOT_FOUND
            // even when a search folder is missing.
            if (e == 0 || e == ERROR_BAD_EXE_FORMAT) {
                error = e;
                break;
            }
        }
    }
    if (error) {
        SetLastError(error);
        return false;
    }
    return true;
}

// Works in a fixed order: switches, the quote rule, percent expansion, splitting into commands,
// then one shell fragment for each. `line` holds the interpreter's arguments without its own name,
// because the first thing read must be a switch.
std::string InterpreterScript(
    std::u16string_view line,
    const std::function<bool(const std::u16string&, std::u16string*)>& lookup) {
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
            // Stops at /C or /K, so a later word that starts with a slash belongs to the command
            // and isn't read as a switch.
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
        // /S switches the exception off. The count of two also ensures that `close` was found, as
        // the command starts with a quote.
        if (!strip && quotes == 2) {
            std::u16string inner = command.substr(1, close - 1);
            Program p;
            DWORD saved = GetLastError();
            keep = inner.find_first_of(u"&<>()@^|") == std::u16string::npos &&
                   inner.find_first_of(u" \t") != std::u16string::npos && FindProgram(inner, &p);
            SetLastError(saved);
        }
        if (!keep) {
            size_t last = command.find_last_of(u'"');
            // The last quote goes first, since erasing the front one would shift its index.
            // ""C:\My Tools\x.exe" "a b"" becomes "C:\My Tools\x.exe" "a b". When the only quote
            // is the leading one, `last` is 0 and just that one is erased.
            if (last > 0) command.erase(last, 1);
            command.erase(0, 1);
        }
    }
    // Expansion comes before parsing, so operators, quotes and carets inside a variable's value
    // act as if they had been typed on the line.
    std::vector<Command> commands = ParseCommands(ExpandPercents(command, lookup));
    std::string script;
    for (const auto& c : commands) {
        script += CommandScript(c);
        if (!c.next.empty()) script += " " + (c.next == ";" ? std::string(";") : c.next) + " ";
    }
    return script;
}

}  // namespace winsys::process
