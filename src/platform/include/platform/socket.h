// TCP stream sockets over Winsock: a socket that resolves, connects with a
// time-out and then blocks, and a socket over a connected descriptor whose
// transfers another thread can interrupt. Descriptors are 32-bit values,
// -1 for none; this header needs no Winsock declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Owns one socket descriptor.
class Socket {
public:
    explicit Socket(std::int32_t descriptor = -1) : Descriptor_(descriptor) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Closes the descriptor.
    virtual ~Socket();
    // Closes the descriptor unless it is -1 and forgets it; closesocket's
    // result, or -1 when there was nothing to close.
    virtual int Close();
    virtual void Reserved() {}
    virtual int ReservedValue() { return 33; }

    std::int32_t GetDescriptor() const { return Descriptor_; }

protected:
    std::int32_t Descriptor_;
};

namespace Network {

// An owned descriptor handed out by StreamSocket::Detach.
class SocketDescriptor {
public:
    virtual ~SocketDescriptor() = default;
    virtual bool IsValid() const = 0;
    virtual std::int32_t Get() const = 0;
    virtual std::int32_t Release() = 0;
    virtual std::int32_t GetHandle() const = 0;
};

class SocketDescriptorDefault : public SocketDescriptor {
public:
    explicit SocketDescriptorDefault(std::int32_t descriptor) : Descriptor_(descriptor) {}
    SocketDescriptorDefault(const SocketDescriptorDefault&) = delete;
    SocketDescriptorDefault& operator=(const SocketDescriptorDefault&) = delete;
    ~SocketDescriptorDefault() override;  // closes the descriptor unless it is -1
    bool IsValid() const override { return Descriptor_ != -1; }
    std::int32_t Get() const override { return Descriptor_; }
    std::int32_t Release() override;
    std::int32_t GetHandle() const override { return Descriptor_; }

private:
    std::int32_t Descriptor_;
};

// Kind codes of GetKind and of the byte Detach writes.
enum SocketKind : int { kSocketKindTcp = 0, kSocketKindInterruptible = 2 };

class StreamSocket {
public:
    virtual ~StreamSocket() = default;
    virtual bool SetNoDelay(bool on) = 0;
    virtual bool SetKeepAlive() = 0;
    // Sends up to three buffers as one gather operation; true only when
    // every byte was sent.
    virtual bool Send(const void* buffer1, std::uint32_t length1, const void* buffer2,
                      std::uint32_t length2, const void* buffer3, std::uint32_t length3) = 0;
    // Fills buffer 1, then buffer 2; with `partial`, returns after the
    // first round that received something.
    virtual std::uint32_t Receive(void* buffer1, std::uint32_t length1, void* buffer2,
                                  std::uint32_t length2, bool partial) = 0;
    virtual bool Interrupt() = 0;
    virtual void ShutdownSend() = 0;
    // The kind byte into `kind`, the descriptor into `descriptor`; the
    // socket is left without descriptor.
    virtual void Detach(std::vector<unsigned char>& kind,
                        std::unique_ptr<SocketDescriptor>& descriptor) = 0;
    virtual ::Socket& GetSocket() = 0;
    virtual int GetKind() const = 0;
};

class InterruptibleSocket : public StreamSocket {};

// Takes a connected descriptor and makes an interruptible socket of it.
std::unique_ptr<StreamSocket> CreateInterruptibleSocket(std::int32_t descriptor);

// Starts Winsock 2.0 once per process; false when that failed (then and
// for ever after).
bool EnsureWinsockStarted();

// A new stream or datagram socket that child processes do not inherit, or
// -1.
std::int32_t CreateSocketDescriptor(int family, int type, int protocol);

// How many interruptible sockets are alive now.
std::size_t LiveInterruptibleSocketCount();

}  // namespace Network

// Resolves `host` and connects to the first address that answers; a time-out
// of 0 connects blocking. Without a connection the socket has no descriptor.
class TCPSocket : public Socket, public Network::StreamSocket {
public:
    TCPSocket(const char* host, unsigned port, unsigned timeoutMs);
    // Shuts the sending direction down, then closes.
    ~TCPSocket() override;

    bool SetNoDelay(bool on) override;
    bool SetKeepAlive() override;
    bool Send(const void* buffer1, std::uint32_t length1, const void* buffer2,
              std::uint32_t length2, const void* buffer3, std::uint32_t length3) override;
    std::uint32_t Receive(void* buffer1, std::uint32_t length1, void* buffer2,
                          std::uint32_t length2, bool partial) override;
    bool Interrupt() override { return false; }
    void ShutdownSend() override;
    void Detach(std::vector<unsigned char>& kind,
                std::unique_ptr<Network::SocketDescriptor>& descriptor) override;
    ::Socket& GetSocket() override { return *this; }
    int GetKind() const override { return Network::kSocketKindTcp; }
};
