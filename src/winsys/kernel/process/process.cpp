// Child processes: CreateProcessW and its two identity variants over
// vfork/execve, the waitable process object, exit codes and pipes.
#include "winsys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/fault.h"
#include "internal/files.h"
#include "internal/handles.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "internal/security.h"
#include "process/command_interpreter.h"
#include "winsys/console.h"
#include "winsys/env.h"
#include "winsys/security.h"
#include "winsys/sync.h"
#include "winsys/testing_process.h"

extern char** environ;

namespace winsys {
namespace {

// A child process; signalled once it has ended. `ended`, `exitCode` and
// the termination request are guarded by the dispatcher lock.
class ProcessObject : public KernelObject {
public:
    HandleKind Kind() const override { return HandleKind::Process; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD) const override { return ended; }

    pid_t pid = 0;
    // Opened by its id (OpenProcess), not started by this process.
    bool foreign = false;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminating = false;
    DWORD terminateCode = 0;
    std::string exitFile;
};

// The primary thread of a child: signalled with the process.
class ChildThreadObject : public KernelObject {
public:
    explicit ChildThreadObject(std::shared_ptr<ProcessObject> p) : process(std::move(p)) {}
    HandleKind Kind() const override { return HandleKind::Thread; }
    bool IsWaitable() const override { return true; }
    bool IsSignaled(DWORD tid) const override { return process->IsSignaled(tid); }
    std::shared_ptr<ProcessObject> process;
};

std::mutex& RecordLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<testing::SpawnRecord>& Records() {
    static auto* r = new std::vector<testing::SpawnRecord>;
    return *r;
}
void Record(const testing::SpawnRecord& r) {
    std::lock_guard<std::mutex> g(RecordLock());
    Records().push_back(r);
}
void ResetRecords() {
    std::lock_guard<std::mutex> g(RecordLock());
    Records().clear();
}
const bool g_registered = (AddResetHook(&ResetRecords), true);

void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Reads the full exit code a child left in its exit-code file.
bool ReadExitFile(const std::string& path, DWORD* code) {
    std::ifstream in(path);
    unsigned long long value = 0;
    if (!(in >> value) || value > 0xFFFFFFFFull) return false;
    *code = static_cast<DWORD>(value);
    return true;
}

void Reap(std::shared_ptr<ProcessObject> process) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(process->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    DWORD code = 0;
    bool signalled = r == process->pid && WIFSIGNALED(status);
    if (r == process->pid && WIFEXITED(status)) {
        code = static_cast<DWORD>(WEXITSTATUS(status));
        DWORD full = 0;
        if (code == 255 && ReadExitFile(process->exitFile, &full)) code = full;
    } else if (signalled) {
        code = 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    ::unlink(process->exitFile.c_str());
    {
        std::lock_guard<std::mutex> g(DispatcherLock());
        if (signalled && process->terminating) code = process->terminateCode;
        process->exitCode = code;
        process->ended = true;
    }
    NotifyDispatcher();
}

// --- Environment -----------------------------------------------------------

std::vector<std::string> EnvironmentEntries(LPVOID block, DWORD flags) {
    std::vector<std::string> out;
    if (!block) {
        for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
        return out;
    }
    if (flags & CREATE_UNICODE_ENVIRONMENT) {
        for (auto* p = static_cast<const char16_t*>(block); *p;) {
            std::u16string entry(p);
            p += entry.size() + 1;
            if (!IsMachineEnvironmentEntry(entry)) out.push_back(PathToUtf8(entry));
        }
    } else {
        for (auto* p = static_cast<const char*>(block); *p;) {
            std::string entry(p);
            p += entry.size() + 1;
            std::u16string wide = WidenAnsi(entry.c_str());
            if (!IsMachineEnvironmentEntry(wide)) out.push_back(PathToUtf8(wide));
        }
    }
    return out;
}

bool EntryNamed(const std::string& entry, const char* name) {
    size_t n = std::strlen(name);
    return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
}

bool LookupIn(const std::vector<std::string>& env, const std::u16string& name,
              std::u16string* value) {
    for (const auto& e : env) {
        size_t eq = e.find('=', 1);
        if (eq == std::string::npos) continue;
        if (PathNamesEqual(PathFromUtf8(e.substr(0, eq)), name)) {
            *value = PathFromUtf8(e.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// --- Starting ----------------------------------------------------------------

struct SpawnRequest {
    const char* function = "CreateProcessW";
    std::u16string applicationName;
    std::u16string commandLine;
    BOOL inheritHandles = FALSE;
    DWORD flags = 0;
    LPVOID environment = nullptr;
    std::u16string currentDirectory;
    bool hasCurrentDirectory = false;
    LPSTARTUPINFOW startup = nullptr;
    bool stdHandlesAlwaysPassed = false;  // CreateProcessWithLogonW
    std::u16string identity;
    DWORD logonFlags = 0;
};

// The host descriptor a standard handle gives the child, or -1.
// A program file of the machine runs whatever its host mode bits say: on
// Windows the right to run a file comes from its access list, which lets
// its readers run it by default, and a program written there (extracted
// from an archive, copied by an installer) has no execute bits on the
// host. Mapped host programs outside the machine are left alone.
void MakeRunnable(const std::string& hostPath) {
    const std::string root = RootDir() + "/";
    if (hostPath.compare(0, root.size(), root) != 0) return;
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const mode_t readers = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    const mode_t runners = (readers & S_IRUSR ? S_IXUSR : 0) | (readers & S_IRGRP ? S_IXGRP : 0) |
                           (readers & S_IROTH ? S_IXOTH : 0);
    if ((st.st_mode & runners) != runners) ::chmod(hostPath.c_str(), st.st_mode | runners);
}

// The spawn record's description of a standard stream.
std::u16string DescribeStream(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return std::u16string();
    auto f = LookupHandleAs<FileObject>(h, HandleKind::File);
    if (!f) return std::u16string();
    switch (f->device) {
        case FileDevice::Null:
            return u"NUL";
        case FileDevice::Pipe:
            return u"pipe";
        case FileDevice::Console:
            return u"console";
        case FileDevice::Character:
            return u"char";
        case FileDevice::Disk:
            break;
    }
    return f->windowsPath;
}

int DescriptorOf(HANDLE h, bool requireInherit) {
    if (!h || h == INVALID_HANDLE_VALUE) return -1;
    auto f = LookupHandleAs<FileObject>(h, HandleKind::File);
    if (!f || f->fd < 0) return -1;
    DWORD handleFlags = 0;
    if (requireInherit &&
        (!GetHandleFlags(h, &handleFlags) || !(handleFlags & HANDLE_FLAG_INHERIT)))
        return -1;
    return f->fd;
}

// A folder that exists afterwards: 0, else the errno of mkdir(2).
int MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A fresh name for the file in which a child leaves its full exit code;
// false, with the last error set, when its folder cannot be made.
bool ExitFileName(std::string* name) {
    static std::atomic<unsigned> counter{0};
    std::string dir = RootDir() + "/.winsys/exit";
    int err = MakeFolder(RootDir() + "/.winsys");
    if (err == 0) err = MakeFolder(dir);
    if (err != 0) {
        SetLastError(Win32FromErrno(err));
        return false;
    }
    *name = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return true;
}

// The room for the child's process id in its environment.
constexpr size_t kPidWidth = 20;

void WriteDecimal(char* at, size_t width, unsigned long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < sizeof digits);
    for (size_t i = 0; i < width; ++i) at[i] = i < n ? digits[n - 1 - i] : '\0';
}

// The child's environment: the given block (or this process's), the machine
// it belongs to, a fresh exit-code file and, for a program of the stand-in,
// its exact command line with room for its process id (whose entry index
// goes to *pidEntry). False, with the last error set, when the exit-code
// file has no folder.
bool ChildEnvironment(const SpawnRequest& rq, const process::Program& program,
                      testing::SpawnRecord& rec, std::vector<std::string>* out,
                      std::string* exitFile, size_t* pidEntry) {
    std::vector<std::string> env = EnvironmentEntries(rq.environment, rq.flags);
    if (rq.environment) {
        for (const auto& e : env) rec.environment.push_back(PathFromUtf8(e));
        // The machine the child belongs to is no part of the Windows
        // environment, but the child needs it.
        bool hasRoot = false;
        for (const auto& e : env) hasRoot = hasRoot || EntryNamed(e, "WINSYS_ROOT");
        if (!hasRoot) env.push_back("WINSYS_ROOT=" + RootDir());
    }
    std::vector<std::string> kept;
    for (auto& e : env)
        if (!e.empty() && e[0] != '=' && !EntryNamed(e, "WINSYS_EXIT_CODE_FILE") &&
            !EntryNamed(e, "WINSYS_COMMAND_LINE") && !EntryNamed(e, "WINSYS_COMMAND_LINE_PID"))
            kept.push_back(std::move(e));
    if (!ExitFileName(exitFile)) return false;
    kept.push_back("WINSYS_EXIT_CODE_FILE=" + *exitFile);
    *pidEntry = 0;
    if (program.winsysProgram) {
        kept.push_back("WINSYS_COMMAND_LINE=" + PathToUtf8(rq.commandLine));
        kept.push_back("WINSYS_COMMAND_LINE_PID=" + std::string(kPidWidth, ' '));
        *pidEntry = kept.size() - 1;
    }
    *out = std::move(kept);
    return true;
}

// The argument vector. The interpreter and batch files run as /bin/sh
// scripts made by the interpreter's translation, in which no text of the
// machine is shell syntax: a batch file's own text never reaches the shell
// as it is.
std::vector<std::string> ChildArguments(const process::Program& program,
                                        const std::u16string& token, std::u16string_view rest,
                                        const std::vector<std::string>& env) {
    std::vector<std::string> argv;
    auto lookup = [&env](const std::u16string& n, std::u16string* v) {
        return LookupIn(env, n, v);
    };
    switch (program.kind) {
        case process::Program::Kind::Interpreter:
            argv = {"/bin/sh", "-c", process::InterpreterScript(rest, lookup)};
            break;
        case process::Program::Kind::Script:
            argv = {"/bin/sh", "-c", process::BatchScript(program.hostPath, token, rest, lookup)};
            break;
        case process::Program::Kind::Executable:
            MakeRunnable(program.hostPath);
            argv = {program.hostPath};
            for (const auto& a : process::SplitArguments(rest)) argv.push_back(PathToUtf8(a));
            break;
    }
    const std::string& exe = argv[0];
    // Windows runs a program file whatever the host's mode bits say: an
    // image written into the machine (extracted, copied, downloaded) gets
    // the owner's execute bit it was created without.
    if (program.kind == process::Program::Kind::Executable &&
        exe.compare(0, RootDir().size() + 1, RootDir() + "/") == 0 &&
        ::access(exe.c_str(), X_OK) != 0) {
        struct stat st {};
        if (::stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::chmod(exe.c_str(), (st.st_mode & 07777) | S_IXUSR);
    }
    return argv;
}

// The descriptors of the child's standard streams (-1: the null device),
// recorded as the spawn's streams when the start-up information names them.
void ChildStreams(const SpawnRequest& rq, testing::SpawnRecord& rec, int src[3]) {
    if (rq.startup->dwFlags & STARTF_USESTDHANDLES) {
        const HANDLE handles[3] = {rq.startup->hStdInput, rq.startup->hStdOutput,
                                   rq.startup->hStdError};
        for (int i = 0; i < 3; ++i) rec.streams[i] = DescribeStream(handles[i]);
        auto out = LookupHandleAs<FileObject>(handles[1], HandleKind::File);
        rec.errorIsOutput = out && out == LookupHandleAs<FileObject>(handles[2], HandleKind::File);
        bool need = !rq.stdHandlesAlwaysPassed;
        if (rq.inheritHandles || rq.stdHandlesAlwaysPassed)
            for (int i = 0; i < 3; ++i) src[i] = DescriptorOf(handles[i], need);
    } else {
        src[0] = DescriptorOf(GetStdHandle(STD_INPUT_HANDLE), false);
        src[1] = DescriptorOf(GetStdHandle(STD_OUTPUT_HANDLE), false);
        src[2] = DescriptorOf(GetStdHandle(STD_ERROR_HANDLE), false);
    }
}

// What the child does between its start and execve, all made beforehand.
struct ChildStart {
    int streams[3] = {-1, -1, -1};  // the descriptors for 0-2 (-1: devNull)
    int devNull = -1;
    int report = -1;  // where a failure's errno goes (closed by execve)
    bool keepSigpipe = false;
    const char* directory = nullptr;  // null: the parent's
    char* pidText = nullptr;          // room for the child's process id
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
};

// The child until execve. It shares the parent's memory (see StartChild),
// so it makes system calls only, writes nothing but its own process id into
// the room prepared for it, and never returns.
[[noreturn]] __attribute__((noinline)) void RunChild(const ChildStart& c) {
    // A handler of the parent would run on the parent's memory: every
    // caught signal gets its default action back before the mask is
    // lifted. Programs of the stand-in keep SIGPIPE ignored, as Windows
    // has none; host programs (the shell) get the default back.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) != 0) continue;
        const bool caught = (now.sa_flags & SA_SIGINFO) != 0 ||
                            (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
        if (caught || (s == SIGPIPE && !c.keepSigpipe)) ::sigaction(s, &byDefault, nullptr);
    }
    int tmp[3];
    for (int i = 0; i < 3; ++i) {
        tmp[i] = ::fcntl(c.streams[i] >= 0 ? c.streams[i] : c.devNull, F_DUPFD_CLOEXEC, 3);
        if (tmp[i] < 0) tmp[i] = c.devNull;
    }
    for (int i = 0; i < 3; ++i) ::dup2(tmp[i], i);
    const int keep = c.report;
    ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (c.directory && ::chdir(c.directory) != 0) {
        int err = errno;
        (void)!::write(keep, &err, sizeof err);
        ::_exit(127);
    }
    if (c.pidText) WriteDecimal(c.pidText, kPidWidth, static_cast<unsigned long>(::getpid()));
    ::execve(c.program, c.argv, c.envp);
    int err = errno;
    (void)!::write(keep, &err, sizeof err);
    ::_exit(127);
}

// Starts the child with vfork: it borrows this process's memory until its
// execve instead of copying the page tables of a large multi-threaded
// process, and this thread waits until then. The calling thread's signals
// are blocked meanwhile, so that none of its handlers runs in the child
// before RunChild has reset them. The process id, or -1 with *error set.
pid_t StartChild(const ChildStart& c, int* error) {
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::vfork();
    if (pid == 0) RunChild(c);
    // The child's system calls set this thread's errno too: it is read
    // only when there was no child.
    if (pid < 0) *error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return pid;
}

BOOL Spawn(const SpawnRequest& rq, LPPROCESS_INFORMATION info) {
    testing::SpawnRecord rec;
    rec.function = rq.function;
    rec.commandLine = rq.commandLine;
    rec.creationFlags = rq.flags;
    rec.startupFlags = rq.startup ? rq.startup->dwFlags : 0;
    rec.inheritHandles = rq.inheritHandles;
    rec.currentDirectory = rq.currentDirectory;
    rec.environmentGiven = rq.environment != nullptr;
    rec.identity = rq.identity;
    rec.logonFlags = rq.logonFlags;
    auto fail = [&](DWORD error) {
        rec.error = error;
        Record(rec);
        SetLastError(error);
        return FALSE;
    };
    if (!info || !rq.startup) return fail(ERROR_INVALID_PARAMETER);
    IgnoreSigpipe();

    // The program.
    std::u16string_view rest;
    std::u16string token = rq.applicationName.empty() ? process::ProgramToken(rq.commandLine, &rest)
                                                      : rq.applicationName;
    if (!rq.applicationName.empty()) process::ProgramToken(rq.commandLine, &rest);
    process::Program program;
    if (!process::FindProgram(token, &program)) return fail(GetLastError());
    rec.program = program.windowsPath;

    // The working directory.
    std::string cwd;
    if (rq.hasCurrentDirectory) {
        MappedPath m;
        if (!MapPath(rq.currentDirectory, &m)) return fail(GetLastError());
        if (!m.exists) return fail(m.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        if (!m.isDirectory) return fail(ERROR_DIRECTORY);
        cwd = m.hostPath;
    }

    // The environment, the arguments and the standard streams.
    std::vector<std::string> env;
    std::string exitFile;
    size_t pidEntry = 0;
    if (!ChildEnvironment(rq, program, rec, &env, &exitFile, &pidEntry))
        return fail(GetLastError());
    std::vector<std::string> argv = ChildArguments(program, token, rest, env);
    const std::string exe = argv[0];
    int src[3] = {-1, -1, -1};
    ChildStreams(rq, rec, src);
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        if (devNull >= 0) ::close(devNull);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (report[1] < 3) {  // the child's streams 0-2 must stay free for it
        int high = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        ::close(report[1]);
        report[1] = high;
    }
    // Everything the child needs is made before it starts.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ChildStart start;
    for (int i = 0; i < 3; ++i) start.streams[i] = src[i];
    start.devNull = devNull;
    start.report = report[1];
    start.keepSigpipe = program.winsysProgram;
    start.directory = cwd.empty() ? nullptr : cwd.c_str();
    start.pidText =
        pidEntry ? env[pidEntry].data() + std::strlen("WINSYS_COMMAND_LINE_PID=") : nullptr;
    start.program = exe.c_str();
    start.argv = cargv.data();
    start.envp = cenv.data();

    int startErr = 0;
    const pid_t pid = StartChild(start, &startErr);
    ::close(report[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        return fail(Win32FromErrno(startErr));
    }
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::unlink(exitFile.c_str());
        DWORD error = childErr == ENOENT    ? ERROR_FILE_NOT_FOUND
                      : childErr == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                            : Win32FromErrno(childErr);
        return fail(error);
    }

    auto object = std::make_shared<ProcessObject>();
    object->pid = pid;
    object->exitFile = exitFile;
    std::thread(Reap, object).detach();
    info->hProcess = InsertHandle(object);
    info->hThread = InsertHandle(std::make_shared<ChildThreadObject>(object));
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    rec.processId = static_cast<DWORD>(pid);
    Record(rec);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

std::shared_ptr<ProcessObject> ProcessOf(HANDLE h) {
    auto p = LookupHandleAs<ProcessObject>(h, HandleKind::Process);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

SpawnRequest Request(const char* function, LPCWSTR app, LPWSTR cmd, BOOL inherit, DWORD flags,
                     LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si) {
    SpawnRequest rq;
    rq.function = function;
    if (app) rq.applicationName = app;
    if (cmd) rq.commandLine = cmd;
    if (rq.commandLine.empty() && app) rq.commandLine = app;
    rq.inheritHandles = inherit;
    rq.flags = flags;
    rq.environment = env;
    if (dir) {
        rq.currentDirectory = dir;
        rq.hasCurrentDirectory = true;
    }
    rq.startup = si;
    return rq;
}

}  // namespace

namespace testing {

std::vector<SpawnRecord> Spawns() {
    std::lock_guard<std::mutex> g(RecordLock());
    return Records();
}

void ClearSpawns() {
    ResetRecords();
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    WINSYS_FAIL_POINT("CreateProcessW", FALSE);
    SpawnRequest rq = Request("CreateProcessW", lpApplicationName, lpCommandLine, bInheritHandles,
                              dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo);
    // A child runs under the process's primary token, even when the
    // calling thread impersonates.
    rq.identity = security::TokenUserName(security::ProcessToken());
    return Spawn(rq, lpProcessInformation);
}

BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL bInheritHandles,
                                 DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation) {
    WINSYS_FAIL_POINT("CreateProcessAsUserW", FALSE);
    auto token = security::TokenFromHandle(hToken, TOKEN_ASSIGN_PRIMARY);
    if (!token) return FALSE;
    SpawnRequest rq =
        Request("CreateProcessAsUserW", lpApplicationName, lpCommandLine, bInheritHandles,
                dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo);
    rq.identity = security::TokenUserName(token);
    return Spawn(rq, lpProcessInformation);
}

BOOL WINAPI CreateProcessWithLogonW(LPCWSTR lpUsername, LPCWSTR lpDomain, LPCWSTR lpPassword,
                                    DWORD dwLogonFlags, LPCWSTR lpApplicationName,
                                    LPWSTR lpCommandLine, DWORD dwCreationFlags,
                                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                    LPSTARTUPINFOW lpStartupInfo,
                                    LPPROCESS_INFORMATION lpProcessInformation) {
    WINSYS_FAIL_POINT("CreateProcessWithLogonW", FALSE);
    if (!lpUsername) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    security::TokenPtr token;
    DWORD rc = security::Logon(lpUsername, lpDomain ? lpDomain : u"", lpPassword ? lpPassword : u"",
                               LOGON32_LOGON_INTERACTIVE, &token);
    SpawnRequest rq = Request("CreateProcessWithLogonW", lpApplicationName, lpCommandLine, TRUE,
                              dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo);
    rq.stdHandlesAlwaysPassed = true;
    rq.logonFlags = dwLogonFlags;
    if (rc != ERROR_SUCCESS) {
        testing::SpawnRecord rec;
        rec.function = rq.function;
        rec.commandLine = rq.commandLine;
        rec.creationFlags = dwCreationFlags;
        rec.identity = (lpDomain && *lpDomain ? std::u16string(lpDomain) + u"\\" : u"") +
                       std::u16string(lpUsername);
        rec.logonFlags = dwLogonFlags;
        rec.error = rc;
        Record(rec);
        SetLastError(rc);
        return FALSE;
    }
    rq.identity = security::TokenUserName(token);
    return Spawn(rq, lpProcessInformation);
}

BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe,
                       LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD /*nSize*/) {
    WINSYS_FAIL_POINT("CreatePipe", FALSE);
    if (!hReadPipe || !hWritePipe) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    IgnoreSigpipe();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    bool inherit = lpPipeAttributes && lpPipeAttributes->bInheritHandle;
    auto end = [](int fd, DWORD access) {
        auto f = std::make_shared<FileObject>();
        f->fd = fd;
        f->device = FileDevice::Pipe;
        f->access = MapFileAccess(access);
        f->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        return f;
    };
    *hReadPipe = InsertFile(end(fds[0], GENERIC_READ), inherit);
    *hWritePipe = InsertFile(end(fds[1], GENERIC_WRITE), inherit);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    WINSYS_FAIL_POINT("GetExitCodeProcess", FALSE);
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto p = ProcessOf(hProcess);
    if (!p) return FALSE;
    std::lock_guard<std::mutex> g(DispatcherLock());
    if (p->foreign && !p->ended && ::kill(p->pid, 0) != 0 && errno == ESRCH) {
        p->ended = true;
        p->exitCode = 0;
    }
    *lpExitCode = p->exitCode;
    return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    WINSYS_FAIL_POINT("OpenProcess", nullptr);
    const auto pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ProcessObject>();
    object->pid = pid;
    object->foreign = true;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(object);
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    WINSYS_FAIL_POINT("TerminateProcess", FALSE);
    auto p = ProcessOf(hProcess);
    if (!p) return FALSE;
    std::lock_guard<std::mutex> g(DispatcherLock());
    // Only the program's own children end by its hand here.
    if (p->ended || p->foreign) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!p->terminating) {
        p->terminating = true;
        p->terminateCode = uExitCode;
        ::kill(p->pid, SIGKILL);
    }
    return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
    if (reinterpret_cast<UINT_PTR>(Process) == static_cast<UINT_PTR>(-1))
        return GetCurrentProcessId();
    auto p = ProcessOf(Process);
    return p ? static_cast<DWORD>(p->pid) : 0;
}
