// The shared state of one guest access (the connection, the machine, the
// credentials and the lazily read manager references) and the guest call
// through it, used by the process side (guest.cpp) and the file side
// (guest_files.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "vsphere/guest.h"
#include "vsphere/vix_faults.h"

namespace NimbrelRaw::guest {

enum class Manager { Auth = 0, Process = 1, File = 2 };

// A fresh policy per call: 5 reattempts and 1 reconnect; with
// `loginOnce`, a refused guest log-on (InvalidGuestLogin) is not repeated.
std::shared_ptr<SoapFaultControl> MakeGuestPolicy(bool loginOnce);

// Writes the trace record of a guest operation at level 1 (module 0x53)
// with the arguments "tag", "file" and "function" of `at`.
void TraceGuest(const Common::ErrorLocation& at, const std::u16string& text);

// The catalogue text of a number.
std::u16string Text(std::uint32_t number);

// Throws 0x0053008B "Failed to process the result of the guest system's
// call of '{0}'." naming `label`, with `cause`.
[[noreturn]] void ThrowGuestCallError(const char* label, const Common::Error& cause);

class AccessPoint {
public:
    // Throws 0x00530021 when the service content has no guest operations
    // manager.
    AccessPoint(std::shared_ptr<VixSupp> supp, const std::string& vmId,
                std::unique_ptr<ns1__GuestAuthentication> credentials);
    AccessPoint(const AccessPoint&) = delete;
    AccessPoint& operator=(const AccessPoint&) = delete;
    // The password does not stay in memory.
    ~AccessPoint();

    VixSupp& Supp() { return *supp_; }

    // One guest call: the manager reference (read once), `vm` and `auth`
    // filled in, the call made with the guest policy. Any error becomes
    // 0x0053008B naming `label`, with the error as cause.
    template <class Request, class Response>
    void Call(Manager manager, VixSupp::Operation<Request, Response> operation, const char* name,
              const char* label, Request& request, Response& response, bool loginOnce = false) {
        try {
            ns1__ManagedObjectReference& ref = GetManager(manager);
            request._USCOREthis = &ref;
            request.vm = &vm_;
            request.auth = credentials_.get();
            Common::Error error =
                supp_->Call(operation, name, request, response, MakeGuestPolicy(loginOnce));
            if (error) throw error;
        } catch (const Common::Error& error) {
            ThrowGuestCallError(label, error);
        }
    }

private:
    ns1__ManagedObjectReference& GetManager(Manager manager);

    std::shared_ptr<VixSupp> supp_;
    ns1__ManagedObjectReference vm_;
    std::unique_ptr<ns1__GuestAuthentication> credentials_;
    ns1__ManagedObjectReference operationsManager_;
    std::optional<ns1__ManagedObjectReference> managers_[3];
};

// The file side of an access point.
std::unique_ptr<VixGuestOS::FileSystem> CreateFileSystem(std::shared_ptr<AccessPoint> point);

}  // namespace NimbrelRaw::guest
