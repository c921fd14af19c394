// The numbered log files of a log-scope channel ("prefix.N.ext", N = 0 the
// file being written) and the plain-text writer over them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sync.h"
#include "logging/channel_config.h"
#include "logging/file_backend.h"

namespace Logging {

// The notices and error reports of the writers. On a thread inside a
// DeferredNotices scope they are kept and written by Emit: the log-scope
// worker writes files while a caller may hold the channel lock waiting for
// it, and the self-trace needs that lock.
void WriterNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriterError(const char* format, ...) __attribute__((format(printf, 1, 2)));

class DeferredNotices {
public:
    DeferredNotices();
    ~DeferredNotices();
    DeferredNotices(const DeferredNotices&) = delete;
    DeferredNotices& operator=(const DeferredNotices&) = delete;
    void Keep(bool error, std::string text) { Items_.emplace_back(error, std::move(text)); }
    // Ends the scope and writes what was kept.
    void Emit();

private:
    std::vector<std::pair<bool, std::string>> Items_;
    DeferredNotices* Outer_;
    bool Active_ = true;
};

// Threads of the library's workers that end by themselves: one is joined
// only once its body has returned (so joining never waits on it), or at
// exit. The owner guards the object with its own lock; JoinAll runs on a
// taken-over set, outside that lock, since the threads may need it.
class EndingThreads {
public:
    void Start(std::function<void()> body);
    void JoinEnded();
    void JoinAll();
    void Swap(EndingThreads& other) { Threads_.swap(other.Threads_); }

private:
    struct Runner {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Runner> Threads_;
};

// What every writer of a numbered family shares: naming, renumbering on
// rotation, closing gaps in the numbering, cutting batches at records.
class LogWriter {
public:
    // `folder` ends with '\' and outlives the writer; `rotated` (may be
    // empty) is called after each rotation.
    LogWriter(const std::string& folder, const LogScopeConfig& config,
              std::function<void()> rotated);
    virtual ~LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    virtual DWORD Open() = 0;
    // A batch of whole records; `sizes` holds the length of each, in order.
    virtual void Write(const char* bytes, std::vector<std::size_t>& sizes) = 0;
    virtual void Flush() {}
    virtual DWORD ReadTail(DWORD lines, std::string& out, DWORD index) = 0;
    // "prefix.index.ext", with the folder when asked. A name over 255
    // characters is refused (empty): cutting it could make it another
    // index's name.
    virtual std::string GetFileName(DWORD index, bool withFolder);
    // Renumbers the family (file maxFiles-1 removed, n -> n+1) and tells
    // the owner.
    virtual void Rotate();
    // Moves file 0 to file 1 during Rotate.
    virtual void MoveFile(const std::string& from, const std::string& to);

    // New size and count limits, on the writing thread between batches.
    void SetLimits(DWORD maxSize, DWORD maxFiles) {
        Config_.maxSize = maxSize;
        Config_.maxFiles = maxFiles;
    }

    // Closes gaps: afterwards the existing files are numbered 1, 2, ...
    void RepairGaps();
    // The bytes of the whole records from the front of `sizes` that make
    // the next piece below `maxSize` (the first record always; with
    // `allowOneOver` also the first that reaches it); they leave `sizes`.
    static std::size_t GetNextChunk(std::vector<std::size_t>& sizes, std::uint64_t maxSize,
                                    bool allowOneOver);

protected:
    // Removes the target (errors ignored) and renames; failures other than
    // "no such file" are reported.
    void BaseMove(const std::string& from, const std::string& to);

    const std::string& Folder_;
    // The writer's own copy: a property change reaches it through
    // SetLimits on the worker's thread, never while it writes.
    LogScopeConfig Config_;
    std::function<void()> Rotated_;
};

class TxtWriter : public LogWriter, private FileIo {
public:
    TxtWriter(const std::string& folder, const LogScopeConfig& config,
              std::function<void()> rotated);
    ~TxtWriter() override;

    DWORD Open() override;
    void Write(const char* bytes, std::vector<std::size_t>& sizes) override;
    DWORD ReadTail(DWORD lines, std::string& out, DWORD index) override;
    // Appends ".gz" to the rotated files' names when they are compressed.
    std::string GetFileName(DWORD index, bool withFolder) override;
    void MoveFile(const std::string& from, const std::string& to) override;
    // With compress 2, first waits for the compression of earlier rotated
    // files: renumbering a file while it is being compressed would leave a
    // ".gz" file of plain text and compress its successor twice.
    void Rotate() override;

private:
    std::string GetName(DWORD index) override { return GetFileName(index, true); }
    // Closes, renumbers and opens an empty file 0; false when that failed.
    bool RotateOpen();

    // The one thread that may write (0 until the first Write).
    std::atomic<std::uint64_t> ThreadId_{0};
    // Held through a rotation and a ReadTail.
    Common::Mutex Lock_;
};

// Gzips `source` in the background on the compression thread: written to
// `temporary`, which then replaces the source under the source's name. A
// source that cannot be read or a temporary that cannot be made leaves the
// source as it is.
void QueueCompression(const std::string& source, const std::string& temporary);
// Waits until every queued compression has run.
void WaitForCompression();

}  // namespace Logging
