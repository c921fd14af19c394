// Backup and restore of one file or folder as a sequence of typed records:
// the requester's handler, target and source, the progress and error
// context every step reports through, the stream chunker, and the thin file
// objects over the Windows backup interface.
//
// Records (each written to its own output stream of the target):
//   1  the attributes, 4 bytes little-endian; first, once
//   2  the BackupRead data (WIN32_STREAM_ID headers, names, data)
//   3  raw encrypted export, as ReadEncryptedFileRaw gives it
//   4  plain content of an encrypted file
//   5  the last-write and creation times, milliseconds since 1970 (2 x 8 bytes)
// The restore also knows kinds 6 and 7 (create the file empty).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "fs/file_object.h"
#include "fs/token_substitution.h"
#include "winsys/windows.h"

namespace FileErrors {
constexpr std::uint32_t kBackupError = 0x40019;
}

// The requester's side of a backup or restore; may be absent.
class file_backup_handler {
public:
    virtual ~file_backup_handler() = default;
    // The number of bytes handled so far.
    virtual void Progress(std::uint64_t total) = 0;
    virtual bool IsCanceled() = 0;
    // 0 cancel, 1 retry the failed step, 2 go on without the failed part.
    virtual std::uint32_t OnError(const Common::Error& error, const char16_t* path) = 0;
};

namespace BackupAnswer {
constexpr std::uint32_t kCancel = 0;
constexpr std::uint32_t kRetry = 1;
constexpr std::uint32_t kSkip = 2;
}  // namespace BackupAnswer

class ChunkNTBackupStreamCallback {
public:
    virtual ~ChunkNTBackupStreamCallback() = default;
    // False means "stop".
    virtual bool AddProgress(std::uint64_t count) = 0;
};

// A heap block of bytes: `count` valid bytes from `offset` on.
class raw_data {
public:
    explicit raw_data(std::uint32_t size);
    raw_data(const raw_data&) = delete;
    raw_data& operator=(const raw_data&) = delete;
    virtual ~raw_data();

    unsigned char* buffer = nullptr;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    std::uint32_t capacity = 0;
};

class file_backup_raw_data_factory {
public:
    // A block of `size` bytes' capacity, offset 0 and count `size`; null
    // when it cannot be allocated.
    virtual raw_data* Create(std::uint32_t size);
    virtual ~file_backup_raw_data_factory() = default;
};

// The output stream of one record.
class file_backup_stream : public virtual file_object, public file_backup_raw_data_factory {
public:
    // Consumes the block (the stream owns it from the call on); a failure
    // is recorded in the stream's slot.
    virtual void Write(raw_data* block) = 0;
};

// Where the records of a backup go.
class file_backup_target : public virtual file_object {
public:
    // A new stream for a record of `kind`, owned by the caller; null with
    // the failure in the target's slot.
    virtual file_backup_stream* CreateStream(std::uint32_t kind) = 0;
};

// Where the records of a restore come from.
class file_restore_source : public virtual file_object {
public:
    // The next record and its kind, owned by the caller; null at the end
    // (0x40002 in the slot) or on failure.
    virtual i_file* NextStream(std::uint8_t* kind) = 0;
};

// 'BKUP' and 'RSTR' requests of winnt_dir.
constexpr std::uint32_t kIoctlBackup = MakeIoctlCode('B', 'K', 'U', 'P');
constexpr std::uint32_t kIoctlRestore = MakeIoctlCode('R', 'S', 'T', 'R');

namespace BackupFlags {
constexpr std::uint32_t kNoSecurity = 0x1;
constexpr std::uint32_t kPlainEncrypted = 0x2;
constexpr std::uint32_t kNoDataStreams = 0x4;
constexpr std::uint32_t kOnlyDataStreams = 0x8;
constexpr std::uint32_t kFollowLinks = 0x10;
}  // namespace BackupFlags

namespace RestoreFlags {
constexpr std::uint32_t kNoSecurity = 0x1;
constexpr std::uint32_t kNoTimes = 0x2;
constexpr std::uint32_t kNoAttributes = 0x4;
}  // namespace RestoreFlags

struct ioctl_bkup {
    std::uint32_t code;  // "BKUP"
    file_backup_target* target;
    file_backup_handler* handler;
    std::uint32_t flags;
    const file_identifier* entry;  // null: the directory itself
};

struct ioctl_rstr {
    std::uint32_t code;  // "RSTR"
    file_restore_source* source;
    file_backup_handler* handler;
    std::uint32_t flags;
    const char16_t* name;  // null: the directory itself
};

// The progress and error context of one request.
class BackupContext : public ChunkNTBackupStreamCallback {
public:
    BackupContext(file_backup_handler* handler, const char16_t* path, bool backup)
        : m_handler(handler), m_path(path), m_backup(backup) {}

    bool AddProgress(std::uint64_t count) override;
    // A backup error (0x40019 backing up, 0x4001A restoring) with "Path"
    // and "Hints", whose cause is the step's error.
    Common::Error ReportError(const Common::ErrorLocation& location, const Common::Error& step,
                              std::uint64_t hints) const;
    std::uint32_t AskForSecurityWriting(const Common::Error& writeError);
    std::uint32_t ProcessAlternateStreamError();
    // The handler's answer, 0 without a handler.
    std::uint32_t Ask(const Common::Error& error) const;
    bool IsCanceled() const { return m_handler && m_handler->IsCanceled(); }
    // Adds to the total and reports it.
    void Report(std::uint64_t count);
    void AddSilently(std::uint64_t count) { m_total += count; }

