// The numbered log file family and the plain-text writer.
#include "logging/log_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "core/assert.h"
#include "core/datetime.h"
#include "core/text.h"
#include "logging/logging_manager.h"
#include "winsys/crt.h"
#include "winsys/file.h"

namespace Logging {

namespace {

// Writes log records to a numbered file family in which file 0 takes new records and higher
// numbers are older. TxtWriter::Write checks the day and the size; when either calls for a new
// file, it closes file 0, moves each file up one number and opens file 0 again. When `compress` is
// 2, the file leaving number 0 is handed to a process-wide background thread, and the next
// rotation waits for that work before renaming. Rotation and ReadTail share Lock_, so a reader
// does not see names shift. Messages about this work pass through a per-thread collector when one
// is installed.
enum class Lookup { EXISTS, MISSING, FAILED };

// FAILED is kept apart from MISSING so that RepairGaps stops when it can't tell whether a file
// exists, instead of treating the number as free. An empty path, which GetFileName gives for a
// name that is too long, counts as FAILED.
Lookup LookUp(const std::string& path) {
    if (path.empty()) return Lookup::FAILED;
    if (GetFileAttributesW(Core::WidenUtf8String(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return Lookup::EXISTS;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Lookup::MISSING
                                                                          : Lookup::FAILED;
}

// 0, ENOENT or another errno value.
int Rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return EINVAL;
    return _wrename(Core::WidenUtf8String(from).c_str(), Core::WidenUtf8String(to).c_str()) == 0
               ? 0
               : errno;
}

int Remove(const std::string& path) {
    if (path.empty()) return EINVAL;
    return _wremove(Core::WidenUtf8String(path).c_str()) == 0 ? 0 : errno;
}

// The innermost DeferredNotices of this thread, or null when messages go straight to the log.
thread_local DeferredNotices* t_Deferred = nullptr;

// The message is formatted at once, because the arguments don't outlive the call; text beyond 1023
// characters is cut. It is passed on through "%s", so a percent sign in a file name isn't read as
// a format.
void WriterNoticeV(bool error, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (t_Deferred)
        t_Deferred->Keep(error, text);
    else if (error)
        ReportInternalError("%s", text);
    else
        SelfTrace("%s", text);
}

}  // namespace

void WriterNotice(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriterNoticeV(false, format, args);
    va_end(args);
}

void WriterError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriterNoticeV(true, format, args);
    va_end(args);
}

// Collectors nest: each remembers the one it replaces and puts it back, so they must end in
// reverse order on the thread that made them.
DeferredNotices::DeferredNotices() : Outer_(t_Deferred) {
    t_Deferred = this;
}

DeferredNotices::~DeferredNotices() {
    // After Emit the outer collector is already back, and restoring it twice could undo a later
    // installation. Messages still held here without an Emit are dropped.
    if (Active_) t_Deferred = Outer_;
}

void DeferredNotices::Emit() {
    // Uninstalled before the messages are sent; otherwise WriterError and WriterNotice would put
    // them back into this collector. They now reach the outer collector, or the log when there is
    // none.
    if (Active_) t_Deferred = Outer_;
    Active_ = false;
    std::vector<std::pair<bool, std::string>> items;
    items.swap(Items_);
    for (const auto& item : items) {
        if (item.first)
            WriterError("%s", item.second.c_str());
        else
            WriterNotice("%s", item.second.c_str());
    }
}

// Each start first joins the threads that have ended, so the list doesn't grow with finished ones.
// The flag is shared by the thread and its list entry, so it stays valid when the vector moves its
// entries.
void EndingThreads::Start(std::function<void()> body) {
    JoinEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Threads_.push_back(Runner{std::thread([body = std::move(body), done] {
                                  body();
                                  done->store(true);
                              }),
                              done});
}

void EndingThreads::JoinEnded() {
    for (auto it = Threads_.begin(); it != Threads_.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        // The body has already returned when the flag is set, so this join waits only for the
        // thread's last few steps, unlike JoinAll, which waits for bodies still running.
        it->thread.join();
        it = Threads_.erase(it);
    }
}

void EndingThreads::JoinAll() {
    for (Runner& r : Threads_) r.thread.join();
    Threads_.clear();
}

LogWriter::LogWriter(const std::string& folder, const LogScopeConfig& config,
                     std::function<void()> rotated)
    : Folder_(folder), Rotated_(std::move(rotated)) {
    Config_.CopyFrom(config);
}

// Prefix "app", extension "log" and index 3 give "app.3.log". The folder is joined without a
// separator, so Folder_ must end with one. A name of 256 bytes or more gives an empty string,
// which LookUp, Rename and Remove refuse.
std::string LogWriter::GetFileName(DWORD index, bool withFolder) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "%s.%d.%s", Config_.prefix.c_str(),
                          static_cast<int>(index), Config_.extension.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return std::string();
    return withFolder ? Folder_ + buffer : std::string(buffer);
}

// Takes whole records from the front of `sizes`, erases them there and returns their byte sum; the
// caller must advance its data by that sum. With sizes 40, 30, 50 and maxSize 100, the result is
// 120 when `allowOneOver` is set, and 70 with the 50 left in the list when it isn't.
std::size_t LogWriter::GetNextChunk(std::vector<std::size_t>& sizes, std::uint64_t maxSize,
                                    bool allowOneOver) {
    COMMON_ASSERT_TEXT(maxSize != 0, "maxSize");
    std::size_t taken = 0;
    std::uint64_t sum = 0;
    while (taken < sizes.size()) {
        std::uint64_t size = sizes[taken];
        // The first record is taken whatever its size, so a record larger than the limit can't
        // block the writing.
        if (taken > 0 && sum + size >= maxSize) {
            if (!allowOneOver) break;
            allowOneOver = false;
            sum += size;
            ++taken;
            break;
        }
        sum += size;
        ++taken;
    }
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(taken));
    return static_cast<std::size_t>(sum);
}

