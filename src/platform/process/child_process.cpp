// Child processes: the three controls (own identity, the caller's token,
// another user's logon), the start sequence, the standard-stream
// redirections and the reader threads that empty output pipes.
#include "platform/child_process.h"

#include <cstring>

#include "core/command_line.h"
#include "core/command_line_errors.h"
#include "core/messages.h"
#include "core/thread.h"
#include "core/trace.h"
#include "platform/security.h"

// Starts a child process and connects its standard streams to the parent's handles, to NUL, to
// files or to pipes. The credentials decide which control is made; its Start opens the handles,
// lets the derived class make the system call, and only then runs one reader thread per output
// pipe, which copies the data into the caller's stream. Wait or the destructor joins these
// threads, and a reader's error is available after that. The command line is built twice: in full
// for the system call, and with secrets masked for error reports.
WI_SOURCE_FILE("enterprise/common/child_process/process_creator_win");

namespace ChildProcess {
namespace {

constexpr std::uint32_t kUnknownKind = 0x025D0001;
constexpr std::uint32_t kPlatformError = 0x025D0002;
constexpr std::uint32_t kEmptyCallback = 0x025D0003;
constexpr std::uint32_t kCommunication = 0x025D0004;
constexpr std::uint32_t kSplitFailed = 0x025D0005;
constexpr std::uint32_t kPipeClosed = 0x00040027;
// Compared with the error a stream gives on Flush: a stream that cannot flush is not a failed one.
constexpr std::uint32_t kNotSupported = 0x0004000E;

constexpr std::uint32_t kMsgPlatformError = 5009;
constexpr std::uint32_t kMsgEmptyCallback = 5010;
constexpr std::uint32_t kMsgCommunication = 5011;
constexpr std::uint32_t kMsgSplitFailed = 5012;
constexpr std::uint32_t kMsgPipeClosed = 5281;

// The environment block is built from UTF-16 text, and without CREATE_UNICODE_ENVIRONMENT the
// system would read it as ANSI.
constexpr DWORD kInitialFlags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
// A pipe holds 64 KiB: a reader that takes as much empties it in one call.
constexpr DWORD kReadChunk = 64 * 1024;
// Of fixed length, so a masked text does not show how long the secret was.
constexpr char16_t kMask[] = u"*****";

// A macro, because __LINE__ must give the line of the use and not of a helper function.
#define CP_LOCATION(function) WI_LOCATION_AT(function, __LINE__)

// Raises 0x025D0002 for the failed function `token`, the last error as
// cause (taken first).
[[noreturn]] void RaisePlatform(const Common::ErrorLocation& at, const char* token,
                                const char16_t* file = nullptr, const char16_t* cmdline = nullptr,
                                const char16_t* pwd = nullptr) {
    DWORD lastError = ::GetLastError();
    Common::Error e = Common::ErrorWithLaunchCall(
        at, kPlatformError, Common::GetMessageText(kMsgPlatformError), token, file, cmdline, pwd);
    e.AddWindowsError(static_cast<std::int32_t>(lastError));
    throw e;
}

Common::Error CommunicationError(const Common::ErrorLocation& at) {
    return Common::Error::ErrorWithText(at, kCommunication,
                                        Common::GetMessageText(kMsgCommunication));
}

// Clears the caller's variable, so a second Close on it does nothing; a reader relies on this when
// it closes its pipe early and its destructor closes again.
void Close(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

// Handles closed together; null and INVALID_HANDLE_VALUE are skipped.
class HandlePool {
public:
    ~HandlePool() { Clear(); }
    // The pool owns the handle from here on, so the same handle must not be added twice.
    void Add(HANDLE h) { handles_.push_back(h); }
    void Clear() {
        for (HANDLE& h : handles_) Close(h);
        handles_.clear();
    }

private:
    std::vector<HANDLE> handles_;
};

// Empty entries are left out; the logon password counts as a secret even when the caller does not
// list it.
std::vector<std::u16string> SecretsOf(const LaunchParams& p) {
    std::vector<std::u16string> out;
    for (const auto& s : p.secrets)
        if (!s.empty()) out.push_back(s);
    if (!p.credentials.password.empty()) out.push_back(p.credentials.password);
    return out;
}

// The search goes on behind the inserted mask, 5 characters further, so a secret of "*" cannot
// match inside the mask and loop without end. In "a*b" the match at 1 gives "a*****b" and the
// search resumes at 6. An empty search text would match everywhere, hence the early return.
std::u16string ReplaceAll(std::u16string text, const std::u16string& what) {
    if (what.empty()) return text;
    for (size_t at = text.find(what); at != std::u16string::npos;
         at = text.find(what, at + std::size(kMask) - 1))
        text.replace(at, what.size(), kMask);
    return text;
}

// The secrets masked in a text as given and in the forms quoting gives them.
std::u16string MaskText(std::u16string text, const std::vector<std::u16string>& secrets) {
    for (const auto& s : secrets) {
        text = ReplaceAll(std::move(text), s);
        std::u16string quoted = Common::QuoteCommandLineArgument(s);
        // The outer quotes are cut off because the secret may be only part of a quoted argument,
        // as in "--pw=my pw", where no quote stands directly before it.
        if (quoted.size() > 2 && quoted.front() == u'"')
            quoted = quoted.substr(1, quoted.size() - 2);
        text = ReplaceAll(std::move(text), quoted);
    }
    return text;
}

bool HasAny(const std::u16string& s, const char16_t* chars) {
    return s.find_first_of(chars) != std::u16string::npos;
}

// Characters the command interpreter acts on outside double quotes.
constexpr char16_t kInterpreterChars[] = u"()%!^\"<>&|";

// Turns a&b into a^&b and "x y" into ^"x y^". An escaped quote does not open a quoted section for
// the interpreter, so the characters after it still need carets of their own.
std::u16string CaretEscape(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) {
        // The length without the terminating NUL, so that a NUL in the text is not taken for a
        // special character.
        if (std::char_traits<char16_t>::find(kInterpreterChars, std::size(kInterpreterChars) - 1,
                                             c))
            out += u'^';
        out += c;
    }
    return out;
}

// The command behind "cmd.exe /c": the program as the interpreter must see
// it to find it, then every argument quoted for the C runtime and escaped
// for the interpreter, so that no outside text can end a quote, chain a
// command, redirect or expand a variable. A command that starts with a
// double quote is put between one more pair, which the interpreter removes.
std::u16string InterpreterCommand(const std::vector<std::u16string>& tokens) {
    std::u16string command;
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::u16string quoted = Common::QuoteCommandLineArgument(tokens[i]);
        if (i == 0) {
            // The program keeps real quotes when quoting added them and the name has neither a
            // quote nor a percent sign, since variables are expanded inside quotes too. Otherwise
            // it is escaped like the arguments.
            bool inQuotes =
                quoted.size() >= 2 && quoted.front() == u'"' && !HasAny(tokens[0], u"\"%");
            command += inQuotes ? quoted : CaretEscape(quoted);
        } else {
            command += u' ';
            command += CaretEscape(quoted);
        }
    }
    // With the program C:\my app\a.exe and the argument x y, the result is ""C:\my app\a.exe" ^"x
    // y^"". A command that starts with an escaped quote begins with a caret and gets no extra
    // pair.
    if (!command.empty() && command.front() == u'"') command = u"\"" + command + u"\"";
    return command;
}

// Ready-made arguments win over the command line, which is then not looked at. The second
// parameter ends up in the error text, so the caller must pass it masked.
std::vector<std::u16string> Tokens(const LaunchParams& p, const std::u16string& reported) {
    if (!p.arguments.empty()) return p.arguments;
    try {
        return Common::SplitCommandLineTokens(p.commandLine);
    } catch (const Common::Error& cause) {
        Common::Error e = Common::ErrorWithCommandLine(
            CP_LOCATION("ChildProcess::SplitCommandLine"), kSplitFailed,
            Common::GetMessageText(kMsgSplitFailed), reported.c_str());
        e.AddCause(cause);
        throw e;
    }
}

bool IsConsoleHandle(HANDLE h) {
    return ::GetFileType(h) == FILE_TYPE_CHAR;
}

// A plain carrier that closes nothing: whoever receives it must put the child's end in a pool and
// pass the parent's end on. The console flag decides whether the child is started detached.
struct StdHandle {
    HANDLE child = nullptr;   // the child's end (inheritable)
    HANDLE parent = nullptr;  // the parent's end of a pipe
    bool console = false;
};

// The child can use only handles marked inheritable, so files and pipes are created with these
// attributes.
SECURITY_ATTRIBUTES Inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

// CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
StdHandle OpenFileHandle(const char16_t* path, DWORD access, DWORD share, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = Inheritable();
    StdHandle h;
    h.child = ::CreateFileW(path, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h.child == INVALID_HANDLE_VALUE)
        RaisePlatform(CP_LOCATION("ChildProcess::CreateFile"), "CreateFileW", path);
    return h;
}

StdHandle ParentHandle(DWORD which) {
    StdHandle h;
    HANDLE own = ::GetStdHandle(which);
    if (own == INVALID_HANDLE_VALUE)
        RaisePlatform(CP_LOCATION("ChildProcess::CreateParentHandle"), "GetStdHandle");
    // A process without this standard handle is no error: the child gets a null handle as well.
    if (!own) return h;
    // The child gets an inheritable copy, so closing the child ends after the start leaves the
    // parent's own handle open.
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &h.child, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        RaisePlatform(CP_LOCATION("ChildProcess::CreateParentHandle"), "DuplicateHandle");
    h.console = IsConsoleHandle(own);
    return h;
}

// A pipe; the parent's end (write end for input) is not inheritable.
StdHandle PipeHandle(bool childReads, bool countsAsConsole) {
    SECURITY_ATTRIBUTES sa = Inheritable();
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0))
        RaisePlatform(CP_LOCATION("ChildProcess::CreatePipe"), "CreatePipe");
    StdHandle h;
    h.child = childReads ? read : write;
    h.parent = childReads ? write : read;
    // Both ends are created inheritable. If the child also inherited the parent's end, it would
    // hold a write end of its own input and not see its end, and its output pipe would not break
    // when the parent stops reading.
    if (!::SetHandleInformation(h.parent, HANDLE_FLAG_INHERIT, 0)) {
        // Closing the handles may change the last error, which RaisePlatform reads, so it is saved
        // here and set again before the raise.
        DWORD error = ::GetLastError();
        Close(read);
        Close(write);
        ::SetLastError(error);
        RaisePlatform(CP_LOCATION("ChildProcess::CreatePipe"), "SetHandleInformation");
    }
    h.console = countsAsConsole;
    return h;
}

