// Connections to the device: opening with a time-out, sending a message in one call, and the
// receive procedure every reader follows. Socket handles are plain 32-bit values shared between
// threads through atomics; -1 and 0 both mean "no connection".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "link/protocol.h"

using SocketHandle = int32_t;
using SharedSocket = std::atomic<int32_t>;

inline constexpr SocketHandle kNoSocket = -1;
inline bool IsConnected(SocketHandle s) {
    return s != 0 && s != -1;
}

// Starts the platform's sockets library once (a no-op where there is none). False on failure.
bool StartSockets();

// Connects to ip:port (dotted IPv4 text) within 2 seconds. Returns the connected, blocking socket
// or 0 on failure (null ip, refused, unreachable, time-out).
SocketHandle OpenConnection(const char* ip, uint16_t port);

// Closes the socket held in `sock` (if any) and stores -1.
void CloseConnection(SharedSocket& sock);

// Ownership of a shared handle goes with the member: a send or receive that fails on socket s
// closes s and stores -1 only while the member still holds s, so a handle that another thread
// stored meanwhile is never closed because the old one failed. Whoever takes a handle out of a
// member (CloseConnection, or replacing it) is responsible for the old socket.

// Wakes a thread blocked in a receive on this socket without closing it (used at shutdown): the
// reader then sees a closed connection and closes the socket as usual.
void ShutdownConnection(SocketHandle s);

// Sends the whole message with one send call (a blocking send of a command message goes out
// whole; should a signal cut it short, the rest follows so the device stays in step). If it
// fails (returns 0 or less), closes the socket and stores -1 in `sock`. Returns whether the
// send succeeded. Sending never raises SIGPIPE.
bool SendMessage(SharedSocket& sock, std::span<const uint8_t> message);
inline bool SendMessage(SharedSocket& sock, const OutgoingMessage& message) {
    return SendMessage(sock, message.View());
}

// Sends all of `data`, in as many calls as it takes (for large messages, e.g. on the device
// side). Does not close the socket on failure. Returns whether everything was sent.
bool SendAll(SocketHandle s, std::span<const uint8_t> data);

// Closes a socket that is not held in a shared member.
void CloseSocket(SocketHandle s);

// Sets a receive time-out on the socket (0: none). A receive that times out behaves as the
// receive procedure describes for WSAETIMEDOUT.
bool SetReceiveTimeout(SocketHandle s, int milliseconds);

// Waits up to timeoutMs for something to read on the socket (data, or the peer closing), so a
// thread can wait for a reply in slices and look at its own stop flag in between. False on
// time-out, failure or no connection.
bool WaitReadable(SocketHandle s, int timeoutMs);

// A listening TCP socket on ip:port (port 0: any free port), or kNoSocket on failure.
SocketHandle ListenTcp(const char* ip, uint16_t port, int backlog);
// Waits up to timeoutMs (negative: for ever) for a client; the new blocking socket, or kNoSocket
// on time-out or failure.
SocketHandle AcceptConnection(SocketHandle listener, int timeoutMs = -1);
// The local port a socket is bound to (e.g. a listener made with port 0); 0 on failure.
uint16_t LocalPort(SocketHandle s);

// Why ListenTcp failed: the address (ip:port) is in use, or another reason in words.
struct ListenFailure {
    bool addressInUse = false;
    std::string text;
};
// As ListenTcp; on failure `failure` says why.
SocketHandle ListenTcp(const char* ip, uint16_t port, int backlog, ListenFailure& failure);

// Whether the text is a dotted IPv4 address.
bool IsIpv4Address(const char* text);

// Sends small messages at once instead of letting the system coalesce them (TCP_NODELAY).
bool SetNoDelay(SocketHandle s);

// Exact reads for the serving side (the device simulator): whole messages from a client, with a
// deadline and a stop flag instead of the receive procedure's time-out rules.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
enum class ExactRead {
    Complete,  // all the bytes arrived
    Closed,    // the peer closed, or the connection failed or was shut down
    Stopped,   // `stop` became true
    TimedOut,  // the deadline passed first
};
// Receives exactly data.size() bytes from a blocking socket. Looks at `stop` at least every
// 200 ms, so a server's threads notice a stop while they wait for a quiet client.
ExactRead ReceiveExactUntil(SocketHandle s, std::span<uint8_t> data, Deadline deadline,
                            const std::atomic<bool>& stop);

