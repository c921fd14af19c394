#include "vm/lease_keeper.h"

#include <map>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "core/trace.h"
#include "vm/property_accessor.h"
#include "vm_messages.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"
#include "winsys/sync.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

// The trace level of failures that leave a lease open at the host.
constexpr int kErrorTrace = 4;

Common::Error CallLease(VixSupp& session, const std::string& id, bool renew) {
    ns1__ManagedObjectReference lease = MakeReference("HostDiskManagerLease", id);
    if (renew) {
        ns1__RenewLeaseRequestType request;
        request._USCOREthis = &lease;
        _ns1__RenewLeaseResponse response;
        return session.Call(&soap_call___ns1__RenewLease, "RenewLease", request, response,
                            CreateSoapFaultControl(0, 1));
    }
    ns1__ReleaseLeaseRequestType request;
    request._USCOREthis = &lease;
    _ns1__ReleaseLeaseResponse response;
    return session.Call(&soap_call___ns1__ReleaseLease, "ReleaseLease", request, response,
                        CreateSoapFaultControl(0, 1));
}

Common::Error LeaseError(const std::string& id, const Common::Error& cause, std::uint32_t line) {
    Common::Error e = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("VixLeaseKeeper::GetStatus", line), kErrLeaseLost,
        Common::FormatMessage(vm::Text(vm::kMsgRenewLeaseFailed), id,
                              cause ? cause.GetText() : vm::Text(vm::kMsgLeaseExpired)));
    if (cause) e.AddCause(cause);
    return e;
}

// The keeper's state. The renewal thread alone uses `Session`; everything
// else is guarded by `Lock`. Holders keep the keeper alive.
class LeaseKeeperImpl : public VixLeaseKeeper,
                        public std::enable_shared_from_this<LeaseKeeperImpl> {
public:
    explicit LeaseKeeperImpl(VixSupp& owner) : Owner(owner) {}
    ~LeaseKeeperImpl() override {
        {
            std::lock_guard<std::mutex> g(Lock);
            Stopping = true;
        }
        if (Wake) SetEvent(Wake);
        if (Thread.joinable()) Thread.join();
        if (Wake) CloseHandle(Wake);
    }

    std::unique_ptr<VixLeaseHolder> KeepLease(const VixLeaseDescriptor& lease) override;

    // Takes the lease out of the keeper.
    void Forget(std::uint64_t cookie) {
        std::lock_guard<std::mutex> g(Lock);
        Leases.erase(cookie);
    }

    void Status(std::uint64_t cookie, const std::string& id, Common::Error& status) {
        std::lock_guard<std::mutex> g(Lock);
        if (SessionError) {
            status = SessionError;
            return;
        }
        const auto it = Leases.find(cookie);
        if (it == Leases.end()) {
            status = LeaseError(id, Common::Error(), __LINE__);
            return;
        }
        const Entry& e = it->second;
        if (e.LastError) {
            status = LeaseError(id, e.LastError, __LINE__);
            return;
        }
        if (GetTickCount64() - e.LastRenewed >= e.TimeoutMs) {
            status = LeaseError(id, Common::Error(), __LINE__);
            return;
        }
        status = Common::Error();
    }

    VixSupp& Owner;

private:
    struct Entry {
        std::string Id;
        std::uint64_t PeriodMs = 0;
        std::uint64_t TimeoutMs = 0;
        std::uint64_t Next = 0;
        std::uint64_t LastRenewed = 0;
        Common::Error LastError;
    };

    void Run() {
        for (;;) {
            std::uint64_t wait = INFINITE;
            {
                std::lock_guard<std::mutex> g(Lock);
                if (Stopping) return;
                const std::uint64_t now = GetTickCount64();
                for (const auto& [cookie, e] : Leases)
                    wait = std::min<std::uint64_t>(wait, e.Next > now ? e.Next - now : 0);
            }
            if (wait)
                WaitForSingleObject(Wake, wait >= INFINITE ? INFINITE : static_cast<DWORD>(wait));
            std::vector<std::pair<std::uint64_t, std::string>> due;
            {
                std::lock_guard<std::mutex> g(Lock);
                if (Stopping) return;
                const std::uint64_t now = GetTickCount64();
                for (const auto& [cookie, e] : Leases)
                    if (e.Next <= now) due.emplace_back(cookie, e.Id);
            }
            for (const auto& [cookie, id] : due) {
                Common::Error error = CallLease(*Session, id, true);
                // A lease not renewed runs out while its holder still uses
                // it: an error.
                if (error)
                    Common::Trace(kErrorTrace, 0x53, 0,
                                  Common::FormatMessage(vm::Text(vm::kMsgRenewLeaseFailed), id,
                                                        error.GetText())
                                      .c_str());
                std::lock_guard<std::mutex> g(Lock);
                const auto it = Leases.find(cookie);
                if (it == Leases.end()) continue;
                const std::uint64_t now = GetTickCount64();
                if (!error) it->second.LastRenewed = now;
                it->second.LastError = error;
                it->second.Next = now + it->second.PeriodMs;
            }
        }
    }

    std::mutex Lock;
    std::map<std::uint64_t, Entry> Leases;
    std::uint64_t NextCookie = 1;
    bool Stopping = false;
    bool Started = false;
    Common::Error SessionError;
    HANDLE Wake = nullptr;
    std::unique_ptr<VixSupp> Session;
    std::thread Thread;
};

