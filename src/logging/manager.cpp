// The logging manager: channels, routing, links, redirections, statistics
// and the C entry points.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <regex>

#include "core/assert.h"
#include "logging/file_backend.h"
#include "logging/file_folder_backend.h"
#include "logging/gate_backend.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"
#include "logging/logscope_backend.h"

namespace Logging {

namespace {

// 0 before the manager is made, 1 while it lives, 2 after its destruction.
constinit std::atomic<int> g_ManagerState{0};

const char* Printable(const char* name) {
    if (!name) return "(null)";
    if (IsAllChannels(name)) return "(all)";
    return name;
}

bool IsValidTuneName(const std::string& name) {
    return name.find_first_of(" \t#") == std::string::npos;
}

// The local ports of gate backends: [24100, 24300).
constexpr DWORD kGateMinPort = 24100;
constexpr DWORD kGateMaxPort = 24300;

Backend* NewBackend(DWORD type, const std::string& homeDir, const std::string* defaultChannel) {
    switch (type) {
        case TYPE_NULL:
            return new (std::nothrow) NullBackend();
        case TYPE_DEBUGGER:
            return new (std::nothrow) DebuggerBackend();
        case TYPE_CONSOLE:
            return new (std::nothrow) ConsoleBackend();
        case TYPE_CUSTOM:
            return new (std::nothrow) CustomBackend();
        case TYPE_FILE:
            return new (std::nothrow) FileBackend(homeDir);
        case TYPE_SHAREDFILE:
            return new (std::nothrow) SharedFileBackend(homeDir);
        case TYPE_LOGSCOPE:
            return new (std::nothrow) LogScopeBackend(homeDir);
        case TYPE_FILEFOLDER:
            return new (std::nothrow) FileFolderBackend(homeDir);
        case TYPE_GATE:
            return new (std::nothrow) GateBackend(kGateMinPort, kGateMaxPort, defaultChannel);
        default:
            return nullptr;
    }
}

const char* CreateTraceName(DWORD type) {
    switch (type) {
        case TYPE_NULL:
            return "(null)";
        case TYPE_DEBUGGER:
            return "(debugger)";
        case TYPE_CONSOLE:
            return "(console)";
        case TYPE_FILE:
            return "(file)";
        case TYPE_CUSTOM:
            return "(custom)";
        case TYPE_LOGSCOPE:
            return "(logscope)";
        case TYPE_GATE:
            return "(gate)";
        case TYPE_FILEFOLDER:
            return "(filefolder)";
        case TYPE_SHAREDFILE:
            return "(shared file)";
        default:
            return "";
    }
}

// The manager's tracer table.
void TracerAddRef(TracerIf*) {}
long TracerRelease(TracerIf*) {
    return 1;
}
void TracerTraceWide(TracerIf*, const char* channel, DWORD level, WORD high, WORD low,
                     const WCHAR* text) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteCoded(channel, level, high, low, text);
}
void TracerTraceWideMsg(TracerIf*, const char* channel, DWORD level, WORD high, WORD low,
                        const WCHAR* text, DWORD messageId, const void* arguments) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteCodedMessage(channel, level, high, low, text, messageId,
                                                     arguments);
}
void TracerTraceError(TracerIf*, const char* channel, DWORD level, const void* error) {
    if (LoggingManager::Alive()) LoggingManager::Instance().WriteError(channel, level, error);
}

// Made at static initialisation, before the program's entry.
[[maybe_unused]] const bool g_ManagerMade = (LoggingManager::Instance(), true);

}  // namespace

// --- Predefined channels and the redirector -------------------------------------

bool PredefinedChannels::IsPredefined(std::string_view name) {
    return name == "null" || name == "debugger" || name == "panic";
}

ChannelConfig* PredefinedChannels::DefaultConfig(std::string_view name) {
    if (name == "null") return new NullConfig();
    if (name == "debugger" || name == "panic") return new DebuggerConfig();
    return nullptr;
}

void PredefinedChannels::ResetDefaultChannel() {
    if (!ChannelExists(DefaultChannel_.c_str(), true) && !IsPredefined(DefaultChannel_))
        DefaultChannel_ = "debugger";
}

TraceRedirector::~TraceRedirector() {
    COMMON_ASSERT_TEXT(RedirectorUsage_ == 0, "TraceRedirectorUsage == 0");
    COMMON_ASSERT_TEXT(RedirectorBackend_ == nullptr, "RedirectorBackend == 0");
}

std::shared_ptr<Backend> TraceRedirector::AcquireBackend() {
    Common::MutexGuard hold(RedirectorLock_);
    if (RedirectorBackend_) ++RedirectorUsage_;
    return RedirectorBackend_;
}

void TraceRedirector::ReleaseBackend() {
    std::shared_ptr<Backend> detached;
    {
        Common::MutexGuard hold(RedirectorLock_);
        if (!RedirectorBackend_) return;
        --RedirectorUsage_;
        COMMON_ASSERT_TEXT(RedirectorUsage_ >= 0, "TraceRedirectorUsage >= 0");
        if (RedirectorUsage_ <= 0) detached.swap(RedirectorBackend_);
    }
}

