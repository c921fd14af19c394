#include "vsphere/vix_faults.h"

#include <map>
#include <unordered_map>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/trace.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_faults");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kMsgObjectNotFound = 5259;
constexpr std::uint32_t kMsgInvalidArgument = 5266;
constexpr std::uint32_t kMsgDecision = 4703;

struct FaultNumber {
    const char* name;
    std::uint32_t number;
};

constexpr FaultNumber kFaultNumbers[] = {
#include "vim25_fault_numbers.inc"
};

struct FaultClass {
    long type;
    const char* name;
};

#define WI_VIM25_FAULT(n) {SOAP_TYPE_ns1__##n, #n},
constexpr FaultClass kFaultClasses[] = {
#include "vim25_faults.inc"
};
#undef WI_VIM25_FAULT

const std::unordered_map<std::string, std::uint32_t>& Numbers() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, std::uint32_t>();
        for (const FaultNumber& f : kFaultNumbers) t->emplace(f.name, f.number);
        return t;
    }();
    return *table;
}

const std::unordered_map<long, std::string>& Classes() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<long, std::string>();
        for (const FaultClass& f : kFaultClasses) t->emplace(f.type, f.name);
        return t;
    }();
    return *table;
}

std::u16string Message(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

class SoapFaultControlImpl : public SoapFaultControl {
public:
    SoapFaultControlImpl(int reattempts, int reconnects)
        : reattempts_(reattempts), reconnects_(reconnects) {}

    int Decide(VixSupp& supp, const Common::Error& error) override {
        Common::Trace(
            1, 0x53, 0,
            Common::FormatMessage(Message(kMsgDecision), error.GetText(),
                                  std::to_string(reattempts_), std::to_string(reconnects_))
                .c_str());
        if (HasVimFault(error, "NotAuthenticated") && reconnects_ > 0) {
            --reconnects_;
            try {
                supp.Login();
            } catch (const Common::Error& loginError) {
                // The call's own error is the answer; the failed log-on is traced.
                Common::TraceError(1, loginError);
                return 0;
            }
            return 1;
        }
        if (HasVimFault(error, std::string()) && reattempts_ > 0) {
            --reattempts_;
            const std::string task = supp.GetLastFaultTask();
            if (HasVimFault(error, "TaskInProgress") && !task.empty()) {
                try {
                    supp.WaitForTaskResult(task, task, 0x7FFFFFFF);
                } catch (const Common::Error& waitError) {
                    // The blocking task's own end does not decide.
                    Common::TraceError(1, waitError);
                }
            } else {
                Common::Sleep(kFaultPauseMs);
            }
            return 1;
        }
        return 0;
    }

private:
    int reattempts_;
    int reconnects_;
};

}  // namespace

std::uint32_t GetVimFaultNumber(const std::string& faultName) {
    auto it = Numbers().find(faultName);
    return it == Numbers().end() ? kGenericVimFaultNumber : it->second;
}

std::string GetVimFaultName(const xsd__anyType* fault) {
    if (!fault) return std::string();
    auto it = Classes().find(fault->soap_type());
    return it == Classes().end() ? std::string() : it->second;
}

std::string GetVimFaultNameOfType(long type) {
    auto it = Classes().find(type);
    return it == Classes().end() ? std::string() : it->second;
}

bool IsVimFaultClass(const std::string& faultName) {
    for (const FaultClass& f : kFaultClasses)
        if (faultName == f.name) return true;
    return false;
}

std::uint32_t GetSoapFaultTypeId(soap* context) {
    if (!context || !context->fault) return 0;
    SOAP_ENV__Detail* detail = context->fault->detail;
    if (!detail) detail = context->fault->SOAP_ENV__Detail;
    if (!detail) return 0;
    std::string name = GetVimFaultNameOfType(detail->__type);
    return name.empty() ? 0 : GetVimFaultNumber(name);
}

Common::Error MakeVimFaultError(const Common::ErrorLocation& location, const std::string& faultName,
                                const std::u16string& text) {
    return Common::Error::ErrorWithToken(location, kErrVimFault, text.c_str(), faultName.c_str());
}

Common::Error MakeObjectNotFoundError(const Common::ErrorLocation& location,
                                      const std::string& text1, const std::string& text0) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kErrObjectNotFound,
        Common::FormatMessage(Message(kMsgObjectNotFound), text0, text1));
}

Common::Error MakeMissingPropertyError(const Common::ErrorLocation& location,
                                       const std::string& field, const std::string& response) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kErrInvalidArgument,
        Common::FormatMessage(Message(kMsgInvalidArgument), field, response));
}

Common::Error MakeErrorFromLocalizedFault(const Common::ErrorLocation& location,
                                          const ns1__LocalizedMethodFault& fault) {
    std::string name = GetVimFaultName(fault.fault);
    std::u16string text =
        fault.localizedMessage ? ServerText(*fault.localizedMessage) : Core::WidenUtf8String(name);
    return MakeVimFaultError(location, name.empty() ? "MethodFault" : name, text);
}

std::string GetVimFaultOf(const Common::Error& error) {
    Common::Error fault = error.Find(kErrVimFault);
    if (!fault) return std::string();
    const char* token = fault.GetString("token");
    return token ? token : "";
}

bool HasVimFault(const Common::Error& error, const std::string& faultName) {
    for (Common::Error e = error.Find(kErrVimFault); e; e = e.GetCause().Find(kErrVimFault)) {
        if (faultName.empty()) return true;
        const char* token = e.GetString("token");
        if (token && faultName == token) return true;
    }
    return false;
}

bool HasVimFaultOfType(const Common::Error& error, std::uint32_t faultNumber) {
    for (Common::Error e = error.Find(kErrVimFault); e; e = e.GetCause().Find(kErrVimFault)) {
        const char* token = e.GetString("token");
        if (token && GetVimFaultNumber(token) == faultNumber) return true;
    }
    return false;
}

bool IsQuiesceFault(const Common::Error& error) {
    return HasVimFault(error, "FilesystemQuiesceFault") ||
           HasVimFault(error, "ApplicationQuiesceFault") ||
           HasVimFault(error, "GenericVmConfigFault");
}

std::shared_ptr<SoapFaultControl> CreateSoapFaultControl(int reattempts, int reconnects) {
    return std::make_shared<SoapFaultControlImpl>(reattempts, reconnects);
}

}  // namespace NimbrelRaw
