// The interruptible socket: overlapped transfers that wait for their own
// event or the interrupt event, and the registry of live sockets.
#include <mutex>
#include <set>

#include "core/assert.h"
#include "core/error.h"
#include "core/location.h"
#include "core/sync.h"
#include "core/trace.h"
#include "net/socket_win.h"
#include "platform/socket.h"
#include "winsys/windows.h"

// Runs sends and receives that look blocking to the caller but can be broken off from another
// thread. Send and Receive build buffer lists and pass them to Transfer, which starts one
// overlapped operation and waits for that direction's event or the shared interrupt event. The
// operation's record is on Transfer's stack, so a started operation has to be over before Transfer
// returns. Constructor and destructor enter each socket in g_live and take it out again.
WI_SOURCE_FILE("core/network/interruptible_socket_win");

namespace Network {

namespace {

constexpr std::uint32_t kInterruptibleSocketFailure = 0x30002;

class InterruptibleSocketImpl;

// The live interruptible sockets; its event is signalled whenever the set
// is empty. At exit it waits until every socket has been destroyed.
class LiveSockets {
public:
    // The set starts empty, so the event must start signalled; otherwise a process that opens no
    // socket would hang in the destructor.
    LiveSockets() : Empty_(false, false) { Empty_.Set(); }
    ~LiveSockets() { Empty_.Wait(); }
    void Add(InterruptibleSocketImpl* s) {
        std::lock_guard<std::mutex> g(Lock_);
        // Reset and Set both happen under the lock, so the event can't get out of step with the
        // set.
        if (Set_.empty()) Empty_.Reset();
        Set_.insert(s);
    }
    void Remove(InterruptibleSocketImpl* s) {
        std::lock_guard<std::mutex> g(Lock_);
        Set_.erase(s);
        if (Set_.empty()) Empty_.Set();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(Lock_);
        return Set_.size();
    }

private:
    std::mutex Lock_;
    std::set<InterruptibleSocketImpl*> Set_;
    Common::Event Empty_;
};

LiveSockets g_live;

void TraceFailure(const char* function, std::uint32_t line, DWORD error) {
    Common::Error e(WI_LOCATION_AT(function, line), kInterruptibleSocketFailure);
    e.AddWindowsError(static_cast<std::int32_t>(error));
    Common::TraceError(1, e);
}

// A macro, so that __LINE__ is the line of the failing call and not one inside TraceFailure.
#define TRACE_FAILURE(function, error) TraceFailure(function, __LINE__, error)

class InterruptibleSocketImpl : public ::Socket, public InterruptibleSocket {
public:
    // Takes over the descriptor, which the destructor closes unless Detach has passed it on. The
    // result of SetNoDelay is ignored: a socket that refuses the option is kept.
    explicit InterruptibleSocketImpl(std::int32_t descriptor) : ::Socket(descriptor) {
        SendEvent_ = WSACreateEvent();
        ReceiveEvent_ = WSACreateEvent();
        InterruptEvent_ = WSACreateEvent();
        EnsureWinsockStarted();
        SetNoDelay(true);
        g_live.Add(this);
    }
    // No transfer may still be running here, since the events it waits for are closed first. Close
    // sets Descriptor_ to -1, which leaves the base destructor nothing to close.
    ~InterruptibleSocketImpl() override {
        for (WSAEVENT e : {SendEvent_, ReceiveEvent_, InterruptEvent_})
            if (e != WSA_INVALID_EVENT) WSACloseEvent(e);
        g_live.Remove(this);
        Close();
    }

