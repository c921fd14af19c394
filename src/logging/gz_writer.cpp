// The gzip chunk writer of the log-scope backend and the repair of the
// files it finds damaged.
#include "logging/gz_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/assert.h"
#include "core/datetime.h"
#include "core/text.h"
#include "logging/file_backend.h"
#include "logging/gz_tail.h"
#include "logging/logscope_backend.h"
#include "winsys/crt.h"
#include "winsys/file.h"
#include "winsys/process.h"

namespace Logging {

namespace {

constexpr std::size_t kOutputBuffer = 0x4000;

// The bytes of an open descriptor for the tail check.
class DescriptorSource : public TailSource {
public:
    explicit DescriptorSource(int fd) : Fd_(fd) {}
    std::uint64_t Size() override {
        std::int64_t n = _filelengthi64(Fd_);
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    std::int64_t Read(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (_lseeki64(Fd_, static_cast<std::int64_t>(offset), SEEK_SET) !=
            static_cast<std::int64_t>(offset))
            return -1;
        if (count > 0x40000000) count = 0x40000000;
        return _read(Fd_, buffer, static_cast<unsigned>(count));
    }

private:
    int Fd_;
};

}  // namespace

GzWriter::GzWriter(const std::string& folder, const LogScopeConfig& config,
                   std::function<void()> rotated, LogScopeBackend* backend)
    : LogWriter(folder, config, std::move(rotated)), Backend_(backend), Out_(kOutputBuffer) {}

GzWriter::~GzWriter() {
    CloseAll();
    if (StreamReady_) deflateEnd(&Stream_);
}

std::string GzWriter::GetFileName(DWORD index, bool withFolder) {
    std::string name = LogWriter::GetFileName(index, withFolder);
    return name.empty() ? name : name + ".gz";
}

bool GzWriter::CheckThread(bool take) {
    std::uint64_t self = GetCurrentThreadId();
    std::uint64_t owner = ThreadId_.load(std::memory_order_relaxed);
    if (owner == 0) {
        if (take) ThreadId_.store(self, std::memory_order_relaxed);
        return true;
    }
    COMMON_ASSERT_TEXT(owner == self, "!ThreadId || ThreadId == id");
    return owner == self;
}

void GzWriter::Debug(const std::string& line) {
    if (Backend_) Backend_->DebugLine("%s", line.c_str());
}

DWORD GzWriter::Open() {
    RepairGaps();
    CloseAll();
    Name_ = GetFileName(0, false);
    WriterNotice("process=%i LogScope %s", static_cast<int>(GetCurrentProcessId()), Name_.c_str());
    OpenLog();
    return 0;
}

bool GzWriter::OpenLog() {
    COMMON_ASSERT_TEXT(Handle_ == -1, "Handle == -1");
    COMMON_ASSERT_TEXT(!Member_, "!GZFile");
    if (Handle_ != -1 || Member_) CloseAll();
    std::string path = GetFileName(0, true);
    int error = ENAMETOOLONG;
    int fd = -1;
    if (!path.empty() && RemoveReparsePoints(path)) fd = OpenNoFollow(path, OPEN_EXISTING, &error);
    bool created = false;
    if (fd == -1) {
        if (error != ENOENT) {
            WriterError("gzWriter(%s): failed to open log: %s", Name_.c_str(),
                        std::strerror(error));
            return false;
        }
        fd = OpenNoFollow(path, CREATE_NEW, &error);
        if (fd == -1) {
            WriterError("GzWriter(%s): failed to create log file: %s", Name_.c_str(),
                        std::strerror(error));
            return false;
        }
        created = true;
    }
    Handle_ = fd;
    struct _stat64 st {};
    if (_fstat64(Handle_, &st) == 0) {
        OpenTime_ = st.st_mtime;
    } else {
        WriterError("fstat() failed: %i", errno);
        OpenTime_ = Common::DateTime::NowUtc().GetSeconds();
    }
    if (created) return BeginMember(-1);
    VerifyTail();
    return Member_;
}

bool GzWriter::BeginMember(std::int64_t offset) {
    COMMON_ASSERT_TEXT(Handle_ != -1, "Handle != -1");
    COMMON_ASSERT_TEXT(!Member_, "!GZFile");
    if (Handle_ == -1 || Member_) return false;
    std::int64_t at =
        offset < 0 ? _lseeki64(Handle_, 0, SEEK_END) : _lseeki64(Handle_, offset, SEEK_SET);
    if (at < 0) {
        WriterError("gzWrite(%s): seek failed: %i", Name_.c_str(), errno);
        return false;
    }
    if (offset >= 0 && at != offset) {
        WriterError("gzWrite(%s): seek failed: requested pos=%li, returned=%li", Name_.c_str(),
                    static_cast<long>(offset), static_cast<long>(at));
        return false;
    }
    ChunkStart_ = at;
    // The member is written through a duplicate that shares the file
    // position; closing the member closes only the duplicate.
    std::intptr_t os = _get_osfhandle(Handle_);
    if (os == -1) {
        WriterError("FileIo(%s): failed to get OS handle of the file: %i", Name_.c_str(), errno);
        return false;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(os), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        WriterError("FileIo(%s): failed to duplicate the file handle: %i", Name_.c_str(),
                    static_cast<int>(GetLastError()));
        return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(copy), 0);
    if (fd == -1) {
        WriterError("FileIo(%s): failed to get fd from the duplicated OS handle: %i", Name_.c_str(),
                    errno);
        CloseHandle(copy);
        return false;
    }
    // Level 5, a gzip wrapper with zlib's default header, memLevel 8.
    int rc = StreamReady_ ? deflateReset(&Stream_)
                          : deflateInit2(&Stream_, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        if (_close(fd) != 0)
            WriterError("gzWriter(%s): closing of the duplicated handle failed: %i", Name_.c_str(),
                        errno);
        WriterError("gzWrite(%s): failed to open zip stream", Name_.c_str());
        return false;
    }
    StreamReady_ = true;
    Duplicate_ = fd;
    Member_ = true;
    MemberText_.clear();
    Stream_.next_out = Out_.data();
    Stream_.avail_out = static_cast<uInt>(Out_.size());
    return true;
}

bool GzWriter::WriteOut() {
    std::size_t pending = Out_.size() - Stream_.avail_out;
    const unsigned char* p = Out_.data();
    bool ok = true;
    while (pending) {
        int n = _write(Duplicate_, p, static_cast<unsigned>(pending));
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        pending -= static_cast<std::size_t>(n);
    }
    Stream_.next_out = Out_.data();
    Stream_.avail_out = static_cast<uInt>(Out_.size());
    return ok;
}

bool GzWriter::AddToMember(const char* bytes, std::size_t length) {
    const std::size_t whole = length;
    Stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    while (length) {
        uInt piece = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
        Stream_.avail_in = piece;
        while (Stream_.avail_in) {
            if (deflate(&Stream_, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
            if (Stream_.avail_out == 0 && !WriteOut()) return false;
        }
        length -= piece;
    }
    MemberText_.append(bytes, whole);
    return true;
}

void GzWriter::CloseMember() {
    if (!Member_) return;
    // A member that never got text has written nothing yet: it is left out
    // rather than closed as an empty member.
    if (Stream_.total_in == 0) {
        AbandonMember();
        return;
    }
    int rc = Z_OK;
    bool written = true;
    Stream_.avail_in = 0;
    do {
        rc = deflate(&Stream_, Z_FINISH);
        if (rc == Z_STREAM_ERROR) break;
        written = WriteOut() && written;
    } while (rc != Z_STREAM_END);
    if (rc != Z_STREAM_END || !written)
        WriterError("gzWriter(%s): gzclose failed: %i", Name_.c_str(), written ? rc : -1);
    AbandonMember();
}

void GzWriter::AbandonMember() {
    if (!Member_) return;
    if (_close(Duplicate_) != 0)
        WriterError("gzWriter(%s): closing of the duplicated handle failed: %i", Name_.c_str(),
                    errno);
    Duplicate_ = -1;
    Member_ = false;
    MemberText_.clear();
}

void GzWriter::CloseAll() {
    CloseMember();
    if (Handle_ != -1 && _close(Handle_) != 0)
        WriterError("gzWriter(%s): _close failed: %i", Name_.c_str(), errno);
    Handle_ = -1;
}

bool GzWriter::Truncate(std::int64_t size) {
    COMMON_ASSERT_TEXT(Handle_ != -1, "Handle != -1");
    COMMON_ASSERT_TEXT(!Member_, "!GZFile");
    if (size < 0) size = 0;
    if (_chsize_s(Handle_, size) != 0) {
        WriterError("gzWriter(%s): truncate(%li) failed: %s", Name_.c_str(),
                    static_cast<long>(size), std::strerror(errno));
        return false;
    }
    return true;
}

bool GzWriter::RewriteFrom(std::int64_t offset) {
    return Truncate(offset) && BeginMember(-1);
}

std::int64_t GzWriter::FileLength() {
    std::int64_t end = _lseeki64(Handle_, 0, SEEK_END);
    if (end < 0) WriterError("gzWrite(%s): seek failed: %i", Name_.c_str(), errno);
    return end;
}

void GzWriter::VerifyTail() {
    COMMON_ASSERT_TEXT(Handle_ != -1, "Handle != -1");
    COMMON_ASSERT_TEXT(!Member_, "!GZFile");
    std::int64_t size = _filelengthi64(Handle_);
    WriterNotice("gzWriter(%s): Verifying size=%u", Name_.c_str(), static_cast<unsigned>(size));
    char line[64];
    std::snprintf(line, sizeof line, "@@ size of file %08X", static_cast<unsigned>(size));
    Debug(line);
    if (size < 19) {
        WriterNotice("gzWriter(%s): size is too small", Name_.c_str());
        RewriteFrom(0);
        return;
    }
    DescriptorSource source(Handle_);
    TailVerdict verdict = VerifyGzipTail(source, [this](const std::string& l) { Debug(l); });
    switch (verdict.outcome) {
        case TailVerdict::FAILED:
            RewriteFrom(0);
            return;
        case TailVerdict::VALID:
            WriterNotice(
                "gzWriter(%s): last chunk is correct. offset=%li length=%u %s", Name_.c_str(),
                static_cast<long>(verdict.lastOffset), static_cast<unsigned>(verdict.lastLength),
                verdict.keep < static_cast<std::uint64_t>(size) ? "(will be dropped)" : "");
            break;
        case TailVerdict::DAMAGED:
            break;
    }
    if (verdict.keep < static_cast<std::uint64_t>(size) &&
        !Truncate(static_cast<std::int64_t>(verdict.keep))) {
        RewriteFrom(0);
        return;
    }
    if (!BeginMember(-1)) return;
    if (verdict.outcome == TailVerdict::DAMAGED && !verdict.restored.empty() && Backend_) {
        WriterNotice("gzWriter(%s): restored %u bytes of damaged chunk", Name_.c_str(),
                     static_cast<unsigned>(verdict.restored.size()));
        Backend_->Enqueue("\n------ begin of restored log ------\n", static_cast<std::size_t>(-1));
        Backend_->Enqueue(verdict.restored.data(), verdict.restored.size());
        Backend_->Enqueue("\n------ end of restored log ------\n", static_cast<std::size_t>(-1));
    }
}

void GzWriter::Write(const char* bytes, std::vector<std::size_t>& sizes) {
    if (!CheckThread(true)) return;
    if (Config_.oneday && Member_ && DayChanged(OpenTime_)) Flush();
    std::size_t total = 0;
    for (std::size_t s : sizes) total += s;
    std::size_t done = 0;
    bool flushedForSize = false;
    while (done < total && Member_) {
        std::size_t pos = Stream_.total_in;
        if (pos >= kChunkSize) {
            if (flushedForSize) {
                WriterError("gzWriter: pos >= CHUNK_SIZE after flush");
                return;
            }
            Flush();
            flushedForSize = true;
            continue;
        }
        flushedForSize = false;
        std::size_t n = GetNextChunk(sizes, kChunkSize - pos, false);
        if (n == 0 || n > total - done) return;
        if (!AddToMember(bytes + done, n)) {
            WriterError("gzWriter: gzwrite failed: nb=%u rc=%i", static_cast<unsigned>(n), -1);
            // The member on the file is damaged from its start; its
            // earlier records are still here and go into a fresh member.
            std::string earlier = std::move(MemberText_);
            AbandonMember();
            WriterError("gzWriter: overwrite damaged chunk at %lxh",
                        static_cast<unsigned long>(ChunkStart_));
            if (!RewriteFrom(ChunkStart_) ||
                (!earlier.empty() && !AddToMember(earlier.data(), earlier.size()))) {
                WriterError("gzWriter: unable to begin chunk: %i", errno);
                return;
            }
            done += n;
            continue;
        }
        done += n;
        if (Stream_.total_in >= kChunkSize) Flush();
    }
}

void GzWriter::Flush() {
    if (!CheckThread(false)) return;
    if (Handle_ == -1 && !OpenLog()) return;
    if (Member_) {
        if (Stream_.total_in == 0) return;  // an empty member stays open
        CloseMember();
        if (Config_.oneday && DayChanged(OpenTime_)) {
            WriterNotice(
                "gzWrite(%s): rotate logs day=%i prev=%i", Name_.c_str(),
                static_cast<int>(Common::DateTime::NowLocal().GetDay()),
                static_cast<int>(Common::DateTime(Common::DateTime::LOCAL, OpenTime_, 0).GetDay()));
            Rotate();
            OpenTime_ = Common::DateTime::NowUtc().GetSeconds();
            return;
        }
        if (Config_.maxSize != 0xFFFFFFFF) {
            std::int64_t length = FileLength();
            if (length >= 0 && static_cast<std::uint64_t>(length) >= Config_.maxSize) {
                WriterNotice("gzWrite(%s): rotate logs size=%u limit=%u", Name_.c_str(),
                             static_cast<unsigned>(length), static_cast<unsigned>(Config_.maxSize));
                Rotate();
                return;
            }
        }
    }
    if (Member_) return;
    if (!BeginMember(-1)) {
        CloseAll();
        OpenLog();
    }
}

void GzWriter::Rotate() {
    Common::MutexGuard guard(Lock_);
    CloseAll();
    LogWriter::Rotate();
    OpenLog();
}

DWORD GzWriter::ReadTail(DWORD lines, std::string& out, DWORD index) {
    Common::MutexGuard guard(Lock_);
    out.clear();
    int fd = -1;
    std::string path = GetFileName(index, true);
    if (path.empty() || _wsopen_s(&fd, Core::WidenUtf8String(path).c_str(), _O_RDONLY | _O_BINARY,
                                  _SH_DENYNO, _S_IREAD) != 0)
        return LOGGING_RC_NO_ACCESS;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        _close(fd);
        return LOGGING_RC_INTERNAL;
    }
    std::string text;
    unsigned char in[4096];
    unsigned char piece[4095];
    int rc = Z_OK;
    for (;;) {
        if (z.avail_in == 0) {
            int n = _read(fd, in, sizeof in);
            if (n <= 0) break;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = piece;
        z.avail_out = sizeof piece;
        rc = inflate(&z, Z_NO_FLUSH);
        text.append(reinterpret_cast<char*>(piece), sizeof piece - z.avail_out);
        if (rc == Z_STREAM_END) {
            inflateReset(&z);  // the next member follows
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
            break;
        }
    }
    inflateEnd(&z);
    _close(fd);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
    if (lines > 0 && lines <= starts.size())
        out = text.substr(starts[starts.size() - lines]);
    else
        out = text;
    return LOGGING_RC_NOERROR;
}

}  // namespace Logging
