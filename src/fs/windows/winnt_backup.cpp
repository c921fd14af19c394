// What backup and restore share: the context, the error record, the blocks
// and the file objects over the Windows backup interface.
#include "fs/winnt_backup.h"

#include <cstring>
#include <new>

#include "core/assert.h"
#include "core/messages.h"
#include "windows/nt_call_guard.h"

// Supplies what a backup or restore run needs around its Windows calls: a running byte count,
// questions to a handler, handles opened under a guard, and a sequential reader over BackupRead.
// Calls that take a path run inside the scope of an NtCallGuard, and only if its Ok() holds. A
// failure becomes an error record stored in the file object, where the next operation or the
// caller finds it. The backup stream first wraps the failing step through its context, which adds
// the path being processed.
WI_SOURCE_FILE("core/file/windows/winnt_backup");

#define AT(function) WI_LOCATION_AT("`anonymous-namespace'::" function, __LINE__)

namespace {

using T = Common::ErrorParamType;
// The order must match the values ReportError passes: path first, then hints.
constexpr Common::ErrorParam kBackupParams[] = {{"Path", T::Wide}, {"Hints", T::Number}};
constexpr Common::ErrorKind kBackupKind(kBackupParams, "Path,Hints,$module");

}  // namespace

// An empty block still allocates one byte, so a null buffer can only mean that memory ran out. For
// size 0, count and capacity stay 0.
raw_data::raw_data(std::uint32_t size)
    : buffer(new (std::nothrow) unsigned char[size ? size : 1]), count(size), capacity(size) {
    if (!buffer) count = capacity = 0;
}

raw_data::~raw_data() {
    delete[] buffer;
}

raw_data* file_backup_raw_data_factory::Create(std::uint32_t size) {
    auto* block = new (std::nothrow) raw_data(size);
    if (block && !block->buffer) {
        delete block;
        return nullptr;
    }
    return block;
}

// A null source leaves the contents unset for the caller to fill. The copy starts at
// block->offset, so a factory that sets an offset must leave room for size bytes behind it.
raw_data* CreateRawData(file_backup_raw_data_factory* factory, const void* source,
                        std::uint32_t size) {
    raw_data* block = factory->Create(size);
    if (block && source && size) std::memcpy(block->buffer + block->offset, source, size);
    return block;
}

// --- BackupContext -------------------------------------------------------------

bool BackupContext::AddProgress(std::uint64_t count) {
    // Without a handler nothing is counted and work goes on. A cancelled run returns false before
    // the count is added. The handler gets the running total: 100 bytes done plus a count of 50 is
    // passed on as 150.
    if (!m_handler) return true;
    if (m_handler->IsCanceled()) return false;
    m_total += count;
    m_handler->Progress(m_total);
    return true;
}

void BackupContext::Report(std::uint64_t count) {
    m_total += count;
    if (m_handler) m_handler->Progress(m_total);
}

// Only builds the record, with the failing step as its cause; the caller has to store it.
Common::Error BackupContext::ReportError(const Common::ErrorLocation& location,
                                         const Common::Error& step, std::uint64_t hints) const {
    return Common::MakeError(kBackupKind, location,
                             m_backup ? FileErrors::kBackupError : FileErrors::kRecoverError,
                             nullptr, {m_path ? m_path : u"", hints}, step);
}

// With nobody to ask, an ordinary error cancels, whereas the security and alternate stream
// questions below answer kSkip.
std::uint32_t BackupContext::Ask(const Common::Error& error) const {
    return m_handler ? m_handler->OnError(error, m_path) : BackupAnswer::kCancel;
}

std::uint32_t BackupContext::AskForSecurityWriting(const Common::Error& writeError) {
    if (!m_handler) return BackupAnswer::kSkip;
    Common::Error e =
        MakeFileError(AT("BackupContext::AskForSecurityWriting"), FileErrors::kWriteSecurityError);
    // The first privilege that can't be enabled is given as the cause, being the likelier
    // explanation; if both succeed, the original write error is used.
    Common::Error privilege = EnableRestorePrivilege();
    if (!privilege.IsSet()) privilege = EnableSecurityPrivilege();
    e.AddCause(privilege.IsSet() ? privilege : writeError);
    return m_handler->OnError(e, m_path);
}

