// Windows Sockets 2 behind socket_platform.h. Handles are kept as 32-bit values, as everywhere in
// the program; Winsock socket values fit in 32 bits in practice.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "link/socket_platform.h"

namespace socket_platform {

namespace {

// Goes through uint32_t so the stored 32 bits are zero-extended, not sign-extended, to the width
// of SOCKET.
SOCKET ToSocket(SocketHandle s) {
    return static_cast<SOCKET>(static_cast<uint32_t>(s));
}

// ParseIpv4 already stored the address and port in network order, so they are copied unchanged.
sockaddr_in ToSockaddr(const Ipv4Address& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = address.port;
    sa.sin_addr.s_addr = address.networkOrderAddress;
    return sa;
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
timeval ToTimeval(int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return tv;
}

}  // namespace

// call_once runs WSAStartup only once however many threads call this. Every later call returns the
// first outcome.
bool Startup() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// INVALID_SOCKET becomes kNoSocket so callers test the same value on every platform.
SocketHandle CreateTcpSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    return static_cast<SocketHandle>(s);
}

void Close(SocketHandle s) {
    closesocket(ToSocket(s));
}

bool Shutdown(SocketHandle s) {
    return shutdown(ToSocket(s), SD_BOTH) == 0;
}

// FIONBIO takes 1 to turn non-blocking mode on and 0 to turn it off.
bool SetNonBlocking(SocketHandle s, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ioctlsocket(ToSocket(s), FIONBIO, &mode) == 0;
}

bool ParseIpv4(const char* ip, uint16_t port, Ipv4Address& out) {
    IN_ADDR addr{};
    if (inet_pton(AF_INET, ip, &addr) != 1) return false;
    out.networkOrderAddress = addr.s_addr;
    out.port = htons(port);
    return true;
}

ConnectStart StartConnect(SocketHandle s, const Ipv4Address& address) {
    const sockaddr_in sa = ToSockaddr(address);
    if (connect(ToSocket(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return ConnectStart::Connected;
    }
    // A non-blocking connect still under way reports WSAEWOULDBLOCK here, which plays the role of
    // EINPROGRESS.
    return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::InProgress : ConnectStart::Failed;
}

// Winsock reports a failed attempt in the exception set, not as writable, so both are watched:
// a refused connection ends the wait at once instead of after the whole time-out.
bool WaitConnectDone(SocketHandle s, int timeoutMs) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(ToSocket(s), &writable);
    FD_SET(ToSocket(s), &failed);
    timeval tv = ToTimeval(timeoutMs);
    // Winsock ignores the first argument of select. A positive result means only that the attempt
    // ended; FinishedConnectOk tells success from failure.
    return select(0, nullptr, &writable, &failed, &tv) > 0;
}

// Both checks must pass: a socket with no pending error but no peer is still reported as not
// connected.
bool FinishedConnectOk(SocketHandle s) {
    int pending = 0;
    int size = sizeof pending;
    if (getsockopt(ToSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) !=
            0 ||
        pending != 0) {
        return false;
    }
    sockaddr_in peer{};
    int peerSize = sizeof peer;
    return getpeername(ToSocket(s), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

long SendSome(SocketHandle s, const uint8_t* data, size_t length) {
    // send and recv take an int length, so each call moves at most 0x7fffffff bytes. The returned
    // count tells the caller how much is left.
    const int chunk = static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length);
    return send(ToSocket(s), reinterpret_cast<const char*>(data), chunk, 0);
}

long ReceiveSome(SocketHandle s, uint8_t* data, size_t length) {
    const int chunk = static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length);
    return recv(ToSocket(s), reinterpret_cast<char*>(data), chunk, 0);
}

// WSAEWOULDBLOCK is reported as a time-out, matching EAGAIN on POSIX.
SocketError LastError() {
    switch (WSAGetLastError()) {
        case WSAETIMEDOUT:
        case WSAEWOULDBLOCK:
            return SocketError::TimedOut;
        case WSAEINTR:
            return SocketError::Interrupted;
        default:
            return SocketError::Other;
    }
}

bool SetReceiveTimeout(SocketHandle s, int milliseconds) {
    // On Winsock, SO_RCVTIMEO is a DWORD of milliseconds rather than a timeval.
    const DWORD ms = static_cast<DWORD>(milliseconds);
    return setsockopt(ToSocket(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0;
}

// Unlike the POSIX side, no SO_REUSEADDR is set. On a bind or listen failure the socket is closed
// and kNoSocket returned.
SocketHandle Listen(const Ipv4Address& address, int backlog) {
    const SocketHandle s = CreateTcpSocket();
    if (s == kNoSocket) return kNoSocket;
    const sockaddr_in sa = ToSockaddr(address);
    if (bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(ToSocket(s), backlog) != 0) {
        closesocket(ToSocket(s));
        return kNoSocket;
    }
    return s;
}

bool WaitReadable(SocketHandle s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToSocket(s), &readable);
    timeval tv = ToTimeval(timeoutMs);
    // Readable also covers a peer that closed, which the next receive reports as 0.
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

SocketHandle Accept(SocketHandle listener, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToSocket(listener), &readable);
    timeval tv = ToTimeval(timeoutMs);
    // A negative time-out passes no timeval, so select waits with no limit. A failed accept after
    // that still gives kNoSocket.
    if (select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv) <= 0)
        return kNoSocket;
    const SOCKET s = accept(ToSocket(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_in sa{};
    int size = sizeof sa;
    // Returns 0 when the name cannot be read, so 0 stands for both failure and no port.
    if (getsockname(ToSocket(s), reinterpret_cast<sockaddr*>(&sa), &size) != 0) return 0;
    return ntohs(sa.sin_port);
}

int ReceiveTimeout(SocketHandle s) {
    DWORD ms = 0;
    int size = sizeof ms;
    // A failed query reads as 0, the same as no time-out set.
    if (getsockopt(ToSocket(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), &size) != 0)
        return 0;
    return static_cast<int>(ms);
}

bool SetNoDelay(SocketHandle s) {
    const BOOL on = TRUE;
    return setsockopt(ToSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool LastErrorIsAddressInUse() {
    return WSAGetLastError() == WSAEADDRINUSE;
}

std::string LastErrorText() {
    // Gives only the numeric code, with no message text.
    return "Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace socket_platform
