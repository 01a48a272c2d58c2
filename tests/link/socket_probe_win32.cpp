/*
 * Answers SocketIsOpen on Windows: reading SO_TYPE succeeds only while the handle is an open
 * socket.
 */
#include <winsock2.h>

#include "socket_probe.h"

bool SocketIsOpen(SocketHandle s) {
    int type = 0;
    int size = sizeof type;
    return getsockopt(static_cast<SOCKET>(static_cast<uint32_t>(s)), SOL_SOCKET, SO_TYPE,
                      reinterpret_cast<char*>(&type), &size) == 0;
}
