// NimbrelRaw::VixSupp: the session to one vSphere endpoint (an ESXi host or
// a vCenter server) over the generated vim25 binding: TLS with a checked
// peer, the session cookie, log-on and log-off, the service content, calls
// with fault policies, task waits and property reads.
//
// Reply memory. The objects that a call fills belong to the binding that
// made the call and stay valid until the session is destroyed: callers may
// keep pointers into replies of Call and CallTask for the session's
// lifetime. The property-collector binding is different: its replies
// (GetDynamicProperty, ProcessTaskInfo, task waits) stay valid only until
// the next request made through it; callers copy what they keep longer.
//
// Threads. A session and its bindings serve one thread at a time; another
// thread makes its own session with Clone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

// What a connection needs: the host ("name" or "name:port"), the account,
// a SHA-256 thumbprint that pins the host's certificate (hexadecimal, with
// or without ':' separators; empty: the machine's CA and ROOT stores and
// the host name decide) and the time-out of each network operation
// (0: kDefaultTimeoutMs).
struct ConnectionOptions {
    std::string host;
    std::u16string user;
    std::u16string password;
    std::string thumbprint;
    std::uint32_t timeoutMs = 0;
};

constexpr std::uint32_t kDefaultTimeoutMs = 60000;

// A managed object as the server named it: its type and its id. Kept whole
// wherever the client stores an object it sends back later, since a server
// finds an object only under the type it gave it (a vApp is a "VirtualApp",
// never a "ResourcePool").
struct ObjectRef {
    std::string type;
    std::string id;
    bool operator==(const ObjectRef&) const = default;
};

// The reference sent for the object, and the object a reference names.
ns1__ManagedObjectReference ToReference(const ObjectRef& object);
ObjectRef FromReference(const ns1__ManagedObjectReference& reference);

// The API version {major, minor, patch} of a host's about information.
struct ApiVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// "7.0.3.0" gives 7.0.3; missing or unreadable parts are 0.
ApiVersion ParseApiVersion(const std::string& text);

class VixSupp;
class TaskInfoProcessor;

// A retry policy: Decide answers 1 when the failed call or task is to be
// repeated; it may log on again or wait before it answers.
class SoapFaultControl {
public:
    virtual ~SoapFaultControl() = default;
    virtual int Decide(VixSupp& supp, const Common::Error& error) = 0;
};

// One SOAP context (one thread at a time) bound to the session's endpoint.
class Vim25Binding {
public:
    Vim25Binding(const ConnectionOptions& options, const std::string& endpoint);
    Vim25Binding(const Vim25Binding&) = delete;
    Vim25Binding& operator=(const Vim25Binding&) = delete;
    ~Vim25Binding();

    soap* Soap() { return soap_; }
    const char* Endpoint() const { return endpoint_.c_str(); }
    // The session cookie that this binding sends (shared by the session's
    // bindings) and the one the server last set.
    void SetCookie(const std::string& cookie) { cookie_ = cookie; }
    const std::string& Cookie() const { return cookie_; }
    const std::string& ReceivedCookie() const { return receivedCookie_; }
    // Before each request: the cookie header, and the bounds of the call
    // (its deadline, the count of the reply's bytes).
    void Prepare();
    // The error of a failed call on this binding: the reply ceiling or the
    // deadline passed, a vim25 fault, the TLS refusal, a reply the reader
    // refused or a transport failure, named with the operation.
    Common::Error MakeCallError(const char* operation, const Common::ErrorLocation& location);
    // The text of the last SOAP fault (or transport failure), cut as
    // ServerText cuts.
    std::u16string GetSoapErrorText();
    // Frees the replies of this binding.
    void ReleaseReplies();

    struct Peer;
    struct Hooks;

private:
    soap* soap_ = nullptr;
    std::string endpoint_;
    std::string host_;
    std::string cookie_;
    std::string cookieHeader_;
    std::string receivedCookie_;
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<Hooks> hooks_;
};

class VixSupp {
public:
    // Connects, reads the service content and logs on. Throws Common::Error.
    static std::unique_ptr<VixSupp> Create(const ConnectionOptions& options);
    VixSupp(const VixSupp&) = delete;
    VixSupp& operator=(const VixSupp&) = delete;
    // Logs off the session it logged on (a failure is traced, not thrown).
    ~VixSupp();

