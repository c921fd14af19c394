// The log-scope backend and the one worker thread that writes the queues
// of all log-scope backends.
#include "logging/logscope_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "logging/file_backend.h"
#include "logging/gz_writer.h"
#include "logging/logging_manager.h"
#include "winsys/sync.h"

namespace Logging {

namespace {

constexpr std::size_t kQueueStep = 0x10000;
constexpr std::size_t kEagerWrite = 0x800000;
constexpr DWORD kFlushPeriodMs = 3000;
constexpr DWORD kStatisticsPeriodMs = 600000;

// Every log-scope backend of the process, for the prefix check.
struct Registry {
    std::mutex Lock;
    std::set<LogScopeBackend*> All;
};
Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

// The worker: the backends it serves, its thread and its stop flag. The
// list is touched only under Lock; the thread wakes every 100 ms or when
// notified.
class Worker {
public:
    void Add(LogScopeBackend* backend) {
        static std::once_flag exitHook;
        // Registered once the manager exists, so it runs before the
        // manager's destructor.
        std::call_once(exitHook, [] { std::atexit(&JoinAtExit); });
        std::lock_guard<std::mutex> guard(Lock_);
        List_.push_back(backend);
        if (!Running_) {
            Running_ = true;
            std::uint64_t generation = ++Generation_;
            Threads_.Start([this, generation] { Run(generation); });
        }
    }
    // The request is kept until the thread's next wait, so that a wake-up
    // while it services the list is not lost to the 100 ms time-out.
    void Wake() {
        WakeRequested_.store(true);
        Cv_.notify_all();
    }
    // Ends the thread when no backend is left to serve. The thread is not
    // waited for: a closing backend's caller holds the channel lock, and the
    // thread may be writing its notices to the self-trace, which needs that
    // lock. A thread whose generation is over ends at its next round without
    // touching any backend; the worker itself lives as long as the process.
    void StopIfIdle() {
        {
            std::lock_guard<std::mutex> guard(Lock_);
            if (!List_.empty() || !Running_) return;
            Running_ = false;
            ++Generation_;
        }
        Cv_.notify_all();
    }

private:
    // At exit no caller holds a channel lock: the threads still running end
    // their round (and write its notices) before the manager goes.
    static void JoinAtExit();

    void Run(std::uint64_t generation) {
        std::unique_lock<std::mutex> lock(Lock_);
        while (generation == Generation_) {
            bool woken = Cv_.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return WakeRequested_.load() || generation != Generation_;
            });
            // A thread whose generation is over leaves the request to its
            // successor.
            if (generation != Generation_) break;
            WakeRequested_.store(false);
            bool timedOut = !woken;
            DeferredNotices notices;
            for (auto it = List_.begin(); it != List_.end();) {
                if ((*it)->Service(timedOut)) {
                    ++it;
                } else {
                    (*it)->Finish();
                    it = List_.erase(it);
                }
            }
            // Written without the worker's lock: a closing backend's caller
            // holds the channel lock that the self-trace needs.
            lock.unlock();
            notices.Emit();
            lock.lock();
        }
    }

    std::mutex Lock_;
    std::condition_variable Cv_;
    std::atomic<bool> WakeRequested_{false};
    std::vector<LogScopeBackend*> List_;
    bool Running_ = false;
    std::uint64_t Generation_ = 0;
    EndingThreads Threads_;
};

Worker& TheWorker() {
    static Worker* worker = new Worker();
    return *worker;
}

void Worker::JoinAtExit() {
    Worker& w = TheWorker();
    EndingThreads threads;
    {
        std::lock_guard<std::mutex> guard(w.Lock_);
        w.Running_ = false;
        ++w.Generation_;
        threads.Swap(w.Threads_);
    }
    w.Cv_.notify_all();
    threads.JoinAll();
}

}  // namespace

LogScopeBackend::LogScopeBackend(const std::string& homeDir)
    : Directory_(homeDir.empty() ? ProgramFolder() : homeDir) {
    std::lock_guard<std::mutex> guard(TheRegistry().Lock);
    TheRegistry().All.insert(this);
}

