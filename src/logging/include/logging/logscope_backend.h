// The log-scope backend: logging threads format records into a queue in
// memory; one worker thread shared by all log-scope backends moves the
// queued bytes to a numbered file family through a writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sync.h"
#include "logging/backend.h"
#include "logging/log_writer.h"

namespace Logging {

class LogScopeBackend : public BaseBackend<LogScopeConfig, OF_LOCKED_WRITE> {
public:
    explicit LogScopeBackend(const std::string& homeDir);
    ~LogScopeBackend() override;

    void Write(Record& record) override;
    DWORD SetConfig(const char* channel, const ChannelConfig& config) override;
    DWORD Open(const char* channel) override;
    void Close() override;
    void Flush() override;
    DWORD ReadLog(DWORD lines, std::string& out, DWORD index) override;
    void RegisterProperties() override;
    DWORD GetProperty(const char* name, std::string& out) override;

    // Appends raw bytes as one record (the whole text up to its NUL when
    // `length` is -1).
    void Enqueue(const char* bytes, std::size_t length);
    // With the debug output flag (0x8): a level-1 line of the format, with
    // no line pieces, queued like a record.
    void DebugLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The worker's side (on the worker thread only).
    // Writes what is queued; false when the backend is to leave the list.
    bool Service(bool timedOut);
    // The last writing of a backend that leaves the list.
    void Finish();

private:
    static DWORD LimitAccessor(Backend* backend, const char* name, void* value, bool get);
    static DWORD QueuedAccessor(Backend* backend, const char* name, void* value, bool get);
    static DWORD CurrentFileAccessor(Backend* backend, const char* name, void* value, bool get);
    // Stops the writing of this backend and deletes its writer.
    void StopWriting();
    void WriteQueue();

    std::string Directory_;
    std::string ChannelName_;
    std::unique_ptr<LogWriter> Writer_;
    std::atomic<DWORD> LastFlushTick_{0};
    std::atomic<bool> Stopping_{false};
    std::atomic<bool> FlushRequested_{false};
    // Whether the backend is in the worker's list.
    bool Listed_ = false;

    Common::Mutex QueueLock_;
    std::vector<char> Data_;
    std::vector<std::size_t> Sizes_;
    bool Pending_ = false;
    // Limits set while the writer runs, for the worker to hand on to it.
    bool LimitsChanged_ = false;
    DWORD PendingMaxSize_ = 0;
    DWORD PendingMaxFiles_ = 0;
    DWORD MaxBuffer_ = 0;
    DWORD NumRelocations_ = 0;
    std::atomic<DWORD> ReadLogCount_{0};
    DWORD LastStatisticsTick_ = 0;

    Common::Event Stopped_{true, true};
    Common::Event Flushed_{true, false};
    std::vector<char> Line_;
};

}  // namespace Logging