// For a pipe, use of the interpreter sets the console flag, which keeps DETACHED_PROCESS off.
// Other processes may read an input file while it is open, but not write to it.
StdHandle CreateInputHandle(const InputSource& in, bool useInterpreter) {
    switch (in.kind) {
        case Parent:
            return ParentHandle(STD_INPUT_HANDLE);
        case Nul:
            return OpenFileHandle(u"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING);
        case File:
            return OpenFileHandle(in.path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        case Pipe:
            return PipeHandle(true, useInterpreter);
        default:
            throw Common::Error(CP_LOCATION("ChildProcess::CreateInputHandle"), kUnknownKind);
    }
}

StdHandle CreateOutputHandle(const OutputTarget& out, DWORD which, bool useInterpreter) {
    switch (out.kind) {
        case Parent:
            return ParentHandle(which);
        case Nul:
            return OpenFileHandle(u"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING);
        case File:
            // CREATE_ALWAYS empties an existing file, so output of an earlier run is not kept.
            return OpenFileHandle(out.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  CREATE_ALWAYS);
        case Pipe:
            return PipeHandle(false, useInterpreter);
        default:
            throw Common::Error(CP_LOCATION("ChildProcess::CreateOutputHandle"), kUnknownKind);
    }
}

// --- Output capture ---------------------------------------------------------

class OutputCommunicationLogic {
public:
    // Takes over the read handle and closes it; the stream is shared with the caller and stays
    // alive as long as the thread may write to it.
    OutputCommunicationLogic(HANDLE read, std::shared_ptr<OutputStream> stream)
        : read_(read), stream_(std::move(stream)) {}
    ~OutputCommunicationLogic() { Close(read_); }

    // Entry point of the reader thread. The object behind the pointer must outlive the thread,
    // which CommunicationLogic ensures by joining first.
    static DWORD Run(void* self) {
        static_cast<OutputCommunicationLogic*>(self)->Communicate();
        return 0;
    }

    // What went wrong (0x025D0004 with its cause), or an empty error.
    // Read only after the thread has been joined.
    const Common::Error& Failure() const { return failure_; }

private:
    // Logs each error but keeps only the first one for the caller.
    void Fail(Common::Error e) {
        LogCommunicationError(e);
        if (!failure_) failure_ = std::move(e);
    }

    // Copies the pipe into the stream until the pipe ends, a read fails or the stream reports an
    // error. Errors are stored for the joining thread and not thrown.
    void Communicate() {
        std::vector<char> buffer(kReadChunk);
        bool failed = false;
        do {
            DWORD got = 0;
            if (!::ReadFile(read_, buffer.data(), kReadChunk, &got, nullptr)) {
                DWORD error = ::GetLastError();
                failed = true;
                // A broken pipe is the normal end of the output: the last write handle has been
                // closed. The loop stops in this case too, but nothing is recorded.
                if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA) {
                    Common::Error e = CommunicationError(
                        CP_LOCATION("ChildProcess::OutputCommunicationLogic::Communicate"));
                    e.AddWindowsError(static_cast<std::int32_t>(error));
                    Fail(e);
                }
            }
            // A read may succeed with no bytes after a zero-length write by the child; the loop
            // then goes on instead of taking this for the end.
            if (got > 0) {
                std::uint32_t written = 0;
                stream_->Write(buffer.data(), got, &written);
            }
        } while (stream_->IsOk() && !failed);
        // Nothing more is read: the pipe is closed now, so that a child
        // still writing gets a broken pipe instead of blocking for ever.
        Close(read_);
        // After a failed write the stream is not flushed; its own error becomes the cause of the
        // communication error.
        if (!stream_->IsOk()) {
            Common::Error e = CommunicationError(
                CP_LOCATION("ChildProcess::OutputCommunicationLogic::Communicate"));
            e.AddCause(stream_->TakeLastError());
            Fail(e);
            return;
        }
        stream_->Flush();
        if (!stream_->IsOk()) {
            Common::Error cause = stream_->TakeLastError();
            if (cause.GetCode() != kNotSupported) {
                Common::Error e = CommunicationError(
                    CP_LOCATION("ChildProcess::OutputCommunicationLogic::Communicate"));
                e.AddCause(cause);
                Fail(e);
            }
        }
    }

    HANDLE read_;
    std::shared_ptr<OutputStream> stream_;
    Common::Error failure_;
};

// The reader threads of the output pipes (standard output first).
class CommunicationLogic {
public:
    // Waits without limit, because the threads use the reader objects that are destroyed right
    // after this. If no thread was started it returns at once.
    ~CommunicationLogic() { Join(INFINITE); }

    void SetOutput(HANDLE read, std::shared_ptr<OutputStream> s) {
        output_ = std::make_unique<OutputCommunicationLogic>(read, std::move(s));
    }
    void SetError(HANDLE read, std::shared_ptr<OutputStream> s) {
        error_ = std::make_unique<OutputCommunicationLogic>(read, std::move(s));
    }
    // Starts a thread only for a pipe that was set. It must run after the process has been
    // created: the clean-up of a failed start destroys this object before the child ends are
    // closed, and a running reader would then wait for ever for its pipe to end.
    void StartThreads() {
        if (output_)
            outputThread_ =
                std::make_unique<Common::Thread>(&OutputCommunicationLogic::Run, output_.get());
        if (error_)
            errorThread_ =
                std::make_unique<Common::Thread>(&OutputCommunicationLogic::Run, error_.get());
    }

    // Waits for both readers, up to `milliseconds` in all; true when both
    // have finished (or were never started).
    bool Join(DWORD milliseconds) {
        ULONGLONG start = ::GetTickCount64();
        // Both waits share one limit: with 1000 ms in all and 300 spent on the first thread, 700
        // are left for the second. A used-up limit gives 0, which only checks whether the thread
        // is done.
        auto left = [&]() -> DWORD {
            if (milliseconds == INFINITE) return INFINITE;
            ULONGLONG spent = ::GetTickCount64() - start;
            return spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
        };
        if (outputThread_ && !outputThread_->WaitFor(left())) return false;
        if (errorThread_ && !errorThread_->WaitFor(left())) return false;
        return true;
    }

    // The first reader failure, standard output first.
    Common::Error Failure() const {
        if (output_ && output_->Failure()) return output_->Failure();
        if (error_ && error_->Failure()) return error_->Failure();
        return Common::Error();
    }

private:
    std::unique_ptr<OutputCommunicationLogic> output_, error_;
    std::unique_ptr<Common::Thread> outputThread_, errorThread_;
};

// The standard-input pipe handed to the caller.
class InputCommunicationLogic : public OutputStream {
public:
    // Takes over the write handle. Destroying the object closes it, and that is how the child sees
    // the end of its input.
    explicit InputCommunicationLogic(HANDLE write) : write_(write) {}
    ~InputCommunicationLogic() override { Close(write_); }

    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override {
        *written = 0;
        // Once a write has failed, later ones are dropped with 0 bytes written for as long as the
        // error is stored.
        if (!IsOk() || size == 0) return;
        DWORD done = 0;
        if (!::WriteFile(write_, buffer, size, &done, nullptr)) {
            DWORD error = ::GetLastError();
            // The child has closed its input or ended. This gets a code of its own, so the caller
            // can tell it from a real write error.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
                SetLastError(Common::Error::ErrorWithText(
                    CP_LOCATION("ChildProcess::InputCommunicationLogic::Write"), kPipeClosed,
                    Common::GetMessageText(kMsgPipeClosed)));
            } else {
                Common::Error e =
                    CommunicationError(CP_LOCATION("ChildProcess::InputCommunicationLogic::Write"));
                e.AddWindowsError(static_cast<std::int32_t>(error));
                SetLastError(e);
            }
        }
        *written = done;
    }

private:
    HANDLE write_;
};

// --- Controls -------------------------------------------------------------

class ControlBase : public Control {
public:
    // Blocks until the child has ended and the readers are done. The input pipe is closed first,
    // so that a child reading to the end of its input can finish. If the caller took that pipe
    // through GetInput, the caller's stream must be gone before this runs, or such a child does
    // not end.
    ~ControlBase() override {
        Close(input_);
        if (info_.hProcess) {
            ::WaitForSingleObject(info_.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(info_.hProcess, &code);
        }
        communication_.reset();
        childEnds_.Clear();
        processHandles_.Clear();
    }

    DWORD GetProcessId() const override { return info_.dwProcessId; }

    // Waits for the process and then for the readers, all within one limit. If the readers are not
    // done in time, the exit code is still returned and a later call joins them.
    DWORD Wait(DWORD milliseconds) override {
        if (!info_.hProcess) return kNoProcess;
        ULONGLONG start = ::GetTickCount64();
        ::WaitForSingleObject(info_.hProcess, milliseconds);
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(info_.hProcess, &code);
        // STILL_ACTIVE is an ordinary number that a process may also return as its exit code, so a
        // second wait of zero length decides whether it is really running.
        if (code == STILL_ACTIVE && ::WaitForSingleObject(info_.hProcess, 0) != WAIT_OBJECT_0)
            return code;  // the readers go on; a later wait joins them
        if (communication_) {
            DWORD left = INFINITE;
            if (milliseconds != INFINITE) {
                ULONGLONG spent = ::GetTickCount64() - start;
                // With a limit of 1000 ms and a process that ends after 300, the readers get the
                // remaining 700.
                left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
            }
            // Only a complete join makes the readers' errors readable; they are copied before the
            // readers are destroyed.
            if (communication_->Join(left)) {
                communicationError_ = communication_->Failure();
                communication_.reset();
            }
        }
        return code;
    }

    DWORD Wait() override { return Wait(INFINITE); }

    // Gives the child exit code 1 and does not wait for its end, so Wait is still needed.
    bool Terminate() override {
        if (!info_.hProcess) return false;
        return ::TerminateProcess(info_.hProcess, 1) != FALSE;
    }

    // Hands the pipe over to the caller. A second call gives null, as does an input that is not a
    // pipe.
    std::unique_ptr<OutputStream> GetInput() override {
        if (!input_) return nullptr;
        HANDLE h = input_;
        input_ = nullptr;
        return std::make_unique<InputCommunicationLogic>(h);
    }

    Common::Error GetCommunicationError() const override { return communicationError_; }

    // Runs the start in a fixed order: check the streams, open the handles, create the process,
    // start the readers. SpawnProcess is the only step the derived classes supply.
    void Start(const LaunchParams& params) {
        Windows::SecurityContext asProcess(nullptr, MAXIMUM_ALLOWED);
        try {
            PrepareCommunication(params);
            PrepareStdHandles(params);
            SpawnProcess(params, startup_, info_);
        } catch (const Common::Error&) {
            // The readers have not been started, so this does not block. Clearing info_ leaves the
            // object without a process, so that the destructor and Wait do not wait on one.
            communication_.reset();
            Close(input_);
            childEnds_.Clear();
            processHandles_.Clear();
            info_ = PROCESS_INFORMATION{};
            throw;
        }
        if (communication_) communication_->StartThreads();
        // The parent must drop its copies of the child's ends; with a write end still open here, a
        // reader would not see the pipe break after the child has ended.
        childEnds_.Clear();
        // The pool owns both handles from now on, while info_ keeps the plain values for Wait and
        // Terminate.
        processHandles_.Add(info_.hProcess);
        processHandles_.Add(info_.hThread);
    }

protected:
    ControlBase() { startup_.cb = sizeof startup_; }

    // The parts of the start the three system calls share.
    struct Launch {
        std::u16string commandLine;
        std::u16string reported;  // the command line with the secrets masked
        std::u16string environment;
        // Points into the caller's parameters, which must outlive this struct. Null gives the
        // child the parent's current directory.
        const char16_t* directory = nullptr;
    };

    Launch Prepare(const LaunchParams& params) const {
        Launch l;
        l.commandLine = BuildCommandLine(params, false);
        l.reported = BuildCommandLine(params, true);
        l.environment = BuildEnvironmentBlock(params);
        l.directory = params.workingDirectory.empty() ? nullptr : params.workingDirectory.c_str();
        return l;
    }

    [[noreturn]] void RaiseSpawn(const Common::ErrorLocation& at, const char* token,
                                 const Launch& l, const LaunchParams& params) const {
        RaisePlatform(at, token, nullptr, l.reported.c_str(),
                      params.workingDirectory.empty()
                          ? nullptr
                          : MaskText(params.workingDirectory, SecretsOf(params)).c_str());
    }

    // PrepareStdHandles may add DETACHED_PROCESS before the derived class passes these to the
    // system.
    DWORD flags_ = kInitialFlags;

private:
    void PrepareCommunication(const LaunchParams& p) {
        bool outPipe = p.output.kind == Pipe;
        bool errPipe = !p.mergeErrorIntoOutput && p.error.kind == Pipe;
        // Checked before any handle is opened, so a pipe without a stream fails with nothing to
        // undo. The error target is ignored when it is merged into the output.
        if ((outPipe && !p.output.stream) || (errPipe && !p.error.stream))
            throw Common::Error::ErrorWithText(
                CP_LOCATION("ChildProcess::ControlBase::PrepareCommunication"), kEmptyCallback,
                Common::GetMessageText(kMsgEmptyCallback));
        // Exists only when there is an output pipe; PrepareStdHandles relies on it whenever a
        // handle has a parent end.
        if (outPipe || errPipe) communication_ = std::make_unique<CommunicationLogic>();
    }

    void PrepareStdHandles(const LaunchParams& p) {
        StdHandle in = CreateInputHandle(p.input, p.useCommandInterpreter);
        // Each end is stored as soon as it exists, so if opening the next one throws, the clean-up
        // in Start finds it.
        childEnds_.Add(in.child);
        input_ = in.parent;
        StdHandle out = CreateOutputHandle(p.output, STD_OUTPUT_HANDLE, p.useCommandInterpreter);
        childEnds_.Add(out.child);
        if (out.parent) communication_->SetOutput(out.parent, p.output.stream);
        // When merged, both streams use the same handle, which is already in the pool and must not
        // be added again.
        StdHandle err = out;
        if (!p.mergeErrorIntoOutput) {
            err = CreateOutputHandle(p.error, STD_ERROR_HANDLE, p.useCommandInterpreter);
            childEnds_.Add(err.child);
            if (err.parent) communication_->SetError(err.parent, p.error.stream);
        }
        // The child is detached only if none of the three counts as a console. NUL as input with
        // two output pipes gives a detached child, but with the interpreter the pipes count and it
        // is not.
        if (!in.console && !out.console && !err.console) flags_ |= DETACHED_PROCESS;
        startup_.dwFlags |= STARTF_USESTDHANDLES;
        startup_.hStdInput = in.child;
        startup_.hStdOutput = out.child;
        startup_.hStdError = err.child;
    }

    HANDLE input_ = nullptr;
    STARTUPINFOW startup_{};
    PROCESS_INFORMATION info_{};
    HandlePool childEnds_;
    HandlePool processHandles_;
    std::unique_ptr<CommunicationLogic> communication_;
    Common::Error communicationError_;
};

LPVOID EnvironmentArgument(std::u16string& block) {
    // Null makes the child take over the parent's environment, which is what an empty block stands
    // for here.
    return block.empty() ? nullptr : static_cast<LPVOID>(block.data());
}

class NonImpersonatedControl : public ControlBase {
protected:
    void SpawnProcess(const LaunchParams& params, STARTUPINFOW& startup,
                      PROCESS_INFORMATION& info) override {
        Launch l = Prepare(params);
        // No program name is passed, so the system takes it from the start of the command line.
        // TRUE lets the child inherit handles, without which the three standard handles would mean
        // nothing to it.
        if (!::CreateProcessW(nullptr, l.commandLine.data(), nullptr, nullptr, TRUE, flags_,
                              EnvironmentArgument(l.environment), l.directory, &startup, &info))
            RaiseSpawn(CP_LOCATION("ChildProcess::NonImpersonatedControl::SpawnProcess"),
                       "CreateProcessW", l, params);
    }
};

// Owns the token and closes it on destruction, even if the start failed.
class ImpersonatedControl : public ControlBase {
public:
    explicit ImpersonatedControl(HANDLE token) : token_(token) {}
    ~ImpersonatedControl() override { Close(token_); }

protected:
    void SpawnProcess(const LaunchParams& params, STARTUPINFOW& startup,
                      PROCESS_INFORMATION& info) override {
        Launch l = Prepare(params);
        if (!::CreateProcessAsUserW(token_, nullptr, l.commandLine.data(), nullptr, nullptr, TRUE,
                                    flags_, EnvironmentArgument(l.environment), l.directory,
                                    &startup, &info))
            RaiseSpawn(CP_LOCATION("ChildProcess::ImpersonatedControl::SpawnProcess"),
                       "CreateProcessAsUserW", l, params);
    }

private:
    HANDLE token_;
};

class LogonControl : public ControlBase {
protected:
    void SpawnProcess(const LaunchParams& params, STARTUPINFOW& startup,
                      PROCESS_INFORMATION& info) override {
        // Takes back what PrepareStdHandles may have set, as DETACHED_PROCESS is not one of the
        // flags documented for CreateProcessWithLogonW. That call has no switch for inheriting
        // handles either; the streams reach the child through the startup structure.
        flags_ &= ~static_cast<DWORD>(DETACHED_PROCESS);
        Launch l = Prepare(params);
        const Credentials& c = params.credentials;
        if (!::CreateProcessWithLogonW(c.userName.c_str(), c.domain.c_str(), c.password.c_str(),
                                       LOGON_WITH_PROFILE, nullptr, l.commandLine.data(), flags_,
                                       EnvironmentArgument(l.environment), l.directory, &startup,
                                       &info))
            RaiseSpawn(CP_LOCATION("ChildProcess::LogonControl::SpawnProcess"),
                       "CreateProcessWithLogonW", l, params);
    }
};

// A primary token of the calling thread's identity (its impersonation
// token, else the process token).
HANDLE GetCurrentUserToken() {
    constexpr DWORD access = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;
    HANDLE token = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), access, TRUE, &token)) {
        // ERROR_NO_TOKEN only means that the thread is not impersonating anyone, so the process
        // token is used; any other error is raised.
        if (::GetLastError() != ERROR_NO_TOKEN)
            RaisePlatform(CP_LOCATION("ChildProcess::GetCurrentUserToken"), "OpenThreadToken");
        if (!::OpenProcessToken(::GetCurrentProcess(), access, &token))
            RaisePlatform(CP_LOCATION("ChildProcess::GetCurrentUserToken"), "OpenProcessToken");
    }
    HANDLE primary = nullptr;
    // Starting a process as a user takes a primary token, while a thread carries an impersonation
    // token, so a primary copy is made. The caller owns it.
    if (!::DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                            &primary)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(token);
        ::SetLastError(error);
        RaisePlatform(CP_LOCATION("ChildProcess::GetCurrentUserToken"), "DuplicateTokenEx");
    }
    ::CloseHandle(token);
    return primary;
}

}  // namespace

