/*
 * Answers SocketIsOpen on POSIX: fcntl(F_GETFD) fails on a closed descriptor.
 */
#include <fcntl.h>

#include "socket_probe.h"

bool SocketIsOpen(SocketHandle s) {
    return fcntl(s, F_GETFD) != -1;
}
