// BackupFile: one file or folder as records 1 (attributes), 2 (the backup
// data), 3 (raw encrypted export), 4 (plain content of an encrypted file)
// and 5 (times), repeated at the handler's word from where it stopped.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "fs/winnt_backup.h"
#include "windows/nt_call_guard.h"

// Turns one path into a sequence of typed records and can go over it again after an error without
// repeating what is finished. BackupFile prepares the path, then calls PerformBackup on a single
// RepeatingBackuper until a pass ends without error, fails fatally or may not be repeated. Content
// normally flows from a handle through ChunkNTBackupStream into record 2; if no such handle is
// held, SaveEncryptedPart writes record 3 or 4 instead. The progress kept between passes lives in
// the RepeatingBackuper, so the same object has to serve them all.
WI_SOURCE_FILE("core/file/windows/winnt_backup");

#define AT(function) WI_LOCATION_AT("`anonymous-namespace'::" function, __LINE__)

namespace {

constexpr std::uint32_t kBlock = 65536;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 4294967298.
std::int64_t Join(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

// Writes the lowest byte first whatever the byte order of the machine: 258 becomes 02 01 and six
// zero bytes. The restore's Get64 relies on this order.
void Put64(unsigned char* p, std::int64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
}

Common::Error Canceled(const Common::ErrorLocation& location) {
    return MakeFileError(location, FileErrors::kCanceled);
}

Common::Error IsNtfsDeduplicatedFile(HANDLE handle, bool& dedup) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]);
    DWORD bytes = 0;
    dedup = false;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.get(),
                         MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &bytes, nullptr))
        return MakeFileErrorFromLastError(AT("IsNtfsDeduplicatedFile"), "FSCTL_GET_REPARSE_POINT",
                                          FileErrors::kReadError);
    std::uint32_t tag = 0;
    // A reparse buffer begins with its 32-bit tag; with fewer than four bytes the tag stays 0 and
    // the answer is no.
    if (bytes >= 4) std::memcpy(&tag, buffer.get(), 4);
    dedup = tag == 0x80000013u;
    return {};
}

// Copies an open file into a record block by block. Cancellation is tested before each read and
// again before the block is passed on, so a block read during a cancel is freed by its unique_ptr
// and not written.
Common::Error SaveFileTo(file_backup_stream* output, FileHandle& file, BackupContext& context) {
    const auto at = WI_LOCATION_AT("SaveFileTo", __LINE__);
    for (;;) {
        if (context.IsCanceled()) return Canceled(at);
        if (context.Handler()) context.Handler()->Progress(context.Total());
        std::unique_ptr<raw_data> block(output->Create(kBlock));
        if (!block) return MakeFileError(at, FileErrors::kNotEnoughMemory);
        DWORD got = 0;
        // Data goes behind the block's own offset, and count is set later to what was really read,
        // since the last block is usually shorter than kBlock.
        if (!ReadFile(file.Get(), block->buffer + block->offset, kBlock, &got, nullptr))
            return context.ReportError(
                at, MakeFileErrorFromLastError(at, "ReadFile", FileErrors::kReadError), 1);
        // A successful read of zero bytes is the end of the file, and the only way out of the loop
        // without an error.
        if (got == 0) {
            if (context.IsCanceled()) return Canceled(at);
            if (context.Handler()) context.Handler()->Progress(context.Total());
            return {};
        }
        block->count = got;
        if (context.IsCanceled()) return Canceled(at);
        // Only half of the bytes go through Report. The subtraction keeps the sum exact for odd
        // sizes: 5 bytes are 2 reported and 3 added silently.
        context.Report(got / 2);
        context.AddSilently(got - got / 2);
        output->Write(block.release());
        if (!output->IsOk()) return context.ReportError(at, output->TakeLastError(), 1);
    }
}

// The raw export of an encrypted file into one record.
class EncryptedFileReader {
public:
    EncryptedFileReader(file_backup_stream* output, BackupContext& context,
                        const token_holder& token)
        : m_output(output), m_context(context), m_token(token) {}

