// RestoreFile: one file or folder written back from its records.
//
// A file that exists before the restore is never written over in place:
// the records go into a new sibling, which replaces the file only once the
// restore has succeeded, so a failed restore leaves the file as it was
// (with its read-only attribute, which the restore clears first).
#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "fs/winnt_backup.h"
#include "windows/nt_call_guard.h"

// Rebuilds one file or folder from its records and cleans up if that fails. RestoreFile gives
// errors a common outer code, RestoreFileImpl lifts the read-only attribute around the work, and
// Restore::Run does the rest: it reads the header, chooses where to write, passes the records to
// Record in their stored order, and lets Finish set attributes and times before a sibling is moved
// into place. The header has to come first, since its attributes decide between file and folder.
// Target() and the shared m_file tie the steps together.
WI_SOURCE_FILE("core/file/windows/winnt_backup");

#define AT(function) WI_LOCATION_AT("`anonymous-namespace'::" function, __LINE__)

namespace {

constexpr std::uint32_t kBlock = 65536;

Common::Error Canceled(const Common::ErrorLocation& location) {
    return MakeFileError(location, FileErrors::kCanceled);
}

// Starts with the highest byte, p[7], and shifts the others in below it, so 02 01 and six zero
// bytes give 258.
std::int64_t Get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// The cast to DWORD drops the upper half: 4294967298 splits into low 2 and high 1.
FILETIME Split(std::int64_t t) {
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t));
    f.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
    return f;
}

// Also called with false, because a new file can inherit compression from its folder and has to
// lose it again. The codes listed below count as success: a volume that cannot compress, or a
// refusal, leaves the file as it is and the restore goes on.
Common::Error StartCompression(FileHandle& file, bool compressed) {
    USHORT state = compressed ? 1 : 0;
    DWORD bytes = 0;
    if (DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &state, sizeof state, nullptr, 0, &bytes,
                        nullptr))
        return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
        error == ERROR_NOT_SUPPORTED || error == 1717)
        return {};
    return MakeFileErrorFromLastError(WI_LOCATION_AT("StartCompression", __LINE__),
                                      "FSCTL_SET_COMPRESSION", FileErrors::kRecoverError);
}

// Copies a record into the open file. The inner loop exists for a full disk: the same buffer is
// offered again for as long as the handler answers kRetry, so no input is lost while space is
// being freed.
Common::Error FillFileFrom(FileHandle& file, i_file* input, BackupContext& context) {
    const auto at = AT("FillFileFrom");
    std::vector<unsigned char> buffer(kBlock);
    for (;;) {
        std::uint32_t count = 0;
        input->Read(buffer.data(), kBlock, &count);
        if (!input->IsOk()) {
            // The end of the record arrives as an error state of the input. It is taken off and
            // treated as zero bytes; any other error ends the copy.
            if (!IsEndOfStream(*input)) return context.ReportError(at, input->TakeLastError(), 1);
            input->TakeLastError();
            count = 0;
        }
        if (count == 0) return {};
        DWORD written = 0;
        for (;;) {
            if (WriteFile(file.Get(), buffer.data(), count, &written, nullptr)) break;
            Common::Error step = context.ReportError(
                at, MakeFileErrorFromLastError(at, "WriteFile", FileErrors::kWriteError), 1);
            // Only a full disk that took no byte may be retried, as writing the buffer again after
            // a partial write would duplicate its beginning.
            if (written != 0 || step.GetCause().GetCode() != FileErrors::kDiskFull) return step;
            const std::uint32_t answer = context.Ask(step);
            // Skip returns success, so the caller keeps the file with the content written so far.
            if (answer == BackupAnswer::kSkip) return {};
            if (answer != BackupAnswer::kRetry) return step;
        }
        // WriteFile can succeed with fewer bytes than asked, which counts as a write error here.
        if (written < count)
            return context.ReportError(at, MakeFileError(at, FileErrors::kWriteError), 1);
        if (context.IsCanceled()) return Canceled(at);
        context.Report(count);
    }
}

