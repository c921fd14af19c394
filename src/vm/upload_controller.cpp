// The upload controller of an import's HTTP NFC lease.
#include <cctype>
#include <string_view>

#include "core/assert.h"
#include "core/format.h"
#include "core/location.h"
#include "core/thread.h"
#include "core/trace.h"
#include "creation.h"
#include "vm_messages.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"
#include "winsys/sync.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw::Creation {
namespace {

constexpr std::uint32_t kErrProgress = 0x0053006F;
constexpr std::uint32_t kErrCommit = 0x00530013;
constexpr std::uint32_t kErrCancel = 0x0053009F;
constexpr std::uint32_t kMsgProgress = 5262;
constexpr std::uint32_t kMsgCommit = 5263;
constexpr std::uint32_t kMsgCancel = 5264;
constexpr std::uint32_t kMsgLeaseFault = 5265;
constexpr std::uint32_t kMsgInvalidArgument = 5266;
constexpr std::uint32_t kLeasePollMs = 1000;
// The trace level of failures that leave something open at the host.
constexpr int kErrorTrace = 4;

struct LeaseDeviceUrl {
    std::string Key;
    std::string ImportKey;
    std::string Url;
};

Common::Error InvalidArgument(const Common::ErrorLocation& location, const std::string& what,
                              const std::string& where) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kErrInvalidArgument,
        Common::FormatMessage(vm::Text(kMsgInvalidArgument), what, where));
}

// The host part of an "https://host[:port]/..." URL in lower case ("" for
// another scheme or a URL with user information).
std::string HttpsHost(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0) return "";
    const std::string rest = url.substr(scheme.size());
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) return "";
    std::string host = !authority.empty() && authority.front() == '['
                           ? authority.substr(0, authority.find(']') + 1)
                           : authority.substr(0, authority.find(':'));
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

// HttpNfcLeaseAbort without a fault; the call's error.
Common::Error SendAbort(VixSupp& supp, ns1__ManagedObjectReference& lease) {
    ns1__HttpNfcLeaseAbortRequestType request;
    request._USCOREthis = &lease;
    _ns1__HttpNfcLeaseAbortResponse response;
    return supp.Call(&soap_call___ns1__HttpNfcLeaseAbort, "HttpNfcLeaseAbort", request, response,
                     CreateSoapFaultControl(0, 1));
}

// The machine an import's lease covers ("" when the lease names none or
// cannot be read any more).
std::string MachineOfLease(VixSupp& supp, const ns1__ManagedObjectReference& lease) {
    try {
        auto* info = dynamic_cast<ns1__HttpNfcLeaseInfo*>(supp.GetDynamicProperty(lease, "info"));
        if (info && info->entity && info->entity->type_ == "VirtualMachine")
            return info->entity->__item;
    } catch (const Common::Error& error) {
        Common::TraceError(kErrorTrace, error);
    }
    return "";
}

// Removes the machine that an aborted import made, so that a failed import
// leaves nothing behind. A machine the host removed with the lease is no
// failure; any other is traced.
void RemoveImportedMachine(VixSupp& supp, const std::string& machineId) {
    if (machineId.empty()) return;
    ns1__ManagedObjectReference machine = Reference("VirtualMachine", machineId);
    ns1__DestroyRequestType request;
    request._USCOREthis = &machine;
    _ns1__Destroy_USCORETaskResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__Destroy_USCORETask, "Destroy_Task", request,
                                    response, CreateSoapFaultControl(0, 1));
    try {
        if (!error && response.returnval)
            supp.WaitForTaskResultRef("Destroy", response.returnval->__item, 0x7FFFFFFF);
    } catch (const Common::Error& waitError) {
        error = waitError;
    }
    if (error && !HasVimFault(error, "ManagedObjectNotFound"))
        Common::TraceError(kErrorTrace, error);
}

