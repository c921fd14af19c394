// The numbered log file family and the plain-text writer.
#include "logging/log_writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "core/assert.h"
#include "core/datetime.h"
#include "core/text.h"
#include "logging/logging_manager.h"
#include "winsys/crt.h"
#include "winsys/file.h"

namespace Logging {

namespace {

enum class Lookup { EXISTS, MISSING, FAILED };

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

thread_local DeferredNotices* t_Deferred = nullptr;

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

DeferredNotices::DeferredNotices() : Outer_(t_Deferred) {
    t_Deferred = this;
}

DeferredNotices::~DeferredNotices() {
    if (Active_) t_Deferred = Outer_;
}

void DeferredNotices::Emit() {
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

LogWriter::LogWriter(const std::string& folder, const LogScopeConfig& config,
                     std::function<void()> rotated)
    : Folder_(folder), Config_(config), Rotated_(std::move(rotated)) {}

std::string LogWriter::GetFileName(DWORD index, bool withFolder) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "%s.%d.%s", Config_.prefix.c_str(),
                          static_cast<int>(index), Config_.extension.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return std::string();
    return withFolder ? Folder_ + buffer : std::string(buffer);
}

std::size_t LogWriter::GetNextChunk(std::vector<std::size_t>& sizes, std::uint64_t maxSize,
                                    bool allowOneOver) {
    COMMON_ASSERT_TEXT(maxSize != 0, "maxSize");
    std::size_t taken = 0;
    std::uint64_t sum = 0;
    while (taken < sizes.size()) {
        std::uint64_t size = sizes[taken];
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

void LogWriter::RepairGaps() {
    const DWORD maxFiles = Config_.maxFiles;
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
        if (j >= maxFiles) return;
        int moved = 0;
        for (DWORD k = j; k < maxFiles; ++k) {
            int rc = Rename(GetFileName(k, true), GetFileName(k - (j - i), true));
            if (rc == 0) {
                ++moved;
            } else if (rc != ENOENT) {
                break;
            }
        }
        if (moved == 0) return;
        i = 1;
    }
}

void LogWriter::BaseMove(const std::string& from, const std::string& to) {
    Remove(to);
    int rc = Rename(from, to);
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

std::string TxtWriter::GetFileName(DWORD index, bool withFolder) {
    return LogWriter::GetFileName(index, withFolder);
}

DWORD TxtWriter::Open() {
    RepairGaps();
    Close();
    FileIo::Open(true, 0);
    return 0;
}

bool TxtWriter::RotateOpen() {
    Rotate();
    return FileIo::Open(false, 0);
}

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
            if (size + remaining <= limit) {
                FileIo::Write(bytes + pos, remaining);
                return;
            }
            std::uint64_t room = limit - size;
            if (room > 0xFFFFFFFF) room = 0xFFFFFFFF;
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
        end = EndPosition();
        size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
        if (size >= limit) {
            WriterError("txtWriter: size >= maxSize after log rotation");
            return;
        }
    }
}

DWORD TxtWriter::ReadTail(DWORD lines, std::string& out, DWORD index) {
    Common::MutexGuard guard(Lock_);
    return ReadLog(lines, out, index);
}

}  // namespace Logging