    // A new session for the same server and account, with bindings of its
    // own. Throws Common::Error.
    std::unique_ptr<VixSupp> Clone() const;
    // A new connection of this session: bindings of its own that carry this
    // session's cookie, so that it reaches what the server keeps in the
    // session (an import's lease). It makes no log-on and, when it goes,
    // leaves the session logged on; this session must outlive its use.
    // Throws Common::Error.
    std::unique_ptr<VixSupp> NewConnection() const;

    // Throws 0x00530060 when there is no binding.
    Vim25Binding& GetBinding();
    Vim25Binding& GetCollectorBinding();
    // Throws 0x00530060 when there is none.
    const ns1__ServiceContent& GetServiceContent();
    bool IsVirtualCenter() const;
    ApiVersion GetApiVersion() const { return version_; }
    const std::string& GetHost() const { return options_.host; }
    // The key of this session (the server's UserSession key).
    const std::string& GetSessionKey() const { return sessionKey_; }
    std::u16string GetSoapErrorText();
    // Logs on again (a new session cookie). Throws Common::Error.
    void Login();
    // The task that blocked the last failed call (a TaskInProgress fault's
    // task), or "".
    const std::string& GetLastFaultTask() const { return lastFaultTask_; }
    // The URL with its single "*" replaced by the server as connected
    // ("name:port" when a port was given; a "*:N" keeps the port N).
    std::string ResolveLeaseUrl(const std::string& url) const;

    // A vim25 operation of the generated binding.
    template <class Request, class Response>
    using Operation = int (*)(soap*, const char*, const char*, Request*, Response&);

    // Performs the operation on the session's binding, asking the policy
    // after each failure whether to repeat. Returns the last error (empty on
    // success); never throws the call's error.
    template <class Request, class Response>
    Common::Error Call(Operation<Request, Response> operation, const char* name, Request& request,
                       Response& response, std::shared_ptr<SoapFaultControl> policy) {
        return CallOn(GetBinding(), name, policy, [&](Vim25Binding& b) {
            return operation(b.Soap(), b.Endpoint(), nullptr, &request, response);
        });
    }

    // As Call, on the property-collector binding.
    template <class Request, class Response>
    Common::Error CallCollector(Operation<Request, Response> operation, const char* name,
                                Request& request, Response& response,
                                std::shared_ptr<SoapFaultControl> policy) {
        return CallOn(GetCollectorBinding(), name, policy, [&](Vim25Binding& b) {
            return operation(b.Soap(), b.Endpoint(), nullptr, &request, response);
        });
    }

    // Call of an operation that returns a task, then a wait for the task;
    // a failed wait asks the policy too, and 1 repeats the whole operation.
    // `result` (optional) receives the id of the reference the task returns.
    template <class Request, class Response>
    Common::Error CallTask(Operation<Request, Response> operation, const char* name,
                           Request& request, Response& response, std::string* result,
                           std::shared_ptr<SoapFaultControl> policy) {
        for (;;) {
            Common::Error error = Call(operation, name, request, response, policy);
            if (error) return error;
            if (!response.returnval) return MissingTaskError(name);
            try {
                std::string ref = WaitForTaskResultRef(response.returnval->__item,
                                                       response.returnval->__item, 0x7FFFFFFF);
                if (result) *result = ref;
                return Common::Error();
            } catch (const Common::Error& waitError) {
                if (!policy || policy->Decide(*this, waitError) != 1) return waitError;
            }
        }
    }

    // Waits until the task ends: its info.result (null when it has none)
    // on success; throws 0x00530085 when it fails and 0x00530094 when it
    // does not end within `timeoutMs`. Polls through Common::Sleep.
    xsd__anyType* WaitForTaskResult(const std::string& operation, const std::string& taskId,
                                    std::uint32_t timeoutMs);
    // The id of the reference the task returns ("" when it is none).
    std::string WaitForTaskResultRef(const std::string& operation, const std::string& taskId,
                                     std::uint32_t timeoutMs);
    // Reads the "info" of the task once; false when the host has no such
    // task. Throws 0x00530040 when the request fails.
    bool ProcessTaskInfo(const std::string& taskId, TaskInfoProcessor& processor);
    // The property's value, or null when the object comes without it.
    // Throws the object-not-found error when the object does not come back.
    xsd__anyType* GetDynamicProperty(const ns1__ManagedObjectReference& object,
                                     const std::string& path);
    bool ArrayPropertyContains(const ns1__ManagedObjectReference& object,
                               const std::string& method);

private:
    explicit VixSupp(const ConnectionOptions& options);
    // Reads the service content, then logs on; with a session cookie, joins
    // that session instead.
    void Connect(const std::string* sessionCookie = nullptr);
    Common::Error CallOn(Vim25Binding& binding, const char* name,
                         const std::shared_ptr<SoapFaultControl>& policy,
                         const std::function<int(Vim25Binding&)>& send);
    Common::Error MissingTaskError(const char* name);
    void Logout() noexcept;