    Common::Error ReadFrom(const char16_t* path, bool directory) {
        const auto at = AT("EncryptedFileReader::ReadFrom");
        NTFSEncryptedFile raw(path, directory ? CREATE_FOR_DIR : 0, m_token);
        if (!raw.IsOk()) return m_context.ReportError(at, raw.PeekLastError(), 3);
        // Blocks until the export ends, calling Export for the data on the way; this object is the
        // callback's context, so it must stay alive until the call returns.
        const DWORD result = ReadEncryptedFileRaw(&Export, this, raw.Context());
        if (result != ERROR_SUCCESS) {
            // Export answers a failed write and a cancel with the same code, so the cause is
            // looked up here: first the output's own error, then the cancel flag, and only then
            // the code Windows returned.
            if (!m_output->IsOk()) return m_context.ReportError(at, m_output->TakeLastError(), 3);
            if (m_canceled) return Canceled(at);
            ::SetLastError(result);
            return m_context.ReportError(
                at,
                MakeFileErrorFromLastErrorWithPath(at, "ReadEncryptedFileRaw", path,
                                                   FileErrors::kReadError),
                3);
        }
        return {};
    }

private:
    // A nonzero return makes ReadEncryptedFileRaw stop. The chunk is written before the cancel
    // test, so a canceled export still contains the chunk in hand.
    static DWORD WINAPI Export(PBYTE data, PVOID self, ULONG length) {
        auto* r = static_cast<EncryptedFileReader*>(self);
        raw_data* block = CreateRawData(r->m_output, data, length);
        if (!block) return static_cast<DWORD>(0x80004005u);
        r->m_output->Write(block);
        if (r->m_context.IsCanceled()) {
            r->m_canceled = true;
            return static_cast<DWORD>(0x80004005u);
        }
        r->m_context.Report(length);
        return r->m_output->IsOk() ? 0 : static_cast<DWORD>(0x80004005u);
    }

    file_backup_stream* m_output;
    BackupContext& m_context;
    const token_holder& m_token;
    bool m_canceled = false;
};

// Record 5 is 16 bytes: last write, then creation, both in Unix milliseconds. Zero means that the
// time is unknown and skips the conversion, which would otherwise turn it into a real date.
// Restore::Record reads the two values in the same order.
Common::Error WriteFileTimesChunk(file_backup_target* target, std::int64_t lastWrite,
                                  std::int64_t creation, BackupContext& context) {
    std::unique_ptr<file_backup_stream> stream(target->CreateStream(5));
    if (!stream) return target->TakeLastError();
    unsigned char bytes[16];
    Put64(bytes, lastWrite ? FileTimeToUnixMs(lastWrite) : 0);
    Put64(bytes + 8, creation ? FileTimeToUnixMs(creation) : 0);
    raw_data* block = CreateRawData(stream.get(), bytes, sizeof bytes);
    if (!block) return MakeFileError(AT("WriteFileTimesChunk"), FileErrors::kNotEnoughMemory);
    stream->Write(block);
    if (!stream->IsOk()) return stream->TakeLastError();
    if (context.IsCanceled()) return Canceled(WI_LOCATION_AT("WriteFileTimesChunk", __LINE__));
    context.Report(16);
    return {};
}

// State of one backup across its passes. An error set with SetError may lead to another pass,
// while one set with Fatal ends the backup, because the record being written cannot be continued.
// The path is only pointed to, so the caller's string must outlive the object.
class RepeatingBackuper : public file_object {
public:
    RepeatingBackuper(const char16_t* path, BackupContext& context, const ioctl_bkup& request,
                      token_holder token)
        : m_path(path), m_context(context), m_request(request), m_token(std::move(token)) {}

    void PerformBackup();
    // Reading the mark also clears it, so it speaks for the latest pass only.
    bool TakeFatal() {
        const bool fatal = m_fatal;
        m_fatal = false;
        return fatal;
    }

private:
    Common::Error CheckFileChanges(DWORD attributes, std::int64_t lastWrite, std::int64_t creation);
    Common::Error SaveEncryptedPart(DWORD attributes);
    void Fatal(Common::Error e) {
        SetError(std::move(e));
        m_fatal = true;
    }

    const char16_t* m_path;
    BackupContext& m_context;
    // Record 2 stays open between passes, so that a repeat appends to the same record instead of
    // starting a second one.
    std::unique_ptr<file_backup_stream> m_data;
    // All bits set means that no pass has stored the attributes yet; for the two times below, 0
    // has that meaning.
    DWORD m_attributes = 0xFFFFFFFFu;
    std::int64_t m_lastWrite = 0;
    std::int64_t m_creation = 0;
    // How far into the backup data earlier passes got; the next pass hands it to
    // ChunkNTBackupStream.
    std::uint64_t m_resume = 0;
    ioctl_bkup m_request;
    bool m_encryptedDone = false;
    bool m_dataFinished = false;
    bool m_fatal = false;
    bool m_headerWritten = false;
    token_holder m_token;
};

// The first pass stores the values and later passes must match them, or one backup would mix two
// states of the file. A stored time of 0 counts as unset: 0 followed by 500 stores 500, and a
// later 600 is a change.
Common::Error RepeatingBackuper::CheckFileChanges(DWORD attributes, std::int64_t lastWrite,
                                                  std::int64_t creation) {
    const auto changed = [] {
        return MakeFileError(AT("RepeatingBackuper::CheckFileChanges"), FileErrors::kFileChanged);
    };
    if (m_attributes == 0xFFFFFFFFu)
        m_attributes = attributes;
    else if (m_attributes != attributes)
        return changed();
    if (m_lastWrite == 0)
        m_lastWrite = lastWrite;
    else if (m_lastWrite != lastWrite)
        return changed();
    if (m_creation == 0)
        m_creation = creation;
    else if (m_creation != creation)
        return changed();
    return {};
}

