// Connections of the simulated device: accepting them, binding stream and download connections
// to a session, reading client messages, and the send that applies the fault switches.
#include <algorithm>
#include <utility>

#include "devicesim/device_internal.h"

using namespace devicesim;

namespace devicesim {

// Reads one header, then the body it announces, within `deadline` and until `stopping`; the first
// result other than Complete is returned as it is. Only kClientMessageLimit body bytes are kept,
// and the rest is read and dropped so the next read starts at a header. For example, with a body
// of limit + 5000 bytes, the extra is read as 4096 and then 904 bytes.
ExactRead ReadClientMessage(const Connection& c, ClientMessage& out,
                            const std::atomic<bool>& stopping, Deadline deadline) {
    uint8_t header[kHeaderSize];
    ExactRead got = ReceiveExactUntil(c.fd, header, deadline, stopping);
    if (got != ExactRead::Complete) return got;
    out.header = ReadHeader(header);
    out.body.clear();
    // The length counts the header, so a header-only, zero or negative length means there is no
    // body.
    if (out.header.length <= static_cast<int32_t>(kHeaderSize)) return ExactRead::Complete;
    size_t bodyLength = static_cast<size_t>(out.header.length) - kHeaderSize;
    out.body.resize(std::min(bodyLength, kClientMessageLimit));
    got = ReceiveExactUntil(c.fd, out.body, deadline, stopping);
    if (got != ExactRead::Complete) return got;
    std::vector<uint8_t> scratch(4096);
    for (size_t rest = bodyLength - out.body.size(); rest > 0;) {
        size_t chunk = std::min(rest, scratch.size());
        got = ReceiveExactUntil(c.fd, {scratch.data(), chunk}, deadline, stopping);
        if (got != ExactRead::Complete) return got;
        rest -= chunk;
    }
    return ExactRead::Complete;
}

}  // namespace devicesim

// The shared `done` flag is set after `work` returns, so ReapWorkers(false) can pick out finished
// threads without blocking on running ones. It is still correct if the work ends before the worker
// is pushed.
void DeviceSim::Impl::Spawn(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex);
    workers.push_back(Worker{std::thread([work = std::move(work), done] {
                                 work();
                                 *done = true;
                             }),
                             done});
}

// With `all` false, only workers whose work has returned are taken; with `all` true, every worker
// is taken and joined, which blocks until each one ends. The joins run after the mutex is
// released, because a worker still running may itself need that mutex, for example in Spawn or
// Register.
void DeviceSim::Impl::ReapWorkers(bool all) {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || *it->done) {
                finished.splice(finished.end(), workers, it++);
            } else {
                ++it;
            }
        }
    }
    for (Worker& w : finished) w.thread.join();
}

// Stale weak pointers are pruned on each call. The `stopping` check is made under the same mutex
// that Stop holds for its kill pass, so a connection accepted during Stop is either killed by that
// pass or killed here.
ConnectionPtr DeviceSim::Impl::Register(Channel channel, SocketHandle fd) {
    SetNoDelay(fd);  // split pieces leave at once
    std::lock_guard lock(mutex);
    auto c = std::make_shared<Connection>(nextConnectionId++, channel, fd);
    connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    connections.push_back(c);
    if (stopping) c->Kill();
    return c;
}

void DeviceSim::Impl::AcceptLoop(Channel channel) {
    SocketHandle listener = listeners[static_cast<int>(channel)];
    // Each accept waits at most kAcceptWaitMs, so `stopping` is checked again and finished workers
    // are reaped even when nothing connects.
    while (!stopping) {
        SocketHandle fd = AcceptConnection(listener, kAcceptWaitMs);
        ReapWorkers(false);
        if (fd == kNoSocket) continue;
        ConnectionPtr c = Register(channel, fd);
        log.Event(c->id, channel, "accepted");
        if (channel == Channel::Command) {
            Spawn([this, c] { CommandLoop(c); });
        } else {
            Spawn([this, c] { BindLoop(c); });
        }
    }
}

// Stream and download connections: the first message binds them to a session.

void DeviceSim::Impl::BindLoop(ConnectionPtr c) {
    const uint32_t bindType = c->channel == Channel::Stream ? MSG_STREAM_BIND : MSG_DOWNLOAD_BIND;
    ClientMessage m;
    const ExactRead got =
        ReadClientMessage(*c, m, stopping, std::chrono::steady_clock::now() + kBindTimeout);
    if (got != ExactRead::Complete) {
        log.Event(c->id, c->channel, got == ExactRead::TimedOut ? "bind timed out" : "closed");
        c->Kill();
        return;
    }
    log.Message(c->id, c->channel, m.header, m.body);
    SessionPtr session;
    // A bind must be header-only and of this channel's bind type, and its value names the session
    // id; anything else is rejected and the connection is killed.
    if (m.header.type == bindType && m.header.length == static_cast<int32_t>(kHeaderSize)) {
        std::lock_guard lock(mutex);
        auto it = sessions.find(m.header.value);
        if (it != sessions.end()) session = it->second;
    }
    if (!session) {
        log.Event(c->id, c->channel, "bind rejected", m.header.value);
        c->Kill();
        return;
    }
    if (c->channel == Channel::Download && faults.downloadBindDelayMs > 0 &&
        !PauseUnlessGone(*c, faults.downloadBindDelayMs))
        return;
    // A new bind replaces the session's earlier stream or download connection. The old one is
    // killed after the session lock is released.
    ConnectionPtr previous;
    {
        std::lock_guard lock(session->mutex);
        if (session->ended) {
            c->Kill();
            return;
        }
        ConnectionPtr& slot = c->channel == Channel::Stream ? session->stream : session->download;
        previous = std::exchange(slot, c);
        session->wake.notify_all();
    }
    if (previous) previous->Kill();
    log.Event(c->id, c->channel, "bound", session->id);
    // The send lock is held because ClosesNow reads messagesSent, which Send changes under that
    // lock; a close-after of 0 shuts the connection as soon as it is bound.
    std::lock_guard lock(c->sendMutex);
    if (faults.closeAfter[static_cast<int>(c->channel)] == 0) ClosesNow(*c);
}

