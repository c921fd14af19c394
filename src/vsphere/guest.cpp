// Guest access: opening with the credential check, the guest call with its
// policy and error, and the process side (environment, start, list,
// terminate, wait).
#include "vsphere/guest.h"

#include <algorithm>
#include <cstdio>

#include "core/format.h"
#include "core/messages.h"
#include "core/thread.h"
#include "core/trace.h"
#include "guest_access.h"
#include "winsys/systime.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_guest");

namespace NimbrelRaw {
namespace guest {
namespace {

// Catalogue numbers that Text turns into messages; the kErr codes used beside them identify the
// errors themselves.
constexpr std::uint32_t kMsgComponentNotFound = 5251;
constexpr std::uint32_t kMsgToolsUnavailable = 5252;
constexpr std::uint32_t kMsgGuestCallFailed = 5253;
constexpr std::uint32_t kMsgCallResults = 5254;
constexpr std::uint32_t kMsgCheckingCredentials = 4680;
constexpr std::uint32_t kMsgReadingEnvironment = 4681;
constexpr std::uint32_t kMsgStartingProgram = 4682;
constexpr std::uint32_t kMsgListProcesses = 4683;
constexpr std::uint32_t kMsgTerminating = 4684;
constexpr std::uint32_t kMsgWaiting = 4685;
constexpr std::uint32_t kMsgNoProcess = 4686;
constexpr std::uint32_t kMsgFinished = 4687;

// Property names indexed by the Manager enum, so the order must match it: Manager::Process is 1
// and gives "processManager". A new enum value needs an entry here and a larger managers_ array.
constexpr const char* kManagerNames[] = {"authManager", "processManager", "fileManager"};

// Repeats as the session's policy does, except a refused guest log-on when
// asked to: six tries in 15 s can lock the guest account.
class GuestPolicy : public SoapFaultControl {
public:
    // Five reattempts after the first try make the six tries mentioned above.
    explicit GuestPolicy(bool loginOnce)
        : inner_(CreateSoapFaultControl(5, 1)), loginOnce_(loginOnce) {}
    int Decide(VixSupp& supp, const Common::Error& error) override {
        // Returning 0 ends the repeats. Only a refused log-on is caught here; other errors, even
        // with loginOnce set, go to the inner policy.
        if (loginOnce_ && HasVimFault(error, "InvalidGuestLogin")) return 0;
        return inner_->Decide(supp, error);
    }

private:
    std::shared_ptr<SoapFaultControl> inner_;
    bool loginOnce_;
};

Common::Error ComponentNotFound(const Common::ErrorLocation& at, const char* component) {
    return Common::Error::ErrorWithTextFromLocation(
        at, kErrGuestComponentNotFound,
        Common::FormatMessage(Text(kMsgComponentNotFound), std::string(component)));
}

std::u16string Decimal(std::int64_t value) {
    return Common::FormatMessage(u"{0}", std::to_string(static_cast<std::uint64_t>(value)));
}

}  // namespace

std::u16string Text(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    // An unknown number gives an empty text, because building a string from a null pointer is
    // undefined.
    return text ? text : u"";
}

std::shared_ptr<SoapFaultControl> MakeGuestPolicy(bool loginOnce) {
    return std::make_shared<GuestPolicy>(loginOnce);
}

void TraceGuest(const Common::ErrorLocation& at, const std::u16string& text) {
    char tag[32];
    // The buffer has room for the longest tag: "0x", 16 hex digits and the terminator make 19
    // characters.
    std::snprintf(tag, sizeof tag, "0x%llx", static_cast<unsigned long long>(at.code));
    const std::string file = std::string(at.file) + ":" + std::to_string(at.line);
    Common::TraceArg args[3];
    Common::TraceArg::FromString(args[0], "tag", tag);
    Common::TraceArg::FromString(args[1], "file", file.c_str());
    Common::TraceArg::FromString(args[2], "function", at.function);
    Common::TraceWithArgs(1, 0x53, 0, text.c_str(), args, 3);
}

void ThrowGuestCallError(const char* label, const Common::Error& cause) {
    // The location names Call because the template in the header hands its caught errors to this
    // function.
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("GuestOSAccessPoint::Call", __LINE__), kErrGuestCallFailed,
        Common::FormatMessage(Text(kMsgGuestCallFailed), std::string(label)));
    error.AddCause(cause);
    throw error;
}

// Only the operations manager is looked up here, from the service content. The authentication,
// process and file managers are read on first use, so opening costs no extra requests for managers
// that are never needed.
AccessPoint::AccessPoint(std::shared_ptr<VixSupp> supp, const std::string& vmId,
                         std::unique_ptr<ns1__GuestAuthentication> credentials)
    : supp_(std::move(supp)), credentials_(std::move(credentials)) {
    vm_.type_ = "VirtualMachine";
    vm_.__item = vmId;
    const ns1__ServiceContent& content = supp_->GetServiceContent();
    if (!content.guestOperationsManager)
        throw ComponentNotFound(WI_LOCATION_AT("GuestOperationsManagerWrapper", __LINE__),
                                "guestOperationsManager");
    operationsManager_.type_ = content.guestOperationsManager->type_;
    operationsManager_.__item = content.guestOperationsManager->__item;
}

// Runs when the last holder lets go. The guest object and its process objects share one access
// point, so a process kept by a caller also keeps the credentials alive. The cast picks out the
// user-and-password form, the one with a password to overwrite.
AccessPoint::~AccessPoint() {
    if (auto* named = dynamic_cast<ns1__NamePasswordAuthentication*>(credentials_.get()))
        std::fill(named->password.begin(), named->password.end(), '\0');
}

// The returned reference points into managers_, so it stays valid as long as the access point, and
// Call can put its address in a request. A failed lookup stores nothing, so the next call reads
// the property again.
ns1__ManagedObjectReference& AccessPoint::GetManager(Manager manager) {
    std::optional<ns1__ManagedObjectReference>& cached = managers_[static_cast<int>(manager)];
    if (!cached) {
        const char* name = kManagerNames[static_cast<int>(manager)];
        auto* ref = dynamic_cast<ns1__ManagedObjectReference*>(
            supp_->GetDynamicProperty(operationsManager_, name));
        // When reached through Call, this error is caught there and becomes the cause of the guest
        // call error.
        if (!ref)
            throw ComponentNotFound(
                WI_LOCATION_AT("GuestOperationsManagerWrapper::GetManager", __LINE__), name);
        // The property reply lives only until the collector's next request, so the reference is
        // copied before it is cached.
        ns1__ManagedObjectReference copy;
        copy.type_ = ref->type_;
        copy.__item = ref->__item;
        cached = copy;
    }
    return *cached;
}

}  // namespace guest

