// The socket calls the link needs, one small implementation per platform, chosen by the build:
// socket_posix.cpp on Linux and other POSIX systems, socket_win32.cpp (Winsock) on Windows.
// Nothing outside link/ includes this header; the rest of the link code is the same everywhere.
// Every wait with a time-out counts from one deadline: a signal that interrupts it does not start
// the time-out afresh.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/connection.h"

namespace socket_platform {

// How a failed send or receive failed, from the calling thread's last socket error.
enum class SocketError {
    TimedOut,     // the receive time-out expired (WSAETIMEDOUT; ETIMEDOUT, EAGAIN, EWOULDBLOCK)
    Interrupted,  // a signal interrupted the call before anything was transferred
    Other,        // the connection is broken
};

bool Startup();

// Milliseconds from now until `deadline`, rounded up: 0 once it has passed, at most INT_MAX.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A new IPv4 TCP socket, or kNoSocket.
SocketHandle CreateTcpSocket();
void Close(SocketHandle s);
bool Shutdown(SocketHandle s);
bool SetNonBlocking(SocketHandle s, bool nonBlocking);

// Fills a platform address from dotted IPv4 text; false when the text is not an IPv4 address.
struct Ipv4Address {
    uint32_t networkOrderAddress = 0;
    uint16_t port = 0;
};
bool ParseIpv4(const char* ip, uint16_t port, Ipv4Address& out);

enum class ConnectStart { Connected, InProgress, Failed };
ConnectStart StartConnect(SocketHandle s, const Ipv4Address& address);

// Waits until a connection attempt has finished or timeoutMs has passed. True when it finished
// (successfully or not): FinishedConnectOk says which.
bool WaitConnectDone(SocketHandle s, int timeoutMs);
// True when the socket has no pending error and has a peer.
bool FinishedConnectOk(SocketHandle s);

// send() / recv() of up to `length` bytes: the count transferred, 0 when the peer closed (recv),
// or -1 with LastError() telling why. Sends never raise SIGPIPE.
long SendSome(SocketHandle s, const uint8_t* data, size_t length);
long ReceiveSome(SocketHandle s, uint8_t* data, size_t length);
SocketError LastError();

bool SetReceiveTimeout(SocketHandle s, int milliseconds);

// Waits up to timeoutMs for data (or a close) to read; false on time-out or failure.
bool WaitReadable(SocketHandle s, int timeoutMs);

SocketHandle Listen(const Ipv4Address& address, int backlog);
// Waits up to timeoutMs (negative: for ever) for a connection; kNoSocket on time-out or failure.
SocketHandle Accept(SocketHandle listener, int timeoutMs);
uint16_t LocalPort(SocketHandle s);

// The receive time-out set on the socket in milliseconds; 0 when there is none.
int ReceiveTimeout(SocketHandle s);
// Small writes leave at once instead of waiting to be coalesced (TCP_NODELAY).
bool SetNoDelay(SocketHandle s);

// The calling thread's last socket error: whether it says the address is in use, and its text.
bool LastErrorIsAddressInUse();
std::string LastErrorText();

}  // namespace socket_platform