// Feeds a raw export back to Windows. WriteTo starts the import and Windows pulls the data through
// Import, which leaves the reason for a stop in the input's error or in m_canceled.
class EncryptedFileWriter {
public:
    EncryptedFileWriter(i_file* input, BackupContext& context, const token_holder& token)
        : m_input(input), m_context(context), m_token(token) {}

    Common::Error WriteTo(const char16_t* path, bool directory) {
        const auto at = AT("EncryptedFileWriter::WriteTo");
        NTFSEncryptedFile raw(path, CREATE_FOR_IMPORT | (directory ? CREATE_FOR_DIR : 0), m_token);
        if (!raw.IsOk()) return m_context.ReportError(at, raw.PeekLastError(), 3);
        const DWORD result = WriteEncryptedFileRaw(&Import, this, raw.Context());
        if (result == ERROR_SUCCESS) {
            if (m_context.IsCanceled()) return Canceled(at);
            m_context.Report(0);
            return {};
        }
        // Import returns one code for a read error and for a cancel, so both are checked before
        // the Windows result is used. The end of the stream is excluded, being the normal state of
        // a record that was read to its end.
        if (!m_input->IsOk() && !IsEndOfStream(*m_input))
            return m_context.ReportError(at, m_input->TakeLastError(), 3);
        if (m_canceled) return Canceled(at);
        ::SetLastError(result);
        return m_context.ReportError(
            at,
            MakeFileErrorFromLastErrorWithPath(at, "WriteEncryptedFileRaw", path,
                                               FileErrors::kWriteError),
            3);
    }

private:
    // On entry *length is the room in the buffer, on return the number of bytes supplied; zero
    // tells Windows that the data is complete. A nonzero return value aborts the import.
    static DWORD WINAPI Import(PBYTE buffer, PVOID self, PULONG length) {
        auto* w = static_cast<EncryptedFileWriter*>(self);
        std::uint32_t got = 0;
        w->m_input->Read(buffer, *length, &got);
        if (!w->m_input->IsOk() && !IsEndOfStream(*w->m_input))
            return static_cast<DWORD>(0x80004005u);
        *length = got;
        // Half of the bytes are reported, the other half added silently.
        if (w->m_context.IsCanceled()) {
            w->m_canceled = true;
            return static_cast<DWORD>(0x80004005u);
        }
        w->m_context.Report(got / 2);
        w->m_context.AddSilently(got - got / 2);
        return 0;
    }

    i_file* m_input;
    BackupContext& m_context;
    const token_holder& m_token;
    bool m_canceled = false;
};

// One restore, used for a single call of Run. The request and the token are held by reference and
// the path by pointer, so all three must outlive the object.
class Restore {
public:
    Restore(const char16_t* path, const ioctl_rstr& request, const token_holder& token)
        : m_path(path),
          m_request(request),
          m_token(token),
          m_context(request.handler, path, false),
          m_file(&m_context, token),
          m_openFlags((request.flags & RestoreFlags::kNoAttributes) ? 0
                                                                    : FILE_FLAG_OPEN_REPARSE_POINT),
          m_processSecurity(!(request.flags & RestoreFlags::kNoSecurity)) {}

    Common::Error Run();

private:
    Common::Error ReadHeader(bool& found);
    Common::Error Record(std::uint8_t kind, i_file* input);
    Common::Error OpenForBackupWrite(i_file* input, bool& accepted);
    Common::Error OpenPlain();
    Common::Error Finish();
    Common::Error SetTimes();
    // Where the records are written: the path itself, or a new sibling when
    // the path held a file before.
    const char16_t* Target() const { return m_temp.empty() ? m_path : m_temp.c_str(); }
    // Fills m_temp if a sibling is needed; an empty m_temp means that the path itself is written.
    Common::Error ChooseTarget();