LogScopeBackend::~LogScopeBackend() {
    StopWriting();
    std::lock_guard<std::mutex> guard(TheRegistry().Lock);
    TheRegistry().All.erase(this);
}

void LogScopeBackend::StopWriting() {
    if (Listed_) {
        Stopping_.store(true);
        FlushRequested_.store(true);
        TheWorker().Wake();
        Stopped_.Wait();
        Listed_ = false;
        TheWorker().StopIfIdle();
    }
    Writer_.reset();
    Stopping_.store(false);
}

DWORD LogScopeBackend::Open(const char* channel) {
    if (Config_.maxFiles == 0) return LOGGING_RC_INVALID_PARAM;
    StopWriting();
    ChannelName_ = channel ? channel : "";
    if (!Config_.folder.empty()) Directory_ = Config_.folder;
    if (Directory_.empty() || Directory_.back() != '\\') Directory_ += '\\';
    if (Config_.prefix.empty()) Config_.prefix = ChannelName_;
    {
        std::lock_guard<std::mutex> guard(TheRegistry().Lock);
        for (LogScopeBackend* other : TheRegistry().All) {
            if (other == this || other->Config_.prefix != Config_.prefix) continue;
            char own[32];
            std::snprintf(own, sizeof own, "%p", static_cast<void*>(this));
            SelfTrace(
                "!!! Two LogScope backends with the same prefix. Using autogenerated "
                "prefix: %p",
                static_cast<void*>(this));
            Config_.prefix = own;
            break;
        }
    }
    if (!Config_.enabled) return LOGGING_RC_NOERROR;
    if (Config_.maxSize == 0) return LOGGING_RC_INVALID_PARAM;
    std::unique_ptr<LogWriter> writer;
    if (Config_.compress == 1)
        writer.reset(new GzWriter(
            Directory_, Config_, [this] { NotifyRotation(); }, this));
    else
        writer.reset(new TxtWriter(Directory_, Config_, [this] { NotifyRotation(); }));
    DWORD rc = writer->Open();
    if (rc) return rc;
    Writer_ = std::move(writer);
    {
        // The new writer starts from the configuration itself.
        Common::MutexGuard guard(QueueLock_);
        LimitsChanged_ = false;
    }
    Stopped_.Reset();
    LastFlushTick_.store(GetTickCount());
    Listed_ = true;
    TheWorker().Add(this);
    return LOGGING_RC_NOERROR;
}

// The worker reads the configuration while it writes: it is changed only
// after the writing stopped.
DWORD LogScopeBackend::SetConfig(const char* channel, const ChannelConfig& config) {
    StopWriting();
    return BaseBackend::SetConfig(channel, config);
}

void LogScopeBackend::Close() {
    StopWriting();
}

void LogScopeBackend::Enqueue(const char* bytes, std::size_t length) {
    if (length == static_cast<std::size_t>(-1)) length = std::strlen(bytes);
    std::size_t queued = 0;
    {
        Common::MutexGuard guard(QueueLock_);
        if (Stopping_.load()) return;
        Sizes_.push_back(length);
        std::size_t needed = Data_.size() + length;
        if (Data_.capacity() < needed) {
            if (!Data_.empty()) ++NumRelocations_;
            // A multiple of 64 KiB above the new length, and at least twice
            // the old capacity: growing by 64 KiB alone would copy the whole
            // queue at every step, quadratic in its length.
            std::size_t grown = std::max(needed, 2 * Data_.capacity());
            Data_.reserve((grown / kQueueStep + 1) * kQueueStep);
        }
        Data_.insert(Data_.end(), bytes, bytes + length);
        queued = Data_.size();
        MaxBuffer_ = std::max<DWORD>(MaxBuffer_, static_cast<DWORD>(queued));
        Pending_ = true;
        Flushed_.Reset();
    }
    if (queued >= kEagerWrite) {
        FlushRequested_.store(true);
        TheWorker().Wake();
    }
}