    bool SetNoDelay(bool on) override {
        if (Descriptor_ == -1) return false;
        BOOL value = on ? TRUE : FALSE;
        return setsockopt(ToSocket(Descriptor_), IPPROTO_TCP, TCP_NODELAY,
                          reinterpret_cast<const char*>(&value), sizeof value) == 0;
    }
    bool SetKeepAlive() override {
        BOOL value = TRUE;
        return setsockopt(ToSocket(Descriptor_), SOL_SOCKET, SO_KEEPALIVE,
                          reinterpret_cast<const char*>(&value), sizeof value) == 0;
    }
    bool Send(const void* buffer1, std::uint32_t length1, const void* buffer2,
              std::uint32_t length2, const void* buffer3, std::uint32_t length3) override;
    std::uint32_t Receive(void* buffer1, std::uint32_t length1, void* buffer2,
                          std::uint32_t length2, bool partial) override;
    // Wakes a waiting Transfer from another thread. The event is manual-reset and nothing here
    // resets it, so a later transfer that is still pending when it starts to wait is interrupted
    // too.
    bool Interrupt() override {
        WSASetEvent(InterruptEvent_);
        return true;
    }
    void ShutdownSend() override {
        if (Descriptor_ != -1) ::shutdown(ToSocket(Descriptor_), SD_SEND);
    }
    // Setting Descriptor_ to -1 keeps this object from closing what the new owner now holds. The
    // object itself stays in g_live until it is destroyed.
    void Detach(std::vector<unsigned char>& kind,
                std::unique_ptr<SocketDescriptor>& descriptor) override {
        kind.assign(1, static_cast<unsigned char>(kSocketKindInterruptible));
        descriptor = std::make_unique<SocketDescriptorDefault>(Descriptor_);
        Descriptor_ = -1;
    }
    ::Socket& GetSocket() override { return *this; }
    int GetKind() const override { return kSocketKindInterruptible; }

private:
    enum class Outcome { Done, Failed, Interrupted, Other };
    // Runs one overlapped transfer to its end. `count` gets the bytes.
    Outcome Transfer(bool sending, WSABUF* buffers, DWORD n, WSAEVENT event, DWORD* count,
                     const char* function);