    const char16_t* m_path;
    const ioctl_rstr& m_request;
    const token_holder& m_token;
    // Must stay declared before m_file, which receives its address in the constructor and, by this
    // order, is destroyed first.
    BackupContext m_context;
    FileHandle m_file;
    DWORD m_attributes = 0;
    // Files are created or emptied on opening; Run changes this to OPEN_EXISTING for folders.
    DWORD m_disposition = CREATE_ALWAYS;
    DWORD m_openFlags;
    bool m_processSecurity;
    // Set once security data had to be left out; Finish then accepts that the attributes cannot be
    // set.
    bool m_securitySkipped = false;
    // Tells Finish that the content came through the raw import, so it must not open the file with
    // CREATE_ALWAYS and empty it.
    bool m_rawRestored = false;
    bool m_existed = false;
    bool m_inPlace = false;  // the file on disk was found equal to its record
    std::u16string m_temp;
    // Both times are in Unix milliseconds as stored in record 5; 0 means that there is nothing to
    // set.
    std::int64_t m_lastWrite = 0;
    std::int64_t m_creation = 0;
};

// Drops records until the attributes turn up. If the source ends first, found stays false without
// an error, and Run returns success before it has touched the disk.
Common::Error Restore::ReadHeader(bool& found) {
    const auto at = AT("RestoreFileImpl");
    found = false;
    for (;;) {
        std::uint8_t kind = 0;
        std::unique_ptr<i_file> input(m_request.source->NextStream(&kind));
        if (!input) {
            Common::Error e = m_request.source->TakeLastError();
            return e.GetCode() == FileErrors::kEndOfFile ? Common::Error() : e;
        }
        if (kind != 1) continue;
        unsigned char bytes[4];
        input->Read(bytes, 4);
        if (!input->IsOk()) return input->TakeLastError();
        // Lowest byte first, so 20 08 00 00 gives 0x820. The top byte is widened to DWORD because
        // an int shifted by 24 would reach the sign bit for values from 128 up.
        m_attributes =
            bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
        if (!m_context.AddProgress(4)) return Canceled(at);
        found = true;
        return {};
    }
}