// Closes holes among the rotated files, so that Rotate doesn't drop the oldest file while a lower
// number is free. With maxFiles 6 and files 1, 4 and 5 present, number 2 is missing and the next
// file is 4, so 4 becomes 2 and 5 becomes 3. File 0 is not touched.
void LogWriter::RepairGaps() {
    const DWORD maxFiles = Config_.maxFiles;
    // The test for more than one file also keeps `maxFiles - 1` from wrapping around when maxFiles
    // is 0.
    for (DWORD i = 1; maxFiles > 1 && i < maxFiles - 1;) {
        Lookup here = LookUp(GetFileName(i, true));
        if (here == Lookup::FAILED) return;
        if (here == Lookup::EXISTS) {
            ++i;
            continue;
        }
        DWORD j = i + 1;
        for (; j < maxFiles; ++j) {
            Lookup there = LookUp(GetFileName(j, true));
            if (there == Lookup::FAILED) return;
            if (there == Lookup::EXISTS) break;
        }
        // No later file exists, so the family has no hole left to close.
        if (j >= maxFiles) return;
        int moved = 0;
        // Everything from j up moves down by the same distance. A missing file in between is
        // skipped, and the hole it leaves is found by the scan that restarts at 1.
        for (DWORD k = j; k < maxFiles; ++k) {
            int rc = Rename(GetFileName(k, true), GetFileName(k - (j - i), true));
            if (rc == 0) {
                ++moved;
            } else if (rc != ENOENT) {
                break;
            }
        }
        // Without any progress the restart would find the same hole again and loop forever.
        if (moved == 0) return;
        i = 1;
    }
}

void LogWriter::BaseMove(const std::string& from, const std::string& to) {
    // Clears the target first, so that the rename doesn't depend on replacing an existing file.
    Remove(to);
    int rc = Rename(from, to);
    // A missing source is normal while the family has fewer files than maxFiles, so it isn't
    // reported.
    if (rc != 0 && rc != ENOENT)
        WriterError("LogScopeBackend: unable to rename %s to %s. error %i", from.c_str(),
                    to.c_str(), rc);
}

