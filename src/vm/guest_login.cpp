// Reloading an existing machine's configuration on the host, and logging in
// to its guest.
#include "core/format.h"
#include "machine_impl.h"
#include "vm_messages.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kErrReloadFailed = 0x00530086;
constexpr std::uint32_t kMsgReloadFailed = 5364;

}  // namespace

void VixVirtualMachine::Reload() {
    vm::ThrowNotImplemented(WI_LOCATION_AT("VixVirtualMachine::Reload", __LINE__));
}

// There is no return statement after the call: the function relies on ThrowNotImplemented never
// returning.
std::unique_ptr<VixGuestOS> VixVirtualMachine::LoginToGuest(const std::u16string&,
                                                            const std::u16string&) {
    vm::ThrowNotImplemented(WI_LOCATION_AT("VixVirtualMachine::LoginToGuest", __LINE__));
}

// Reload is answered directly and not with a task, so there is nothing to wait for: the method
// returns once the call has succeeded.
void VixVirtualMachineImpl::Reload() {
    VixSupp* supp = GetSupp();
    ns1__ManagedObjectReference self = MakeReference("VirtualMachine", GetId());
    ns1__ReloadRequestType request;
    request._USCOREthis = &self;
    _ns1__ReloadResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__Reload, "Reload", request, response,
                                     CreateSoapFaultControl(0, 1));
    if (!error) return;
    // The SOAP error text goes into the message and the original error is attached as the cause,
    // so a caller can still search the cause for the underlying failure.
    Common::Error outer = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("VixVirtualMachineImpl::Reload", __LINE__), kErrReloadFailed,
        Common::FormatMessage(vm::Text(kMsgReloadFailed), supp->GetSoapErrorText()));
    outer.AddCause(error);
    throw outer;
}

std::unique_ptr<VixGuestOS> VixVirtualMachineImpl::LoginToGuest(const std::u16string& user,
                                                                const std::u16string& password) {
    // Checked before the new connection is made: a password that is not
    // valid UTF-16 is refused, never sent empty.
    std::unique_ptr<ns1__GuestAuthentication> credentials = MakeGuestCredentials(user, password);
    // The guest session works on its own clone and not on the machine's VixSupp. If making the
    // credentials throws, no clone exists yet; afterwards both the clone and the credentials are
    // handed over to the guest object's factory.
    std::shared_ptr<VixSupp> connection = GetSupp()->Clone();
    return OpenVixGuestOS(std::move(connection), GetId(), std::move(credentials));
}

}  // namespace NimbrelRaw