// Hands the stored error over and puts an empty one in its place, since a moved-from object has no
// defined content.
Common::Error Stream::TakeLastError() {
    Common::Error e = std::move(error_);
    error_ = Common::Error();
    return e;
}

// Runs on a reader thread while the caller may ask for the text, hence the lock. One object may
// also serve both output pipes; their chunks then mix in order of arrival, but none is split.
void StringOutput::Write(const void* buffer, std::uint32_t size, std::uint32_t* written) {
    std::lock_guard<std::mutex> g(lock_);
    text_.append(static_cast<const char*>(buffer), size);
    *written = size;
}

// Returns a copy taken under the lock. The text is complete only after the readers have been
// joined.
std::string StringOutput::Text() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
}

// Without the interpreter and without separate arguments, the caller's command line is used
// exactly as given. Otherwise it is put together again from tokens.
std::u16string BuildCommandLine(const LaunchParams& params, bool masked) {
    std::vector<std::u16string> secrets =
        masked ? SecretsOf(params) : std::vector<std::u16string>();
    if (!params.useCommandInterpreter && params.arguments.empty())
        return masked ? MaskText(params.commandLine, secrets) : params.commandLine;
    // The text for a split error is masked even when the real command line is being built, because
    // it goes into the error message.
    std::vector<std::u16string> tokens =
        Tokens(params, MaskText(params.commandLine, SecretsOf(params)));
    // The secrets are replaced before quoting, so the plain form is enough: the token --pw=my pw
    // becomes --pw=***** first and is quoted after that.
    if (masked)
        for (auto& t : tokens)
            for (const auto& s : secrets) t = ReplaceAll(std::move(t), s);
    if (!params.useCommandInterpreter) return Common::JoinCommandLineArguments(tokens);
    return u"cmd.exe /c " + InterpreterCommand(tokens);
}