std::uint32_t BackupContext::ProcessAlternateStreamError() {
    if (!m_handler) return BackupAnswer::kSkip;
    Common::Error e = MakeFileError(AT("BackupContext::ProcessAlternateStreamError"),
                                    FileErrors::kStreamsNotSupported);
    return m_handler->OnError(e, m_path);
}

// True only for kRetry, and the error then still holds the failed attempt. On kCancel the error is
// replaced by kCanceled with the old one as its cause; other answers leave it as it was.
bool IsRepeatPossible(file_backup_handler* handler, Common::Error& error, const char16_t* path) {
    if (!error.IsSet() || !handler) return false;
    const std::uint32_t answer = handler->OnError(error, path);
    if (answer == BackupAnswer::kRetry) return true;
    if (answer == BackupAnswer::kCancel) {
        Common::Error canceled =
            MakeFileError(WI_LOCATION_AT("IsRepeatPossible", __LINE__), FileErrors::kCanceled);
        canceled.AddCause(error);
        error = canceled;
    }
    return false;
}

bool IsEndOfStream(const file_object& object) {
    return object.PeekLastError().GetCode() == FileErrors::kEndOfFile;
}

void CloseHandleIfValid(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

bool IsUncPath(const char16_t* path) {
    return path && std::char_traits<char16_t>::compare(path, u"\\\\?\\UN", 6) == 0 &&
           std::char_traits<char16_t>::length(path) >= 6;
}

// --- FileHandle ---------------------------------------------------------------

FileHandle::~FileHandle() {
    Close();
}

void FileHandle::init(const char16_t* path, DWORD access, DWORD disposition, DWORD flags,
                      DWORD share) {
    // Must run before m_path changes: with m_delete set, Close deletes the path held at that
    // moment, which has to be the old one.
    Close();
    m_path = path;
    if (!path) return;
    for (;;) {
        Common::Error slot;
        {
            NtCallGuard guard(m_token, slot);
            if (guard.Ok()) {
                HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    slot = MakeFileErrorFromLastErrorWithPath(
                        AT("FileHandle::init"), "CreateFileW", path,
                        disposition == OPEN_EXISTING ? FileErrors::kOpenError
                                                     : FileErrors::kCreateError);
                else
                    m_handle = h;
            }
        }
        // Stored on each attempt, so a successful retry replaces the earlier failure. The guard's
        // scope has ended by now, so the handler is not asked while it is held. Only a full disk
        // leads to a retry.
        SetError(slot);
        if (slot.GetCode() == FileErrors::kDiskFull && m_context && m_context->Handler() &&
            m_context->Handler()->OnError(slot, m_context->Path()) == BackupAnswer::kRetry)
            continue;
        return;
    }
}

void FileHandle::Close() {
    // The handle goes first, since the object's own open handle could block the deletion below.
    if (IsValid()) CloseHandle(m_handle);
    m_handle = nullptr;
    if (!m_delete || !m_path) return;
    Common::Error slot;
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) return;
    // DeleteFileW fails on a folder, so RemoveDirectoryW is tried next; it removes only an empty
    // one. Failures here are not reported.
    if (!DeleteFileW(m_path)) RemoveDirectoryW(m_path);
}

// --- NTFSEncryptedFile ----------------------------------------------------------

