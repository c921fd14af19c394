// Channel backends: the abstract backend with its routing data and
// properties, the typed base that embeds a configuration, and the null,
// debugger, console and custom backends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/sync.h"
#include "logging/channel_config.h"
#include "logging/record.h"

namespace Logging {

class Backend;

// A property of a backend: a value at an address, an accessor, or (for a
// number with neither) a constant.
struct PropertyDescriptor {
    enum Type { NUMBER = 0, BOOL = 1, TEXT = 2 };
    typedef DWORD (*Accessor)(Backend* backend, const char* name, void* value, bool get);
    const char* name;
    bool readOnly;
    Type type;
    void* address;
    Accessor accessor;
    DWORD constant;
};

class Backend {
public:
    explicit Backend(DWORD fixedBits) : FixedBits_(fixedBits) {}
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual void Write(Record& record) = 0;
    virtual DWORD SetConfig(const char* channel, const ChannelConfig& config) = 0;
    virtual ChannelConfig& GetConfig() = 0;
    virtual void RegisterProperties() = 0;
    virtual DWORD SetLevel(DWORD level) = 0;
    virtual void Close() {}
    virtual void Flush() {}
    virtual bool IsFiltered(const Record& record);
    virtual DWORD ReadLog(DWORD lines, std::string& out, DWORD index);
    virtual void ListProperties(std::vector<std::string>& out, bool freeForm);
    virtual DWORD GetProperty(const char* name, std::string& out);
    virtual DWORD GetDWordProperty(const char* name, DWORD& out);
    virtual DWORD MakeSubChannelName(const char* channel, const char* subName, std::string& out);
    virtual DWORD Open(const char* channel);

    DWORD SetProperty(const char* name, const char* value);
    DWORD AddLink(const std::string& name);
    DWORD RemoveLink(const std::string& name);
    void SetRedirect(const std::string& name) { Redirect_ = name; }
    const std::string& GetRedirect() const { return Redirect_; }
    const std::vector<std::string>& GetLinks() const { return Links_; }
    std::uint64_t GetUsageCount() const { return Usage_.load(std::memory_order_relaxed); }
    void CountUsage() { Usage_.fetch_add(1, std::memory_order_relaxed); }
    // The same for a backend whose writes the manager locks (OF_LOCKED_WRITE,
    // a fixed bit of the backend's type): every count of such a backend is
    // made under GetLock(), so no two counts race and a plain increment
    // suffices; readers still load the value atomically.
    void CountUsageLocked() {
        Usage_.store(Usage_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // The manager's per-name record counter of this backend's channel, kept
    // here once found so that routing need not search the statistics. The
    // counter lives in the manager's statistics, whose entries are never
    // erased while the manager lives; the pointer is published with release
    // and read with acquire, so a reader sees a fully made counter or null.
    std::atomic<DWORD>* GetNameCounter() const {
        return NameCounter_.load(std::memory_order_acquire);
    }
    void SetNameCounter(std::atomic<DWORD>* counter) {
        NameCounter_.store(counter, std::memory_order_release);
    }
    DWORD GetFixedBits() const { return FixedBits_; }
    DWORD GetEffectiveFlags() { return (GetConfig().flags & OF_CONFIG_MASK) | FixedBits_; }
    MessagePrefix GetMessagePrefix() {
        MessagePrefix p;
        p.text = Prefix_.empty() ? nullptr : Prefix_.c_str();
        p.final = (FixedBits_ & OF_FINAL_PREFIX) != 0;
        return p;
    }
    Common::Mutex& GetLock() { return Lock_; }

    // Called by a log-scope writer after each rotation (three zero
    // arguments), from the writer's thread; null (the default) for none.
    typedef void (*RotationCallback)(void* user, DWORD a, DWORD b, DWORD c);
    void SetRotationNotification(RotationCallback callback, void* user) {
        Common::MutexGuard guard(NotifyLock_);
        Notify_ = callback;
        NotifyUser_ = user;
    }
    void NotifyRotation() {
        RotationCallback callback;
        void* user;
        {
            Common::MutexGuard guard(NotifyLock_);
            callback = Notify_;
            user = NotifyUser_;
        }
        if (callback) callback(user, 0, 0, 0);
    }

protected:
    // The common steps of SetConfig after the configuration was copied:
    // the prefix, then Open.
    DWORD FinishConfig(const char* channel);
    void AddProperty(const char* name, bool readOnly, PropertyDescriptor::Type type, void* address,
                     PropertyDescriptor::Accessor accessor = nullptr, DWORD constant = 0);
    void ClearProperties() { Descriptors_.clear(); }

    DWORD FixedBits_;
    std::string Redirect_;
    std::vector<std::string> Links_;
    // Taken around each write by every thread that logs to the channel, and
    // held for one record. It sleeps at once when taken: with more threads
    // than processors, a spin burns the time the holder needs (bench_logging,
    // eight threads on a loaded machine: 0.70-0.75 x spdlog with a spin count
    // of 4000, 1.16-1.18 x without).
    Common::Mutex Lock_;
    std::atomic<std::uint64_t> Usage_{0};
    std::atomic<std::atomic<DWORD>*> NameCounter_{nullptr};
    std::map<std::string, std::string> FreeProperties_;
    std::vector<PropertyDescriptor> Descriptors_;
    std::string Prefix_;  // the msgprefix with {pid} and {pname} expanded
    // Its own lock: the writer thread calls it while a logging thread may
    // hold Lock_ waiting for that writer.
    Common::Mutex NotifyLock_;
    RotationCallback Notify_ = nullptr;
    void* NotifyUser_ = nullptr;
};

template <class Config, DWORD Fixed>
class BaseBackend : public Backend {
public:
    BaseBackend() : Backend(Fixed) {}
    DWORD SetConfig(const char* channel, const ChannelConfig& config) override {
        RegisterProperties();
        Config_.CopyFrom(config);
        return FinishConfig(channel);
    }
    ChannelConfig& GetConfig() override { return Config_; }
    DWORD SetLevel(DWORD level) override {
        Config_.level = level;
        return LOGGING_RC_NOERROR;
    }

protected:
    Config Config_;
};

class NullBackend : public BaseBackend<NullConfig, 0> {
public:
    void Write(Record&) override {}
    void RegisterProperties() override { ClearProperties(); }
    DWORD Open(const char*) override {
        Config_.flags = 0;
        return LOGGING_RC_NOERROR;
    }
};

class DebuggerBackend : public BaseBackend<DebuggerConfig, 0> {
public:
    void Write(Record& record) override;
    void RegisterProperties() override { ClearProperties(); }
};

class ConsoleBackend : public BaseBackend<ConsoleConfig, OF_LOCKED_WRITE | OF_KEEP_ESCAPES> {
public:
    void Write(Record& record) override;
    void RegisterProperties() override { ClearProperties(); }
};

class CustomBackend : public BaseBackend<CustomConfig, 0> {
public:
    void Write(Record& record) override;
    void RegisterProperties() override { ClearProperties(); }
    DWORD Open(const char*) override {
        return Config_.tracer ? LOGGING_RC_NOERROR : LOGGING_RC_INVALID_PARAM;
    }
};

}  // namespace Logging