// --- Preallocated records ----------------------------------------------------------

struct LoggingManager::RecordSlot {
    std::atomic<bool> Busy{false};
    alignas(Record) unsigned char Storage[sizeof(Record)];

    // The use of a slot its user has taken (Busy set): the record made in
    // it is destroyed and the slot freed when the use ends, also when the
    // record's making or routing throws.
    class Use {
    public:
        explicit Use(RecordSlot& slot) : Slot_(slot) {}
        ~Use() {
            if (Made_) Made_->~Record();
            Slot_.Busy.store(false, std::memory_order_release);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        template <class... Args>
        Record& Make(Args&&... args) {
            Made_ = new (Slot_.Storage) Record(std::forward<Args>(args)...);
            return *Made_;
        }

    private:
        RecordSlot& Slot_;
        Record* Made_ = nullptr;
    };
};

// The guard of the channel lock for one operation's scope: the read or the
// write lock. A read hold steps out of the read lock to make a change under
// the write lock and then takes the read lock again: two readers that both
// asked for the write lock while reading would wait for each other without
// end. What was found under the read lock before the step may be gone after
// it. When the change throws, the hold is left holding nothing.
class LoggingManager::ChannelHold {
public:
    ChannelHold(Common::RWMutex& lock, Access access) : Lock_(lock), Access_(access) { Take(); }
    ~ChannelHold() { Release(); }
    ChannelHold(const ChannelHold&) = delete;
    ChannelHold& operator=(const ChannelHold&) = delete;

    template <class Change>
    void Exclusively(Change&& change) {
        if (Access_ == Access::WRITE) {
            change();
            return;
        }
        Release();
        {
            Common::WriteLockGuard write(Lock_);
            change();
        }
        Take();
    }

private:
    void Take() {
        if (Access_ == Access::WRITE)
            Lock_.LockWrite();
        else
            Lock_.LockRead();
        Held_ = true;
    }
    // Nothing when a change made exclusively has thrown.
    void Release() {
        if (!Held_) return;
        Held_ = false;
        if (Access_ == Access::WRITE)
            Lock_.UnlockWrite();
        else
            Lock_.UnlockRead();
    }

    Common::RWMutex& Lock_;
    const Access Access_;
    bool Held_ = false;
};

// A stack of channel names for one dispatch; inline for ordinary fan-outs.
// The names point into the channel map and the backends' routing data,
// which stay while the dispatch holds the read lock.
class LoggingManager::NameList {
public:
    bool Empty() const { return Count_ == 0; }
    bool Contains(std::string_view name) const {
        for (std::size_t i = 0; i < Count_ && i < kInline; ++i)
            if (std::string_view(Inline_[i].data, Inline_[i].size) == name) return true;
        return !More_.empty() && std::find(More_.begin(), More_.end(), name) != More_.end();
    }
    void Push(std::string_view name) {
        if (Count_ >= kInline) return PushMore(name);
        Inline_[Count_++] = Name{name.data(), name.size()};
    }
    // The name pushed last, taken off.
    std::string_view Pop() {
        --Count_;
        if (Count_ < kInline) return std::string_view(Inline_[Count_].data, Inline_[Count_].size);
        std::string_view name = More_.back();
        More_.pop_back();
        return name;
    }

private:
    // Past the inline names (a fan-out wider than ordinary).
    void PushMore(std::string_view name);

