#include "link/connection.h"

#include <algorithm>

#include "link/socket_platform.h"

namespace sp = socket_platform;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 2000;
// How often a stop-aware read looks at its stop flag.
constexpr int kStopCheckMs = 200;

// Stores -1 and closes s, unless another thread has already replaced or cleared the member.
void CloseIfStillHeld(SharedSocket& sock, SocketHandle s) {
    if (sock.compare_exchange_strong(s, kNoSocket)) sp::Close(s);
}

enum class OnTimeOut {
    KeepWaiting,    // time-outs only mean "keep waiting"
    ReportAtStart,  // a time-out before the first byte is reported, later ones wait
};

// Stopped and PastDeadline: nothing had arrived yet. CutOff: part of the bytes had arrived when
// the deadline passed or the stop came, so the stream position is no longer known.
enum class ReadResult {
    Complete,
    TimedOutAtStart,
    Failed,
    Stopped,
    PastDeadline,
    CutOff,
};

// How an exact read waits. The receive procedure relies on the socket's receive time-out and says
// what a time-out means; the serving side gives a deadline and a stop flag instead.
struct ReadRules {
    OnTimeOut onTimeOut = OnTimeOut::KeepWaiting;
    Deadline deadline = kNoDeadline;
    const std::atomic<bool>* stop = nullptr;
};

// One receive of up to `length` bytes. A signal that interrupts it does not start the socket's
// receive time-out afresh: the wait goes on for what is left of it, counted from waitStart, and
// then ends as a time-out.
long ReceiveCountingFrom(SocketHandle s, uint8_t* data, size_t length, Clock::time_point waitStart,
                         sp::SocketError& error) {
    while (true) {
        const long n = sp::ReceiveSome(s, data, length);
        if (n >= 0) return n;
        error = sp::LastError();
        if (error != sp::SocketError::Interrupted) return n;
        const int timeoutMs = sp::ReceiveTimeout(s);
        if (timeoutMs <= 0) continue;  // no time-out: waiting on is right
        const int leftMs = sp::MillisecondsUntil(waitStart + std::chrono::milliseconds(timeoutMs));
        if (leftMs == 0 || !sp::WaitReadable(s, leftMs)) {
            error = sp::SocketError::TimedOut;
            return -1;
        }
    }
}

// Receives exactly `length` bytes.
ReadResult ReceiveExact(SocketHandle s, uint8_t* data, size_t length, const ReadRules& rules) {
    const bool watching = rules.stop != nullptr || rules.deadline != kNoDeadline;
    size_t received = 0;
    while (received < length) {
        const Clock::time_point waitStart = Clock::now();
        if (watching) {
            const bool stopped = rules.stop && rules.stop->load();
            const int leftMs = sp::MillisecondsUntil(rules.deadline);
            if (stopped || leftMs == 0) {
                if (received > 0) return ReadResult::CutOff;
                return stopped ? ReadResult::Stopped : ReadResult::PastDeadline;
            }
            if (!sp::WaitReadable(s, rules.stop ? std::min(leftMs, kStopCheckMs) : leftMs))
                continue;
        }
        sp::SocketError error = sp::SocketError::Other;
        const long n = ReceiveCountingFrom(s, data + received, length - received, waitStart, error);
        if (n > 0) {
            received += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return ReadResult::Failed;  // orderly close
        if (error != sp::SocketError::TimedOut) return ReadResult::Failed;
        if (rules.onTimeOut == OnTimeOut::ReportAtStart && received == 0)
            return ReadResult::TimedOutAtStart;
    }
    return ReadResult::Complete;
}

}  // namespace

bool StartSockets() {
    return sp::Startup();
}

SocketHandle OpenConnection(const char* ip, uint16_t port) {
    sp::Ipv4Address address;
    // A text that is no IPv4 address fails here rather than connecting to whatever a zeroed
    // address means to the platform (0.0.0.0 reaches this machine on Linux).
    if (ip == nullptr || !sp::ParseIpv4(ip, port, address)) return 0;
    const SocketHandle s = sp::CreateTcpSocket();
    if (s == kNoSocket) return 0;
    if (!sp::SetNonBlocking(s, true)) {
        sp::Close(s);
        return 0;
    }
    const sp::ConnectStart start = sp::StartConnect(s, address);
    const bool finished =
        start == sp::ConnectStart::Connected ||
        (start == sp::ConnectStart::InProgress && sp::WaitConnectDone(s, kConnectTimeoutMs));
    const bool blocking = sp::SetNonBlocking(s, false);
    // A refused attempt also counts as "finished": only a socket without a pending error and with
    // a peer is a connection.
    if (finished && blocking && sp::FinishedConnectOk(s)) return s;
    sp::Close(s);
    return 0;
}

void CloseConnection(SharedSocket& sock) {
    const SocketHandle s = sock.exchange(kNoSocket);
    if (IsConnected(s)) sp::Close(s);
}

void ShutdownConnection(SocketHandle s) {
    if (IsConnected(s)) sp::Shutdown(s);
}

