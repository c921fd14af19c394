// Shared helpers of the socket sources (Winsock side).
#pragma once

#include <cstdint>

#include "winsys/net.h"

namespace Network {

inline SOCKET ToSocket(std::int32_t descriptor) {
    return descriptor == -1 ? INVALID_SOCKET
                            : static_cast<SOCKET>(static_cast<std::uint32_t>(descriptor));
}

inline std::int32_t ToDescriptor(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

}  // namespace Network