void LogScopeBackend::DebugLine(const char* format, ...) {
    if (!(Config_.flags & OF_DEBUG)) return;
    va_list args;
    va_start(args, format);
    Record record(ChannelName_.c_str(), DEBUG_TRACE, nullptr, format, args);
    std::vector<char> line;
    std::size_t length = record.FormatLine(0, MessagePrefix{}, line);
    va_end(args);
    if (length) Enqueue(line.data(), length);
}

void LogScopeBackend::Write(Record& record) {
    std::size_t length = record.FormatLine(GetEffectiveFlags(), GetMessagePrefix(), Line_);
    if (length == 0) return;
    Enqueue(Line_.data(), length);
    DWORD now = GetTickCount();
    if (now < LastStatisticsTick_) {
        LastStatisticsTick_ = now;
    } else if (now - LastStatisticsTick_ >= kStatisticsPeriodMs) {
        DWORD queued, maxBuffer, relocations;
        {
            Common::MutexGuard guard(QueueLock_);
            queued = static_cast<DWORD>(Data_.size());
            maxBuffer = MaxBuffer_;
            relocations = NumRelocations_;
        }
        SelfTrace("LogScope(%s): queueSize=%u maxQueueSize=%u reallocations=%u",
                  ChannelName_.c_str(), queued, maxBuffer, relocations);
        LastStatisticsTick_ = now;
    }
    if (record.GetLevel() > ERROR_TRACE) Flush();
}

void LogScopeBackend::Flush() {
    if (!Config_.enabled || !Listed_) return;
    LastFlushTick_.store(0);
    FlushRequested_.store(true);
    TheWorker().Wake();
    Flushed_.Wait();
}

// The queue is swapped out under the lock and written without it; when
// nothing arrived meanwhile the emptied buffers go back, keeping their
// capacity (up to the eager-write size).
void LogScopeBackend::WriteQueue() {
    std::vector<char> data;
    std::vector<std::size_t> sizes;
    bool changed = false;
    DWORD maxSize = 0, maxFiles = 0;
    {
        // Limits set before a record was queued apply to it: both are taken
        // under the one lock.
        Common::MutexGuard guard(QueueLock_);
        data.swap(Data_);
        sizes.swap(Sizes_);
        Pending_ = false;
        std::swap(changed, LimitsChanged_);
        maxSize = PendingMaxSize_;
        maxFiles = PendingMaxFiles_;
    }
    if (changed) Writer_->SetLimits(maxSize, maxFiles);
    if (data.empty()) return;
    Writer_->Write(data.data(), sizes);
    Common::MutexGuard guard(QueueLock_);
    if (Data_.empty() && data.capacity() < kEagerWrite) {
        data.clear();
        sizes.clear();
        Data_.swap(data);
        Sizes_.swap(sizes);
    }
}

bool LogScopeBackend::Service(bool timedOut) {
    // A request that arrives after this exchange stays for the next round.
    bool flush = FlushRequested_.exchange(false);
    if (!flush && !timedOut) return !Stopping_.load();
    bool wrote = false;
    for (int i = 0; i < 5; ++i) {
        bool pending;
        {
            Common::MutexGuard guard(QueueLock_);
            pending = Pending_;
        }
        if (!pending) break;
        WriteQueue();
        wrote = true;
    }
    DWORD now = GetTickCount();
    DWORD last = LastFlushTick_.load();
    if (now < last) LastFlushTick_.store(last = now);
    if (flush || now - last >= kFlushPeriodMs) {
        Writer_->Flush();
        LastFlushTick_.store(now);
    }
    if (wrote || flush) Flushed_.Set();
    return !Stopping_.load();
}

void LogScopeBackend::Finish() {
    WriteQueue();
    Writer_->Flush();
    Flushed_.Set();
    Stopped_.Set();
}

DWORD LogScopeBackend::ReadLog(DWORD lines, std::string& out, DWORD index) {
    if (!Writer_) return 13;
    ReadLogCount_.fetch_add(1);
    return Writer_->ReadTail(lines, out, index);
}

