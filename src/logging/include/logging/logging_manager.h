// The one logging manager of the process: named channels with their
// backends, the default channel, links and redirections, statistics, the
// self-trace channel and the panic path.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.h"
#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/record.h"

namespace Logging {

// Keeps the default channel and knows the predefined channel names.
class PredefinedChannels {
public:
    virtual ~PredefinedChannels() = default;
    virtual bool ChannelExists(const char* name, bool patternAllowed) = 0;
    static bool IsPredefined(std::string_view name);
    // The predefined channel's default configuration.
    static ChannelConfig* DefaultConfig(std::string_view name);

protected:
    // When the default channel is gone and not predefined, "debugger".
    void ResetDefaultChannel();
    std::string DefaultChannel_ = "debugger";
};

// Hands library messages straight to one backend, outside the routing.
class TraceRedirector {
public:
    ~TraceRedirector();
    std::shared_ptr<Backend> AcquireBackend();
    void ReleaseBackend();

protected:
    Common::Mutex RedirectorLock_;
    std::shared_ptr<Backend> RedirectorBackend_;
    long RedirectorUsage_ = 0;
};

constexpr DWORD PANIC_LOGIC_STUB_SIGN = 0x62736C70;  // "plsb"

// Writes straight to the panic channel's backend: no channel lock, no
// routing, no filter.
struct PanicStub {
    TracerIf Table;
    DWORD Signature;
    std::atomic<long> RefCount;
    std::shared_ptr<Backend> PanicBackend;
};

class LoggingManager : public PredefinedChannels, public TraceRedirector {
public:
    LoggingManager();
    ~LoggingManager() override;

    // The process's manager (made before the program's entry).
    static LoggingManager& Instance();
    // False before the manager is made and after it is destroyed.
    static bool Alive();

    // Under the channel lock.
    bool ChannelExists(const char* name, bool patternAllowed) override;
    bool CheckLevel(const char* name, DWORD level);
    DWORD TuneChannel(const char* name, const ChannelConfig& config);
    DWORD TuneChannelFromConfig(const char* name, const _log_channel_config* config);
    DWORD RemoveChannel(const char* name);
    DWORD RemoveAllChannels();
    DWORD SetDefaultChannel(const char* name);
    void GetDefaultChannel(std::string& out);
    DWORD SetLevel(const char* name, DWORD level);
    DWORD SetProperty(const char* name, const char* property, const char* value);
    DWORD GetProperty(const char* name, const char* property, std::string& out);
    DWORD GetDWordProperty(const char* name, const char* property, DWORD& out);
    void GetPropertyName(std::vector<std::string>& out, const char* name, bool freeForm);
    void GetRedirect(std::string& out, const char* name);
    void GetLinks(std::vector<std::string>& out, const char* name);
    bool GetUsageCount(const char* name, std::uint64_t& out);
    DWORD LinkChannel(const char* from, const char* to);
    DWORD UnlinkChannel(const char* from, const char* to);
    DWORD RedirectChannel(const char* from, const char* target);
    void ListChannels(std::vector<std::string>& out);
    DWORD CopyChannelConfig(const char* name, ChannelConfig** out);
    void GetStatistics(std::map<std::string, DWORD>& out);
    DWORD GetChannelConfigStruct(const char* name, _log_channel_config** out);
    // Reads a channel's log through its backend.
    DWORD ReadLog(const char* name, DWORD lines, std::string& out, DWORD index);

    void WriteText(const char* channel, DWORD level, const char* text, std::size_t length);
    // With `redirect`, the record goes to the redirector's backend alone.
    void WriteFormatted(const char* channel, DWORD level, const SourceLocation* location,
                        const char* format, va_list args, bool redirect = false);
    void WriteScopeEnter(const SourceLocation* location, DWORD level, const char* channel,
                         ScopeState* state, const char* format, va_list args);
    void WriteScopeLeave(const SourceLocation* location, DWORD level, const char* channel,
                         ScopeState* state, bool exception);
    void WriteCoded(const char* channel, DWORD level, WORD codeHigh, WORD codeLow,
                    const WCHAR* text);
    void WriteCodedMessage(const char* channel, DWORD level, WORD codeHigh, WORD codeLow,
                           const WCHAR* text, DWORD messageId, const void* arguments);
    void WriteError(const char* channel, DWORD level, const void* error);
    // Routes a record to the channel `name` (empty: the default channel),
    // or to the channels a "re:" pattern matches, under the read lock.
    void Dispatch(std::string_view name, Record& record);

    // The receiver of command replies.
    class ReplySink {
    public:
        virtual ~ReplySink() = default;
        virtual bool Write(const void* data, std::size_t length, DWORD timeoutMs) = 0;
    };
    // Runs one text command and sends its reply ("Log-mcsg", the length with
    // the NUL, the text with its NUL) to `sink`; the result of the writes,
    // false without a sink.
    bool ExecuteCommand(ReplySink* sink, std::string& reply, const std::string& line);
    // Runs the ';'-separated commands of LOGGING_POST_INIT_CMD (`postInit`)
    // or LOGGING_INIT_CMD without a sink; error replies go to the self-trace.
    void RunEnvironmentCommands(bool postInit);
    // Asks the next dispatch (to a channel other than the self-trace) to read
    // the configuration files and then run LOGGING_POST_INIT_CMD.
    void RequestConfiguration(DWORD mode, const std::string& folder, const std::string& fileName);

    // A switchable trace point listed by the "trace" command.
    struct TracePoint {
        DWORD id = 0;
        DWORD count = 0;
        bool enabled = false;
        std::string function;
        std::string file;
        int line = 0;
    };
    void AddTracePoint(const TracePoint& point);
    std::vector<TracePoint> GetTracePoints();

