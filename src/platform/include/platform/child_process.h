// Child processes: start a program under the installer's identity, the
// calling thread's or another user's, with its standard streams inherited,
// sent to NUL, bound to files or to pipes, and keep a handle on it until
// it ends.
//
// The file layer's streams lie above this layer, so the streams a child's
// pipes are bound to are the small interfaces below; the file layer adapts
// its own streams to them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "winsys/windows.h"

namespace ChildProcess {

// A stream with an error slot: a failure is recorded, not raised.
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    bool IsOk() const { return !error_.IsSet(); }
    // The recorded error; the slot is empty afterwards.
    Common::Error TakeLastError();
    const Common::Error& PeekLastError() const { return error_; }

protected:
    void SetLastError(Common::Error error) { error_ = std::move(error); }

private:
    Common::Error error_;
};

// Where a child's output goes.
class OutputStream : public Stream {
public:
    // Writes up to `size` bytes; `written` gets the count.
    virtual void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) = 0;
    virtual void Flush() {}
};

// Collects what is written in memory (safe for two writers).
class StringOutput : public OutputStream {
public:
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    std::string Text() const;

private:
    mutable std::mutex lock_;
    std::string text_;
};

enum RedirectionKind : std::uint32_t { Parent = 0, Nul = 1, File = 2, Pipe = 3 };

struct InputSource {
    std::uint32_t kind = Parent;
    std::u16string path;  // File

    static InputSource Nul() { return InputSource{RedirectionKind::Nul, {}}; }
};

struct OutputTarget {
    std::uint32_t kind = Parent;
    std::u16string path;                   // File
    std::shared_ptr<OutputStream> stream;  // Pipe

    static OutputTarget Nul() { return OutputTarget{RedirectionKind::Nul, {}, nullptr}; }
    static OutputTarget Stream(std::shared_ptr<OutputStream> s) {
        return OutputTarget{RedirectionKind::Pipe, {}, std::move(s)};
    }
};

struct Credentials {
    bool impersonate = false;
    std::u16string domain;
    std::u16string userName;
    std::u16string password;
};

struct LaunchParams {
    // The program and its arguments. When not empty, the command line is
    // built from them (each quoted for the C runtime's split) and
    // `commandLine` is ignored.
    std::vector<std::u16string> arguments;
    // The whole command line, used as given when `arguments` is empty and
    // `useCommandInterpreter` is false.
    std::u16string commandLine;
    // Runs the command through "cmd.exe" "/c"; every argument after the
    // program is escaped so that the interpreter takes none of its
    // characters as an operator, a quote or a variable.
    bool useCommandInterpreter = false;
    std::u16string workingDirectory;  // empty: the installer's
    Credentials credentials;
    InputSource input;
    OutputTarget output;
    OutputTarget error;
    bool mergeErrorIntoOutput = false;
    // Variables put in front of the installer's environment (key order).
    std::map<std::u16string, std::u16string> environment;
    // A complete environment block (name=value entries, each ended by a
    // NUL), used as given when not empty.
    std::u16string environmentBlock;
    // Texts that must not appear in errors and logs (passwords, tokens):
    // wherever the command line is reported they read "*****". The
    // password of `credentials` is always treated so.
    std::vector<std::u16string> secrets;
};

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    // Waits for the child, then for the output readers.
    virtual ~Control() = default;

    // The child's process id (0 before a successful start).
    virtual DWORD GetProcessId() const = 0;
    // Waits up to `milliseconds` and returns the exit code: STILL_ACTIVE
    // (259) while the child runs, kNoProcess when none was started. When
    // the child has ended, the output readers are given what is left of the
    // time to empty the pipes; a reader still busy then is joined by a later
    // Wait or by the control's destruction, so the time-out always holds.
    virtual DWORD Wait(DWORD milliseconds) = 0;
    // Waits until the child has ended and its output is read.
    virtual DWORD Wait() = 0;
    // Ends the child with exit code 1; false when there is none.
    virtual bool Terminate() = 0;
    // Hands over the standard-input pipe as a stream (owned by the caller;
    // closing it ends the child's input). Null without an input pipe or on
    // a second call.
    virtual std::unique_ptr<OutputStream> GetInput() = 0;
    // The first failure of the output capture (error 0x025D0004 with its
    // cause), or an empty error. A set error means the output handed to
    // the streams is incomplete, whatever the exit code says. Complete
    // only once the readers are joined (after Wait returned the exit code).
    virtual Common::Error GetCommunicationError() const = 0;

protected:
    virtual void SpawnProcess(const LaunchParams& params, STARTUPINFOW& startup,
                              PROCESS_INFORMATION& info) = 0;
};

inline constexpr DWORD kNoProcess = 0xFFFFFFFFu;

// Starts a child (see LaunchParams); raises Common::Error on failure.
std::shared_ptr<Control> Start(const LaunchParams& params);

// Traces `error` at level 4 when it holds a non-zero code.
void LogCommunicationError(const Common::Error& error);

// The command line Start builds for `params` (a command line from the
// arguments, split and re-joined, or behind "cmd.exe /c"). Raises
// Common::Error 0x025D0005 when `commandLine` cannot be split. With
// `masked`, each secret of `params` reads "*****".
std::u16string BuildCommandLine(const LaunchParams& params, bool masked = false);

// The environment block Start passes for `params` (empty: the child
// inherits the installer's).
std::u16string BuildEnvironmentBlock(const LaunchParams& params);

}  // namespace ChildProcess