void LogWriter::MoveFile(const std::string& from, const std::string& to) {
    BaseMove(from, to);
}

void LogWriter::Rotate() {
    const DWORD maxFiles = Config_.maxFiles;
    COMMON_ASSERT_TEXT(maxFiles != 0, "Config.MaxFiles");
    if (maxFiles == 0) return;
    RepairGaps();
    std::string last = GetFileName(maxFiles - 1, true);
    int rc = Remove(last);
    if (rc != 0 && rc != ENOENT)
        WriterError("LogScopeBackend: unable to remove %s. error %i", last.c_str(), rc);
    // Runs from the highest number down, so each target has been vacated before it is used: with
    // maxFiles 3, file 2 is removed, 1 becomes 2 and 0 becomes 1. The signed 64-bit counter can
    // reach -1 to end the loop; with maxFiles 1 it starts there, and file 0 has simply been
    // removed above.
    for (std::int64_t n = static_cast<std::int64_t>(maxFiles) - 2; n >= 0; --n) {
        std::string from = GetFileName(static_cast<DWORD>(n), true);
        std::string to = GetFileName(static_cast<DWORD>(n + 1), true);
        if (n > 0)
            BaseMove(from, to);
        else
            MoveFile(from, to);
    }
    if (Rotated_) Rotated_();
}

// --- The text writer -------------------------------------------------------------------------

TxtWriter::TxtWriter(const std::string& folder, const LogScopeConfig& config,
                     std::function<void()> rotated)
    : LogWriter(folder, config, std::move(rotated)) {}

TxtWriter::~TxtWriter() {
    Close();
}

// File 0 stays plain because it is still being written. A rotated file gets its ".gz" name on the
// move, before its content is compressed, so it holds plain text until the background job replaces
// it.
std::string TxtWriter::GetFileName(DWORD index, bool withFolder) {
    std::string name = LogWriter::GetFileName(index, withFolder);
    if (Config_.compress == 2 && index != 0 && !name.empty()) name += ".gz";
    return name;
}

void TxtWriter::Rotate() {
    // Jobs hold file names. Renaming the family while one runs would let it remove or replace a
    // different file that has since taken the name.
    if (Config_.compress == 2) WaitForCompression();
    LogWriter::Rotate();
}

// Only file 0 moves through here, so each rotated file is compressed once.
void TxtWriter::MoveFile(const std::string& from, const std::string& to) {
    BaseMove(from, to);
    if (Config_.compress == 2 && !to.empty()) QueueCompression(to, to + ".tmp");
}

// --- Background compression ------------------------------------------------------------------