// A ready block wins over single variables, and with neither the result is empty, so the child
// takes over the parent's environment.
std::u16string BuildEnvironmentBlock(const LaunchParams& params) {
    // The string's own terminating NUL ends the block.
    if (!params.environmentBlock.empty()) return params.environmentBlock;
    if (params.environment.empty()) return {};
    std::u16string block;
    // The given variables come first, then the parent's. With A=1 given and B=2 in the parent, the
    // block is A=1, NUL, B=2, NUL, followed by the string's own NUL.
    for (const auto& [name, value] : params.environment) {
        block += name + u"=" + value;
        block += u'\0';
    }
    if (LPWCH own = ::GetEnvironmentStringsW()) {
        // The parent's block is a row of NUL-terminated strings closed by an empty one, so each
        // step skips the text and its NUL.
        for (const char16_t* p = own; *p;) {
            size_t n = std::char_traits<char16_t>::length(p);
            block.append(p, n);
            block += u'\0';
            p += n + 1;
        }
        ::FreeEnvironmentStringsW(own);
    }
    return block;
}

std::shared_ptr<Control> Start(const LaunchParams& params) {
    std::shared_ptr<ControlBase> control;
    // A user name takes priority over the impersonate flag. If the start throws, the control is
    // destroyed without waiting, as it has no process; otherwise releasing the last reference
    // waits for the child to end.
    if (!params.credentials.userName.empty())
        control = std::make_shared<LogonControl>();
    else if (params.credentials.impersonate)
        control = std::make_shared<ImpersonatedControl>(GetCurrentUserToken());
    else
        control = std::make_shared<NonImpersonatedControl>();
    control->Start(params);
    return control;
}

void LogCommunicationError(const Common::Error& error) {
    // An error with code 0 stands for no error and is not traced.
    if (error.GetCode() != 0) Common::TraceError(4, error);
}

}  // namespace ChildProcess