    file_backup_handler* Handler() const { return m_handler; }
    const char16_t* Path() const { return m_path; }
    std::uint64_t Total() const { return m_total; }

private:
    file_backup_handler* m_handler;
    std::uint64_t m_total = 0;
    const char16_t* m_path;
    bool m_backup;
};

// True when the handler asks for a repeat of the failed step; an answer 0
// turns `error` into "Canceled." with it as cause.
bool IsRepeatPossible(file_backup_handler* handler, Common::Error& error, const char16_t* path);

// A new block from the factory, filled from `source` when given.
raw_data* CreateRawData(file_backup_raw_data_factory* factory, const void* source,
                        std::uint32_t size);

// --- The stream chunker -------------------------------------------------
// Passes a WIN32_STREAM_ID sequence read from `source` on as blocks of at
// most 64 KiB: streams 1 and 9 to `dataSink`, the others to `otherSink`
// (a stream without a sink is skipped whole). `resume` bytes of this same
// source were passed on by an earlier attempt: they are not passed on again.
// `consumed`, when given, receives the bytes of the source passed on or
// skipped so far, also on failure.
Common::Error ChunkNTBackupStream(file_backup_stream* dataSink, file_backup_stream* otherSink,
                                  ri_file* source, ChunkNTBackupStreamCallback* callback,
                                  std::uint64_t resume, std::uint64_t* consumed = nullptr);
// One sink: data streams unless flags has 0x4, the others unless 0x8.
Common::Error ChunkNTBackupStream(file_backup_stream* sink, std::uint32_t flags, ri_file* source,
                                  ChunkNTBackupStreamCallback* callback, std::uint64_t resume,
                                  std::uint64_t* consumed = nullptr);

// --- File objects over Windows handles ------------------------------------

// A file opened with CreateFileW under the request's token; with the delete
// flag set, closing it deletes the file.
class FileHandle : public file_object {
public:
    FileHandle(BackupContext* context, token_holder token)
        : m_context(context), m_token(std::move(token)) {}
    ~FileHandle() override;

    void init(const char16_t* path, DWORD access, DWORD disposition, DWORD flags, DWORD share);
    void Close();
    bool IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    void SetDelete(bool on) { m_delete = on; }
    bool DeleteFlag() const { return m_delete; }
    // Gives up the handle without closing it.
    void Forget() { m_handle = nullptr; }

private:
    const char16_t* m_path = nullptr;
    bool m_delete = false;
    HANDLE m_handle = nullptr;
    BackupContext* m_context;
    token_holder m_token;
};

// A raw encrypted-file context.
class NTFSEncryptedFile : public file_object {
public:
    NTFSEncryptedFile(const char16_t* path, ULONG flags, const token_holder& token);
    ~NTFSEncryptedFile() override;
    PVOID Context() const { return m_context; }

private:
    PVOID m_context = nullptr;
};

// A read-only stream over BackupRead and BackupSeek.
class NTBackupStream : public ri_file {
public:
    NTBackupStream(HANDLE handle, bool processSecurity, BackupContext* context, token_holder token)
        : m_handle(handle),
          m_processSecurity(processSecurity),
          m_context(context),
          m_token(std::move(token)) {}
    ~NTBackupStream() override;

    using ri_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    std::uint64_t SeekBegin(std::uint64_t offset) override;
    std::uint64_t SeekCurrent(std::int64_t delta) override;
    std::uint64_t SeekEnd(std::int64_t delta) override;
    void Rewind() override;
    std::uint64_t GetSize() override;
    std::uint64_t Position() const { return m_position; }

private:
    HANDLE m_handle;
    bool m_processSecurity;
    BackupContext* m_context;
    LPVOID m_backupContext = nullptr;
    std::uint64_t m_position = 0;
    token_holder m_token;
};

bool IsEndOfStream(const file_object& object);
void CloseHandleIfValid(HANDLE handle);
// True for a path in the "\\?\UNC\" form.
bool IsUncPath(const char16_t* path);

// --- Backup and restore ---------------------------------------------------

// Opens the raw encrypted-file interface once per process (backup and
// restore share the flag); the answer is not used.
void OpenRawInterfaceOnce();

Common::Error BackupFile(const char16_t* path, const ioctl_bkup& request,
                         const token_holder& token);
Common::Error RestoreFile(const char16_t* path, const ioctl_rstr& request,
                          const token_holder& token);

// Feeds one kind-2 record into BackupWrite on `handle`.
Common::Error DoBackupWrite(HANDLE handle, const char16_t* path, i_file* input,
                            BackupContext* context, bool* processSecurity, bool* securitySkipped,
                            const token_holder& token);
// Reads the file through BackupRead into `output`.
Common::Error DoBackupRead(HANDLE handle, file_backup_stream* output, BackupContext* context,
                           bool processSecurity);
// True when the file at `path`, read through BackupRead, equals the record
// in `input`.
bool IsSameAsBackup(i_file* input, const char16_t* path, BackupContext* context,
                    const token_holder& token);