namespace {

// The jobs and the thread that runs them. The thread ends by itself when
// the list is empty; the next job joins it and starts a new one. The queue
// lives as long as the process (the thread is not waited for at exit).
struct CompressionQueue {
    // Guards the jobs, the thread handle and Finished.
    std::mutex Lock;
    std::deque<std::pair<std::string, std::string>> Jobs;
    std::thread Thread;
    // True when no thread will look at the list again; it starts true so that the first job starts
    // a thread.
    bool Finished = true;
};

CompressionQueue& TheQueue() {
    // Never deleted: destroying a std::thread that is still joinable would terminate the process
    // at exit.
    static CompressionQueue* queue = new CompressionQueue();
    return *queue;
}

int OpenFile(const std::string& path, int flags, int share) {
    int fd = -1;
    if (_wsopen_s(&fd, Core::WidenUtf8String(path).c_str(), flags | _O_BINARY, share,
                  _S_IREAD | _S_IWRITE) != 0)
        return -1;
    return fd;
}

// _write may take only part of the data, so the rest is tried again; a result of 0 counts as a
// failure, which keeps the loop from spinning.
bool WriteAllFd(int fd, const unsigned char* data, std::size_t size) {
    while (size) {
        int n = _write(fd, data, static_cast<unsigned>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The source as one gzip member at zlib's default level.
bool GzipFile(int in, int out) {
    z_stream z{};
    // Window bits 31 are zlib's largest window (15) plus 16, which selects the gzip header and
    // trailer.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    unsigned char input[4096];
    unsigned char output[8192];
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        int n = _read(in, input, sizeof input);
        if (n < 0) {
            ok = false;
            break;
        }
        // An empty read is the end of the file, and the final deflate call then flushes what zlib
        // still holds.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = input;
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer may mean that more output is waiting, so deflate runs again until
        // it leaves space. Only Z_STREAM_ERROR is fatal: Z_BUF_ERROR just says that nothing was
        // left to do.
        do {
            z.next_out = output;
            z.avail_out = sizeof output;
            if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
            ok = ok && WriteAllFd(out, output, sizeof output - z.avail_out);
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    return ok;
}

void Compress(const std::string& source, const std::string& temporary) {
    int in = OpenFile(source, _O_RDONLY, _SH_DENYWR);
    if (in < 0) return;
    int out = OpenFile(temporary, _O_WRONLY | _O_CREAT | _O_TRUNC, _SH_DENYWR);
    if (out < 0) {
        _close(in);
        return;
    }
    bool written = GzipFile(in, out);
    // The close comes first in the condition so that it also runs after a failed compression; its
    // own failure counts as a failed write.
    written = _close(out) == 0 && written;
    _close(in);
    if (!written) {
        Remove(temporary);
        return;
    }
    // The source is removed only once the compressed copy is complete; on the earlier failure
    // paths it stays as it was.
    Remove(source);
    Rename(temporary, source);
}

void RunCompression() {
    CompressionQueue& queue = TheQueue();
    for (;;) {
        std::pair<std::string, std::string> job;
        {
            std::lock_guard<std::mutex> guard(queue.Lock);
            if (queue.Jobs.empty()) {
                // Set under the same lock as the check for an empty list, so QueueCompression
                // can't add a job that this thread would miss.
                queue.Finished = true;
                return;
            }
            job = std::move(queue.Jobs.front());
            queue.Jobs.pop_front();
        }
        // Runs without the lock, so a rotation can queue a job while a file is being compressed.
        Compress(job.first, job.second);
    }
}

}  // namespace

void QueueCompression(const std::string& source, const std::string& temporary) {
    CompressionQueue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.Lock);
    queue.Jobs.emplace_back(source, temporary);
    // The running thread looks at the list again before it ends, so it will pick this job up.
    if (!queue.Finished) return;
    // A finished thread takes no lock any more: joining it here is safe.
    if (queue.Thread.joinable()) queue.Thread.join();
    queue.Finished = false;
    queue.Thread = std::thread(RunCompression);
}

void WaitForCompression() {
    CompressionQueue& queue = TheQueue();
    for (;;) {
        std::thread ending;
        {
            std::lock_guard<std::mutex> guard(queue.Lock);
            if (!queue.Thread.joinable()) return;
            // The handle is taken out under the lock but joined without it: the thread needs the
            // lock to finish, so joining while holding it would deadlock.
            ending = std::move(queue.Thread);
        }
        ending.join();
        std::lock_guard<std::mutex> guard(queue.Lock);
        // A job queued during the join may have started another thread; then the loop waits for
        // that one too.
        if (queue.Finished && !queue.Thread.joinable()) return;
    }
}

// Gives 0 even when the file can't be opened; Write tries again whenever it finds the file closed.
DWORD TxtWriter::Open() {
    RepairGaps();
    Close();
    FileIo::Open(true, 0);
    return 0;
}

// Expects file 0 to be closed and Lock_ to be held, as both callers in Write arrange.
bool TxtWriter::RotateOpen() {
    Rotate();
    return FileIo::Open(false, 0);
}

// `sizes` holds the lengths of the consecutive records in `bytes` and may be partly consumed on
// return. The first thread to write becomes the owner, and calls from other threads are reported
// and dropped.
void TxtWriter::Write(const char* bytes, std::vector<std::size_t>& sizes) {
    std::uint64_t self = GetCurrentThreadId();
    std::uint64_t owner = ThreadId_.load(std::memory_order_relaxed);
    if (owner == 0) {
        ThreadId_.store(self, std::memory_order_relaxed);
    } else if (owner != self) {
        WriterError(
            "TxtWriter: Multi-threaded access detected! Expected thread %llu, got "
            "%llu",
            static_cast<unsigned long long>(owner), static_cast<unsigned long long>(self));
        return;
    }
    if (!IsOpen() && !FileIo::Open(true, 0)) return;
    // 0xFFFFFFFF stands for no size limit.
    const std::uint64_t limit = Config_.maxSize == 0xFFFFFFFF
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : std::uint64_t(Config_.maxSize);
    if (Config_.oneday && DayChanged(GetOpenTime())) {
        Common::MutexGuard guard(Lock_);
        Close();
        WriterNotice("TxtWriter(%s): Rotate logs. day=%li prev=%li", GetFileName(0, false).c_str(),
                     static_cast<long>(Common::DateTime::NowLocal().GetDay()),
                     static_cast<long>(
                         Common::DateTime(Common::DateTime::LOCAL, GetOpenTime(), 0).GetDay()));
        if (!RotateOpen()) return;
    }
    std::int64_t end = EndPosition();
    if (end < 0) {
        WriterError("TxtWriter: _lseek error %i", errno);
        return;
    }
    std::uint64_t size = static_cast<std::uint64_t>(end);
    std::size_t total = 0;
    for (std::size_t s : sizes) total += s;
    std::size_t pos = 0;
    // Each file holds whole records and ends with the record that made it
    // reach the limit; a file at the limit is rotated before the next piece.
    while (pos < total || size >= limit) {
        std::size_t remaining = total - pos;
        if (size < limit) {
            // Data that exactly fills the file is still written here; the file is then at the
            // limit, and the next call rotates it first.
            if (size + remaining <= limit) {
                FileIo::Write(bytes + pos, remaining);
                return;
            }
            std::uint64_t room = limit - size;
            if (room > 0xFFFFFFFF) room = 0xFFFFFFFF;
            // With limit 100, size 70 and records of 20, 25 and 10, the room is 30 and the chunk
            // is 45. The file ends at 115 and is rotated, and the last 10 bytes go to the new
            // file.
            std::size_t n = GetNextChunk(sizes, room, true);
            if (n == 0 || n > remaining) {
                WriterError("TxtWriter: GetNextChunk returned invalid size: %zu (max: %u)", n,
                            static_cast<unsigned>(room));
                return;
            }
            FileIo::Write(bytes + pos, n);
            pos += n;
            size += n;
            if (size < limit) continue;
        }
        Common::MutexGuard guard(Lock_);
        Close();
        WriterNotice("TxtWriter(%s): Rotate logs. size=%llu max=%llu",
                     GetFileName(0, false).c_str(), static_cast<unsigned long long>(size),
                     static_cast<unsigned long long>(limit));
        if (!RotateOpen()) return;
        // The size is measured again because a failed rename can leave the old file in place. If
        // it is still at the limit, the rest of the data is given up, since the loop would
        // otherwise rotate forever.
        end = EndPosition();
        size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
        if (size >= limit) {
            WriterError("txtWriter: size >= maxSize after log rotation");
            return;
        }
    }
}

DWORD TxtWriter::ReadTail(DWORD lines, std::string& out, DWORD index) {
    // Keeps a rotation from closing and renaming files during the read.
    Common::MutexGuard guard(Lock_);
    return ReadLog(lines, out, index);
}

}  // namespace Logging