bool SendAll(SocketHandle s, std::span<const uint8_t> data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const long n = sp::SendSome(s, data.data() + sent, data.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == 0 || sp::LastError() != sp::SocketError::Interrupted) {
            return false;
        }
    }
    return true;
}

// A blocking send of a command message (at most 118 bytes) goes out in one call; SendAll only
// matters if a signal cuts it short, which would otherwise leave the device out of step.
bool SendMessage(SharedSocket& sock, std::span<const uint8_t> message) {
    const SocketHandle s = sock.load();
    if (!IsConnected(s)) return false;
    if (SendAll(s, message)) return true;
    CloseIfStillHeld(sock, s);
    return false;
}

void CloseSocket(SocketHandle s) {
    if (IsConnected(s)) sp::Close(s);
}

bool SetReceiveTimeout(SocketHandle s, int milliseconds) {
    return sp::SetReceiveTimeout(s, milliseconds);
}

bool WaitReadable(SocketHandle s, int timeoutMs) {
    return IsConnected(s) && sp::WaitReadable(s, timeoutMs);
}

SocketHandle ListenTcp(const char* ip, uint16_t port, int backlog) {
    sp::Ipv4Address address;
    if (ip == nullptr || !sp::ParseIpv4(ip, port, address)) return kNoSocket;
    return sp::Listen(address, backlog);
}

SocketHandle AcceptConnection(SocketHandle listener, int timeoutMs) {
    return sp::Accept(listener, timeoutMs);
}

uint16_t LocalPort(SocketHandle s) {
    return sp::LocalPort(s);
}

SocketHandle ListenTcp(const char* ip, uint16_t port, int backlog, ListenFailure& failure) {
    if (ip == nullptr || !IsIpv4Address(ip)) {
        failure = {false, "not an IPv4 address"};
        return kNoSocket;
    }
    const SocketHandle s = ListenTcp(ip, port, backlog);
    if (s == kNoSocket) failure = {sp::LastErrorIsAddressInUse(), sp::LastErrorText()};
    return s;
}

bool IsIpv4Address(const char* text) {
    sp::Ipv4Address address;
    return text != nullptr && sp::ParseIpv4(text, 0, address);
}

bool SetNoDelay(SocketHandle s) {
    return IsConnected(s) && sp::SetNoDelay(s);
}

ExactRead ReceiveExactUntil(SocketHandle s, std::span<uint8_t> data, Deadline deadline,
                            const std::atomic<bool>& stop) {
    switch (ReceiveExact(s, data.data(), data.size(), {OnTimeOut::KeepWaiting, deadline, &stop})) {
        case ReadResult::Complete:
            return ExactRead::Complete;
        case ReadResult::Stopped:
            return ExactRead::Stopped;
        case ReadResult::PastDeadline:
            return ExactRead::TimedOut;
        case ReadResult::CutOff:
            return stop.load() ? ExactRead::Stopped : ExactRead::TimedOut;
        default:
            return ExactRead::Closed;
    }
}

// ---------------------------------------------------------------------------------------------
// MessageReader

MessageReader::MessageReader(std::initializer_list<uint32_t> acceptedTypes, size_t bufferSize)
    : acceptedTypes_(acceptedTypes), buffer_(std::max(bufferSize, kHeaderSize)) {}

bool MessageReader::Accepts(uint32_t type) const {
    return std::find(acceptedTypes_.begin(), acceptedTypes_.end(), type) != acceptedTypes_.end();
}

ReceivedMessage MessageReader::Receive(SharedSocket& sock) {
    ReceivedMessage result;
    const SocketHandle s = sock.load();
    if (!IsConnected(s)) return result;

    const ReadResult headerRead =
        ReceiveExact(s, buffer_.data(), kHeaderSize, {OnTimeOut::ReportAtStart});
    if (headerRead == ReadResult::TimedOutAtStart) {
        result.status = ReceiveStatus::TimedOut;
        return result;
    }
    if (headerRead != ReadResult::Complete) return Lose(sock, s, result);

    result.header = ReadHeader(buffer_.data());
    result.status = ReceiveStatus::Dropped;
    // A length below the header's own size is nonsense: there is no body to skip either.
    if (result.header.length < static_cast<int32_t>(kHeaderSize)) return result;

    const size_t length = static_cast<size_t>(result.header.length);
    const size_t bodyLength = length - kHeaderSize;
    if (!Accepts(result.header.type) || length > buffer_.size()) {
        Discard(s, bodyLength, kNoDeadline, nullptr);
        return result;
    }
    if (ReceiveExact(s, buffer_.data() + kHeaderSize, bodyLength, {OnTimeOut::KeepWaiting}) !=
        ReadResult::Complete) {
        return result;  // the device failed mid-body; the next header receive will tell
    }
    result.status = ReceiveStatus::Message;
    result.body = {buffer_.data() + kHeaderSize, bodyLength};
    return result;
}

