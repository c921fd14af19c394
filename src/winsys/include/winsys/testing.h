// Hooks for tests of code that runs on the stand-in. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/backup.h"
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
// Sets the system time (UTC): from now on GetSystemTime and the file-time
// clock start from `time` and move with the tick count only (the virtual
// clock's, when it is on), so a test sees the date it set. Switching the
// clock's kind, or the reset between tests, goes back to the host's clock.
// False (nothing changed) for a date SystemTimeToFileTime refuses.
bool SetSystemTime(const SYSTEMTIME& time);
// Waits, for at most `realMs` of real time, until some thread waits on
// kernel objects with a time-out that ends at tick `deadline`. A test that
// moves the virtual clock for a thread's timed wait first makes sure the
// wait has begun: moved earlier, the clock would push the wait's end.
// With `waiters`, waits until that many threads wait so.
bool AwaitTimedWaitUntil(ULONGLONG deadline, DWORD realMs, unsigned waiters = 1);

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

// --- Raw access to encrypted files ----------------------------------------
// The machine has no encrypted files; a test that needs the raw functions
// (OpenEncryptedFileRawW, ReadEncryptedFileRaw, WriteEncryptedFileRaw,
// CloseEncryptedFileRaw) sets a double that answers them. Null puts back
// ERROR_NOT_SUPPORTED. The double must outlive its use.
class RawFileDouble {
public:
    virtual ~RawFileDouble() = default;
    virtual DWORD Open(const char16_t* path, ULONG flags, PVOID* context) = 0;
    virtual DWORD Read(PFE_EXPORT_FUNC callback, PVOID callbackContext, PVOID context) = 0;
    virtual DWORD Write(PFE_IMPORT_FUNC callback, PVOID callbackContext, PVOID context) = 0;
    virtual void Close(PVOID context) = 0;
};
void SetRawFileDouble(RawFileDouble* raw);

// --- Change journals ------------------------------------------------------
// A scripted change journal in place of the volume's own (for answers the
// real one never gives, such as damaged records): FSCTL_QUERY_USN_JOURNAL on
// a volume handle then answers with the script's data, and
// FSCTL_READ_USN_JOURNAL returns, after the next USN, the records
// (USN_RECORD_V2 bytes, their USN at offset 24) whose USN is at least the
// start asked for, as many as fit; the next USN is that of the first record
// left out, else the journal's next USN.
struct UsnJournalScript {
    ULONGLONG journalId = 1;
    LONGLONG firstUsn = 0;
    LONGLONG nextUsn = 0;
    LONGLONG lowestValidUsn = 0;
    LONGLONG maxUsn = 0x7FFFFFFFFFFF0000;
    ULONGLONG maximumSize = 0x2000000;
    ULONGLONG allocationDelta = 0x800000;
    std::vector<std::vector<unsigned char>> records;
};
void LoadUsnJournal(char16_t drive, const UsnJournalScript& journal);

// Restores every hook above to its default (run before each test).
void ResetHooks();

}  // namespace winsys::testing
