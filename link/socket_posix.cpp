// POSIX sockets behind socket_platform.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/socket_platform.h"

namespace socket_platform {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer gives EPIPE instead of killing us
#else
constexpr int kSendFlags = 0;
#endif

sockaddr_in ToSockaddr(const Ipv4Address& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = address.port;
    sa.sin_addr.s_addr = address.networkOrderAddress;
    return sa;
}

// poll() rather than select(): select cannot watch descriptors at or above FD_SETSIZE. A signal
// that interrupts the wait does not restart it: the next poll waits for what is left of
// timeoutMs (negative: no time-out).
int PollOne(SocketHandle s, short events, int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    pollfd fd{s, events, 0};
    int result;
    int waitMs = timeoutMs;
    while ((result = poll(&fd, 1, waitMs)) < 0 && errno == EINTR) {
        if (timeoutMs >= 0) waitMs = MillisecondsUntil(deadline);
    }
    return result;
}

// Readies a new descriptor: handle 0 means "no connection" throughout the program, so a socket
// that got descriptor 0 (stdin was closed) moves elsewhere; and sockets are not inherited by the
// tools that the program and the tests start.
SocketHandle Adopt(int fd) {
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD, 1);
        close(fd);
        fd = moved;
    }
    if (fd < 0) return kNoSocket;
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD, 0) | FD_CLOEXEC);
    return fd;
}

}  // namespace

bool Startup() {
    return true;
}

SocketHandle CreateTcpSocket() {
    const int fd = Adopt(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (fd == kNoSocket) return kNoSocket;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

// Keeps errno, so the error of the call that failed before the close can still be read.
void Close(SocketHandle s) {
    const int saved = errno;
    close(s);
    errno = saved;
}

bool Shutdown(SocketHandle s) {
    return shutdown(s, SHUT_RDWR) == 0;
}

bool SetNonBlocking(SocketHandle s, bool nonBlocking) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, wanted) == 0;
}

bool ParseIpv4(const char* ip, uint16_t port, Ipv4Address& out) {
    in_addr addr{};
    if (inet_pton(AF_INET, ip, &addr) != 1) return false;
    out.networkOrderAddress = addr.s_addr;
    out.port = htons(port);
    return true;
}

ConnectStart StartConnect(SocketHandle s, const Ipv4Address& address) {
    const sockaddr_in sa = ToSockaddr(address);
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return ConnectStart::Connected;
    }
    // EINTR: the attempt goes on in the background, like EINPROGRESS.
    return errno == EINPROGRESS || errno == EINTR ? ConnectStart::InProgress : ConnectStart::Failed;
}

bool WaitConnectDone(SocketHandle s, int timeoutMs) {
    return PollOne(s, POLLOUT, timeoutMs) > 0;
}

bool FinishedConnectOk(SocketHandle s) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) return false;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

long SendSome(SocketHandle s, const uint8_t* data, size_t length) {
    return send(s, data, length, kSendFlags);
}

long ReceiveSome(SocketHandle s, uint8_t* data, size_t length) {
    return recv(s, data, length, 0);
}

SocketError LastError() {
    switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case ETIMEDOUT:
            return SocketError::TimedOut;
        case EINTR:
            return SocketError::Interrupted;
        default:
            return SocketError::Other;
    }
}

bool SetReceiveTimeout(SocketHandle s, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool WaitReadable(SocketHandle s, int timeoutMs) {
    return PollOne(s, POLLIN, timeoutMs) > 0;
}

SocketHandle Listen(const Ipv4Address& address, int backlog) {
    const SocketHandle s = CreateTcpSocket();
    if (s == kNoSocket) return kNoSocket;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = ToSockaddr(address);
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(s, backlog) != 0) {
        Close(s);
        return kNoSocket;
    }
    return s;
}

SocketHandle Accept(SocketHandle listener, int timeoutMs) {
    if (PollOne(listener, POLLIN, timeoutMs) <= 0) return kNoSocket;
    int fd;
    do {
        fd = accept(listener, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    return Adopt(fd);
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &size) != 0) return 0;
    return ntohs(sa.sin_port);
}

int ReceiveTimeout(SocketHandle s) {
    timeval tv{};
    socklen_t size = sizeof tv;
    if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) return 0;
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

bool SetNoDelay(SocketHandle s) {
    const int on = 1;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool LastErrorIsAddressInUse() {
    return errno == EADDRINUSE;
}

std::string LastErrorText() {
    return std::strerror(errno);
}

}  // namespace socket_platform