// The import's end when it fails: the lease aborted and the machine it made
// removed, both through a connection of the importing session. Throws
// nothing; what fails is traced.
void AbandonImport(VixSupp& session, const std::string& leaseId) noexcept {
    try {
        std::unique_ptr<VixSupp> supp = session.NewConnection();
        ns1__ManagedObjectReference lease = Reference("HttpNfcLease", leaseId);
        const std::string machine = MachineOfLease(*supp, lease);
        if (Common::Error error = SendAbort(*supp, lease)) Common::TraceError(kErrorTrace, error);
        RemoveImportedMachine(*supp, machine);
    } catch (const Common::Error& error) {
        Common::TraceError(kErrorTrace, error);
    } catch (...) {
    }
}

// Whether the device part of a lease key names the position "bus:unit"
// whole. A host keys each device by the created machine and the device's
// place, "/vm-57/VirtualLsiLogicController0:1" (the controller's name, its
// bus number, ':' and the unit number): the text after the last '/' must
// end in exactly the position, with no digit before it, so that "0:1"
// matches neither "Controller10:1" nor the units 10 to 15 of bus 0.
bool KeyNamesPosition(const std::string& key, const std::string& position) {
    const std::size_t slash = key.rfind('/');
    const std::string device = slash == std::string::npos ? key : key.substr(slash + 1);
    if (device.size() < position.size()) return false;
    const std::size_t at = device.size() - position.size();
    if (device.compare(at, std::string::npos, position) != 0) return false;
    return at == 0 || !std::isdigit(static_cast<unsigned char>(device[at - 1]));
}

// The lease lives in the session that made it (the host keys it to that
// session), so every call on it goes through a new connection of the
// importing session, which the controller keeps logged on until it goes.
class VMUploadControllerImpl : public VixVMUploadController {
public:
    VMUploadControllerImpl(std::shared_ptr<VixSupp> session, const std::string& leaseId,
                           std::unique_ptr<VixVMConfigSpec> cache)
        : Supp(std::move(session)),
          Lease(Reference("HttpNfcLease", leaseId)),
          Cache(std::move(cache)) {
        COMMON_ASSERT_TEXT(Supp != nullptr, "supp");
        std::unique_ptr<VixSupp> supp = Supp->NewConnection();
        CheckError(*supp, false);
    }

    ~VMUploadControllerImpl() override {
        if (!Active) return;
        try {
            Cancel();
        } catch (const Common::Error& error) {
            Common::TraceError(kErrorTrace, error);
        } catch (...) {
        }
    }

    std::string GetVMId() override {
        LoadLeaseInfo();
        COMMON_ASSERT_TEXT(!VMId.empty(), "!VMId.empty()");
        return VMId;
    }

    void Update(std::uint32_t percent) override {
        if (percent > 100) percent = 100;
        if (percent <= LastPercent) return;
        std::unique_ptr<VixSupp> supp = Supp->NewConnection();
        ns1__HttpNfcLeaseProgressRequestType request;
        request._USCOREthis = &Lease;
        request.percent = static_cast<int>(percent);
        _ns1__HttpNfcLeaseProgressResponse response;
        Common::Error error =
            supp->Call(&soap_call___ns1__HttpNfcLeaseProgress, "HttpNfcLeaseProgress", request,
                       response, CreateSoapFaultControl(0, 1));
        if (error) Fail(*supp, kErrProgress, kMsgProgress, error, "Update", __LINE__);
        CheckError(*supp, false);
        LastPercent = percent;
    }

    void Commit() override {
        std::unique_ptr<VixSupp> supp = Supp->NewConnection();
        ns1__HttpNfcLeaseCompleteRequestType request;
        request._USCOREthis = &Lease;
        _ns1__HttpNfcLeaseCompleteResponse response;
        Common::Error error =
            supp->Call(&soap_call___ns1__HttpNfcLeaseComplete, "HttpNfcLeaseComplete", request,
                       response, CreateSoapFaultControl(0, 1));
        if (error) Fail(*supp, kErrCommit, kMsgCommit, error, "Commit", __LINE__);
        Active = false;
        CheckError(*supp, true);
    }

