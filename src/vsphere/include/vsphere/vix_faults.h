// vim25 faults as Common::Error values: the fixed fault numbers
// (src/vsphere/vim25_faults.tsv), the error factories, the predicates over
// error chains, and the retry policy of the session's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

// The number of a fault class not in the table.
constexpr std::uint32_t kGenericVimFaultNumber = 0x00538000;
// The pause between reattempts of a failed call.
constexpr std::uint32_t kFaultPauseMs = 3000;

// The fixed number of a vim25 fault class (kGenericVimFaultNumber for one
// the table does not list).
std::uint32_t GetVimFaultNumber(const std::string& faultName);
// The class name of a fault object of the binding ("" for another type).
std::string GetVimFaultName(const xsd__anyType* fault);
// The class name of a binding type id ("" for one that is no fault class).
std::string GetVimFaultNameOfType(long type);
// Whether the generated binding has the fault class.
bool IsVimFaultClass(const std::string& faultName);
// The number of the fault in the last fault's detail (0 when none).
std::uint32_t GetSoapFaultTypeId(soap* context);

// The vim25 fault error 0x00530128 of the fault class `faultName` with the
// server's text; the class name is the error's "token" parameter.
Common::Error MakeVimFaultError(const Common::ErrorLocation& location, const std::string& faultName,
                                const std::u16string& text);
// 0x0053007A "Failed to obtain server object '{0}' ({1})."; only builds it.
Common::Error MakeObjectNotFoundError(const Common::ErrorLocation& location,
                                      const std::string& text1, const std::string& text0);
// 0x00530091 "Invalid argument '{0}' for '{1}'."; only builds it.
Common::Error MakeMissingPropertyError(const Common::ErrorLocation& location,
                                       const std::string& field, const std::string& response);
// The vim25 fault error of a LocalizedMethodFault, with its localized
// message as the text.
Common::Error MakeErrorFromLocalizedFault(const Common::ErrorLocation& location,
                                          const ns1__LocalizedMethodFault& fault);

// The fault class name of the first vim25 fault error of the chain ("" when
// there is none).
std::string GetVimFaultOf(const Common::Error& error);
// True when the error or one of its causes is the vim25 fault error and,
// when `faultName` is not empty, of that class.
bool HasVimFault(const Common::Error& error, const std::string& faultName);
bool HasVimFaultOfType(const Common::Error& error, std::uint32_t faultNumber);
// FilesystemQuiesceFault, ApplicationQuiesceFault or GenericVmConfigFault.
bool IsQuiesceFault(const Common::Error& error);

// The retry policy: a NotAuthenticated fault while a reconnect is left
// logs on again and repeats; another vim25 fault while a reattempt is left
// repeats after waiting for the blocking task (TaskInProgress) or after a
// pause of kFaultPauseMs; anything else is not repeated.
std::shared_ptr<SoapFaultControl> CreateSoapFaultControl(int reattempts, int reconnects);

}  // namespace NimbrelRaw
