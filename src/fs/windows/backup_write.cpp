// Writing a record of backup data through BackupWrite, and comparing a file
// on disk with such a record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/winnt_backup.h"
#include "windows/backup_stream_header.h"
#include "windows/nt_call_guard.h"

// Moves backup data between a Windows file handle and the stream objects, and checks whether a
// file on disk still matches a stored record. DoBackupWrite feeds a record to BackupWrite and lets
// the BackupContext decide about retrying, skipping or cancelling; DoBackupRead passes blocks from
// BackupRead to an output. IsSameAsBackup runs DoBackupRead into a comparator that reads the
// record alongside, so no copy of the file is made. Both transfer functions must end with an abort
// call, which releases the context Windows keeps between calls.
WI_SOURCE_FILE("core/file/windows/winnt_backup");

#define AT(function) WI_LOCATION_AT("`anonymous-namespace'::" function, __LINE__)

namespace {

constexpr std::uint32_t kBlock = 65536;

Common::Error CanceledBy(const Common::ErrorLocation& location, const Common::Error& cause) {
    Common::Error e = MakeFileError(location, FileErrors::kCanceled);
    // The original failure stays attached as the cause, so a cancellation still tells what led to
    // it.
    e.AddCause(cause);
    return e;
}

// Compares what is written to it with a reference stream.
class BackupStreamsComparator : public file_backup_stream {
public:
    explicit BackupStreamsComparator(i_file* reference) : m_reference(reference) {}

    void Write(raw_data* written) override {
        // Takes ownership of the block, so it is freed on each way out, including the early
        // returns.
        std::unique_ptr<raw_data> block(written);
        if (!block || block->count == 0) return;
        // Counted before comparing, so Blocks() also tells in which block the first difference
        // appeared.
        ++m_blocks;
        if (!m_equal) return;
        // The buffer is kept from block to block and replaced only when a larger one is needed.
        if (!m_kept || m_kept->capacity < block->count) m_kept.reset(Create(block->count));
        if (!m_kept) return Differ();
        std::uint32_t got = 0, total = 0;
        // The reference may deliver its bytes in smaller pieces than the file does, so reading
        // goes on until the block is full or nothing more comes.
        while (total < block->count) {
            m_reference->Read(m_kept->buffer + total, block->count - total, &got);
            if (!m_reference->IsOk() || got == 0) break;
            total += got;
        }
        if (total != block->count ||
            std::memcmp(m_kept->buffer, block->buffer + block->offset, total) != 0)
            Differ();
    }
    bool Equal() const { return m_equal; }
    std::uint32_t Blocks() const { return m_blocks; }
    // Clears only the comparator's own state; the caller has to rewind the reference itself.
    void Reset() {
        m_equal = true;
        m_blocks = 0;
        ClearLastError();
    }

private:
    void Differ() {
        m_equal = false;
        // The recorded error makes DoBackupRead stop at the first difference instead of reading
        // the rest of the file.
        RecordError(AT("BackupStreamsComparator::Write"), FileErrors::kCanceled);
    }

    i_file* m_reference;
    bool m_equal = true;
    std::unique_ptr<raw_data> m_kept;
    std::uint32_t m_blocks = 0;
};

}  // namespace

