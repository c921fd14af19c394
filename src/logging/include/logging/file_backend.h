// Plain log files: the log file object and the file and shared-file
// backends, which rotate their file to "<name>.bak".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "winsys/crt.h"

namespace Logging {

// Removes a symbolic link (or junction) standing for the log's folder or
// for the log file itself; a removed folder link is created afresh as a
// plain folder. False when a link cannot be removed or the folder made.
bool RemoveReparsePoints(const std::string& path);

// Opens the file itself read-write, deny-write, not inherited, never what a
// link at its name points to (a link found at the name is refused with
// EACCES). `disposition` is that of CreateFileW; -1 with *error the C
// runtime's error number on failure.
int OpenNoFollow(const std::string& path, DWORD disposition, int* error);

// The log file object: one C runtime descriptor, opened deny-write.
class FileIo {
public:
    FileIo() = default;
    virtual ~FileIo();
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    // The full path of the index-th log file (0: the current one).
    virtual std::string GetName(DWORD index) = 0;

    // Opens `path` (null: GetName(0)), retrying every millisecond for up to
    // `timeoutMs` while the open fails. Never follows a link at the path.
    bool Open(bool append, DWORD timeoutMs, const char* path = nullptr);
    // Appends at the end of the file; a failed write is reported and makes
    // the end unknown.
    void Write(const char* bytes, std::size_t length);
    void Close();
    // The last lines of the index-th file; LOGGING_RC_NO_ACCESS when it
    // cannot be opened.
    DWORD ReadLog(DWORD lines, std::string& out, DWORD index);

    bool IsOpen() const { return File != -1; }
    // The end of the file (its size), or -1.
    std::int64_t EndPosition();
    // Seconds since 1970 of the file's modification time found at opening.
    std::int64_t GetOpenTime() const { return OpenTime_; }

protected:
    int File = -1;
    std::int64_t OpenTime_ = 0;
    std::int64_t Position_ = -1;  // the end of the file while we hold it
};

// Whether the calendar day (local time) of `then` differs from today's.
bool DayChanged(std::int64_t then);

class FileBackend : public BaseBackend<FileConfig, OF_LOCKED_WRITE>, public FileIo {
public:
    explicit FileBackend(const std::string& homeDir);
    ~FileBackend() override;

    void Write(Record& record) override;
    void RegisterProperties() override;
    void Close() override;
    DWORD Open(const char* channel) override;
    DWORD GetProperty(const char* name, std::string& out) override;
    DWORD ReadLog(DWORD lines, std::string& out, DWORD index) override;
    std::string GetName(DWORD index) override;

private:
    void Rotate();
    std::string HomeDir_;
    std::vector<char> Line_;
};

class SharedFileBackend : public BaseBackend<SharedFileConfig, OF_LOCKED_WRITE>, public FileIo {
public:
    explicit SharedFileBackend(const std::string& homeDir);
    ~SharedFileBackend() override;

    void Write(Record& record) override;
    void RegisterProperties() override;
    DWORD Open(const char* channel) override;
    DWORD GetProperty(const char* name, std::string& out) override;
    DWORD ReadLog(DWORD lines, std::string& out, DWORD index) override;
    std::string GetName(DWORD index) override;

private:
    std::string HomeDir_;
    std::vector<char> Line_;
};

// The full path of a log file name: absolute names as they are, others
// under `homeDir` (empty: the program's folder).
std::string LogFilePath(const std::string& homeDir, const std::string& pattern);
// The program's folder (the module path up to its last '\').
std::string ProgramFolder();

}  // namespace Logging