// Sending, with the fault switches (--split, --inject, --close-after) applied.

bool DeviceSim::Impl::PauseUnlessGone(const Connection& c, int ms) {
    // Sleeps in slices of at most kAcceptWaitMs. It returns true once the whole time has passed
    // and false as soon as the device stops or the connection dies.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && !c.dead) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(kAcceptWaitMs)));
    }
    return false;
}

// With reply pacing on, the data goes one byte at a time, with a pause between bytes but not after
// the last. Otherwise it goes in splitBytes pieces, and only the first kSplitPausedPieces pieces
// are followed by kSplitPause: 30 bytes with splitBytes 8 go as 8, 8, 8 and 6.
bool DeviceSim::Impl::SendPieces(Connection& c, std::span<const uint8_t> data) {
    if (c.replyPacingMs > 0) {
        for (size_t i = 0; i < data.size(); ++i) {
            if (!SendAll(c.fd, data.subspan(i, 1))) return false;
            if (i + 1 < data.size() && !PauseUnlessGone(c, c.replyPacingMs)) return false;
        }
        return true;
    }
    if (faults.splitBytes == 0) return SendAll(c.fd, data);
    for (size_t offset = 0, piece = 0; offset < data.size(); offset += faults.splitBytes, ++piece) {
        size_t length = std::min(faults.splitBytes, data.size() - offset);
        if (!SendAll(c.fd, data.subspan(offset, length))) return false;
        if (piece < kSplitPausedPieces) std::this_thread::sleep_for(kSplitPause);
    }
    return true;
}

bool DeviceSim::Impl::SendInjection(Connection& c, Injection::Kind kind) {
    // The type the device usually sends on the connection, with a bad length.
    const ChannelFacts& facts = FactsOf(c.channel);
    // The first of the channel's accepted types stands for the type usually sent on it.
    const uint32_t type = *facts.acceptedTypes.begin();
    auto headerWithLength = [type](int32_t length) {
        std::vector<uint8_t> header(kHeaderSize);
        WriteHeader(header.data(), MessageHeader{type, length, 0});
        return header;
    };
    switch (kind) {
        case Injection::Kind::Unexpected: {
            const uint8_t body[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
            return SendPieces(c, BuildMessage(kUnexpectedType, 0, body));
        }
        case Injection::Kind::Negative:
        case Injection::Kind::Short: {
            // Only a header is sent, with no body at all.
            return SendPieces(c, headerWithLength(kind == Injection::Kind::Negative ? -12 : 8));
        }
        case Injection::Kind::Oversized: {
            // One byte more than the client's whole-message buffer, body sent in full (zeros)
            // so a reader that skips it stays in step.
            const size_t total = facts.readerBufferSize + 1;
            // The header goes through SendPieces, but the zero body is written straight with
            // SendAll in 64 KiB chunks, so pacing and splitting do not apply to it.
            if (!SendPieces(c, headerWithLength(static_cast<int32_t>(total)))) return false;
            std::vector<uint8_t> zeros(64 * 1024);
            for (size_t rest = total - kHeaderSize; rest > 0;) {
                size_t chunk = std::min(rest, zeros.size());
                if (!SendAll(c.fd, std::span<const uint8_t>(zeros.data(), chunk))) return false;
                rest -= chunk;
            }
            return true;
        }
    }
    return false;
}

// The --close-after switch: true (and the connection shut) once the count is reached.
bool DeviceSim::Impl::ClosesNow(Connection& c) {
    // With no limit set, this never closes. messagesSent counts only messages that went through
    // Send; with a limit of 3, the check after the third Send sees 3 and shuts the connection.
    const auto& limit = faults.closeAfter[static_cast<int>(c.channel)];
    if (!limit || c.messagesSent < *limit) return false;
    if (!c.dead) log.Event(c.id, c.channel, "closed by fault", 0, "close-after");
    c.Kill();
    return true;
}

// A header-only message of a type no client reader takes, outside the message count.
bool DeviceSim::Impl::SendKeepAlive(Connection& c) {
    std::lock_guard lock(c.sendMutex);
    if (c.dead) return false;
    // This bypasses injections and the close-after check and leaves messagesSent unchanged; a
    // failed send kills the connection.
    if (SendPieces(c, BuildMessage(kUnexpectedType, 0))) return true;
    c.Kill();
    return false;
}

bool DeviceSim::Impl::Send(Connection& c, std::span<const uint8_t> message) {
    std::lock_guard lock(c.sendMutex);
    if (c.dead || ClosesNow(c)) return false;
    // An injection goes before the message whenever messagesSent is a multiple of `every`, so it
    // also comes before the first message, when the count is still 0.
    for (const Injection& injection : faults.injections) {
        if (injection.channel != c.channel || c.messagesSent % injection.every != 0) continue;
        if (!SendInjection(c, injection.kind)) {
            c.Kill();
            return false;
        }
    }
    if (!SendPieces(c, message)) {
        log.Event(c.id, c.channel, "send failed");
        c.Kill();
        return false;
    }
    ++c.messagesSent;
    // Checking again after counting closes the connection right after the message that reaches the
    // limit, instead of waiting for the next Send.
    ClosesNow(c);
    return true;
}
