// Whether Winsock has been started (a WSAStartup without its WSACleanup).
#pragma once

namespace winsys {
bool WinsockStarted();
}  // namespace winsys
