// The command connection's exchanges. Two users share it, the window's commands and the download
// transfer, and the protocol gives a reply no tag that says which request it answers. So every
// use takes a turn, and within it a reply is only ever taken by the exchange that asked for it:
//   - whole messages already waiting when a turn's exchange begins are read and thrown away
//     (late replies of earlier exchanges, which gave up on them);
//   - after the request, messages of types the request does not ask for, and messages of the
//     asked type with a length the reader cannot take, are passed over;
//   - one deadline bounds the whole exchange, however the bytes arrive, and a budget bounds what
//     is read and thrown away;
//   - a reply cut off by the deadline (or a budget exceeded, or the device closing) leaves the
//     stream position unknown: the connection is closed and marked -1, so the next command says
//     the device must be connected first instead of reading from the middle of a message.
// A reply that has not begun by the deadline leaves the connection as it is (a device that never
// answers a query keeps its connection); should it come later, the next exchange throws it away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "link/connection.h"
#include "link/protocol.h"

// A lock whose wait can end at a deadline (a timed lockable), made of a mutex and a condition
// variable: std::timed_mutex waits with pthread_mutex_clocklock, which ThreadSanitizer cannot
// follow, so every turn would look like an unlock of a mutex never locked.
class TurnLock {
public:
    void lock();
    bool try_lock();
    bool try_lock_until(Deadline deadline);
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

enum class ExchangeOutcome {
    Reply,    // a message of an accepted type arrived whole
    Dropped,  // ExchangeHeader only: a message of another type came first; it was read whole
    NoReply,  // nothing of a reply by the deadline (or a stop); the connection is kept
    Lost,     // no connection, or it failed or was closed during the exchange; -1 is stored
    Busy,     // the turn did not come before the deadline (or a stop): nothing was sent
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::Lost;
    MessageHeader header{};    // for Reply and Dropped
    std::span<uint8_t> body;   // for Reply: within the reader's buffer
    bool requestSent = false;  // the request went out (the device may still act on it)
};

// How long an exchange may take: everything, the wait for the turn included, ends by `deadline`;
// a `stop` that becomes true ends the waits early (looked at every 200 ms or sooner).
struct ExchangeLimits {
    Deadline deadline = kNoDeadline;
    const std::atomic<bool>* stop = nullptr;
};

class CommandChannel {
public:
    // Bytes of unasked messages one exchange reads and throws away at most: many times the
    // largest reply the connection carries (a record list, 51216 bytes).
    static constexpr size_t kDiscardLimit = 1024 * 1024;

    // `sock` is the command connection's shared handle; it must outlive the channel.
    explicit CommandChannel(SharedSocket& sock) : sock_(sock) {}
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // The right to use the connection, held until it goes out of scope.
    class Turn {
    public:
        // Sends `request` and waits for a message of a type `reply` accepts, into its buffer.
        ExchangeResult Exchange(const OutgoingMessage& request, MessageReader& reply,
                                const ExchangeLimits& limits);
        // Sends `request` and takes the next message whatever its type, as the connect procedure
        // does: Reply with the header alone when `reply` accepts its type (such replies carry no
        // body), Dropped with the header of a message of another type, read whole.
        ExchangeResult ExchangeHeader(const OutgoingMessage& request, MessageReader& reply,
                                      const ExchangeLimits& limits);
        // Sends a command that has no reply. False when it could not be sent (then -1 is stored).
        bool Send(const OutgoingMessage& request);

    private:
        friend class CommandChannel;
        Turn(CommandChannel& channel, std::unique_lock<TurnLock> lock)
            : channel_(&channel), lock_(std::move(lock)) {}
        ReplyLimits ReadLimits(const ExchangeLimits& limits) const;
        bool DiscardWaiting(ReplyLimits& limits);
        std::optional<ExchangeOutcome> SendRequest(const OutgoingMessage& request,
                                                   ReplyLimits& limits);

        CommandChannel* channel_;
        std::unique_lock<TurnLock> lock_;
    };

    // Waits for the turn within the limits; nullopt when it did not come.
    std::optional<Turn> Take(const ExchangeLimits& limits);

    // A turn and one exchange in it, all within the limits (Busy when the turn did not come).
    ExchangeResult Exchange(const OutgoingMessage& request, MessageReader& reply,
                            const ExchangeLimits& limits);
    // A turn and one command without a reply. False when the turn did not come or the send
    // failed.
    bool Send(const OutgoingMessage& request, const ExchangeLimits& limits);

    // Closes the connection and stores -1. A user in the middle of an exchange is woken (its
    // connection shut down) and ends it first, so its socket is never closed under its feet.
    void Close();

    SharedSocket& Socket() { return sock_; }

private:
    SharedSocket& sock_;
    TurnLock turn_;
    std::atomic<bool> closing_{false};  // Close is waiting for the turn
    // Reads the messages thrown away before a request; used only within a turn.
    MessageReader discard_{{}, kCommandReplyBufferSize};
};