class LeaseHolderImpl : public VixLeaseHolder {
public:
    LeaseHolderImpl(std::shared_ptr<LeaseKeeperImpl> keeper, std::uint64_t cookie, std::string id)
        : Keeper(std::move(keeper)), Cookie(cookie), Id(std::move(id)) {}
    ~LeaseHolderImpl() override {
        try {
            Release();
        } catch (const Common::Error& e) {
            // The lease stays at the host until its timeout.
            Common::TraceError(kErrorTrace, e);
        }
    }
    void Release() override {
        if (Id.empty()) return;
        Keeper->Forget(Cookie);
        const std::string id = std::move(Id);
        Id.clear();
        Common::Error error = CallLease(Keeper->Owner, id, false);
        if (error) throw error;
    }
    void GetStatus(Common::Error& status) override { Keeper->Status(Cookie, Id, status); }

private:
    std::shared_ptr<LeaseKeeperImpl> Keeper;
    std::uint64_t Cookie;
    std::string Id;
};

std::unique_ptr<VixLeaseHolder> LeaseKeeperImpl::KeepLease(const VixLeaseDescriptor& lease) {
    std::uint64_t cookie = 0;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(Lock);
        start = !Started;
        Started = true;
    }
    if (start) {
        // The thread renews over a session of its own: a binding serves
        // one thread. The session is made here, before the thread starts.
        try {
            Session = Owner.Clone();
        } catch (const Common::Error& e) {
            std::lock_guard<std::mutex> g(Lock);
            SessionError = e;
        }
        Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (Session) Thread = std::thread([this] { Run(); });
    }
    {
        std::lock_guard<std::mutex> g(Lock);
        cookie = NextCookie++;
        Entry& e = Leases[cookie];
        const std::uint64_t now = GetTickCount64();
        e.Id = lease.LeaseID;
        e.PeriodMs = LeaseRenewalPeriodMs(lease.LeaseTimeoutSeconds);
        e.TimeoutMs = static_cast<std::uint64_t>(std::max(lease.LeaseTimeoutSeconds, 0)) * 1000;
        e.Next = now + e.PeriodMs;
        e.LastRenewed = now;
    }
    if (Wake) SetEvent(Wake);
    return std::make_unique<LeaseHolderImpl>(shared_from_this(), cookie, lease.LeaseID);
}

class LeaseKeeperProviderImpl : public VixLeaseKeeperProvider {
public:
    explicit LeaseKeeperProviderImpl(VixSupp& session) : Session(session) {}
    std::shared_ptr<VixLeaseKeeper> GetLeaseKeeper() override {
        if (!Keeper) Keeper = CreateVixLeaseKeeper(Session);
        return Keeper;
    }

private:
    VixSupp& Session;
    std::shared_ptr<VixLeaseKeeper> Keeper;
};

}  // namespace

std::uint64_t LeaseRenewalPeriodMs(std::int32_t timeoutSeconds) {
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
    return ms / 2 * 9 / 10;
}

std::shared_ptr<VixLeaseKeeper> CreateVixLeaseKeeper(VixSupp& session) {
    return std::make_shared<LeaseKeeperImpl>(session);
}

std::unique_ptr<VixLeaseKeeperProvider> CreateVixLeaseKeeperProvider(VixSupp& session) {
    return std::make_unique<LeaseKeeperProviderImpl>(session);
}

}  // namespace NimbrelRaw