    TracerIf* GetTracer() { return &Tracer_; }
    bool ShuttingDown() const { return ShuttingDown_.load(std::memory_order_acquire); }

    // The panic path.
    void InstallPanicStub(const std::shared_ptr<Backend>& backend);
    // The held stub with a reference taken (Release it), or null.
    PanicStub* AcquirePanicStub();
    void ReportInternalErrorV(const char* format, va_list args);

private:
    typedef std::map<std::string, std::shared_ptr<Backend>, std::less<>> ChannelMap;
    class NameList;
    struct RecordSlot;
    enum SlotKind {
        SLOT_TEXT,
        SLOT_FORMATTED,
        SLOT_SCOPE_ENTER,
        SLOT_SCOPE_LEAVE,
        SLOT_CODED,
        SLOT_CODED_MESSAGE,
        SLOT_ERROR,
        SLOT_COUNT
    };

    class ChannelHold;
    // The forms of a name that a channel operation refuses.
    enum NameRule : unsigned {
        REFUSE_ALL = 1,      // AllChannels()
        REFUSE_PATTERN = 2,  // "re:..."
        REFUSE_EMPTY = 4,    // null or "" (the default channel)
        ONE_CHANNEL = REFUSE_ALL | REFUSE_PATTERN,
    };
    enum class Access { READ, WRITE };

    template <class... Args>
    void WriteRecord(SlotKind slot, DWORD level, Args&&... args);

    // True (after the self-trace "`what`: invalid param" when `what` is not
    // null) when `name` has a form that `refused` names.
    static bool Refuses(const char* name, unsigned refused, const char* what);
    // The prologue of the channel operations: a name `refused` names gives
    // `refusedResult`; otherwise `op(hold, resolved)` runs under the channel
    // lock, where `resolved` is the name with the default channel for an
    // empty one, and its result is returned.
    template <class Result, class Op>
    Result OnChannels(const char* name, unsigned refused, const char* what, Access access,
                      Result refusedResult, Op&& op);

    // OnChannels under the write lock for the channels that a name or a
    // pattern matches ("*" refused; with `predefine`, a missing predefined
    // channel of a plain name is made first): `op(hold, matches)`, or
    // LOGGING_RC_CHANNEL_DOES_NOT_EXIST (traced) when nothing matches. A
    // level or a property is configuration that routing reads under the read
    // lock, so these operations all take the write lock.
    template <class Op>
    DWORD OnMatches(const char* name, const char* what, bool predefine, Op&& op);

    std::string Resolve(const char* name) const;
    static bool IsPattern(const char* name);
    // Channel names matching a name or pattern, in name order.
    std::vector<std::string> Match(const char* name);
    void CountName(std::string_view name, bool increment);
    // The statistics counter of `name`, made (at 0) when missing.
    std::atomic<DWORD>* NameCounter(std::string_view name);
    Backend* Find(std::string_view name);
    // A copy of the configuration that a gate backend's rules give a name
    // that is no channel of the manager (made under that backend's lock).
    std::unique_ptr<ChannelConfig> CopyGateRule(std::string_view name);
    // Creates a missing predefined channel; a read hold steps up to the write
    // lock for it.
    void EnsurePredefined(ChannelHold& hold, std::string_view name);
    // Runs `read` with the backend of one named channel (null when there is
    // none) under the read lock, first making a missing predefined channel
    // when `predefine`. "*" and patterns are refused (traced as "`what`:
    // invalid param") and give false.
    template <class Read>
    bool ReadChannel(const char* name, const char* what, bool predefine, Read&& read);
    // Runs `use` with the configuration of one named channel under the write
    // lock (making a missing predefined channel first) and gives its result;
    // LOGGING_RC_CHANNEL_DOES_NOT_EXIST without such a channel.
    template <class Use>
    DWORD OnConfig(const char* name, Use&& use);
    DWORD CreateChannel(const std::string& name, const ChannelConfig& config);
    bool HasLoop(const std::string& from);
    bool HasLoopFrom(const std::string& name, std::vector<std::string>& visited);
    void CloseAndErase(ChannelMap::iterator it);

    ChannelMap Channels_;
    Common::RWMutex ChannelLock_;
    TracerIf Tracer_;
    Common::Mutex StubLock_;
    PanicStub* Stub_ = nullptr;
    Common::Mutex StatsLock_;
    // Records routed per name. Entries are never erased while the manager
    // lives (backends keep pointers to their channel's counter); counters are
    // atomic so that routing may count without StatsLock_.
    std::map<std::string, std::atomic<DWORD>, std::less<>> Stats_;
    std::atomic<bool> ShuttingDown_{false};
    std::atomic<std::uint64_t> ScopeCounter_{0};
    RecordSlot* Slots_ = nullptr;
    std::string HomeDir_;  // empty: the program's folder

    // The configuration request: Pending_ is read by every dispatch without
    // a lock; the request itself and its processing are under RequestLock_.
    struct ConfigRequest {
        DWORD mode = 0;  // 0: none pending
        std::string folder;
        std::string fileName;
    };
    void ProcessConfigRequest();
    Common::Mutex RequestLock_;
    ConfigRequest Request_;
    std::atomic<bool> Pending_{false};

    Common::Mutex TraceLock_;
    std::vector<TracePoint> TracePoints_;

    class Commands;
    friend class Commands;
};

// The self-diagnostic paths.
void SelfTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SelfTraceAt(DWORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SelfTraceRedirected(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportInternalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The name of the self-trace channel.
constexpr const char* kTraceChannel = "logging-trace";

}  // namespace Logging