// Looks for a free name beside the file by appending .~rs and three digits: n = 407 gives .~rs407.
// Folders and paths that held nothing are written directly. When all thousand names are taken, the
// restore fails before anything is written.
Common::Error Restore::ChooseTarget() {
    if (!m_existed || (m_attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    for (unsigned n = 0; n < 1000; ++n) {
        std::u16string candidate =
            std::u16string(m_path) + u".~rs" + static_cast<char16_t>(u'0' + n / 100) +
            static_cast<char16_t>(u'0' + n / 10 % 10) + static_cast<char16_t>(u'0' + n % 10);
        // Only "file not found" proves a name to be free. A lookup that fails for another reason,
        // such as denied access, moves on to the next number.
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            m_temp = std::move(candidate);
            return {};
        }
    }
    return MakeFileErrorWithPath(AT("RestoreFileImpl"), FileErrors::kCreateError, m_path);
}

// An open handle is kept, since opening again with CREATE_ALWAYS would throw away what earlier
// records wrote.
Common::Error Restore::OpenPlain() {
    if (m_file.IsValid()) return {};
    m_file.init(Target(), GENERIC_READ | GENERIC_WRITE, m_disposition, m_openFlags, 0);
    if (!m_file.IsValid())
        return m_context.ReportError(AT("RestoreFileImpl"), m_file.TakeLastError(), 1);
    return {};
}

// Ends in one of three ways: m_file is open for DoBackupWrite, accepted is true because the file
// on disk already matches, or an error is returned. If opening with security rights fails, it is
// tried again with plain read and write access.
Common::Error Restore::OpenForBackupWrite(i_file* input, bool& accepted) {
    const auto at = AT("RestoreFileImpl");
    accepted = false;
    const DWORD flags = m_openFlags | FILE_FLAG_BACKUP_SEMANTICS;
    const DWORD plain = GENERIC_READ | GENERIC_WRITE;
    // The right to the system access list is not requested on network paths; the owner and DAC
    // rights are requested on both kinds.
    const DWORD secure = plain | WRITE_DAC | WRITE_OWNER |
                         (IsUncPath(m_path) ? 0 : static_cast<DWORD>(ACCESS_SYSTEM_SECURITY));
    const DWORD access = m_processSecurity ? secure : plain;
    Common::Error openError;
    if (!m_temp.empty()) {
        // The file is replaced only at the end: whether it may be written
        // is known now.
        FileHandle probe(&m_context, m_token);
        // OPEN_EXISTING leaves the content alone, so the probe tests access without changing the
        // file. It falls back to plain rights just as the real open does.
        probe.init(m_path, access, OPEN_EXISTING, flags, FILE_SHARE_READ);
        if (!probe.IsValid() && m_processSecurity)
            probe.init(m_path, plain, OPEN_EXISTING, flags, FILE_SHARE_READ);
        if (!probe.IsValid()) openError = probe.TakeLastError();
    }
    if (!openError.IsSet()) {
        m_file.init(Target(), access, m_disposition, flags, FILE_SHARE_READ);
        if (!m_file.IsValid() && m_processSecurity) {
            Common::Error first = m_file.TakeLastError();
            m_file.init(Target(), plain, m_disposition, flags, FILE_SHARE_READ);
            if (m_file.IsValid()) {
                // Set before the question, so that a cancel does not leave the newly created file
                // behind. An opened folder is not marked.
                if (m_disposition == CREATE_ALWAYS) m_file.SetDelete(true);
                // Reaching this point means that plain access works and only the security rights
                // were refused. The handler decides with that first error in hand, and a cancel
                // carries it along as its cause.
                const std::uint32_t answer = m_context.AskForSecurityWriting(first);
                if (answer == BackupAnswer::kCancel) {
                    Common::Error e = MakeFileError(WI_LOCATION_AT("RestoreFileImpl", __LINE__),
                                                    FileErrors::kCanceled);
                    e.AddCause(first);
                    return e;
                }
                COMMON_ASSERT_TEXT(answer != BackupAnswer::kRetry, "false");
                // From here on the data is written without its security part; DoBackupWrite sees
                // this through the pointer it is given.
                m_processSecurity = false;
                m_securitySkipped = true;
            }
        }
        if (m_file.IsValid()) return {};
        openError = m_file.TakeLastError();
    }
    // The last resort when the file cannot be opened for writing: if it already equals the record,
    // nothing needs to be written. The comparison uses m_path, not the sibling.
    if (IsSameAsBackup(input, m_path, &m_context, m_token)) {
        // The file already holds the record: it stays, nothing replaces it.
        accepted = true;
        m_inPlace = true;
        // With the name cleared, Target() is the path again, so Finish sets attributes and times
        // on the existing file and Run has nothing to move.
        m_temp.clear();
        return {};
    }
    return m_context.ReportError(at, openError, 1);
}

// Applies one record. Kinds 2, 3 and 4 bring content, 5 is only remembered, 6 and 7 just make sure
// that a file is open, and the rest, a second header included, are passed over without an error.
Common::Error Restore::Record(std::uint8_t kind, i_file* input) {
    const auto at = AT("RestoreFileImpl");
    switch (kind) {
        case 2: {
            bool accepted = false;
            if (Common::Error e = OpenForBackupWrite(input, accepted); e.IsSet()) return e;
            if (accepted) return {};
            if (Common::Error e =
                    StartCompression(m_file, (m_attributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
                e.IsSet())
                return e;
            // Until the data is complete a file made here goes again on
            // failure; a folder is opened, never made by this open.
            if (m_disposition == CREATE_ALWAYS) m_file.SetDelete(true);
            bool skipped = false;
            Common::Error e = DoBackupWrite(m_file.Get(), Target(), input, &m_context,
                                            &m_processSecurity, &skipped, m_token);
            if (e.IsSet()) return e;
            // Reached only after the whole record was written, so each error return above leaves
            // the delete mark in place.
            m_file.SetDelete(false);
            m_securitySkipped = m_securitySkipped || skipped;
            return {};
        }
        case 3: {
            // The raw import works on the path and opens the file itself, so our handle has to be
            // closed before it.
            m_file.Close();
            m_rawRestored = true;
            EncryptedFileWriter writer(input, m_context, m_token);
            return writer.WriteTo(Target(), (m_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        }
        case 4: {
            if (Common::Error e = OpenPlain(); e.IsSet()) return e;
            // As with record 2, the file is marked for deletion until its content is complete;
            // errors in between return with the mark still set.
            m_file.SetDelete(true);
            if (Common::Error e =
                    StartCompression(m_file, (m_attributes & FILE_ATTRIBUTE_COMPRESSED) != 0);
                e.IsSet())
                return e;
            if (Common::Error e = FillFileFrom(m_file, input, m_context); e.IsSet()) return e;
            m_file.SetDelete(false);
            return {};
        }
        case 5: {
            // Leaves both times at 0, which makes SetTimes return at once.
            if (m_request.flags & RestoreFlags::kNoTimes) return {};
            unsigned char bytes[16];
            input->Read(bytes, 16);
            if (!input->IsOk()) return input->TakeLastError();
            if (!m_context.AddProgress(16)) return Canceled(at);
            // Kept for the end instead of being set now, because writing further records would
            // change the last write time again.
            m_lastWrite = Get64(bytes);
            m_creation = Get64(bytes + 8);
            return {};
        }
        case 6:
        case 7:
            if (m_attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
            return OpenPlain();
        default:
            return {};
    }
}

// Tries three ways in turn: the handle already open, a new one with only the right to write
// attributes, and, if that is refused, a read handle to check whether the times are right already.
Common::Error Restore::SetTimes() {
    const auto at = AT("RestoreFileImpl");
    if (m_lastWrite == 0 && m_creation == 0) return {};
    const FILETIME creation = Split(m_creation ? UnixMsToFileTime(m_creation) : 0);
    const FILETIME lastWrite = Split(m_lastWrite ? UnixMsToFileTime(m_lastWrite) : 0);
    const auto set = [&](HANDLE h) -> Common::Error {
        // A null pointer tells SetFileTime to leave that time unchanged, which is how a missing
        // value is passed. An invalid parameter error is accepted like success.
        if (SetFileTime(h, m_creation ? &creation : nullptr, nullptr,
                        m_lastWrite ? &lastWrite : nullptr) ||
            ::GetLastError() == ERROR_INVALID_PARAMETER)
            return {};
        return m_context.ReportError(
            at, MakeFileErrorFromLastErrorWithPath(at, "SetFileTime", Target(), 0), 1);
    };
    if (m_file.IsValid()) return set(m_file.Get());
    FileHandle times(&m_context, m_token);
    times.init(Target(), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (times.IsValid()) return set(times.Get());
    // Saved at once, because the calls that follow can overwrite the thread's last error; it is
    // put back before the final report.
    const DWORD openError = ::GetLastError();
    times.TakeLastError();
    FileHandle reader(&m_context, m_token);
    reader.init(Target(), GENERIC_READ, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_SHARE_READ);
    if (!reader.IsValid()) return m_context.ReportError(at, reader.TakeLastError(), 1);
    FILETIME c{}, w{};
    if (!GetFileTime(reader.Get(), &c, nullptr, &w))
        return m_context.ReportError(
            at, MakeFileErrorFromLastErrorWithPath(at, "GetFileTime", Target(), 0), 1);
    // Only times present in the record are compared, so one that is missing counts as equal.
    const bool same = (!m_creation || (c.dwLowDateTime == creation.dwLowDateTime &&
                                       c.dwHighDateTime == creation.dwHighDateTime)) &&
                      (!m_lastWrite || (w.dwLowDateTime == lastWrite.dwLowDateTime &&
                                        w.dwHighDateTime == lastWrite.dwHighDateTime));
    // For a file a difference is an error, while a folder keeps its times and passes.
    if (!same && !(m_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetLastError(openError);
        return m_context.ReportError(
            at, MakeFileErrorFromLastErrorWithPath(at, "GetFileTime", Target(), 0), 1);
    }
    ::SetLastError(openError);
    return {};
}

// Runs after all records. Attributes come first and then the times, both on Target(), so a sibling
// is complete before it replaces the file.
Common::Error Restore::Finish() {
    const auto at = AT("RestoreFileImpl");
    if (!(m_request.flags & RestoreFlags::kNoAttributes)) {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) return slot;
        // If no record opened or imported the file and it was not found equal, it is opened here;
        // for a file this creates it empty, so a header alone still yields a file.
        if (!m_file.IsValid() && !m_rawRestored && !m_inPlace)
            if (Common::Error e = OpenPlain(); e.IsSet()) return e;
        // A failure counts only for an ordinary file whose security data was not skipped; folders
        // and reparse points go on without the attributes.
        if (!SetFileAttributesW(Target(), m_attributes) &&
            !(m_attributes & FILE_ATTRIBUTE_DIRECTORY) && !m_securitySkipped &&
            !(m_attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return MakeFileErrorFromLastErrorWithPath(at, "SetFileAttributesW", Target(),
                                                      FileErrors::kAccessDenied);
    }
    return SetTimes();
}

// Leaves the path either fully restored or cleaned up: errors from the records, from Finish and
// from the move are collected in result, and the block at the end undoes what was made.
Common::Error Restore::Run() {
    const auto at = AT("RestoreFileImpl");
    bool found = false;
    if (Common::Error e = ReadHeader(found); e.IsSet() || !found) return e;
    const DWORD before = GetFileAttributesW(m_path);
    m_existed = before != INVALID_FILE_ATTRIBUTES;
    // Folders are made in place, and one that is already there is accepted.
    if (m_attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) return slot;
        if (!CreateDirectoryW(m_path, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return MakeFileErrorFromLastErrorWithPath(at, "CreateDirectoryW", m_path,
                                                      FileErrors::kRecoverError);
        const DWORD now = GetFileAttributesW(m_path);
        // A new folder inherits encryption from its parent and an existing one may have it
        // already, so it is removed if the record has none.
        if (!(m_attributes & FILE_ATTRIBUTE_ENCRYPTED) && now != INVALID_FILE_ATTRIBUTES &&
            (now & FILE_ATTRIBUTE_ENCRYPTED))
            DecryptFileW(m_path, 0);
        m_disposition = OPEN_EXISTING;
    } else if (Common::Error e = ChooseTarget(); e.IsSet()) {
        return e;
    }
    Common::Error result;
    for (;;) {
        std::uint8_t kind = 0;
        // Each input is destroyed at the end of its turn, before the next one is requested.
        std::unique_ptr<i_file> input(m_request.source->NextStream(&kind));
        if (!input) {
            Common::Error e = m_request.source->TakeLastError();
            // The end of the source is the regular finish; any other error is kept and leads to
            // the cleanup.
            if (e.GetCode() != FileErrors::kEndOfFile) result = e;
            break;
        }
        result = Record(kind, input.get());
        if (result.IsSet()) break;
    }
    if (!result.IsSet()) result = Finish();
    if (!result.IsSet() && !m_temp.empty()) {
        // With kNoAttributes it can happen that no record made a sibling. There is nothing to move
        // then, and the existing file stays as it is.
        const bool written = m_file.IsValid() || m_rawRestored ||
                             GetFileAttributesW(m_temp.c_str()) != INVALID_FILE_ATTRIBUTES;
        // The sibling was opened without delete sharing, so it could not be renamed while this
        // handle is open.
        m_file.Close();
        if (written) {
            Common::Error slot;
            NtCallGuard guard(m_token, slot);
            if (!guard.Ok()) {
                result = slot;
            } else if (!MoveFileExW(m_temp.c_str(), m_path, MOVEFILE_REPLACE_EXISTING)) {
                result = MakeFileErrorFromLastErrorWithPath(at, "MoveFileExW", m_path,
                                                            FileErrors::kRecoverError);
            }
        }
    }
    if (result.IsSet()) {
        // A failed restore leaves nothing new: neither a sibling beside a
        // file that was there, nor an entry where there was none.
        m_file.SetDelete(false);
        m_file.Close();
        // Chooses what may be removed: the sibling if there is one, nothing if the path was
        // occupied before, otherwise the path itself. An existing folder, or a file found equal,
        // is therefore never deleted.
        const char16_t* made = !m_temp.empty() ? m_temp.c_str() : m_existed ? nullptr : m_path;
        if (made && GetFileAttributesW(made) != INVALID_FILE_ATTRIBUTES) {
            Common::Error slot;
            NtCallGuard guard(m_token, slot);
            if (guard.Ok()) {
                // The read-only attribute may be set by now and would make DeleteFileW fail.
                SetFileAttributesW(made, FILE_ATTRIBUTE_NORMAL);
                // DeleteFileW refuses folders, so the second call handles them; it removes only an
                // empty one, and a folder that has content stays.
                if (!DeleteFileW(made)) RemoveDirectoryW(made);
            }
        }
    }
    return result;
}

// Brackets the restore with the read-only attribute, which would block opening the file for
// writing and replacing it. It is cleared first and put back only if the restore fails; after a
// success the file has what Finish gave it.
Common::Error RestoreFileImpl(const char16_t* path, const ioctl_rstr& request,
                              const token_holder& token) {
    (void)EnableRestorePrivilege();
    (void)EnableSecurityPrivilege();
    OpenRawInterfaceOnce();
    DWORD before = INVALID_FILE_ATTRIBUTES;
    bool cleared = false;
    {
        Common::Error slot;
        NtCallGuard guard(token, slot);
        if (!guard.Ok()) return slot;
        before = GetFileAttributesW(path);
        if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_READONLY)) {
            // Attributes of 0x21 become 0x20. If this fails the restore of a file ends here, while
            // a folder goes on unchanged, and cleared stays false so that nothing is put back
            // later.
            if (SetFileAttributesW(path, before & ~FILE_ATTRIBUTE_READONLY))
                cleared = true;
            else if (!(before & FILE_ATTRIBUTE_DIRECTORY))
                return MakeFileErrorFromLastErrorWithPath(
                    AT("RestoreFileImpl"), "SetFileAttributesW", path, FileErrors::kRecoverError);
        }
    }
    Common::Error result;
    {
        // The inner scope destroys the Restore, and with it its file handle, before the attributes
        // are put back.
        Restore restore(path, request, token);
        result = restore.Run();
    }
    if (result.IsSet() && cleared) {
        // The file was left as it was: so is its attribute.
        Common::Error slot;
        NtCallGuard guard(token, slot);
        // The path is checked again, since there may be nothing left to give the attributes to.
        if (guard.Ok() && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(path, before);
    }
    return result;
}

}  // namespace

// Callers see kRecoverError as the outer code of every failure. An error that already has it is
// returned unchanged, others are wrapped and stay available as the cause.
Common::Error RestoreFile(const char16_t* path, const ioctl_rstr& request,
                          const token_holder& token) {
    Common::Error e = RestoreFileImpl(path, request, token);
    if (!e.IsSet() || e.GetCode() == FileErrors::kRecoverError) return e;
    Common::Error wrapped =
        MakeFileError(WI_LOCATION_AT("RestoreFile", __LINE__), FileErrors::kRecoverError);
    wrapped.AddCause(e);
    return wrapped;
}
