#include "link/command_channel.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the turn looks at its stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

ExchangeResult Outcome(ExchangeOutcome outcome, const ReceivedMessage& m = {}) {
    return {outcome, m.header, m.body, false};
}
ExchangeResult AfterRequest(ExchangeOutcome outcome, const ReceivedMessage& m = {}) {
    return {outcome, m.header, m.body, true};
}

}  // namespace

void TurnLock::lock() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    held_ = true;
}

bool TurnLock::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

bool TurnLock::try_lock_until(Deadline deadline) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_until(lock, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

void TurnLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_one();
}

std::optional<CommandChannel::Turn> CommandChannel::Take(const ExchangeLimits& limits) {
    std::unique_lock lock(turn_, std::defer_lock);
    while (true) {
        if (limits.stop && limits.stop->load()) return std::nullopt;
        const Deadline slice =
            limits.stop ? std::min(limits.deadline, Clock::now() + kStopCheck) : limits.deadline;
        if (slice == kNoDeadline) {
            lock.lock();
            break;
        }
        if (lock.try_lock_until(slice)) break;
        if (Clock::now() >= limits.deadline) return std::nullopt;
    }
    return Turn(*this, std::move(lock));
}

ExchangeResult CommandChannel::Exchange(const OutgoingMessage& request, MessageReader& reply,
                                        const ExchangeLimits& limits) {
    std::optional<Turn> turn = Take(limits);
    if (!turn) return Outcome(ExchangeOutcome::Busy);
    return turn->Exchange(request, reply, limits);
}

bool CommandChannel::Send(const OutgoingMessage& request, const ExchangeLimits& limits) {
    std::optional<Turn> turn = Take(limits);
    return turn && turn->Send(request);
}

void CommandChannel::Close() {
    closing_ = true;
    ShutdownConnection(sock_.load());
    std::lock_guard lock(turn_);
    CloseConnection(sock_);
    closing_ = false;
}

// The limits of a reply read: an exchange without a stop flag of its own watches the channel's
// closing, since not every platform wakes a blocked read when its socket is shut down.
ReplyLimits CommandChannel::Turn::ReadLimits(const ExchangeLimits& limits) const {
    return {limits.deadline, kDiscardLimit, limits.stop ? limits.stop : &channel_->closing_};
}

// Throws away every whole message that waits before the request goes out: none of them can
// answer it. A message that has begun to arrive is read to its end, within the limits.
bool CommandChannel::Turn::DiscardWaiting(ReplyLimits& limits) {
    SharedSocket& sock = channel_->sock_;
    while (WaitReadable(sock.load(), 0)) {
        const ReceivedMessage stale = channel_->discard_.ReceiveBy(sock, limits);
        if (stale.status == ReceiveStatus::TimedOut) return true;  // the deadline has passed
        if (stale.status != ReceiveStatus::Dropped) return false;
    }
    return IsConnected(sock.load());
}

// Clears what waits and sends the request; the outcome when that fails. A request is not sent
// once the deadline has passed: its reply could only come too late.
std::optional<ExchangeOutcome> CommandChannel::Turn::SendRequest(const OutgoingMessage& request,
                                                                 ReplyLimits& limits) {
    if (!DiscardWaiting(limits)) return ExchangeOutcome::Lost;
    const bool stopped = limits.stop && limits.stop->load();
    if (stopped || Clock::now() >= limits.deadline) return ExchangeOutcome::Busy;
    if (!SendMessage(channel_->sock_, request)) return ExchangeOutcome::Lost;
    return std::nullopt;
}

ExchangeResult CommandChannel::Turn::Exchange(const OutgoingMessage& request, MessageReader& reply,
                                              const ExchangeLimits& limits) {
    SharedSocket& sock = channel_->sock_;
    ReplyLimits replyLimits = ReadLimits(limits);
    if (const std::optional<ExchangeOutcome> failed = SendRequest(request, replyLimits))
        return Outcome(*failed);
    while (true) {
        const ReceivedMessage m = reply.ReceiveBy(sock, replyLimits);
        if (channel_->closing_) return AfterRequest(ExchangeOutcome::Lost);
        switch (m.status) {
            case ReceiveStatus::Message:
                return AfterRequest(ExchangeOutcome::Reply, m);
            case ReceiveStatus::TimedOut:
                return AfterRequest(ExchangeOutcome::NoReply);
            case ReceiveStatus::Dropped:
                continue;  // not the reply: another type, or a length the reader cannot take
            default:
                return AfterRequest(ExchangeOutcome::Lost);
        }
    }
}

ExchangeResult CommandChannel::Turn::ExchangeHeader(const OutgoingMessage& request,
                                                    MessageReader& reply,
                                                    const ExchangeLimits& limits) {
    SharedSocket& sock = channel_->sock_;
    ReplyLimits replyLimits = ReadLimits(limits);
    if (const std::optional<ExchangeOutcome> failed = SendRequest(request, replyLimits))
        return Outcome(*failed);
    const ReceivedMessage m = reply.ReceiveHeaderReplyBy(sock, replyLimits);
    if (channel_->closing_) return AfterRequest(ExchangeOutcome::Lost);
    switch (m.status) {
        case ReceiveStatus::Message:
            return AfterRequest(ExchangeOutcome::Reply, m);
        case ReceiveStatus::Dropped:
            return AfterRequest(ExchangeOutcome::Dropped, m);
        case ReceiveStatus::TimedOut:
            return AfterRequest(ExchangeOutcome::NoReply);
        default:
            return AfterRequest(ExchangeOutcome::Lost);
    }
}

bool CommandChannel::Turn::Send(const OutgoingMessage& request) {
    return SendMessage(channel_->sock_, request);
}