// Outcome of one pass of the receive procedure.
enum class ReceiveStatus {
    NoConnection,  // handle was 0 or -1: nothing read
    Message,       // a complete accepted message is in the buffer
    Dropped,       // a message was read or skipped but not handed on (wrong type, bad length, ...)
    TimedOut,      // the header receive timed out; the connection is kept
    Closed,        // the connection failed or the peer closed it; the socket is closed, -1 stored
};

struct ReceivedMessage {
    ReceiveStatus status = ReceiveStatus::NoConnection;
    MessageHeader header{};
    std::span<uint8_t> body;  // within the reader's buffer, valid until the next Receive
};

// Limits of a deadline-bound read (the command connection's replies): every wait ends by
// `deadline`, however the bytes arrive; at most `discardBudget` bytes of bodies that are not
// handed on are read and thrown away (the budget shrinks by what is); a `stop` that becomes true
// ends the wait as the deadline does (looked at every 200 ms).
struct ReplyLimits {
    Deadline deadline = kNoDeadline;
    size_t discardBudget = SIZE_MAX;
    const std::atomic<bool>* stop = nullptr;
};

// One reader of one connection: which types it accepts and a buffer allocated once for whole
// messages (header included). Messages of other types, and messages longer than the buffer,
// are read off the connection and discarded so the stream stays in step; nothing is written
// past the buffer. A header that arrives in pieces is completed before it is used. `header` is
// filled for Message and for every Dropped message whose header arrived whole.
//
// Receive (the stream and download connections): a receive time-out before any byte of a header
// gives TimedOut and keeps the connection. Once part of a message has arrived, a time-out does
// not abandon it: the reader waits for the rest, since giving up in the middle would leave the
// connection out of step. A closed or shut-down socket ends any wait.
//
// ReceiveBy (the command connection, where a waiting user stands behind every read): the whole
// message is bound by the limits. Nothing by the deadline gives TimedOut and keeps the
// connection. A message cut off by the deadline, or a body to discard beyond the budget, leaves
// the stream position unknown: the socket is closed and -1 stored (Closed), so the next command
// finds no connection instead of reading from the middle of a message.
class MessageReader {
public:
    MessageReader(std::initializer_list<uint32_t> acceptedTypes, size_t bufferSize);

    // Runs the receive procedure once on `sock`.
    ReceivedMessage Receive(SharedSocket& sock);
    // Runs it once within `limits`.
    ReceivedMessage ReceiveBy(SharedSocket& sock, ReplyLimits& limits);
    // The connect procedure's read, within `limits`: a header of an accepted type is handed on as
    // it stands (such replies carry no body, so none is read, whatever length it announces); any
    // other message is read whole and comes back Dropped with its header.
    ReceivedMessage ReceiveHeaderReplyBy(SharedSocket& sock, ReplyLimits& limits);

    bool Accepts(uint32_t type) const;
    uint8_t* Buffer() { return buffer_.data(); }
    size_t BufferSize() const { return buffer_.size(); }

private:
    bool ReceiveHeaderBy(SocketHandle s, const ReplyLimits& limits, ReceivedMessage& result);
    ReceivedMessage ReceiveRestBy(SharedSocket& sock, SocketHandle s, ReplyLimits& limits,
                                  ReceivedMessage& result);
    bool Discard(SocketHandle s, size_t bodyLength, Deadline deadline,
                 const std::atomic<bool>* stop);
    static ReceivedMessage& Lose(SharedSocket& sock, SocketHandle s, ReceivedMessage& result);

    std::vector<uint32_t> acceptedTypes_;
    std::vector<uint8_t> buffer_;
};

// Readers with the accepted types and buffer sizes of each connection.
MessageReader MakeCommandReplyReader();  // MSG_RECORD_QUERY, MSG_FAST_PLAY, MSG_SLOW_PLAY
MessageReader MakeStreamReader();        // MSG_STREAM_FRAME
MessageReader MakeDownloadReader();      // MSG_DOWNLOAD_DATA, MSG_DOWNLOAD_PICTURE
// The one header read after MSG_CONNECT: MSG_CONNECT_REPLY is handed on (its value is the session
// id), any other type comes back as Dropped with its header.
MessageReader MakeConnectReplyReader();
// The one header read on the command connection after MSG_DOWNLOAD_REQUEST: MSG_DOWNLOAD_REPLY.
MessageReader MakeDownloadReplyReader();