    struct Name {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t kInline = 16;
    // Left uninitialised: only the first Count_ entries are ever read, and
    // a record routed to one channel should not pay for clearing sixteen.
    Name Inline_[kInline];
    std::size_t Count_ = 0;
    std::vector<std::string_view> More_;
};

void LoggingManager::NameList::PushMore(std::string_view name) {
    More_.push_back(name);
    ++Count_;
}

// --- Life -----------------------------------------------------------------------------

LoggingManager::LoggingManager() {
    Tracer_.AddRef = &TracerAddRef;
    Tracer_.Release = &TracerRelease;
    Tracer_.TraceWide = &TracerTraceWide;
    Tracer_.TraceWideMsg = &TracerTraceWideMsg;
    Tracer_.TraceError = &TracerTraceError;
    Slots_ = new RecordSlot[SLOT_COUNT];
}

LoggingManager::~LoggingManager() {
    ShuttingDown_.store(true, std::memory_order_release);
    RemoveAllChannels();
    PanicStub* stub = nullptr;
    {
        Common::MutexGuard hold(StubLock_);
        std::swap(stub, Stub_);
    }
    if (stub) stub->Table.Release(&stub->Table);
    delete[] Slots_;
    g_ManagerState.store(2);
}

LoggingManager& LoggingManager::Instance() {
    static LoggingManager manager;
    static const bool alive = (g_ManagerState.store(1), true);
    (void)alive;
    return manager;
}

bool LoggingManager::Alive() {
    int state = g_ManagerState.load();
    if (state == 0) {
        Instance();
        return true;
    }
    return state == 1;
}

// --- Names -----------------------------------------------------------------------------

std::string LoggingManager::Resolve(const char* name) const {
    if (!name || !*name) return DefaultChannel_;
    return name;
}

bool LoggingManager::IsPattern(const char* name) {
    return name && !IsAllChannels(name) && std::strncmp(name, "re:", 3) == 0;
}

bool LoggingManager::Refuses(const char* name, unsigned refused, const char* what) {
    bool all = IsAllChannels(name);
    bool bad = ((refused & REFUSE_ALL) && all) || ((refused & REFUSE_PATTERN) && IsPattern(name)) ||
               ((refused & REFUSE_EMPTY) && !all && (!name || !*name));
    if (bad && what) SelfTrace("%s: invalid param", what);
    return bad;
}

template <class Result, class Op>
Result LoggingManager::OnChannels(const char* name, unsigned refused, const char* what,
                                  Access access, Result refusedResult, Op&& op) {
    if (Refuses(name, refused, what)) return refusedResult;
    ChannelHold hold(ChannelLock_, access);
    return op(hold, Resolve(name));
}

template <class Op>
DWORD LoggingManager::OnMatches(const char* name, const char* what, bool predefine, Op&& op) {
    return OnChannels(name, REFUSE_ALL, what, Access::WRITE, DWORD(LOGGING_RC_INVALID_PARAM),
                      [&](ChannelHold& hold, const std::string& resolved) -> DWORD {
                          if (predefine && !IsPattern(name)) EnsurePredefined(hold, resolved);
                          std::vector<std::string> matches = Match(resolved.c_str());
                          if (matches.empty()) {
                              SelfTrace("%s: no such channel %s", what, Printable(name));
                              return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                          }
                          return op(hold, matches);
                      });
}

std::vector<std::string> LoggingManager::Match(const char* name) {
    std::vector<std::string> out;
    if (IsPattern(name)) {
        try {
            std::regex re(name + 3, std::regex::ECMAScript);
            for (const auto& c : Channels_)
                if (std::regex_match(c.first, re)) out.push_back(c.first);
        } catch (const std::regex_error& e) {
            const char* what = e.what();
            SelfTrace("regex_error caught: %s", what && *what ? what : "?");
        }
        return out;
    }
    std::string resolved = Resolve(name);
    if (Channels_.count(resolved)) out.push_back(resolved);
    return out;
}

void LoggingManager::CountName(std::string_view name, bool increment) {
    Common::MutexGuard hold(StatsLock_);
    auto it = Stats_.find(name);
    if (it == Stats_.end()) {
        Stats_.emplace(std::string(name), increment ? 1u : 0u);
    } else if (increment) {
        it->second.fetch_add(1, std::memory_order_relaxed);
    }
}

std::atomic<DWORD>* LoggingManager::NameCounter(std::string_view name) {
    Common::MutexGuard hold(StatsLock_);
    auto it = Stats_.find(name);
    if (it == Stats_.end()) it = Stats_.emplace(std::string(name), 0u).first;
    return &it->second;
}

Backend* LoggingManager::Find(std::string_view name) {
    auto it = Channels_.find(name);
    return it == Channels_.end() ? nullptr : it->second.get();
}

void LoggingManager::EnsurePredefined(ChannelHold& hold, std::string_view name) {
    if (!IsPredefined(name) || Find(name)) return;
    hold.Exclusively([&] {
        if (Find(name)) return;  // made while the read lock was let go
        std::unique_ptr<ChannelConfig> config(DefaultConfig(name));
        if (config) CreateChannel(std::string(name), *config);
    });
}

bool LoggingManager::ChannelExists(const char* name, bool patternAllowed) {
    if (IsAllChannels(name)) {
        SelfTrace("ChannelExists: invalid param");
        return false;
    }
    if (patternAllowed) return !Match(name).empty();
    if (!name || !*name || IsPattern(name)) {
        SelfTrace("ChannelExists: invalid param");
        return false;
    }
    Common::ReadLockGuard hold(ChannelLock_);
    return Find(name) != nullptr || CopyGateRule(name) != nullptr;
}

std::unique_ptr<ChannelConfig> LoggingManager::CopyGateRule(std::string_view name) {
    for (auto& c : Channels_) {
        if (c.second->GetConfig().GetType() != TYPE_GATE) continue;
        auto* gate = static_cast<GateBackend*>(c.second.get());
        Common::MutexGuard guard(gate->GetLock());
        if (const ChannelConfig* config = gate->FindRule(std::string(name))) {
            std::unique_ptr<ChannelConfig> copy(config->NewInstance());
            copy->CopyFrom(*config);
            return copy;
        }
    }
    return nullptr;
}

// --- Creating and tuning -------------------------------------------------------------------

DWORD LoggingManager::CreateChannel(const std::string& name, const ChannelConfig& config) {
    if (Find(name)) {
        COMMON_ASSERT_TEXT(false, "!exists");
        return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
    }
    DWORD type = config.GetType();
    const char* typeName = CreateTraceName(type);
    if (!*typeName) {
        COMMON_ASSERT_TEXT(false, "!\"Unsupported backend type\"");
        return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
    }
    SelfTrace("CreateChannel: %s %s", name.c_str(), typeName);
    std::shared_ptr<Backend> backend(NewBackend(type, HomeDir_, &DefaultChannel_));
    if (!backend) return LOGGING_RC_INTERNAL;
    DWORD status = backend->SetConfig(name.c_str(), config);
    if (status) {
        SelfTrace("CreateChannel: SetConfig for channel %s. status=%Xh", name.c_str(),
                  static_cast<unsigned>(status));
        return status;
    }
    Channels_.emplace(name, backend);
    if (name == "panic") InstallPanicStub(backend);
    return LOGGING_RC_NOERROR;
}

DWORD LoggingManager::TuneChannel(const char* rawName, const ChannelConfig& config) {
    return OnChannels(
        rawName, ONE_CHANNEL, "TuneChannel", Access::WRITE, DWORD(LOGGING_RC_INVALID_PARAM),
        [&](ChannelHold&, const std::string& name) -> DWORD {
            if (!IsValidTuneName(name)) {
                SelfTrace("TuneChannel: invalid channel name - %s", name.c_str());
                return LOGGING_RC_INVALID_PARAM;
            }
            if (name == "panic" && config.GetType() != TYPE_DEBUGGER &&
                config.GetType() != TYPE_CONSOLE && config.GetType() != TYPE_FILE) {
                SelfTrace("TuneChannel: not allowed type(%i) for panic channel",
                          static_cast<int>(config.GetType()));
                return LOGGING_RC_INVALID_PARAM;
            }
            CountName(name, false);
            auto it = Channels_.find(name);
            if (it == Channels_.end() || it->second->GetConfig().GetType() != config.GetType()) {
                if (it != Channels_.end()) CloseAndErase(it);
                return CreateChannel(name, config);
            }
            std::shared_ptr<Backend> backend = it->second;
            DWORD rc = backend->SetConfig(name.c_str(), config);
            if (rc) {
                SelfTrace("TuneChannel: SetConfig for channel %s. status=%Xh", name.c_str(),
                          static_cast<unsigned>(rc));
            } else if (name == "panic") {
                InstallPanicStub(backend);
            }
            return rc;
        });
}

DWORD LoggingManager::TuneChannelFromConfig(const char* name, const _log_channel_config* config) {
    std::unique_ptr<ChannelConfig> typed(ChannelConfig::FromCStruct(config));
    if (!typed) return LOGGING_RC_BAD_CONFIG;
    return TuneChannel(name, *typed);
}

void LoggingManager::CloseAndErase(ChannelMap::iterator it) {
    it->second->Close();
    bool panic = it->first == "panic";
    Channels_.erase(it);
    // Without a panic channel internal errors go to the debugger output.
    if (panic) InstallPanicStub(nullptr);
}

// --- Removing ----------------------------------------------------------------------------------

DWORD LoggingManager::RemoveChannel(const char* name) {
    return OnMatches(name, "RemoveChannel", false,
                     [&](ChannelHold&, const std::vector<std::string>& matches) -> DWORD {
                         for (const std::string& match : matches) {
                             auto it = Channels_.find(match);
                             if (it == Channels_.end()) continue;
                             CloseAndErase(it);
                             ResetDefaultChannel();
                             for (auto& c : Channels_) {
                                 c.second->RemoveLink(match);
                                 if (c.second->GetRedirect() == match)
                                     c.second->SetRedirect(std::string());
                             }
                             SelfTrace("RemoveChannel: %s", match.c_str());
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

DWORD LoggingManager::RemoveAllChannels() {
    Common::WriteLockGuard hold(ChannelLock_);
    for (auto& c : Channels_) c.second->Close();
    bool panic = Channels_.count("panic") != 0;
    Channels_.clear();
    if (panic) InstallPanicStub(nullptr);
    ResetDefaultChannel();
    return LOGGING_RC_INTERNAL;
}

// --- Default channel, levels, properties
// ------------------------------------------------------------

DWORD LoggingManager::SetDefaultChannel(const char* name) {
    return OnChannels(name, ONE_CHANNEL | REFUSE_EMPTY, "SetDefaultChannel", Access::WRITE,
                      DWORD(LOGGING_RC_INVALID_PARAM),
                      [&](ChannelHold& hold, const std::string& resolved) -> DWORD {
                          CountName(resolved, false);
                          EnsurePredefined(hold, resolved);
                          if (!Find(resolved)) {
                              SelfTrace("SetDefaultChannel: channel does not exist %s", name);
                              return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                          }
                          SelfTrace("SetDefaultChannel: %s", name);
                          DefaultChannel_ = resolved;
                          return LOGGING_RC_NOERROR;
                      });
}

void LoggingManager::GetDefaultChannel(std::string& out) {
    Common::ReadLockGuard hold(ChannelLock_);
    out = DefaultChannel_;
}

bool LoggingManager::CheckLevel(const char* name, DWORD level) {
    return OnChannels(name, ONE_CHANNEL, "CheckLevel", Access::READ, false,
                      [&](ChannelHold& hold, const std::string& resolved) {
                          EnsurePredefined(hold, resolved);
                          CountName(resolved, false);
                          Backend* b = Find(resolved);
                          std::unique_ptr<ChannelConfig> rule;
                          if (!b) rule = CopyGateRule(resolved);
                          const ChannelConfig* config = b ? &b->GetConfig() : rule.get();
                          return config && config->enabled &&
                                 (level == 0 || level >= config->level);
                      });
}

DWORD LoggingManager::SetLevel(const char* name, DWORD level) {
    return OnMatches(name, "SetLevel", true,
                     [&](ChannelHold&, const std::vector<std::string>& matches) -> DWORD {
                         for (const std::string& m : matches) {
                             Find(m)->SetLevel(level);
                             SelfTrace("SetLevel: %s level=%i", m.c_str(), static_cast<int>(level));
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

DWORD LoggingManager::SetProperty(const char* name, const char* property, const char* value) {
    return OnMatches(name, "SetProperty", false,
                     [&](ChannelHold&, const std::vector<std::string>& matches) -> DWORD {
                         const char* shown = value ? value : "<clear>";
                         for (const std::string& m : matches) {
                             DWORD r = Find(m)->SetProperty(property, value);
                             if (r) {
                                 SelfTrace("SetProp: channel=%s %s=%s. Failed rc=%i", m.c_str(),
                                           Printable(property), shown, static_cast<int>(r));
                                 return r;
                             }
                             SelfTrace("SetProp: channel=%s %s=%s", m.c_str(), Printable(property),
                                       shown);
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

template <class Read>
bool LoggingManager::ReadChannel(const char* name, const char* what, bool predefine, Read&& read) {
    return OnChannels(name, ONE_CHANNEL, what, Access::READ, false,
                      [&](ChannelHold& hold, const std::string& resolved) {
                          if (predefine) EnsurePredefined(hold, resolved);
                          read(Find(resolved));
                          return true;
                      });
}

DWORD LoggingManager::GetProperty(const char* name, const char* property, std::string& out) {
    out.clear();
    DWORD rc = LOGGING_RC_INVALID_PARAM;
    ReadChannel(name, "GetProperty", true, [&](Backend* b) {
        rc = b ? b->GetProperty(property, out) : LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    });
    return rc;
}

DWORD LoggingManager::GetDWordProperty(const char* name, const char* property, DWORD& out) {
    DWORD rc = LOGGING_RC_INVALID_PARAM;
    ReadChannel(name, "GetDWordProperty", true, [&](Backend* b) {
        rc = b ? b->GetDWordProperty(property, out) : LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    });
    return rc;
}

void LoggingManager::GetPropertyName(std::vector<std::string>& out, const char* name,
                                     bool freeForm) {
    out.clear();
    ReadChannel(name, "GetPropertyName", false, [&](Backend* b) {
        if (b) b->ListProperties(out, freeForm);
    });
}

void LoggingManager::GetRedirect(std::string& out, const char* name) {
    out.clear();
    ReadChannel(name, "GetRedirect", false, [&](Backend* b) {
        if (b) out = b->GetRedirect();
    });
}

void LoggingManager::GetLinks(std::vector<std::string>& out, const char* name) {
    out.clear();
    ReadChannel(name, "GetLinks", false, [&](Backend* b) {
        if (b) out = b->GetLinks();
    });
}

bool LoggingManager::GetUsageCount(const char* name, std::uint64_t& out) {
    bool found = false;
    ReadChannel(name, "GetUsageCount", false, [&](Backend* b) {
        if (b) out = b->GetUsageCount();
        found = b != nullptr;
    });
    return found;
}

DWORD LoggingManager::ReadLog(const char* name, DWORD lines, std::string& out, DWORD index) {
    out.clear();
    DWORD rc = LOGGING_RC_INVALID_PARAM;
    ReadChannel(name, nullptr, false, [&](Backend* b) {
        if (!b) {
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
            return;
        }
        Common::MutexGuard hold(b->GetLock());
        rc = b->ReadLog(lines, out, index);
    });
    return rc;
}

// --- Links and redirections
// --------------------------------------------------------------------------

bool LoggingManager::HasLoopFrom(const std::string& name, std::vector<std::string>& visited) {
    Backend* b = Find(name);
    if (!b) return true;
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) return true;
    visited.push_back(name);
    if (!b->GetRedirect().empty() && HasLoopFrom(b->GetRedirect(), visited)) return true;
    std::vector<std::string> links = b->GetLinks();
    for (const std::string& l : links)
        if (HasLoopFrom(l, visited)) return true;
    return false;
}

bool LoggingManager::HasLoop(const std::string& from) {
    std::vector<std::string> visited;
    return HasLoopFrom(from, visited);
}

DWORD LoggingManager::LinkChannel(const char* from, const char* to) {
    if (Refuses(to, ONE_CHANNEL, "LinkChannel")) return LOGGING_RC_INVALID_PARAM;
    return OnMatches(from, "LinkChannel", true,
                     [&](ChannelHold& hold, const std::vector<std::string>& matches) -> DWORD {
                         std::string target = Resolve(to);
                         for (const std::string& m : matches) {
                             EnsurePredefined(hold, target);
                             Backend* toBackend = Find(target);
                             if (!Find(m)) {
                                 SelfTrace("LinkChannel: no such channel (from) %s", m.c_str());
                                 return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                             }
                             if (!toBackend) {
                                 SelfTrace("LinkChannel: no such channel (to) %s", target.c_str());
                                 return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                             }
                             DWORD r = toBackend->AddLink(m);
                             if (r) {
                                 SelfTrace("LinkChannel: add link %s->%s error %Xh", m.c_str(),
                                           target.c_str(), static_cast<unsigned>(r));
                                 return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                             }
                             if (HasLoop(target)) {
                                 SelfTrace("LinkChannel: invalid link %s->%s", m.c_str(),
                                           target.c_str());
                                 toBackend->RemoveLink(m);
                                 return LOGGING_RC_ENDLESS_LOOP;
                             }
                             SelfTrace("LinkChannel: %s linked to %s", m.c_str(), target.c_str());
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

DWORD LoggingManager::UnlinkChannel(const char* from, const char* to) {
    if (Refuses(to, ONE_CHANNEL, "UnlinkChannel")) return LOGGING_RC_INVALID_PARAM;
    return OnMatches(from, "UnlinkChannel", false,
                     [&](ChannelHold&, const std::vector<std::string>& matches) -> DWORD {
                         std::string target = Resolve(to);
                         Backend* toBackend = Find(target);
                         if (!toBackend) {
                             SelfTrace("UnlinkChannel: channel does not exist %s", target.c_str());
                             return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                         }
                         for (const std::string& m : matches) {
                             DWORD r = toBackend->RemoveLink(m);
                             if (r) {
                                 SelfTrace("UnlinkChannel: unlink %s from %s. Failed rc=%i",
                                           m.c_str(), target.c_str(), static_cast<int>(r));
                                 return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                             }
                             SelfTrace("UnlinkChannel: unlink %s from %s", m.c_str(),
                                       target.c_str());
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

DWORD LoggingManager::RedirectChannel(const char* from, const char* target) {
    if (Refuses(target, REFUSE_PATTERN, "RedirectChannel")) return LOGGING_RC_INVALID_PARAM;
    return OnMatches(from, "RedirectChannel", true,
                     [&](ChannelHold& hold, const std::vector<std::string>& matches) -> DWORD {
                         if (IsAllChannels(target)) {
                             SelfTrace("RedirectChannel: Remove redirection of channel %s",
                                       matches.front().c_str());
                             Find(matches.front())->SetRedirect(std::string());
                             return LOGGING_RC_NOERROR;
                         }
                         std::string to = Resolve(target);
                         for (const std::string& m : matches) {
                             EnsurePredefined(hold, to);
                             if (!Find(to)) {
                                 SelfTrace("RedirectChannel: no such channel (to) %s", to.c_str());
                                 return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                             }
                             Backend* b = Find(m);
                             b->SetRedirect(to);
                             if (HasLoop(m)) {
                                 SelfTrace("RedirectChannel: invalid redirection %s->%s", m.c_str(),
                                           to.c_str());
                                 b->SetRedirect(std::string());
                                 return LOGGING_RC_ENDLESS_LOOP;
                             }
                             SelfTrace("RedirectChannel: %s->%s", m.c_str(), to.c_str());
                         }
                         return LOGGING_RC_NOERROR;
                     });
}

// --- Listings and configurations
// ------------------------------------------------------------------------

void LoggingManager::ListChannels(std::vector<std::string>& out) {
    out.clear();
    Common::ReadLockGuard hold(ChannelLock_);
    for (const auto& c : Channels_) out.push_back(c.first);
}

template <class Use>
DWORD LoggingManager::OnConfig(const char* name, Use&& use) {
    return OnChannels(name, ONE_CHANNEL, nullptr, Access::WRITE, DWORD(LOGGING_RC_INVALID_PARAM),
                      [&](ChannelHold& hold, const std::string& resolved) -> DWORD {
                          EnsurePredefined(hold, resolved);
                          CountName(resolved, false);
                          if (Backend* b = Find(resolved)) return use(b->GetConfig());
                          std::unique_ptr<ChannelConfig> rule = CopyGateRule(resolved);
                          return rule ? use(*rule) : LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                      });
}

DWORD LoggingManager::CopyChannelConfig(const char* name, ChannelConfig** out) {
    if (!out) return LOGGING_RC_INVALID_PARAM;
    *out = nullptr;
    return OnConfig(name, [&](const ChannelConfig& config) -> DWORD {
        std::unique_ptr<ChannelConfig> copy(config.NewInstance());
        copy->CopyFrom(config);
        *out = copy.release();
        return LOGGING_RC_NOERROR;
    });
}

DWORD LoggingManager::GetChannelConfigStruct(const char* name, _log_channel_config** out) {
    if (!out) return LOGGING_RC_INVALID_PARAM;
    *out = nullptr;
    return OnConfig(name, [&](const ChannelConfig& config) -> DWORD {
        *out = config.ToCStruct();
        return *out ? LOGGING_RC_NOERROR : LOGGING_RC_INTERNAL;
    });
}

void LoggingManager::GetStatistics(std::map<std::string, DWORD>& out) {
    {
        Common::MutexGuard hold(StatsLock_);
        out.clear();
        for (const auto& s : Stats_) out.emplace(s.first, s.second.load(std::memory_order_relaxed));
    }
    Common::ReadLockGuard hold(ChannelLock_);
    for (const auto& c : Channels_)
        if (!out.count(c.first) && c.second->GetUsageCount() != 0) out.emplace(c.first, 0);
}

// --- Writing
// -----------------------------------------------------------------------------------------

// A critical record is made in its kind's preallocated slot while the slot
// is free, so that it is written even when memory runs short; every other
// record lives on the stack.
template <class... Args>
void LoggingManager::WriteRecord(SlotKind slot, DWORD level, Args&&... args) {
    if (level >= CRITICAL_ERROR && Slots_) {
        RecordSlot& s = Slots_[slot];
        if (!s.Busy.exchange(true, std::memory_order_acquire)) {
            RecordSlot::Use use(s);
            Record& record = use.Make(std::forward<Args>(args)...);
            Dispatch(record.GetChannel(), record);
            return;
        }
    }
    Record record(std::forward<Args>(args)...);
    Dispatch(record.GetChannel(), record);
}

void LoggingManager::WriteText(const char* channel, DWORD level, const char* text,
                               std::size_t length) {
    WriteRecord(SLOT_TEXT, level, channel, level, text, length);
}

void LoggingManager::WriteFormatted(const char* channel, DWORD level,
                                    const SourceLocation* location, const char* format,
                                    va_list args, bool redirect) {
    if (!redirect) {
        WriteRecord(SLOT_FORMATTED, level, channel, level, location, format, args);
        return;
    }
    if (ShuttingDown()) return;
    std::shared_ptr<Backend> backend = AcquireBackend();
    if (!backend) return;
    Record record(channel, level, location, format, args);
    record.MarkRedirected();
    backend->Write(record);
    ReleaseBackend();
}

void LoggingManager::WriteScopeEnter(const SourceLocation* location, DWORD level,
                                     const char* channel, ScopeState* state, const char* format,
                                     va_list args) {
    std::uint64_t id = ScopeCounter_.fetch_add(1) + 1;
    if (state) state->id = id;
    WriteRecord(SLOT_SCOPE_ENTER, level, Record::ScopeEnterTag{}, location, level, channel, state,
                format, args);
}

void LoggingManager::WriteScopeLeave(const SourceLocation* location, DWORD level,
                                     const char* channel, ScopeState* state, bool exception) {
    WriteRecord(SLOT_SCOPE_LEAVE, level, Record::ScopeLeaveTag{}, location, level, channel, state,
                exception);
}

void LoggingManager::WriteCoded(const char* channel, DWORD level, WORD codeHigh, WORD codeLow,
                                const WCHAR* text) {
    WriteRecord(SLOT_CODED, level, channel, level, codeHigh, codeLow, text, DWORD(0),
                static_cast<const void*>(nullptr));
}

void LoggingManager::WriteCodedMessage(const char* channel, DWORD level, WORD codeHigh,
                                       WORD codeLow, const WCHAR* text, DWORD messageId,
                                       const void* arguments) {
    WriteRecord(SLOT_CODED_MESSAGE, level, channel, level, codeHigh, codeLow, text, messageId,
                arguments);
}

void LoggingManager::WriteError(const char* channel, DWORD level, const void* error) {
    WriteRecord(SLOT_ERROR, level, channel, level, error);
}

// Each name a record reaches is routed once. A channel with a redirection
// target hands the record on to the target; otherwise it writes the record
// (under its backend's own lock when the backend asks for one) and its links
// are routed in turn, depth first and in their order. The names still to be
// routed wait on a stack, not in nested calls.
void LoggingManager::Dispatch(std::string_view name, Record& record) {
    if (record.GetChannelName() == AllChannels()) return;
    // The self-trace never runs a request: the request's own notices go
    // there, and they must not start it again.
    if (Pending_.load(std::memory_order_acquire) && name != kTraceChannel) ProcessConfigRequest();
    ChannelHold hold(ChannelLock_, Access::READ);
    std::string resolvedStorage;
    std::string_view resolved = name;
    if (resolved.empty()) {
        resolvedStorage = DefaultChannel_;
        resolved = resolvedStorage;
    }
    EnsurePredefined(hold, resolved);
    NameList pending, reached;
    if (resolved.size() > 3 && resolved.substr(0, 3) == "re:") {
        std::vector<std::string> matches = Match(std::string(resolved).c_str());
        for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
            auto it = Channels_.find(*m);
            if (it != Channels_.end()) pending.Push(it->first);
        }
    } else {
        pending.Push(resolved);
    }
    while (!pending.Empty()) {
        std::string_view next = pending.Pop();
        if (reached.Contains(next)) continue;
        reached.Push(next);
        auto it = Channels_.find(next);
        if (it == Channels_.end()) {
            CountName(next, true);
            continue;
        }
        // A channel's counter is found once and then kept by its backend.
        Backend& backend = *it->second;
        std::atomic<DWORD>* counter = backend.GetNameCounter();
        if (!counter) {
            counter = NameCounter(next);
            backend.SetNameCounter(counter);
        }
        counter->fetch_add(1, std::memory_order_relaxed);
        if (!backend.GetRedirect().empty()) {
            pending.Push(backend.GetRedirect());
            continue;
        }
        if (!backend.IsFiltered(record)) {
            if (backend.GetFixedBits() & OF_LOCKED_WRITE) {
                Common::MutexGuard hold(backend.GetLock());
                backend.CountUsageLocked();
                backend.Write(record);
            } else {
                backend.CountUsage();
                backend.Write(record);
            }
        }
        const std::vector<std::string>& links = backend.GetLinks();
        for (auto link = links.rbegin(); link != links.rend(); ++link) {
            if (!Find(*link)) {
                COMMON_ASSERT_TEXT(false, "invalid link");
                continue;
            }
            pending.Push(*link);
        }
    }
}

// --- C entry points
// ---------------------------------------------------------------------------------

void WriteText(const char* channel, DWORD level, const char* text, std::size_t length) {
    if (LoggingManager::Alive()) LoggingManager::Instance().WriteText(channel, level, text, length);
}

void WriteFormatV(const char* channel, DWORD level, const char* format, va_list args) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormatted(channel, level, nullptr, format, args);
}

void WriteFormat(const char* channel, DWORD level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormatted(channel, level, nullptr, format, args);
    va_end(args);
}

void WriteFormatAtV(const char* channel, DWORD level, SourceLocation location, const char* format,
                    va_list args) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormatted(channel, level, &location, format, args);
}

void WriteFormatAt(const char* channel, DWORD level, SourceLocation location, const char* format,
                   ...) {
    va_list args;
    va_start(args, format);
    WriteFormatAtV(channel, level, location, format, args);
    va_end(args);
}

void WriteScopeEnter(SourceLocation location, DWORD level, const char* channel, ScopeState* state,
                     const char* format, va_list args) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteScopeEnter(&location, level, channel, state, format, args);
}

void WriteScopeLeave(SourceLocation location, DWORD level, const char* channel, ScopeState* state,
                     bool exception) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteScopeLeave(&location, level, channel, state, exception);
}

bool CheckLevel(const char* channel, DWORD level) {
    return LoggingManager::Alive() && LoggingManager::Instance().CheckLevel(channel, level);
}

DWORD SetDefaultChannel(const char* channel) {
    if (!LoggingManager::Alive()) return LOGGING_RC_INTERNAL;
    return LoggingManager::Instance().SetDefaultChannel(channel);
}

DWORD RemoveChannel(const char* channel) {
    if (!LoggingManager::Alive()) return LOGGING_RC_INTERNAL;
    if (IsAllChannels(channel)) return LoggingManager::Instance().RemoveAllChannels();
    return LoggingManager::Instance().RemoveChannel(channel);
}

DWORD GetChannelConfig(const char* channel, _log_channel_config** config) {
    if (!config) {
        COMMON_ASSERT_TEXT(false, "config");
        return LOGGING_RC_INVALID_PARAM;
    }
    *config = nullptr;
    if (!LoggingManager::Alive()) return LOGGING_RC_INTERNAL;
    return LoggingManager::Instance().GetChannelConfigStruct(channel, config);
}

DWORD TuneChannel(const char* channel, const _log_channel_config* config) {
    if (!LoggingManager::Alive()) return LOGGING_RC_INTERNAL;
    return LoggingManager::Instance().TuneChannelFromConfig(channel, config);
}

TracerIf* GetLogInterface() {
    if (!LoggingManager::Alive()) return nullptr;
    return LoggingManager::Instance().GetTracer();
}

}  // namespace Logging
