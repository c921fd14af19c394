// The logging manager: channels, routing, links, redirections, statistics
// and the C entry points.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <regex>

#include "core/assert.h"
#include "logging/file_backend.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"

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

Backend* NewBackend(DWORD type, const std::string& homeDir) {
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
};

// The names one dispatch has reached; inline for ordinary fan-outs.
struct LoggingManager::Visited {
    // Left uninitialised: only the first Count entries are ever read, and
    // a record routed to one channel should not pay for clearing sixteen.
    struct Name {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t kInline = 16;
    Name Inline[kInline];
    std::size_t Count = 0;
    std::vector<std::string_view> More;

    bool Contains(std::string_view name) const {
        for (std::size_t i = 0; i < Count && i < kInline; ++i)
            if (std::string_view(Inline[i].data, Inline[i].size) == name) return true;
        return !More.empty() && std::find(More.begin(), More.end(), name) != More.end();
    }
    void Add(std::string_view name) {
        if (Count < kInline)
            Inline[Count] = Name{name.data(), name.size()};
        else
            More.push_back(name);
        ++Count;
    }
};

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
    StubLock_.Lock();
    PanicStub* stub = Stub_;
    Stub_ = nullptr;
    StubLock_.Unlock();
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

void LoggingManager::EnsurePredefinedShared(std::string_view name) {
    if (!IsPredefined(name) || Find(name)) return;
    ChannelLock_.UnlockRead();
    ChannelLock_.LockWrite();
    EnsurePredefined(name);
    ChannelLock_.UnlockWrite();
    ChannelLock_.LockRead();
}

void LoggingManager::EnsurePredefined(std::string_view name) {
    if (!IsPredefined(name) || Find(name)) return;
    std::unique_ptr<ChannelConfig> config(DefaultConfig(name));
    if (config) CreateChannel(std::string(name), *config);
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
    return Find(name) != nullptr;
}

// --- Creating and tuning -------------------------------------------------------------------

DWORD LoggingManager::CreateChannel(const std::string& name, const ChannelConfig& config) {
    if (Find(name)) {
        COMMON_ASSERT_TEXT(false, "!exists");
        return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
    }
    DWORD type = config.GetType();
    const char* typeName = CreateTraceName(type);
    if (!*typeName || type == TYPE_LOGSCOPE || type == TYPE_GATE || type == TYPE_FILEFOLDER) {
        COMMON_ASSERT_TEXT(false, "!\"Unsupported backend type\"");
        return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
    }
    SelfTrace("CreateChannel: %s %s", name.c_str(), typeName);
    std::shared_ptr<Backend> backend(NewBackend(type, HomeDir_));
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
    if (IsAllChannels(rawName) || IsPattern(rawName)) {
        SelfTrace("TuneChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    std::string name = Resolve(rawName);
    DWORD rc = LOGGING_RC_NOERROR;
    if (!IsValidTuneName(name)) {
        SelfTrace("TuneChannel: invalid channel name - %s", name.c_str());
        rc = LOGGING_RC_INVALID_PARAM;
    } else if (name == "panic" && config.GetType() != TYPE_DEBUGGER &&
               config.GetType() != TYPE_CONSOLE && config.GetType() != TYPE_FILE) {
        SelfTrace("TuneChannel: not allowed type(%i) for panic channel",
                  static_cast<int>(config.GetType()));
        rc = LOGGING_RC_INVALID_PARAM;
    } else {
        CountName(name, false);
        auto it = Channels_.find(name);
        if (it != Channels_.end() && it->second->GetConfig().GetType() == config.GetType()) {
            std::shared_ptr<Backend> backend = it->second;
            rc = backend->SetConfig(name.c_str(), config);
            if (rc) {
                SelfTrace("TuneChannel: SetConfig for channel %s. status=%Xh", name.c_str(),
                          static_cast<unsigned>(rc));
            } else if (name == "panic") {
                InstallPanicStub(backend);
            }
        } else {
            if (it != Channels_.end()) CloseAndErase(it);
            rc = CreateChannel(name, config);
        }
    }
    ChannelLock_.UnlockWrite();
    return rc;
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
    if (IsAllChannels(name)) {
        SelfTrace("RemoveChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    std::vector<std::string> matches = Match(name);
    DWORD rc = LOGGING_RC_NOERROR;
    if (matches.empty()) {
        SelfTrace("RemoveChannel: channel does not exist %s", Printable(name));
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& match : matches) {
        auto it = Channels_.find(match);
        if (it == Channels_.end()) continue;
        CloseAndErase(it);
        ResetDefaultChannel();
        for (auto& c : Channels_) {
            c.second->RemoveLink(match);
            if (c.second->GetRedirect() == match) c.second->SetRedirect(std::string());
        }
        SelfTrace("RemoveChannel: %s", match.c_str());
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

DWORD LoggingManager::RemoveAllChannels() {
    ChannelLock_.LockWrite();
    for (auto& c : Channels_) c.second->Close();
    bool panic = Channels_.count("panic") != 0;
    Channels_.clear();
    if (panic) InstallPanicStub(nullptr);
    ResetDefaultChannel();
    ChannelLock_.UnlockWrite();
    return LOGGING_RC_INTERNAL;
}

// --- Default channel, levels, properties
// ------------------------------------------------------------

DWORD LoggingManager::SetDefaultChannel(const char* name) {
    if (!name || !*name || IsAllChannels(name) || IsPattern(name)) {
        SelfTrace("SetDefaultChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    CountName(name, false);
    EnsurePredefined(name);
    DWORD rc;
    if (Find(name)) {
        SelfTrace("SetDefaultChannel: %s", name);
        DefaultChannel_ = name;
        rc = LOGGING_RC_NOERROR;
    } else {
        SelfTrace("SetDefaultChannel: channel does not exist %s", name);
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

void LoggingManager::GetDefaultChannel(std::string& out) {
    ChannelLock_.LockRead();
    out = DefaultChannel_;
    ChannelLock_.UnlockRead();
}

bool LoggingManager::CheckLevel(const char* name, DWORD level) {
    if (IsAllChannels(name) || IsPattern(name)) {
        SelfTrace("CheckLevel: invalid param");
        return false;
    }
    ChannelLock_.LockRead();
    std::string resolved = Resolve(name);
    EnsurePredefinedShared(resolved);
    CountName(resolved, false);
    Backend* b = Find(resolved);
    bool pass = b && b->GetConfig().enabled && (level == 0 || level >= b->GetConfig().level);
    ChannelLock_.UnlockRead();
    return pass;
}

DWORD LoggingManager::SetLevel(const char* name, DWORD level) {
    if (IsAllChannels(name)) {
        SelfTrace("SetLevel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockRead();
    if (!IsPattern(name)) EnsurePredefinedShared(Resolve(name));
    std::vector<std::string> matches = Match(name);
    DWORD rc = LOGGING_RC_NOERROR;
    if (matches.empty()) {
        SelfTrace("SetLevel: channel does not exist %s", Printable(name));
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& m : matches) {
        Backend* b = Find(m);
        if (!b) {
            SelfTrace("SetLevel: channel does not exist %s", m.c_str());
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
            continue;
        }
        b->SetLevel(level);
        SelfTrace("SetLevel: %s level=%i", m.c_str(), static_cast<int>(level));
    }
    ChannelLock_.UnlockRead();
    return rc;
}

DWORD LoggingManager::SetProperty(const char* name, const char* property, const char* value) {
    if (IsAllChannels(name)) {
        SelfTrace("SetProperty: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockRead();
    std::vector<std::string> matches = Match(name);
    DWORD rc = matches.empty() ? LOGGING_RC_CHANNEL_DOES_NOT_EXIST : LOGGING_RC_NOERROR;
    const char* shown = value ? value : "<clear>";
    for (const std::string& m : matches) {
        Backend* b = Find(m);
        if (!b) continue;
        DWORD r = b->SetProperty(property, value);
        if (r) {
            SelfTrace("SetProp: channel=%s %s=%s. Failed rc=%i", m.c_str(), Printable(property),
                      shown, static_cast<int>(r));
            rc = r;
            break;
        }
        SelfTrace("SetProp: channel=%s %s=%s", m.c_str(), Printable(property), shown);
    }
    ChannelLock_.UnlockRead();
    return rc;
}

template <class Read>
bool LoggingManager::ReadChannel(const char* name, const char* what, bool predefine, Read&& read) {
    if (IsAllChannels(name) || IsPattern(name)) {
        SelfTrace("%s: invalid param", what);
        return false;
    }
    ChannelLock_.LockRead();
    std::string resolved = Resolve(name);
    if (predefine) EnsurePredefinedShared(resolved);
    read(Find(resolved));
    ChannelLock_.UnlockRead();
    return true;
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
    if (IsAllChannels(name) || IsPattern(name)) return LOGGING_RC_INVALID_PARAM;
    ChannelLock_.LockRead();
    Backend* b = Find(Resolve(name));
    DWORD rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    if (b) {
        b->GetLock().Lock();
        rc = b->ReadLog(lines, out, index);
        b->GetLock().Unlock();
    }
    ChannelLock_.UnlockRead();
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
    if (IsAllChannels(from) || IsAllChannels(to) || IsPattern(to)) {
        SelfTrace("LinkChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    std::string target = Resolve(to);
    if (!IsPattern(from)) EnsurePredefined(Resolve(from));
    std::vector<std::string> matches = Match(from);
    DWORD rc = LOGGING_RC_NOERROR;
    if (matches.empty()) {
        SelfTrace("LinkChannel: no such channel (from) %s", Printable(from));
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    for (const std::string& m : matches) {
        EnsurePredefined(target);
        Backend* toBackend = Find(target);
        if (!Find(m)) {
            SelfTrace("LinkChannel: no such channel (from) %s", m.c_str());
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
            break;
        }
        if (!toBackend) {
            SelfTrace("LinkChannel: no such channel (to) %s", target.c_str());
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
            break;
        }
        DWORD r = toBackend->AddLink(m);
        if (r) {
            SelfTrace("LinkChannel: add link %s->%s error %Xh", m.c_str(), target.c_str(),
                      static_cast<unsigned>(r));
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
            break;
        }
        if (HasLoop(target)) {
            SelfTrace("LinkChannel: invalid link %s->%s", m.c_str(), target.c_str());
            toBackend->RemoveLink(m);
            rc = LOGGING_RC_ENDLESS_LOOP;
            break;
        }
        SelfTrace("LinkChannel: %s linked to %s", m.c_str(), target.c_str());
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

DWORD LoggingManager::UnlinkChannel(const char* from, const char* to) {
    if (IsAllChannels(from) || IsAllChannels(to) || IsPattern(to)) {
        SelfTrace("LinkChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    std::string target = Resolve(to);
    Backend* toBackend = Find(target);
    DWORD rc = LOGGING_RC_NOERROR;
    if (!toBackend) {
        SelfTrace("UnlinkChannel: channel does not exist");
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    } else {
        std::vector<std::string> matches = Match(from);
        if (matches.empty()) {
            SelfTrace("LinkChannel: no such channel %s", Printable(from));
            rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
        }
        for (const std::string& m : matches) {
            DWORD r = toBackend->RemoveLink(m);
            if (r) {
                SelfTrace("UnlinkChannel: unlink %s from %s. Failed rc=%i", m.c_str(),
                          target.c_str(), static_cast<int>(r));
                rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                break;
            }
            SelfTrace("UnlinkChannel: unlink %s from %s", m.c_str(), target.c_str());
        }
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

DWORD LoggingManager::RedirectChannel(const char* from, const char* target) {
    if (IsAllChannels(from) || IsPattern(target)) {
        SelfTrace("RedirectChannel: invalid param");
        return LOGGING_RC_INVALID_PARAM;
    }
    ChannelLock_.LockWrite();
    if (!IsPattern(from)) EnsurePredefined(Resolve(from));
    std::vector<std::string> matches = Match(from);
    DWORD rc = LOGGING_RC_NOERROR;
    if (matches.empty()) {
        SelfTrace("RedirectChannel: no such channel (from) %s", Printable(from));
        rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    } else if (IsAllChannels(target)) {
        SelfTrace("RedirectChannel: Remove redirection of channel %s", matches.front().c_str());
        Find(matches.front())->SetRedirect(std::string());
    } else {
        std::string to = Resolve(target);
        for (const std::string& m : matches) {
            EnsurePredefined(to);
            if (!Find(to)) {
                SelfTrace("RedirectChannel: no such channel (to) %s", to.c_str());
                rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
                break;
            }
            Backend* b = Find(m);
            b->SetRedirect(to);
            if (HasLoop(m)) {
                SelfTrace("RedirectChannel: invalid redirection %s->%s", m.c_str(), to.c_str());
                b->SetRedirect(std::string());
                rc = LOGGING_RC_ENDLESS_LOOP;
                break;
            }
            SelfTrace("RedirectChannel: %s->%s", m.c_str(), to.c_str());
        }
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

// --- Listings and configurations
// ------------------------------------------------------------------------

void LoggingManager::ListChannels(std::vector<std::string>& out) {
    out.clear();
    ChannelLock_.LockRead();
    for (const auto& c : Channels_) out.push_back(c.first);
    ChannelLock_.UnlockRead();
}

DWORD LoggingManager::CopyChannelConfig(const char* name, ChannelConfig** out) {
    if (!out) return LOGGING_RC_INVALID_PARAM;
    *out = nullptr;
    if (IsAllChannels(name) || IsPattern(name)) return LOGGING_RC_INVALID_PARAM;
    ChannelLock_.LockWrite();
    std::string resolved = Resolve(name);
    EnsurePredefined(resolved);
    CountName(resolved, false);
    DWORD rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    if (Backend* b = Find(resolved)) {
        ChannelConfig* copy = b->GetConfig().NewInstance();
        copy->CopyFrom(b->GetConfig());
        *out = copy;
        rc = LOGGING_RC_NOERROR;
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

DWORD LoggingManager::GetChannelConfigStruct(const char* name, _log_channel_config** out) {
    if (!out) return LOGGING_RC_INVALID_PARAM;
    *out = nullptr;
    if (IsAllChannels(name) || IsPattern(name)) return LOGGING_RC_INVALID_PARAM;
    ChannelLock_.LockWrite();
    std::string resolved = Resolve(name);
    EnsurePredefined(resolved);
    CountName(resolved, false);
    DWORD rc = LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    if (Backend* b = Find(resolved)) {
        *out = b->GetConfig().ToCStruct();
        rc = *out ? LOGGING_RC_NOERROR : LOGGING_RC_INTERNAL;
    }
    ChannelLock_.UnlockWrite();
    return rc;
}

void LoggingManager::GetStatistics(std::map<std::string, DWORD>& out) {
    {
        Common::MutexGuard hold(StatsLock_);
        out.clear();
        for (const auto& s : Stats_) out.emplace(s.first, s.second.load(std::memory_order_relaxed));
    }
    ChannelLock_.LockRead();
    for (const auto& c : Channels_)
        if (!out.count(c.first) && c.second->GetUsageCount() != 0) out.emplace(c.first, 0);
    ChannelLock_.UnlockRead();
}

// --- Writing
// -----------------------------------------------------------------------------------------

template <class... Args>
[[gnu::always_inline]] inline void LoggingManager::WriteRecord(SlotKind slot, DWORD level,
                                                               Args&&... args) {
    if (level >= CRITICAL_ERROR && Slots_) {
        RecordSlot& s = Slots_[slot];
        if (!s.Busy.exchange(true, std::memory_order_acquire)) {
            Record* record = new (s.Storage) Record(std::forward<Args>(args)...);
            Dispatch(record->GetChannel(), *record);
            record->~Record();
            s.Busy.store(false, std::memory_order_release);
            return;
        }
    }
    // The ordinary record: dispatched inline, so that its backends' writes
    // run one call shallower.
    Record record(std::forward<Args>(args)...);
    DispatchBody(record.GetChannel(), record);
}

void LoggingManager::WriteText(const char* channel, DWORD level, const char* text,
                               std::size_t length) {
    WriteRecord(SLOT_TEXT, level, channel, level, text, length);
}

[[gnu::always_inline]] inline void LoggingManager::WriteFormattedPlain(
    const char* channel, DWORD level, const SourceLocation* location, const char* format,
    va_list args) {
    WriteRecord(SLOT_FORMATTED, level, channel, level, location, format, args);
}

void LoggingManager::WriteFormatted(const char* channel, DWORD level,
                                    const SourceLocation* location, const char* format,
                                    va_list args, bool redirect) {
    if (!redirect) {
        WriteFormattedPlain(channel, level, location, format, args);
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

void LoggingManager::Dispatch(std::string_view name, Record& record) {
    DispatchBody(name, record);
}

[[gnu::always_inline]] inline void LoggingManager::DispatchBody(std::string_view name,
                                                                Record& record) {
    if (record.GetChannelName() == AllChannels()) return;
    ChannelLock_.LockRead();
    std::string resolvedStorage;
    std::string_view resolved = name;
    if (resolved.empty()) {
        resolvedStorage = DefaultChannel_;
        resolved = resolvedStorage;
    }
    EnsurePredefinedShared(resolved);
    Visited visited;
    if (resolved.size() > 3 && resolved.substr(0, 3) == "re:") {
        std::string pattern(resolved);
        for (const std::string& m : Match(pattern.c_str())) {
            auto it = Channels_.find(m);
            if (it != Channels_.end()) RouteName(it->first, record, visited);
        }
    } else {
        RouteNameBody(resolved, record, visited);
    }
    ChannelLock_.UnlockRead();
}

// Routing to a name and then to its channel's backend. A backend with a
// redirection target hands the record on; otherwise it writes it (under its
// own lock when it asks for one), and its links are routed in turn.
[[gnu::always_inline]] inline void LoggingManager::RouteNameBody(std::string_view name,
                                                                 Record& record, Visited& visited) {
    if (visited.Contains(name)) return;
    visited.Add(name);
    auto it = Channels_.find(name);
    if (it == Channels_.end()) {
        CountName(name, true);
        return;
    }
    // A channel's counter is found once and then kept by its backend.
    Backend& backend = *it->second;
    std::atomic<DWORD>* counter = backend.GetNameCounter();
    if (!counter) {
        counter = NameCounter(name);
        backend.SetNameCounter(counter);
    }
    counter->fetch_add(1, std::memory_order_relaxed);
    if (!backend.GetRedirect().empty()) {
        RouteName(backend.GetRedirect(), record, visited);
        return;
    }
    if (!backend.IsFiltered(record)) {
        if (backend.GetFixedBits() & OF_LOCKED_WRITE) {
            backend.GetLock().Lock();
            backend.CountUsageLocked();
            backend.Write(record);
            backend.GetLock().Unlock();
        } else {
            backend.CountUsage();
            backend.Write(record);
        }
    }
    for (const std::string& link : backend.GetLinks()) {
        if (!Find(link)) {
            COMMON_ASSERT_TEXT(false, "invalid link");
            continue;
        }
        RouteName(link, record, visited);
    }
}

void LoggingManager::RouteName(std::string_view name, Record& record, Visited& visited) {
    RouteNameBody(name, record, visited);
}

// --- C entry points
// ---------------------------------------------------------------------------------

void WriteText(const char* channel, DWORD level, const char* text, std::size_t length) {
    if (LoggingManager::Alive()) LoggingManager::Instance().WriteText(channel, level, text, length);
}

void WriteFormatV(const char* channel, DWORD level, const char* format, va_list args) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormattedPlain(channel, level, nullptr, format, args);
}

void WriteFormat(const char* channel, DWORD level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormattedPlain(channel, level, nullptr, format, args);
    va_end(args);
}

void WriteFormatAtV(const char* channel, DWORD level, SourceLocation location, const char* format,
                    va_list args) {
    if (LoggingManager::Alive())
        LoggingManager::Instance().WriteFormattedPlain(channel, level, &location, format, args);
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