    ConnectionOptions options_;
    std::string endpoint_;
    std::unique_ptr<Vim25Binding> binding_;
    std::unique_ptr<Vim25Binding> collector_;
    ns1__ServiceContent* content_ = nullptr;
    ApiVersion version_;
    std::string sessionKey_;
    // Whether this object logged the session on (and so logs it off).
    bool ownsSession_ = false;
    std::string lastFaultTask_;
};

// Poll interval of the task waits.
constexpr std::uint32_t kTaskPollMs = 500;

// Error codes of the session.
constexpr std::uint32_t kErrNoConnection = 0x00530060;
constexpr std::uint32_t kErrCallFailed = 0x00530040;
constexpr std::uint32_t kErrTaskFailed = 0x00530085;
constexpr std::uint32_t kErrInvalidArgument = 0x00530091;
constexpr std::uint32_t kErrResponseTimedOut = 0x00530094;
constexpr std::uint32_t kErrObjectNotFound = 0x0053007A;
constexpr std::uint32_t kErrVimFault = 0x00530128;
constexpr std::uint32_t kErrTaskNotFound = 0x0053012E;
// The host refused the log-on: the user name or the password is wrong (the
// InvalidLogin fault is the cause).
constexpr std::uint32_t kErrWrongCredentials = 0x0053012B;
// The host's certificate is not trusted (and not pinned).
constexpr std::uint32_t kErrUntrustedServer = 0x00537F01;
// The host cannot be reached, or the transport failed.
constexpr std::uint32_t kErrServerUnreachable = 0x00537F02;
// The host's reply cannot be read (the reader refused it, or it is not of
// the shape the call needs).
constexpr std::uint32_t kErrBadReply = 0x00537F03;
// The host's reply is larger than kMaxReplyBytes or holds more than
// kMaxReplyElements elements.
constexpr std::uint32_t kErrReplyTooLarge = 0x00537F04;

// The ceiling of one reply, in bytes (its HTTP header, and its body as the
// reader sees it, after any compression). The largest real reply is a
// property-collector page of at most 1000 objects (the pages the client
// asks for); the largest the client reads is the datastores of a vCenter
// with their summary, info and host mounts, some 20 KiB each on a cluster
// of 64 hosts, so about 21 MB a page; 32 MiB holds it with room to spare.
constexpr std::uint64_t kMaxReplyBytes = 32ull << 20;
// The ceiling of the XML elements of one reply (counted as the '<' it
// holds): the reader's memory follows the elements more than the bytes,
// some 120 bytes of objects for an element as short as "<propSet/>". Real
// replies hold one '<' in 18 to 38 bytes of XML, so the page above holds
// about a million; a reply of the shortest elements ends at some 180 MB.
constexpr std::uint64_t kMaxReplyElements = 1500000;
// A call (connection, request and whole reply) ends within this many times
// the time-out of one network operation.
constexpr std::uint32_t kCallDeadlineFactor = 3;
// A text of the host's that goes into an error or a trace keeps at most
// this many characters; a longer one is cut and marked as cut.
constexpr std::size_t kMaxServerTextChars = 1000;

// The bounds of every reply a binding reads: nesting depth, elements of one
// array and length of one text.
void ConfigureReplyBounds(soap* context);

// The wide form of a text the host sent (UTF-8, not necessarily valid),
// for an error or a trace: at most kMaxServerTextChars characters; a longer
// text is cut and marked as cut.
std::u16string ServerText(const char* text, std::size_t length);
inline std::u16string ServerText(const std::string& text) {
    return ServerText(text.data(), text.size());
}

// The UTF-8 form of a text argument of a vim25 call; text that is not valid
// UTF-16 throws 0x00530091 "Invalid argument '{0}' for '{1}'." naming the
// argument and the operation, so that nothing is sent.
std::string ToSoapText(const std::u16string& text, const char* argument, const char* operation);

}  // namespace NimbrelRaw