Common::Error DoBackupWrite(HANDLE handle, const char16_t* path, i_file* input,
                            BackupContext* context, bool* processSecurity, bool* securitySkipped,
                            const token_holder& token) {
    const auto at = WI_LOCATION_AT("DoBackupWrite", __LINE__);
    std::vector<unsigned char> buffer(kBlock);
    // BackupWrite stores its progress here, so the same variable must go into each call for this
    // record, up to the closing one.
    LPVOID backupContext = nullptr;
    bool anyWritten = false;
    // Ends the transfer without an error, while result ends it with one.
    bool stop = false;
    Common::Error result;
    // The stream boundaries of the record: a record that ends inside a
    // stream is cut short, and what BackupWrite took of it is incomplete.
    BackupStreamBoundary boundary;
    for (;;) {
        std::uint32_t count = 0;
        input->Read(buffer.data(), kBlock, &count);
        if (!input->IsOk()) {
            // Some sources report their end as an error; it is taken out and treated like a read
            // of 0 bytes.
            if (IsEndOfStream(*input)) {
                input->TakeLastError();
                count = 0;
            } else {
                result = context->ReportError(at, input->TakeLastError(), 1);
                break;
            }
        }
        if (count == 0) break;
        // Fed once per block read, outside the retry loop, so that retried bytes are not counted
        // twice.
        boundary.Feed(buffer.data(), count);
        // A failed call may have taken part of the block: a retry hands
        // BackupWrite only what it has not taken yet.
        std::uint32_t taken = 0;
        for (;;) {
            Common::Error slot;
            DWORD written = 0;
            bool ok = false;
            DWORD windowsError = 0;
            {
                NtCallGuard guard(token, slot);
                if (!guard.Ok()) {
                    result = slot;
                    break;
                }
                ok = BackupWrite(handle, buffer.data() + taken, count - taken, &written, FALSE,
                                 *processSecurity ? TRUE : FALSE, &backupContext) != FALSE;
                if (!ok) {
                    // Fetched at once, before the calls that build the error can change it.
                    windowsError = ::GetLastError();
                    // If 4096 of 65536 bytes were taken, the retry starts at offset 4096 with
                    // 61440 bytes. The minimum keeps taken from passing count, which would make
                    // the unsigned difference wrap.
                    taken += std::min(written, count - taken);
                    slot =
                        context->ReportError(at,
                                             MakeFileErrorFromLastErrorWithPath(
                                                 at, "BackupWrite", path, FileErrors::kWriteError),
                                             1);
                }
            }
            if (ok) break;
            std::uint32_t answer = BackupAnswer::kCancel;
            // Only a network path whose security is still being written gets this question, as
            // giving up the security may let the data through.
            if ((windowsError == ERROR_ACCESS_DENIED || windowsError == ERROR_INVALID_OWNER) &&
                *processSecurity && IsUncPath(path)) {
                answer = context->AskForSecurityWriting(slot);
                if (answer == BackupAnswer::kSkip) {
                    *processSecurity = false;
                    *securitySkipped = true;
                    // Tries the same bytes again, now without security. The flag belongs to the
                    // caller and stays off for later blocks.
                    continue;
                }
            } else if (windowsError == ERROR_PATH_NOT_FOUND) {
                // Before the first complete block this error means the target itself failed;
                // afterwards it is put to the context as an alternate stream problem.
                if (!anyWritten) {
                    result = slot;
                    break;
                }
                answer = context->ProcessAlternateStreamError();
            } else if (windowsError == ERROR_DISK_FULL) {
                answer = context->Ask(slot);
            } else if (windowsError == ERROR_NOT_A_REPARSE_POINT && IsUncPath(path)) {
                stop = true;
                break;
            } else {
                result = slot;
                break;
            }
            if (answer == BackupAnswer::kRetry) continue;
            if (answer == BackupAnswer::kSkip) {
                stop = true;
                break;
            }
            // Reached when the answer is neither retry nor skip.
            result = CanceledBy(at, slot);
            break;
        }
        // Leaving the inner loop does not tell why, so the two flags separate a finished block
        // from an abandoned one.
        if (result.IsSet() || stop) break;
        anyWritten = true;
        if (context->IsCanceled()) {
            result = MakeFileError(at, FileErrors::kCanceled);
            break;
        }
        context->Report(count);
        // A source may hand a record over in shorter pieces: the record
        // ends with a read of 0 bytes, not with a short one.
    }
    // A header announcing 100 data bytes and no name needs 120 bytes in all; a record cut after 90
    // leaves 30 outstanding and is reported as corrupted. A deliberate stop is exempt.
    if (!result.IsSet() && !stop && !boundary.AtBoundary())
        result = context->ReportError(at, MakeFileError(at, FileErrors::kCorrupted), 1);
    // The abort call comes before the tests of result, or an earlier error would keep the context
    // from being released. A failure here is reported only if it would not hide a more telling
    // error.
    if (backupContext &&
        !BackupWrite(handle, buffer.data(), 0, nullptr, TRUE, FALSE, &backupContext) &&
        (!result.IsSet() || result.GetCode() == FileErrors::kCanceled))
        result = context->ReportError(
            at,
            MakeFileErrorFromLastErrorWithPath(at, "BackupWrite", path, FileErrors::kWriteError),
            1);
    return result;
}