// Covers what the backup handle could not deliver. Without encryption there is nothing to do. With
// kPlainEncrypted a file goes as plain content into record 4 and a folder is left out; without
// that flag files and folders alike go as a raw export into record 3.
Common::Error RepeatingBackuper::SaveEncryptedPart(DWORD attributes) {
    const bool encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((m_request.flags & BackupFlags::kPlainEncrypted) || !encrypted) {
        if (!encrypted || directory) return {};
        FileHandle file(&m_context, m_token);
        file.init(m_path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                  kShareReadWrite);
        if (!file.IsOk()) return file.TakeLastError();
        std::unique_ptr<file_backup_stream> stream(m_request.target->CreateStream(4));
        if (!stream) return m_request.target->TakeLastError();
        return SaveFileTo(stream.get(), file, m_context);
    }
    std::unique_ptr<file_backup_stream> stream(m_request.target->CreateStream(3));
    if (!stream) return m_request.target->TakeLastError();
    EncryptedFileReader reader(stream.get(), m_context, m_token);
    return reader.ReadFrom(m_path, directory);
}

void RepeatingBackuper::PerformBackup() {
    // An error still held from an earlier pass stops this one, so BackupFile has to take the error
    // before it calls again.
    if (!IsOk()) return;
    const auto at = AT("RepeatingBackuper::PerformBackup");
    const std::uint32_t flags = m_request.flags;
    Common::Error slot;
    // The guard stays in force until the pass returns. The slot is declared first so that it
    // outlives the guard that refers to it.
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) {
        SetError(slot);
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(m_path, GetFileExInfoStandard, &info)) {
        SetError(MakeFileErrorFromLastErrorWithPath(at, "GetFileAttributesExW", m_path,
                                                    FileErrors::kReadError));
        return;
    }
    DWORD attributes = info.dwFileAttributes;
    const std::int64_t creation = Join(info.ftCreationTime);
    const std::int64_t lastWrite = Join(info.ftLastWriteTime);
    // A folder asked for its data streams only ends here without an error and without a single
    // record.
    if ((flags & BackupFlags::kOnlyDataStreams) && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;

    FileHandle file(&m_context, m_token);
    const bool encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    // An encrypted file wanted in raw form is not opened at all; the invalid handle later sends it
    // to SaveEncryptedPart.
    if (!encrypted || (flags & BackupFlags::kPlainEncrypted)) {
        const bool asLink = !(flags & BackupFlags::kFollowLinks);
        file.init(m_path, GENERIC_READ, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (asLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                  kShareReadWrite);
        if (!file.IsValid()) {
            Common::Error e = file.TakeLastError();
            // Access denied on an encrypted file is no failure yet: the handle stays invalid and
            // the content is tried again as record 4.
            if (!(encrypted && e.Find(FileErrors::kAccessDenied).IsSet())) {
                SetError(e);
                return;
            }
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (asLink) {
                bool dedup = false;
                if (Common::Error e = IsNtfsDeduplicatedFile(file.Get(), dedup); e.IsSet()) {
                    SetError(e);
                    return;
                }
                if (dedup) {
                    // A deduplicated file is a reparse point too, but must be saved as content and
                    // not as a link, so it is opened again without FILE_FLAG_OPEN_REPARSE_POINT.
                    file.init(m_path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              kShareReadWrite);
                    if (!file.IsValid()) {
                        SetError(file.TakeLastError());
                        return;
                    }
                }
            } else {
                // When links are followed, the attributes read by path describe the link, so those
                // of the opened file take their place.
                BY_HANDLE_FILE_INFORMATION handleInfo{};
                if (!GetFileInformationByHandle(file.Get(), &handleInfo)) {
                    SetError(MakeFileErrorFromLastErrorWithPath(at, "GetFileInformationByHandle",
                                                                m_path, FileErrors::kReadError));
                    return;
                }
                attributes =
                    handleInfo.dwFileAttributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            }
        }
    }

    // Record 1 holds the attributes, lowest byte first: 0x820 is stored as 20 08 00 00. It is
    // written in the first pass only, and errors here are fatal because a repeat would begin a
    // second header.
    if (!m_headerWritten) {
        std::unique_ptr<file_backup_stream> header(m_request.target->CreateStream(1));
        if (!header) return Fatal(m_request.target->TakeLastError());
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(attributes >> (8 * i));
        raw_data* block = CreateRawData(header.get(), bytes, 4);
        if (!block) return Fatal(MakeFileError(at, FileErrors::kNotEnoughMemory));
        header->Write(block);
        if (!header->IsOk()) return Fatal(header->TakeLastError());
        if (!m_context.AddProgress(4)) return Fatal(Canceled(at));
        m_headerWritten = true;
    }
    if (Common::Error e = CheckFileChanges(attributes, lastWrite, creation); e.IsSet())
        return Fatal(e);

    bool dataThroughBackup = false;
    if (file.IsValid()) {
        if (!m_data && !m_dataFinished) {
            m_data.reset(m_request.target->CreateStream(2));
            if (!m_data) return Fatal(m_request.target->TakeLastError());
        }
        if (!m_dataFinished) {
            // The source is made anew in each pass and starts at the beginning of the file;
            // m_resume tells the chunker what earlier passes have already delivered.
            NTBackupStream source(file.Get(), !(flags & BackupFlags::kNoSecurity), &m_context,
                                  m_token);
            std::uint64_t consumed = 0;
            Common::Error e =
                ChunkNTBackupStream(m_data.get(), flags, &source, &m_context, m_resume, &consumed);
            if (e.IsSet()) {
                // Only what reached the record counts as done: bytes read
                // but not passed on are passed on by the repeat.
                m_resume = std::max(m_resume, consumed);
                SetError(e);
                return;
            }
        }
        m_resume = 0;
        file.Close();
        dataThroughBackup = true;
    }
    // Closes record 2 before another record is created. If a later step fails, m_dataFinished
    // makes the repeat skip the data and go on to the times.
    if (m_data) {
        m_data.reset();
        m_dataFinished = true;
    }
    if (!(flags & BackupFlags::kOnlyDataStreams)) {
        if (!m_encryptedDone && !dataThroughBackup) {
            // Records 3 and 4 have no resume position, so a failure inside them cannot be
            // continued and is fatal.
            if (Common::Error e = SaveEncryptedPart(attributes); e.IsSet()) return Fatal(e);
            m_encryptedDone = true;
        }
        if (Common::Error e = WriteFileTimesChunk(m_request.target, lastWrite, creation, m_context);
            e.IsSet()) {
            SetError(e);
            return;
        }
    } else if (!dataThroughBackup) {
        // With kOnlyDataStreams there is no other record to fall back on, so a missing handle has
        // to be reported as an error.
        RecordError(at, FileErrors::kReadError);
    }
}

std::atomic<bool> g_rawOpened{false};

}  // namespace

