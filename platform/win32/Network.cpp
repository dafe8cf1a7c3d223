/*
 * Starts Winsock 2.2 and ends it; each successful start needs its own cleanup.
 */
#include "platform/Network.h"

#include <winsock2.h>

namespace ovt::platform {

bool InitializeNetwork()
{
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void ShutdownNetwork()
{
    WSACleanup();
}

} // namespace ovt::platform
