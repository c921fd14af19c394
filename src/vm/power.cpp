// Power, guest shutdown, the console's screenshot and the Escape key of an
// existing machine: one request each, and a wait where the host starts a
// task. None reads or drops the cached record.
#include "core/assert.h"
#include "core/format.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

// The HID usage of Escape (0x29) over the keyboard usage page (7).
constexpr int kEscapeHidCode = 0x00290007;

// Calls a task operation on the machine and waits under `label`; a failed
// call throws `code` with the message naming the machine.
template <class Request, class Response>
void PowerOperation(VixVirtualMachineImpl& machine, VixSupp::Operation<Request, Response> operation,
                    const char* name, const char* function, std::uint32_t code,
                    std::uint32_t message, const char* label) {
    VixSupp* supp = machine.GetSupp();
    ns1__ManagedObjectReference reference = MakeReference("VirtualMachine", machine.GetId());
    Request request;
    request._USCOREthis = &reference;
    Response response;
    Common::Error error =
        supp->Call(operation, name, request, response, CreateSoapFaultControl(0, 1));
    if (!error && !response.returnval)
        error = MakeMissingPropertyError(WI_LOCATION_AT(function, __LINE__), "returnval", name);
    if (error)
        throw vm::OperationError(function, __LINE__, code,
                                 Common::FormatMessage(vm::Text(message), machine.GetName()),
                                 error);
    supp->WaitForTaskResultRef(label, response.returnval->__item, vm::kNoTimeout);
}

}  // namespace

void VixVirtualMachineImpl::PowerOn() {
    PowerOperation<ns1__PowerOnVMRequestType, _ns1__PowerOnVM_USCORETaskResponse>(
        *this, &soap_call___ns1__PowerOnVM_USCORETask, "PowerOnVM_Task",
        "VixVirtualMachineImpl::PowerOn", vm::kErrPowerOn, vm::kMsgPowerOnFailed, "PowerOn");
}

void VixVirtualMachineImpl::PowerOff() {
    PowerOperation<ns1__PowerOffVMRequestType, _ns1__PowerOffVM_USCORETaskResponse>(
        *this, &soap_call___ns1__PowerOffVM_USCORETask, "PowerOffVM_Task",
        "VixVirtualMachineImpl::PowerOff", vm::kErrPowerOff, vm::kMsgPowerOffFailed, "PowerOff");
}

void VixVirtualMachineImpl::ShutdownGuest() {
    VixSupp* supp = GetSupp();
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__ShutdownGuestRequestType request;
    request._USCOREthis = &machine;
    _ns1__ShutdownGuestResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__ShutdownGuest, "ShutdownGuest", request,
                                     response, CreateSoapFaultControl(0, 1));
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::ShutdownGuest", __LINE__, vm::kErrShutdown,
                                 Common::FormatMessage(vm::Text(vm::kMsgShutdownFailed), GetName()),
                                 error);
}

std::string VixVirtualMachineImpl::CreateScreenshot() {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "Supp");
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__CreateScreenshotRequestType request;
    request._USCOREthis = &machine;
    _ns1__CreateScreenshot_USCORETaskResponse response;
    Common::Error error =
        supp->Call(&soap_call___ns1__CreateScreenshot_USCORETask, "CreateScreenshot_Task", request,
                   response, CreateSoapFaultControl(0, 1));
    if (!error && !response.returnval)
        error = MakeMissingPropertyError(
            WI_LOCATION_AT("VixVirtualMachineImpl::CreateScreenshot", __LINE__), "returnval",
            "CreateScreenshot_TaskResponse");
    const std::u16string pattern = vm::Text(vm::kMsgScreenshotFailed);
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::CreateScreenshot", __LINE__,
                                 vm::kErrScreenshot,
                                 Common::FormatMessage(pattern, supp->GetSoapErrorText()), error);
    xsd__anyType* result =
        supp->WaitForTaskResult("CreateScreenshot", response.returnval->__item, vm::kNoTimeout);
    if (auto* text = dynamic_cast<xsd__string_*>(result)) return text->__item;
    throw vm::OperationError("VixVirtualMachineImpl::CreateScreenshot", __LINE__,
                             vm::kErrScreenshot,
                             Common::FormatMessage(pattern, vm::Text(vm::kMsgOperationResult)));
}

void VixVirtualMachineImpl::SendEscViaKeyboard() {
    VixSupp* supp = GetSupp();
    ns1__UsbScanCodeSpecModifierType modifiers;
    ns1__UsbScanCodeSpecKeyEvent event;
    event.usbHidCode = kEscapeHidCode;
    event.modifiers = &modifiers;
    ns1__UsbScanCodeSpec spec;
    spec.keyEvents.push_back(&event);
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__PutUsbScanCodesRequestType request;
    request._USCOREthis = &machine;
    request.spec = &spec;
    _ns1__PutUsbScanCodesResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__PutUsbScanCodes, "PutUsbScanCodes", request,
                                     response, CreateSoapFaultControl(0, 1));
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::SendEscViaKeyboard", __LINE__,
                                 vm::kErrKeyCode,
                                 Common::FormatMessage(vm::Text(vm::kMsgKeyCodeFailed),
                                                       std::to_string(kEscapeHidCode), IdValue),
                                 error);
}

}  // namespace NimbrelRaw