// maxSize and maxFiles ("number-of-logs" is maxFiles too) reach a running
// writer through the worker, between two batches; 0 is refused, as Open
// refuses it.
DWORD LogScopeBackend::LimitAccessor(Backend* backend, const char* name, void* value, bool get) {
    LogScopeBackend* self = static_cast<LogScopeBackend*>(backend);
    DWORD& field =
        std::strcmp(name, "maxSize") == 0 ? self->Config_.maxSize : self->Config_.maxFiles;
    DWORD& v = *static_cast<DWORD*>(value);
    if (get) {
        v = field;
        return LOGGING_RC_NOERROR;
    }
    if (v == 0) return LOGGING_RC_INVALID_PARAM;
    field = v;
    Common::MutexGuard guard(self->QueueLock_);
    self->LimitsChanged_ = true;
    self->PendingMaxSize_ = self->Config_.maxSize;
    self->PendingMaxFiles_ = self->Config_.maxFiles;
    return LOGGING_RC_NOERROR;
}

DWORD LogScopeBackend::QueuedAccessor(Backend* backend, const char* name, void* value, bool get) {
    if (!get) return LOGGING_RC_READ_ONLY;
    LogScopeBackend* self = static_cast<LogScopeBackend*>(backend);
    DWORD& out = *static_cast<DWORD*>(value);
    if (std::strcmp(name, "readLog") == 0) {
        out = self->ReadLogCount_.load();
        return LOGGING_RC_NOERROR;
    }
    Common::MutexGuard guard(self->QueueLock_);
    if (std::strcmp(name, "queued") == 0)
        out = static_cast<DWORD>(self->Data_.size());
    else if (std::strcmp(name, "maxBuffer") == 0)
        out = self->MaxBuffer_;
    else
        out = self->NumRelocations_;
    return LOGGING_RC_NOERROR;
}

DWORD LogScopeBackend::CurrentFileAccessor(Backend* backend, const char*, void* value, bool get) {
    if (!get) return LOGGING_RC_READ_ONLY;
    LogScopeBackend* self = static_cast<LogScopeBackend*>(backend);
    *static_cast<std::string*>(value) =
        self->Writer_ ? self->Writer_->GetFileName(0, true) : std::string();
    return LOGGING_RC_NOERROR;
}

void LogScopeBackend::RegisterProperties() {
    ClearProperties();
    AddProperty("folder", true, PropertyDescriptor::TEXT, &Config_.folder);
    AddProperty("prefix", true, PropertyDescriptor::TEXT, &Config_.prefix);
    AddProperty("extension", true, PropertyDescriptor::TEXT, &Config_.extension);
    AddProperty("maxSize", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("maxFiles", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("number-of-logs", false, PropertyDescriptor::NUMBER, nullptr, &LimitAccessor);
    AddProperty("compress", true, PropertyDescriptor::NUMBER, &Config_.compress);
    AddProperty("oneday", true, PropertyDescriptor::BOOL, &Config_.oneday);
    AddProperty("homeDir", true, PropertyDescriptor::TEXT, &Directory_);
    AddProperty("currentFile", true, PropertyDescriptor::TEXT, nullptr, &CurrentFileAccessor);
    AddProperty("maxBuffer", true, PropertyDescriptor::NUMBER, nullptr, &QueuedAccessor);
    AddProperty("numRelocations", true, PropertyDescriptor::NUMBER, nullptr, &QueuedAccessor);
    AddProperty("queued", true, PropertyDescriptor::NUMBER, nullptr, &QueuedAccessor);
    AddProperty("readLog", true, PropertyDescriptor::NUMBER, nullptr, &QueuedAccessor);
}

DWORD LogScopeBackend::GetProperty(const char* name, std::string& out) {
    const char* kLogFile = "log-file-";
    std::size_t prefixLength = std::strlen(kLogFile);
    if (name && std::strncmp(name, kLogFile, prefixLength) == 0) {
        DWORD index = 0;
        const char* digits = name + prefixLength;
        if (*digits && std::strspn(digits, "0123456789") == std::strlen(digits)) {
            index = static_cast<DWORD>(std::strtoul(digits, nullptr, 10));
            if (!Writer_) return 13;
            out = Writer_->GetFileName(index, true);
            return LOGGING_RC_NOERROR;
        }
    }
    return Backend::GetProperty(name, out);
}

}  // namespace Logging