namespace {

using guest::AccessPoint;
using guest::Manager;
using guest::Text;

// For replies that arrived but have an unexpected shape. It is thrown outside Call, so it reaches
// the caller without the guest call wrapper.
Common::Error CallResultsError(const Common::ErrorLocation& at) {
    return Common::Error::ErrorWithTextFromLocation(at, kErrGuestCallResults,
                                                    Text(guest::kMsgCallResults));
}

// One process of the guest, with the exit code once a wait saw it end.
class ProcessAccess : public VixGuestOS::Process, public Cloner<VixGuestOS::Process> {
public:
    ProcessAccess(std::shared_ptr<AccessPoint> point, std::int64_t pid, std::string name)
        : point_(std::move(point)), pid_(pid), name_(std::move(name)) {}
    ProcessAccess(const ProcessAccess&) = default;

    std::unique_ptr<VixGuestOS::Process> Clone() const override {
        // The clone shares the access point and takes the exit code known so far. A later Wait on
        // one object does not update the other.
        return std::make_unique<ProcessAccess>(*this);
    }
    std::int64_t GetPid() const override { return pid_; }
    bool GetExitCode(std::int32_t& code) const override {
        // Asks the guest nothing: until a Wait on this object has seen the process end, the result
        // is false and `code` is left untouched.
        if (!exitCode_) return false;
        code = *exitCode_;
        return true;
    }
    std::string GetName() const override { return name_; }
    bool Wait(std::uint32_t timeoutMs) override;

private:
    std::shared_ptr<AccessPoint> point_;
    std::int64_t pid_;
    std::string name_;
    std::optional<std::int32_t> exitCode_;
};

std::uint64_t SystemTime100ns() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Joins the two halves into one count of 100 ns units. The high half must be widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Polls the guest's process list until the process has an exit code, is no longer listed or the
// time is up; only the last gives false. True does not promise an exit code, so callers must check
// GetExitCode. Failed guest calls throw.
bool ProcessAccess::Wait(std::uint32_t timeoutMs) {
    // A known exit code is final, so repeated waits return at once without a guest call.
    if (exitCode_) return true;
    guest::TraceGuest(WI_LOCATION_AT("ProcessAccess::Wait", __LINE__),
                      Common::FormatMessage(Text(guest::kMsgWaiting), guest::Decimal(pid_)));
    // One millisecond is 10000 units of 100 ns, so 5000 ms becomes 50000000. Without the cast the
    // product would overflow 32 bits for timeouts above 429496 ms, about seven minutes.
    const std::uint64_t deadline =
        SystemTime100ns() + static_cast<std::uint64_t>(timeoutMs) * 10000u;
    for (;;) {
        ns1__ListProcessesInGuestRequestType request;
        request.pids.push_back(pid_);
        _ns1__ListProcessesInGuestResponse response;
        point_->Call(Manager::Process, &soap_call___ns1__ListProcessesInGuest,
                     "ListProcessesInGuest", "ListProcessesInGuest", request, response);
        // The guest no longer lists the pid, so there is nothing left to wait for. exitCode_ stays
        // unset, and a later Wait asks the guest again.
        if (response.returnval.empty()) {
            guest::TraceGuest(
                WI_LOCATION_AT("ProcessAccess::Wait", __LINE__),
                Common::FormatMessage(Text(guest::kMsgNoProcess), guest::Decimal(pid_)));
            return true;
        }
        // One pid was asked for, so anything but a single non-null entry is an unusable reply.
        if (response.returnval.size() != 1 || !response.returnval[0])
            throw CallResultsError(WI_LOCATION_AT("ProcessAccess::Wait", __LINE__));
        // The pointer is null while the process runs, which keeps an exit code of 0 distinct from
        // no exit code.
        if (const int* code = response.returnval[0]->exitCode) {
            guest::TraceGuest(
                WI_LOCATION_AT("ProcessAccess::Wait", __LINE__),
                Common::FormatMessage(Text(guest::kMsgFinished), guest::Decimal(pid_)));
            exitCode_ = *code;
            return true;
        }
        // The deadline is tested after the query, so a timeout of 0 still checks the process once.
        // A deadline that passes during the pause is noticed only after one more query, so the
        // wait can run over.
        if (SystemTime100ns() >= deadline) return false;
        Common::Sleep(1000);
    }
}

// The name of a started program: the text after the last "/", or the whole
// path when it has none or ends with one.
std::string ProgramName(const std::string& path) {
    // "/bin/sh" has its last slash at 4 and gives "sh". In "/opt/" the slash at 4 is the last
    // character, so the whole path is returned instead of an empty name.
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

class GuestOSAccess : public VixGuestOS {
public:
    explicit GuestOSAccess(std::shared_ptr<AccessPoint> point) : point_(std::move(point)) {}

    std::map<std::string, std::string> ReadEnvVariables(
        const std::vector<std::string>& names) override {
        // The joined names serve the trace only, for example "PATH,TEMP"; the request takes the
        // list itself.
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
        guest::TraceGuest(WI_LOCATION_AT("GuestOSAccess::ReadEnvVariables", __LINE__),
                          Common::FormatMessage(Text(guest::kMsgReadingEnvironment), joined));
        ns1__ReadEnvironmentVariableInGuestRequestType request;
        request.names = names;
        _ns1__ReadEnvironmentVariableInGuestResponse response;
        point_->Call(Manager::Process, &soap_call___ns1__ReadEnvironmentVariableInGuest,
                     "ReadEnvironmentVariableInGuest", "ReadEnvironmentVariableInGuest", request,
                     response);
        std::map<std::string, std::string> out;
        for (const std::string& entry : response.returnval) {
            // Splits at the first "=", so "OPTS=a=b" gives the name "OPTS" and the value "a=b".
            // Entries without "=" are skipped, and if a name comes twice, emplace keeps the first
            // value.
            const std::string::size_type equals = entry.find('=');
            if (equals == std::string::npos) continue;
            out.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
        return out;
    }

    std::unique_ptr<Process> StartProcess(const std::string& workingDirectory,
                                          const std::string& programPath,
                                          const std::string& arguments) override {
        // Guest command lines carry passwords: the arguments stay out of
        // the trace.
        guest::TraceGuest(WI_LOCATION_AT("GuestOSAccess::StartProcess", __LINE__),
                          Common::FormatMessage(Text(guest::kMsgStartingProgram), programPath,
                                                std::string(arguments.empty() ? "" : "*****")));
        ns1__GuestProgramSpec spec;
        spec.programPath = programPath;
        spec.arguments = arguments;
        // The request needs a pointer to a modifiable string, hence the local copy, which must
        // outlive the call. An empty directory leaves the pointer unset, so the field is omitted
        // instead of being sent empty.
        std::string directory = workingDirectory;
        if (!directory.empty()) spec.workingDirectory = &directory;
        ns1__StartProgramInGuestRequestType request;
        request.spec = &spec;
        _ns1__StartProgramInGuestResponse response;
        point_->Call(Manager::Process, &soap_call___ns1__StartProgramInGuest, "StartProgramInGuest",
                     "StartProgramInGuest", request, response);
        // The reply is just the new pid. The name is derived from the path, so it may differ from
        // the one ListProcesses reports for the same process.
        return std::make_unique<ProcessAccess>(point_, response.returnval,
                                               ProgramName(programPath));
    }

    std::unique_ptr<Iterator<Process>> ListProcesses(
        const std::vector<std::int64_t>& pids) override {
        guest::TraceGuest(WI_LOCATION_AT("GuestOSAccess::ListProcesses", __LINE__),
                          Text(guest::kMsgListProcesses));
        ns1__ListProcessesInGuestRequestType request;
        request.pids.assign(pids.begin(), pids.end());
        _ns1__ListProcessesInGuestResponse response;
        point_->Call(Manager::Process, &soap_call___ns1__ListProcessesInGuest,
                     "ListProcessesInGuest", "ListProcessesInGuest", request, response);
        std::vector<ProcessAccess> processes;
        for (const ns1__GuestProcessInfo* info : response.returnval) {
            // A null entry fails the whole listing, so callers never get a silently shortened
            // list.
            if (!info)
                throw CallResultsError(WI_LOCATION_AT("GuestOSAccess::ListProcesses", __LINE__));
            // An exit code in the listing is not carried over: even for a process that has already
            // ended, the caller must use Wait before GetExitCode can succeed.
            processes.emplace_back(point_, info->pid, info->name);
        }
        return std::make_unique<ObjectsArrayIterator<Process, ProcessAccess>>(std::move(processes));
    }

    // Works on any pid, not just on processes started here, and returns once the host has accepted
    // the request. To know that the process has ended, call Wait on its Process object.
    void TerminateProcess(std::int64_t pid) override {
        guest::TraceGuest(WI_LOCATION_AT("GuestOSAccess::TerminateProcess", __LINE__),
                          Common::FormatMessage(Text(guest::kMsgTerminating), guest::Decimal(pid)));
        ns1__TerminateProcessInGuestRequestType request;
        request.pid = pid;
        _ns1__TerminateProcessInGuestResponse response;
        point_->Call(Manager::Process, &soap_call___ns1__TerminateProcessInGuest,
                     "TerminateProcessInGuest", "TerminateProcessInGuest", request, response);
    }

    // The file side shares this access point, and with it the credentials and the cached manager
    // references.
    std::unique_ptr<FileSystem> GetFileSystem() override { return guest::CreateFileSystem(point_); }

private:
    std::shared_ptr<AccessPoint> point_;
};

}  // namespace

std::unique_ptr<VixGuestOS> OpenVixGuestOS(std::shared_ptr<VixSupp> supp, const std::string& vmId,
                                           std::unique_ptr<ns1__GuestAuthentication> credentials) {
    // Built outside the try block, so a missing guest operations manager is reported unchanged.
    auto point = std::make_shared<AccessPoint>(std::move(supp), vmId, std::move(credentials));
    guest::TraceGuest(WI_LOCATION_AT("GuestOSAccess::ThrowIfNotValidAuthData", __LINE__),
                      Text(guest::kMsgCheckingCredentials));
    // The request is left empty because Call fills in the manager, the machine and the
    // credentials.
    ns1__ValidateCredentialsInGuestRequestType request;
    _ns1__ValidateCredentialsInGuestResponse response;
    try {
        // The final true limits a refused log-on to one try. Other calls in this file use the
        // default and follow the normal repeat policy.
        point->Call(Manager::Auth, &soap_call___ns1__ValidateCredentialsInGuest,
                    "ValidateCredentialsInGuest", "ValidateCredentials", request, response, true);
    } catch (const Common::Error& error) {
        // This fault gets an error of its own, so callers can tell a guest that can't take
        // operations yet from rejected credentials.
        if (HasVimFault(error, "GuestOperationsUnavailable"))
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("GuestOSAccess::ThrowIfNotValidAuthData", __LINE__),
                kErrGuestToolsUnavailable, Text(guest::kMsgToolsUnavailable));
        // Other failures, a refused log-on among them, leave as Call built them, with the original
        // fault as cause.
        throw;
    }
    return std::make_unique<GuestOSAccess>(std::move(point));
}

// Returns the name-and-password form through its base type; the destructor of AccessPoint looks
// for exactly this type when it overwrites the password.
std::unique_ptr<ns1__GuestAuthentication> MakeGuestCredentials(const std::u16string& user,
                                                               const std::u16string& password) {
    auto credentials = std::make_unique<ns1__NamePasswordAuthentication>();
    // The guest operations don't ask for the user's interactive desktop session.
    credentials->interactiveSession = false;
    credentials->username = ToSoapText(user, "username", "LoginToGuest");
    credentials->password = ToSoapText(password, "password", "LoginToGuest");
    return credentials;
}

}  // namespace NimbrelRaw
