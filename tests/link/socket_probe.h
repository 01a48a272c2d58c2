// Questions the link's interface does not answer, asked of the platform directly by the tests:
// one small file per platform (socket_probe_posix.cpp, socket_probe_win32.cpp).
#pragma once

#include "link/connection.h"

// Whether the handle still names an open socket (false once it was closed).
bool SocketIsOpen(SocketHandle s);