    // Separate events let one send and one receive run at the same time. Two sends at once would
    // share SendEvent_ and could wake on each other's completion.
    WSAEVENT SendEvent_ = WSA_INVALID_EVENT;
    WSAEVENT ReceiveEvent_ = WSA_INVALID_EVENT;
    WSAEVENT InterruptEvent_ = WSA_INVALID_EVENT;
};

InterruptibleSocketImpl::Outcome InterruptibleSocketImpl::Transfer(bool sending, WSABUF* buffers,
                                                                   DWORD n, WSAEVENT event,
                                                                   DWORD* count,
                                                                   const char* function) {
    SOCKET s = ToSocket(Descriptor_);
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    WSAResetEvent(event);
    DWORD flags = 0;
    *count = 0;
    int r = sending ? WSASend(s, buffers, n, count, 0, &overlapped, nullptr)
                    : WSARecv(s, buffers, n, count, &flags, &overlapped, nullptr);
    if (r == 0) return Outcome::Done;
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    if (error != WSA_IO_PENDING) {
        TRACE_FAILURE(function, error);
        return Outcome::Failed;
    }
    // The order matters: when both events are signalled the wait reports the lower index, so a
    // completed transfer counts as Done even if an interrupt came in as well.
    WSAEVENT events[2] = {event, InterruptEvent_};
    DWORD ret = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    // Ends the transfer for good: its buffers and record belong to this call.
    auto cancel = [&](bool trace) {
        // CancelIo stops only operations started by this thread, so a transfer in the other
        // direction on another thread goes on.
        BOOL cancelled = CancelIo(reinterpret_cast<HANDLE>(s));
        DWORD cancelError = cancelled ? 0 : GetLastError();
        DWORD ignored = 0;
        // Waits (TRUE) until the system has let go of the operation; before that it may still
        // write to overlapped and the caller's buffers. ERROR_OPERATION_ABORTED is the normal
        // result of a cancel and isn't traced.
        BOOL ok = WSAGetOverlappedResult(s, &overlapped, &ignored, TRUE, &flags);
        DWORD resultError = ok ? 0 : static_cast<DWORD>(WSAGetLastError());
        if (trace && !cancelled) {
            TRACE_FAILURE(function, cancelError);
        } else if (trace && !ok && resultError != ERROR_OPERATION_ABORTED) {
            TRACE_FAILURE(function, resultError);
        }
    };
    if (ret == WSA_WAIT_FAILED || ret == WSA_WAIT_TIMEOUT) {
        // Read before cancel runs, because the calls in there can overwrite the thread's last
        // error.
        DWORD waitError = static_cast<DWORD>(WSAGetLastError());
        COMMON_ASSERT(ret != WSA_WAIT_FAILED && ret != WSA_WAIT_TIMEOUT);
        cancel(false);
        TRACE_FAILURE(function, waitError);
        return Outcome::Failed;
    }
    if (ret == WSA_WAIT_EVENT_0) {
        if (!WSAGetOverlappedResult(s, &overlapped, count, TRUE, &flags)) {
            TRACE_FAILURE(function, static_cast<DWORD>(WSAGetLastError()));
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
    cancel(ret == WSA_WAIT_EVENT_0 + 1);
    return ret == WSA_WAIT_EVENT_0 + 1 ? Outcome::Interrupted : Outcome::Other;
}

// Without partial, loops until both buffers are full; a close, failure or interrupt on the way
// gives 0 even if earlier rounds received data. With partial, the first round that brings data
// ends it.
std::uint32_t InterruptibleSocketImpl::Receive(void* buffer1, std::uint32_t length1, void* buffer2,
                                               std::uint32_t length2, bool partial) {
    if (Descriptor_ == -1) return 0;
    auto* b1 = static_cast<CHAR*>(buffer1);
    auto* b2 = static_cast<CHAR*>(buffer2);
    std::uint64_t total = 0;
    const std::uint64_t wanted = static_cast<std::uint64_t>(length1) + length2;
    for (;;) {
        WSABUF buffers[2];
        DWORD n;
        // Picks up where the last round stopped. With lengths 4 and 6, after 3 bytes the list is 1
        // byte at b1 + 3 and all of b2; after 5 more, in2 is 4 and the list is 2 bytes at b2 + 4.
        if (total < length1) {
            buffers[0] = {static_cast<ULONG>(length1 - total), b1 + total};
            buffers[1] = {length2, b2};
            n = 2;
        } else {
            std::uint64_t in2 = total - length1;
            buffers[0] = {static_cast<ULONG>(length2 - in2), b2 + in2};
            n = 1;
        }
        DWORD count = 0;
        if (Transfer(false, buffers, n, ReceiveEvent_, &count,
                     "Network::InterruptibleSocketImpl::Receive") != Outcome::Done)
            return 0;
        if (count == 0) return 0;  // the peer closed the connection
        total += count;
        if (partial || total >= wanted) return static_cast<std::uint32_t>(total);
    }
}

bool InterruptibleSocketImpl::Send(const void* buffer1, std::uint32_t length1, const void* buffer2,
                                   std::uint32_t length2, const void* buffer3,
                                   std::uint32_t length3) {
    WSABUF buffers[3] = {{length1, static_cast<CHAR*>(const_cast<void*>(buffer1))},
                         {length2, static_cast<CHAR*>(const_cast<void*>(buffer2))},
                         {length3, static_cast<CHAR*>(const_cast<void*>(buffer3))}};
    // The last non-null pointer sets the count, then empty buffers are cut from the end: lengths
    // 5, 0, 0 give 1, while 5, 0, 3 stay at 3. If nothing is left, the call succeeds without using
    // the socket.
    DWORD n = buffer3 ? 3 : buffer2 ? 2 : 1;
    while (n > 0 && buffers[n - 1].len == 0) --n;
    if (n == 0) return true;
    std::uint64_t total = 0;
    for (DWORD i = 0; i < n; ++i) total += buffers[i].len;
    DWORD count = 0;
    Outcome o =
        Transfer(true, buffers, n, SendEvent_, &count, "Network::InterruptibleSocketImpl::Send");
    return o == Outcome::Done && count == total;
}

}  // namespace

std::unique_ptr<StreamSocket> CreateInterruptibleSocket(std::int32_t descriptor) {
    return std::make_unique<InterruptibleSocketImpl>(descriptor);
}

std::size_t LiveInterruptibleSocketCount() {
    return g_live.Count();
}

}  // namespace Network