ReceivedMessage MessageReader::ReceiveBy(SharedSocket& sock, ReplyLimits& limits) {
    ReceivedMessage result;
    const SocketHandle s = sock.load();
    if (!IsConnected(s)) return result;
    if (!ReceiveHeaderBy(s, limits, result)) return Lose(sock, s, result);
    if (result.status != ReceiveStatus::Dropped) return result;  // TimedOut
    return ReceiveRestBy(sock, s, limits, result);
}

ReceivedMessage MessageReader::ReceiveHeaderReplyBy(SharedSocket& sock, ReplyLimits& limits) {
    ReceivedMessage result;
    const SocketHandle s = sock.load();
    if (!IsConnected(s)) return result;
    if (!ReceiveHeaderBy(s, limits, result)) return Lose(sock, s, result);
    if (result.status != ReceiveStatus::Dropped) return result;  // TimedOut
    if (!Accepts(result.header.type)) return ReceiveRestBy(sock, s, limits, result);
    result.status = ReceiveStatus::Message;
    return result;
}

// The body after a header that arrived whole (result Dropped with the header): read into the
// buffer when the message is handed on, read and thrown away otherwise.
ReceivedMessage MessageReader::ReceiveRestBy(SharedSocket& sock, SocketHandle s,
                                             ReplyLimits& limits, ReceivedMessage& result) {
    if (result.header.length < static_cast<int32_t>(kHeaderSize)) return result;

    const size_t length = static_cast<size_t>(result.header.length);
    const size_t bodyLength = length - kHeaderSize;
    if (!Accepts(result.header.type) || length > buffer_.size()) {
        // Reading it all is the only way to stay in step; beyond the budget the connection is
        // given up instead, so a header announcing gigabytes cannot hold the reader.
        if (bodyLength > limits.discardBudget) return Lose(sock, s, result);
        limits.discardBudget -= bodyLength;
        if (!Discard(s, bodyLength, limits.deadline, limits.stop)) return Lose(sock, s, result);
        return result;
    }
    const ReadRules rules{OnTimeOut::KeepWaiting, limits.deadline, limits.stop};
    if (ReceiveExact(s, buffer_.data() + kHeaderSize, bodyLength, rules) != ReadResult::Complete)
        return Lose(sock, s, result);
    result.status = ReceiveStatus::Message;
    result.body = {buffer_.data() + kHeaderSize, bodyLength};
    return result;
}

// The header of a deadline-bound read: TimedOut when nothing of it came by the deadline (or
// before a stop), Dropped with the header when it came whole; false when the connection failed,
// closed, or the header was cut off.
bool MessageReader::ReceiveHeaderBy(SocketHandle s, const ReplyLimits& limits,
                                    ReceivedMessage& result) {
    const ReadRules rules{OnTimeOut::KeepWaiting, limits.deadline, limits.stop};
    switch (ReceiveExact(s, buffer_.data(), kHeaderSize, rules)) {
        case ReadResult::Complete:
            result.header = ReadHeader(buffer_.data());
            result.status = ReceiveStatus::Dropped;
            return true;
        case ReadResult::PastDeadline:
        case ReadResult::Stopped:
            result.status = ReceiveStatus::TimedOut;
            return true;
        default:
            return false;
    }
}

ReceivedMessage& MessageReader::Lose(SharedSocket& sock, SocketHandle s, ReceivedMessage& result) {
    CloseIfStillHeld(sock, s);
    result.status = ReceiveStatus::Closed;
    return result;
}

// Reads and throws away the body of a message that is not handed on, so that the next receive
// starts at a header. The buffer serves as scratch space; its header is restored afterwards.
bool MessageReader::Discard(SocketHandle s, size_t bodyLength, Deadline deadline,
                            const std::atomic<bool>* stop) {
    const ReadRules rules{OnTimeOut::KeepWaiting, deadline, stop};
    const MessageHeader header = ReadHeader(buffer_.data());
    bool whole = true;
    while (bodyLength > 0 && whole) {
        const size_t chunk = std::min(bodyLength, buffer_.size());
        whole = ReceiveExact(s, buffer_.data(), chunk, rules) == ReadResult::Complete;
        bodyLength -= chunk;
    }
    WriteHeader(buffer_.data(), header);
    return whole;
}

MessageReader MakeCommandReplyReader() {
    const ChannelFacts& facts = FactsOf(Channel::Command);
    return MessageReader(facts.acceptedTypes, facts.readerBufferSize);
}
MessageReader MakeStreamReader() {
    const ChannelFacts& facts = FactsOf(Channel::Stream);
    return MessageReader(facts.acceptedTypes, facts.readerBufferSize);
}
MessageReader MakeDownloadReader() {
    const ChannelFacts& facts = FactsOf(Channel::Download);
    return MessageReader(facts.acceptedTypes, facts.readerBufferSize);
}
MessageReader MakeConnectReplyReader() {
    return MessageReader({MSG_CONNECT_REPLY}, kCommandReplyBufferSize);
}
MessageReader MakeDownloadReplyReader() {
    return MessageReader({MSG_DOWNLOAD_REPLY}, kCommandReplyBufferSize);
}