NTFSEncryptedFile::NTFSEncryptedFile(const char16_t* path, ULONG flags, const token_holder& token) {
    Common::Error slot;
    {
        NtCallGuard guard(token, slot);
        if (guard.Ok()) {
            const DWORD result = OpenEncryptedFileRawW(path, flags, &m_context);
            if (result != ERROR_SUCCESS) {
                // Null keeps the destructor from closing a context that was never opened. The API
                // returns its error code directly, so the code is put into the thread's last error
                // for the helper to read.
                m_context = nullptr;
                ::SetLastError(result);
                slot = MakeFileErrorFromLastErrorWithPath(
                    WI_LOCATION_AT("NTFSEncryptedFile::NTFSEncryptedFile", __LINE__),
                    "OpenEncryptedFileRawW", path, FileErrors::kOpenError);
            }
        }
    }
    SetError(slot);
}

NTFSEncryptedFile::~NTFSEncryptedFile() {
    if (m_context) CloseEncryptedFileRaw(m_context);
}

// --- NTBackupStream ---------------------------------------------------------

NTBackupStream::~NTBackupStream() {
    // A call with the abort argument TRUE frees the context that earlier BackupRead calls built
    // up.
    if (m_backupContext) {
        const BOOL ok = BackupRead(nullptr, nullptr, 0, nullptr, TRUE, FALSE, &m_backupContext);
        COMMON_ASSERT_TEXT(ok, "ok");
    }
}

void NTBackupStream::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    if (read) *read = 0;
    Common::Error slot = PeekLastError();
    // A stored error stops further reads; the caller sees zero bytes.
    if (slot.IsSet()) return;
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) {
        SetError(slot);
        return;
    }
    // Taken before the call, because BackupRead fills in m_backupContext. ERROR_NOT_SUPPORTED on a
    // first call with no data is a failure; once a context existed or bytes arrived, it passes
    // without an error and *read may be 0.
    const bool hadContext = m_backupContext != nullptr;
    DWORD got = 0;
    if (!BackupRead(m_handle, static_cast<LPBYTE>(buffer), size, &got, FALSE,
                    m_processSecurity ? TRUE : FALSE, &m_backupContext)) {
        const DWORD error = ::GetLastError();
        const bool accepted =
            error == 0 || (error == ERROR_NOT_SUPPORTED && (hadContext || got > 0));
        if (!accepted)
            SetError(m_context->ReportError(
                AT("NTBackupStream::Read"),
                MakeFileErrorFromLastError(AT("NTBackupStream::Read"), "BackupRead", 0), 1));
    }
    if (read) *read = got;
    m_position += got;
}

std::uint64_t NTBackupStream::SeekCurrent(std::int64_t delta) {
    if (!IsOk()) return m_position;
    DWORD low = 0, high = 0;
    const auto n = static_cast<std::uint64_t>(delta);
    if (!BackupSeek(m_handle, static_cast<DWORD>(n), static_cast<DWORD>(n >> 32), &low, &high,
                    &m_backupContext))
        SetError(m_context->ReportError(
            AT("NTBackupStream::SeekRel"),
            MakeFileErrorFromLastError(AT("NTBackupStream::SeekRel"), "BackupSeek", 0), 1));
    // Advances by the distance BackupSeek reports, not by delta, even after a failure. With high 1
    // and low 0x10 the position grows by 0x100000010.
    m_position += (static_cast<std::uint64_t>(high) << 32) | low;
    return m_position;
}

// A backup stream only runs forward, so absolute positioning records kNotSupported and returns the
// unchanged position.
std::uint64_t NTBackupStream::SeekBegin(std::uint64_t) {
    RecordError(AT("NTBackupStream::Seek"), FileErrors::kNotSupported);
    return m_position;
}

std::uint64_t NTBackupStream::SeekEnd(std::int64_t) {
    RecordError(AT("NTBackupStream::SeekEnd"), FileErrors::kNotSupported);
    return m_position;
}

void NTBackupStream::Rewind() {
    RecordError(AT("NTBackupStream::Rewind"), FileErrors::kNotSupported);
}

std::uint64_t NTBackupStream::GetSize() {
    RecordError(AT("NTBackupStream::Size"), FileErrors::kNotSupported);
    return 0;
}