Common::Error DoBackupRead(HANDLE handle, file_backup_stream* output, BackupContext* context,
                           bool processSecurity) {
    const auto at = WI_LOCATION_AT("DoBackupRead", __LINE__);
    LPVOID backupContext = nullptr;
    Common::Error result;
    bool lastFull = false;
    for (;;) {
        // A new block for each round, because the output takes ownership of the one it is given.
        std::unique_ptr<raw_data> block(output->Create(kBlock));
        if (!block) {
            result = MakeFileError(at, FileErrors::kNotEnoughMemory);
            break;
        }
        DWORD got = 0;
        if (!BackupRead(handle, block->buffer + block->offset, block->capacity, &got, FALSE,
                        processSecurity ? TRUE : FALSE, &backupContext)) {
            const DWORD error = ::GetLastError();
            // These two codes do not count as failures when bytes arrived with them; the data is
            // then used as usual.
            const bool quiet = error == 0 || error == ERROR_NOT_SUPPORTED;
            if (!(quiet && got > 0)) {
                // Without data, code 0 is the end, and so is ERROR_NOT_SUPPORTED straight after a
                // full block. In other cases it is a real error.
                if (got == 0 && (error == 0 || (error == ERROR_NOT_SUPPORTED && lastFull))) break;
                result = context->ReportError(
                    at, MakeFileErrorFromLastError(at, "BackupRead", FileErrors::kReadError), 1);
                break;
            }
        }
        if (got == 0) break;
        lastFull = got == block->capacity;
        if (context->IsCanceled()) {
            result = MakeFileError(at, FileErrors::kCanceled);
            break;
        }
        context->Report(got);
        block->count = got;
        // release() hands the block over; on the earlier exits the unique_ptr still frees it.
        output->Write(block.release());
        if (!output->IsOk()) {
            result = context->ReportError(at, output->TakeLastError(), 1);
            break;
        }
        // A partly filled block is the last one: with a capacity of 65536, 70000 bytes arrive as
        // 65536 and 4464, and no further call is made.
        if (!lastFull) break;
    }
    if (backupContext && !BackupRead(handle, nullptr, 0, nullptr, TRUE, FALSE, &backupContext) &&
        (!result.IsSet() || result.GetCode() == FileErrors::kCanceled))
        result = context->ReportError(
            at, MakeFileErrorFromLastError(at, "BackupRead", FileErrors::kReadError), 1);
    return result;
}

bool IsSameAsBackup(i_file* input, const char16_t* path, BackupContext* context,
                    const token_holder& token) {
    FileHandle file(context, token);
    file.init(path, GENERIC_READ, OPEN_EXISTING,
              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_SHARE_READ);
    if (!file.IsValid()) return false;
    // A difference found by the comparator also surfaces as kCanceled, possibly wrapped by
    // ReportError, so the cause is checked too. Only other errors rule out a verdict.
    const auto hard = [](const Common::Error& e) {
        return e.IsSet() && e.GetCode() != FileErrors::kCanceled &&
               e.GetCause().GetCode() != FileErrors::kCanceled;
    };
    BackupStreamsComparator comparator(input);
    BackupContext quiet(nullptr, path, true);
    // Everything of the record must have been compared.
    const auto atEnd = [input] {
        unsigned char extra = 0;
        std::uint32_t got = 0;
        input->Read(&extra, 1, &got);
        return got == 0;
    };
    if (hard(DoBackupRead(file.Get(), &comparator, &quiet, true))) return false;
    // The file may match and yet be shorter than the record, hence the check for leftover bytes.
    if (comparator.Equal()) return atEnd();
    if (comparator.Blocks() > 1) return false;
    // A record made without security differs from the file's data read
    // with it in the first block. The second comparison, without security,
    // must start the record from its beginning too: one that cannot be
    // rewound answers false rather than compare misaligned bytes.
    auto* rewindable = dynamic_cast<sized_file*>(input);
    if (!rewindable) return false;
    rewindable->Rewind();
    if (!input->IsOk()) return false;
    comparator.Reset();
    // A new handle starts at the beginning of the file. The first is still open, which works
    // because both only read and share reading.
    FileHandle again(context, token);
    again.init(path, GENERIC_READ, OPEN_EXISTING,
               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_SHARE_READ);
    if (!again.IsValid()) return false;
    if (hard(DoBackupRead(again.Get(), &comparator, &quiet, false))) return false;
    // The second pass must meet the same two conditions: no difference, and nothing left in the
    // record.
    return comparator.Equal() && atEnd();
}
