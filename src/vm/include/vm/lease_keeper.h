// The lease keeper of a session: one renewal thread that renews every kept
// disk-region lease each time 45 % of its timeout has passed, over a session
// of its own, until the lease's holder releases it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace NimbrelRaw {

class VixSupp;

// A granted disk lease: the HostDiskManagerLease id and its timeout.
struct VixLeaseDescriptor {
    std::string LeaseID;
    std::int32_t LeaseTimeoutSeconds = 60;
};

class VixLeaseHolder {
public:
    // Releases like Release; a failure is traced.
    virtual ~VixLeaseHolder() = default;
    // Stops keeping the lease and releases it at the host (once; a second
    // call does nothing). Throws the call's error.
    virtual void Release() = 0;
    // The session's own failure, an error when the keeper no longer keeps
    // the lease or when a whole timeout has passed without a renewal, else
    // the empty error.
    virtual void GetStatus(Common::Error& status) = 0;
};

class VixLeaseKeeper {
public:
    virtual ~VixLeaseKeeper() = default;
    // Registers the lease; never fails.
    virtual std::unique_ptr<VixLeaseHolder> KeepLease(const VixLeaseDescriptor& lease) = 0;
};

class VixLeaseKeeperProvider {
public:
    virtual ~VixLeaseKeeperProvider() = default;
    // The session's keeper, made on first use.
    virtual std::shared_ptr<VixLeaseKeeper> GetLeaseKeeper() = 0;
};

// The period of a lease's renewal: 45 % of its timeout, in milliseconds
// (the timeout halved, times 9, divided by 10).
std::uint64_t LeaseRenewalPeriodMs(std::int32_t timeoutSeconds);

// The keeper of `session` (which must outlive it): its thread starts with
// the first kept lease and renews over a Clone of the session; releases go
// through `session` on the caller's thread.
std::shared_ptr<VixLeaseKeeper> CreateVixLeaseKeeper(VixSupp& session);

// Makes the keeper of `session` on first use.
std::unique_ptr<VixLeaseKeeperProvider> CreateVixLeaseKeeperProvider(VixSupp& session);

constexpr std::uint32_t kErrLeaseLost = 0x00530148;

}  // namespace NimbrelRaw