// Opens the raw encrypted-file interface once per process (shared with the
// restore); the answer is not used.
void OpenRawInterfaceOnce() {
    // The exchange tests and sets in one step, so two threads arriving together cannot both go on
    // to the call.
    if (g_rawOpened.exchange(true)) return;
    PVOID context = nullptr;
    OpenEncryptedFileRawW(u"", 0, &context);
}

Common::Error BackupFile(const char16_t* path, const ioctl_bkup& request,
                         const token_holder& token) {
    (void)EnableBackupPrivilege();
    OpenRawInterfaceOnce();
    // The context and the backuper receive pointers into these two strings, so neither may change
    // once they are constructed.
    std::u16string filePath = path ? path : u"";
    std::u16string contextPath = filePath;
    const std::size_t n = filePath.size();
    auto noSlashFrom = [&](std::size_t from) {
        return filePath.find(u'\\', from) == std::u16string::npos;
    };
    // Ignores case for the letters a to z only, by moving both sides to upper case.
    auto startsWith = [&](const char16_t* prefix, std::size_t length) {
        if (n < length) return false;
        for (std::size_t i = 0; i < length; ++i) {
            char16_t a = filePath[i], b = prefix[i];
            if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
            if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
            if (a != b) return false;
        }
        return true;
    };
    // A bare volume name needs a closing backslash to mean its root folder: "C:" alone is the
    // current folder of that drive. The device prefix has its own test because its backslashes
    // would fail the last one, which looks for any after the first four characters.
    if ((n && filePath.back() == u':') ||
        (startsWith(u"\\\\?\\GLOBALROOT\\Device\\", 22) && noSlashFrom(22)) ||
        (startsWith(u"\\\\?\\", 4) && noSlashFrom(4))) {
        filePath += u'\\';
        contextPath += u"\\\\";
    }
    BackupContext context(request.handler, contextPath.c_str(), true);
    RepeatingBackuper backuper(filePath.c_str(), context, request, token);
    for (;;) {
        backuper.PerformBackup();
        // Taking the error also clears it, without which the next pass would return at once. Fatal
        // errors leave before the handler is asked about a repeat.
        Common::Error e = backuper.TakeLastError();
        if (!e.IsSet()) return {};
        if (backuper.TakeFatal()) return e;
        if (!IsRepeatPossible(request.handler, e, contextPath.c_str())) return e;
    }
}