    // Aborts the lease and removes the machine the import made.
    void Cancel() override {
        std::unique_ptr<VixSupp> supp = Supp->NewConnection();
        const std::string machine = VMId.empty() ? MachineOfLease(*supp, Lease) : VMId;
        Abort(*supp);
        Active = false;
        RemoveImportedMachine(*supp, machine);
        CheckError(*supp, true);
    }

    std::string GetFileUploadUrl(const std::string& text) override {
        LoadLeaseInfo();
        ns1__OvfFileItem* item = Cache ? Cache->FindFileItem(text) : nullptr;
        if (!item) return "";
        for (const LeaseDeviceUrl& u : DeviceUrls)
            if (u.ImportKey == item->deviceId) return u.Url;
        return "";
    }

    std::string GetUploadUrlByPosition(std::int32_t first, std::int32_t second) override {
        LoadLeaseInfo();
        COMMON_ASSERT_TEXT(!VMId.empty(), "!VMId.empty()");
        const std::string position = std::to_string(first) + ":" + std::to_string(second);
        for (const LeaseDeviceUrl& u : DeviceUrls)
            if (KeyNamesPosition(u.Key, position)) return u.Url;
        return "";
    }

    // HttpNfcLeaseAbort without a fault; throws 0x0053009F when refused.
    void Abort(VixSupp& supp) {
        Common::Error error = SendAbort(supp, Lease);
        if (error) Fail(supp, kErrCancel, kMsgCancel, error, "Cancel", __LINE__);
    }

private:
    [[noreturn]] static void Fail(VixSupp& supp, std::uint32_t code, std::uint32_t message,
                                  const Common::Error& cause, const char* function,
                                  std::uint32_t line) {
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT(function, line), code,
            Common::FormatMessage(vm::Text(message), supp.GetSoapErrorText()));
        error.AddCause(cause);
        throw error;
    }

    // Waits while the lease initializes (polled once a second, up to
    // kLeaseInitializingBoundMs); throws the fault the host put on it. Once
    // the lease has `ended` (completed or aborted), the host may have let it
    // go: a lease it no longer knows is then done, not an error.
    void CheckError(VixSupp& supp, bool ended) {
        const ULONGLONG start = ::GetTickCount64();
        for (;;) {
            std::string state;
            bool hasState = false;
            std::optional<ns1__LocalizedMethodFault> fault;
            std::uint32_t faultNumber = kGenericVimFaultNumber;
            std::size_t objects = 0;
            bool answered = false;
            try {
                answered = RetrieveState(supp, state, hasState, fault, faultNumber, objects);
            } catch (const Common::Error& error) {
                if (ended && HasVimFault(error, "ManagedObjectNotFound")) return;
                throw;
            }
            if (!answered)
                throw MakeMissingPropertyError(WI_LOCATION_AT("CheckError", __LINE__), "returnval",
                                               "RetrievePropertiesExResponse");
            COMMON_ASSERT_TEXT(objects == 1, "propResponse.returnval->objects.size() == 1");
            if (hasState && state == "initializing") {
                if (::GetTickCount64() - start >= kLeaseInitializingBoundMs)
                    throw InvalidArgument(WI_LOCATION_AT("CheckError", __LINE__), "initializing",
                                          "HttpNfcLease.state");
                Common::Sleep(kLeasePollMs);
                continue;
            }
            if (fault) {
                const std::u16string text =
                    fault->localizedMessage ? ServerText(*fault->localizedMessage) : u"";
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("CheckError", __LINE__), faultNumber,
                    Common::FormatMessage(vm::Text(kMsgLeaseFault), text));
            }
            return;
        }
    }

    // One read of the lease's "error" and "state"; false when the answer
    // has no returnval.
    bool RetrieveState(VixSupp& supp, std::string& state, bool& hasState,
                       std::optional<ns1__LocalizedMethodFault>& fault, std::uint32_t& faultNumber,
                       std::size_t& objects) {
        return PropertyCollectorSession(supp).RetrievePages(
            MakeObjectSpec(Lease, false), MakePropertySpec(Lease.type_, false, {"error", "state"}),
            [&](const std::vector<ns1__ObjectContent*>& page) {
                for (ns1__ObjectContent* oc : page) {
                    if (!oc) continue;
                    if (++objects > 1) continue;
                    for (ns1__DynamicProperty* p : oc->propSet) {
                        if (!p) continue;
                        if (p->name == "state")
                            if (auto* s = dynamic_cast<ns1__HttpNfcLeaseState*>(p->val)) {
                                state = s->__item;
                                hasState = true;
                            }
                        if (p->name == "error")
                            if (auto* f = dynamic_cast<ns1__LocalizedMethodFault*>(p->val)) {
                                fault = *f;
                                const std::string name = GetVimFaultName(f->fault);
                                faultNumber =
                                    name.empty() ? kGenericVimFaultNumber : GetVimFaultNumber(name);
                            }
                    }
                }
                return false;
            });
    }

    void LoadLeaseInfo() {
        if (!VMId.empty()) return;
        std::unique_ptr<VixSupp> supp = Supp->NewConnection();
        auto* info = dynamic_cast<ns1__HttpNfcLeaseInfo*>(supp->GetDynamicProperty(Lease, "info"));
        if (!info) {
            COMMON_ASSERT_TEXT(false, "!\"Failed to get info object\"");
            return;
        }
        if (info->entity && info->entity->type_ == "VirtualMachine")
            VMId = info->entity->__item;
        else
            COMMON_ASSERT_TEXT(false, "!\"Invalid type of nfc lease entity\"");
        // The URLs come from the host: "*" stands for the connected host,
        // and anything but https to that host is refused.
        const std::string expected = HttpsHost("https://" + supp->ResolveLeaseUrl("*") + "/");
        std::vector<LeaseDeviceUrl> urls;
        for (const ns1__HttpNfcLeaseDeviceUrl* u : info->deviceUrl) {
            if (!u) {
                urls.emplace_back();
                continue;
            }
            std::string url = supp->ResolveLeaseUrl(u->url);
            if (HttpsHost(url) != expected) {
                VMId.clear();
                throw InvalidArgument(WI_LOCATION_AT("LoadLeaseInfo", __LINE__), u->url,
                                      "HttpNfcLeaseDeviceUrl.url");
            }
            urls.push_back({u->key, u->importKey, url});
        }
        DeviceUrls = std::move(urls);
    }

    std::shared_ptr<VixSupp> Supp;
    ns1__ManagedObjectReference Lease;
    bool Active = true;
    std::string VMId;
    std::vector<LeaseDeviceUrl> DeviceUrls;
    std::uint32_t LastPercent = 0;
    std::unique_ptr<VixVMConfigSpec> Cache;
};

}  // namespace

std::unique_ptr<VixVMUploadController> CreateUploadController(
    std::unique_ptr<VixSupp> session, const std::string& leaseId,
    std::unique_ptr<VixVMConfigSpec> cache) {
    std::shared_ptr<VixSupp> owner(std::move(session));
    // A controller that cannot be built still ends its import.
    struct Guard {
        std::shared_ptr<VixSupp> session;
        std::string lease;
        bool armed = true;
        ~Guard() {
            if (armed && session) AbandonImport(*session, lease);
        }
    } guard{owner, leaseId};
    auto controller =
        std::make_unique<VMUploadControllerImpl>(std::move(owner), leaseId, std::move(cache));
    guard.armed = false;
    return controller;
}

}  // namespace NimbrelRaw::Creation
