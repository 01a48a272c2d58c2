// The command connection's exchanges against a device end the test drives: which message is
// taken as the reply, what one deadline and the discard budget end, and what is left of the
// connection afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/command_channel.h"
#include "loopback.h"

namespace {

using std::chrono::milliseconds;

// Long enough that a loaded machine (or Wine) still hands over a reply sent at once in time;
// short against the 3.3 s trickles below, which it must cut off.
constexpr milliseconds kDeadline{1500};
// Generous: the bound is a correctness promise, and the machine is shared.
constexpr milliseconds kEndedWithin = kDeadline * 3;

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& part, int times) {
    std::vector<uint8_t> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the device does, once it has read the request.
struct DeviceAnswer {
    std::vector<uint8_t> bytes;
    size_t piece = 0;  // bytes per send, 0: all at once
    int pieceGapMs = 0;
    bool close = false;  // closes its end after sending
};

struct ChannelScenario {
    std::string name;
    std::vector<uint8_t> waiting;  // already on the connection when the exchange begins
    DeviceAnswer answer;
    ExchangeOutcome outcome;
    int32_t value;  // of the reply taken
    bool connected;
};

void PrintTo(const ChannelScenario& c, std::ostream* os) {
    *os << c.name;
}

const auto kRecordList = Message(MSG_RECORD_QUERY, 0, sizeof(RecordList));

std::vector<ChannelScenario> ChannelCases() {
    using O = ExchangeOutcome;
    const auto reply = Message(MSG_FAST_PLAY, 5);
    return {
        {"ReplyIsTaken", {}, {reply}, O::Reply, 5, true},
        {"LateReplyOfTheSameTypeIsThrownAway",
         Message(MSG_FAST_PLAY, 1),
         {reply},
         O::Reply,
         5,
         true},
        {"LateRepliesOfOtherTypesAreThrownAway",
         Join({kRecordList, Message(MSG_DOWNLOAD_REPLY, 1024)}),
         {reply},
         O::Reply,
         5,
         true},
        {"UnaskedTypesArePassedOver",
         {},
         {Join({Message(MSG_SLOW_PLAY, 9), kRecordList, Message(MSG_DOWNLOAD_REPLY, 7), reply})},
         O::Reply,
         5,
         true},
        {"ReplyInPieces", {}, {reply, 1, 20}, O::Reply, 5, true},
        {"NothingByTheDeadlineKeepsTheConnection", {}, {}, O::NoReply, 0, true},
        // 66 bytes at one byte per 50 ms take 3.3 s: the deadline cuts the reply off.
        {"TrickledReplyEndsAtTheDeadline",
         {},
         {Message(MSG_FAST_PLAY, 5, 54), 1, 50},
         O::Lost,
         0,
         false},
        {"TrickledUnaskedMessageEndsAtTheDeadline",
         {},
         {Join({Message(MSG_RECORD_QUERY, 0, 54), reply}), 1, 50},
         O::Lost,
         0,
         false},
        {"HeaderAnnouncingGigabytesIsNotRead",
         {},
         {Join({RawMessage(MSG_PLAY, INT32_MAX, 0), std::vector<uint8_t>(1 << 20), reply})},
         O::Lost,
         0,
         false},
        {"UnaskedBytesBeyondTheBudget",
         {},
         {Join({Repeat(kRecordList, 21), reply})},
         O::Lost,
         0,
         false},
        {"AskedTypeInAFormTheReaderCannotTakeIsPassedOver",
         {},
         {Join({Message(MSG_FAST_PLAY, 6, 100), RawMessage(MSG_FAST_PLAY, 8, 7),
                RawMessage(MSG_FAST_PLAY, -12, 8), reply})},
         O::Reply,
         5,
         true},
        {"DeviceClosing", {}, {{}, 0, 0, true}, O::Lost, 0, false},
    };
}

class ChannelCase : public ::testing::TestWithParam<ChannelScenario> {};

// The device reads the request, then answers as the case says.
TEST_P(ChannelCase, TakesOnlyTheAskedReplyWithinOneDeadline) {
    const ChannelScenario& c = GetParam();
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    pair.DeviceSends(c.waiting);
    while (!c.waiting.empty() && !WaitReadable(pair.client.load(), 1000)) {
    }
    std::this_thread::sleep_for(milliseconds(20));  // the whole of it has arrived

    std::atomic<bool> stop{false};
    std::thread device([&] {
        uint8_t request[kHeaderSize];
        if (ReceiveExactUntil(pair.device, request, kNoDeadline, stop) != ExactRead::Complete)
            return;
        const DeviceAnswer& a = c.answer;
        const size_t piece = a.piece == 0 ? a.bytes.size() : a.piece;
        for (size_t at = 0; at < a.bytes.size() && !stop; at += piece) {
            if (at > 0) std::this_thread::sleep_for(milliseconds(a.pieceGapMs));
            const size_t n = std::min(piece, a.bytes.size() - at);
            if (!SendAll(pair.device, {a.bytes.data() + at, n})) break;
        }
        if (a.close) ShutdownConnection(pair.device);
    });

    CommandChannel channel(pair.client);
    MessageReader reader({MSG_FAST_PLAY}, 64);
    const auto start = Clock::now();
    const ExchangeResult got =
        channel.Exchange(BuildHeaderOnly(MSG_FAST_PLAY), reader, {start + kDeadline});
    const auto took = Clock::now() - start;
    stop = true;
    ShutdownConnection(pair.device);
    device.join();

    EXPECT_EQ(got.outcome, c.outcome);
    if (c.outcome == ExchangeOutcome::Reply) {
        EXPECT_EQ(got.header.type, MSG_FAST_PLAY);
        EXPECT_EQ(got.header.value, c.value);
    }
    EXPECT_TRUE(got.requestSent);
    EXPECT_EQ(IsConnected(pair.client.load()), c.connected);
    EXPECT_LT(took, kEndedWithin);
}

INSTANTIATE_TEST_SUITE_P(Link, ChannelCase, ::testing::ValuesIn(ChannelCases()),
                         [](const auto& info) { return info.param.name; });

// The turn is held elsewhere past the deadline: the exchange ends then, and nothing is sent.
TEST(CommandChannel, TurnNotHadByTheDeadlineSendsNothing) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CommandChannel channel(pair.client);
    std::optional<CommandChannel::Turn> held = channel.Take({});
    ASSERT_TRUE(held);
    std::thread other([&] {
        MessageReader reader({MSG_FAST_PLAY}, 64);
        const auto start = Clock::now();
        const ExchangeResult got =
            channel.Exchange(BuildHeaderOnly(MSG_FAST_PLAY), reader, {start + kDeadline});
        EXPECT_EQ(got.outcome, ExchangeOutcome::Busy);
        EXPECT_FALSE(got.requestSent);
        EXPECT_GE(Clock::now() - start, kDeadline);
        EXPECT_LT(Clock::now() - start, kEndedWithin);
        EXPECT_FALSE(channel.Send(BuildPause(), {Clock::now() + milliseconds(50)}));
    });
    other.join();
    held.reset();
    EXPECT_FALSE(WaitReadable(pair.device, 100)) << "the device received something";
    EXPECT_TRUE(IsConnected(pair.client.load()));
}

// Closing wakes an exchange that waits without a deadline, and the socket is closed only after
// that exchange has let go of it.
TEST(CommandChannel, CloseEndsAnExchangeInProgress) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CommandChannel channel(pair.client);
    ExchangeOutcome outcome = ExchangeOutcome::Reply;
    std::thread user([&] {
        MessageReader reader({MSG_FAST_PLAY}, 64);
        outcome = channel.Exchange(BuildHeaderOnly(MSG_FAST_PLAY), reader, {}).outcome;
    });
    uint8_t request[kHeaderSize];
    std::atomic<bool> never{false};
    ASSERT_EQ(
        ReceiveExactUntil(pair.device, request, Clock::now() + std::chrono::seconds(5), never),
        ExactRead::Complete);
    channel.Close();
    EXPECT_EQ(pair.client.load(), -1);
    user.join();
    EXPECT_EQ(outcome, ExchangeOutcome::Lost);
}

// The connect procedure's read: the first message answers, whatever its type; a connect reply is
// its header alone, whatever length it announces, and anything else is read whole, so what
// follows is read in step.
TEST(CommandChannel, HeaderExchangeTakesOneHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        ExchangeOutcome outcome;
        uint32_t type;
    } cases[] = {
        {"connect reply", Message(MSG_CONNECT_REPLY, 77), ExchangeOutcome::Reply,
         MSG_CONNECT_REPLY},
        {"announcing a body that never comes", RawMessage(MSG_CONNECT_REPLY, 20, 77),
         ExchangeOutcome::Reply, MSG_CONNECT_REPLY},
        {"another type", Message(MSG_FAST_PLAY, 77), ExchangeOutcome::Dropped, MSG_FAST_PLAY},
        {"another type with a body", Message(MSG_FAST_PLAY, 77, 8), ExchangeOutcome::Dropped,
         MSG_FAST_PLAY},
        {"nothing", {}, ExchangeOutcome::NoReply, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPair pair;
        ASSERT_TRUE(pair.Ok());
        std::thread device([&] {
            uint8_t request[kHeaderSize];
            std::atomic<bool> never{false};
            const Deadline end = Clock::now() + std::chrono::seconds(5);
            ReceiveExactUntil(pair.device, request, end, never);
            pair.DeviceSends(c.answer);
            ReceiveExactUntil(pair.device, request, end, never);
            pair.DeviceSends(Message(MSG_FAST_PLAY, 9));
        });
        CommandChannel channel(pair.client);
        MessageReader reader = MakeConnectReplyReader();
        std::optional<CommandChannel::Turn> turn = channel.Take({});
        ASSERT_TRUE(turn);
        const ExchangeResult got =
            turn->ExchangeHeader(BuildConnect(), reader, {Clock::now() + milliseconds(200)});
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.header.type, c.type);
        if (c.type != 0) EXPECT_EQ(got.header.value, 77);

        MessageReader next({MSG_FAST_PLAY}, 64);
        const ExchangeResult after = turn->Exchange(BuildHeaderOnly(MSG_FAST_PLAY), next,
                                                    {Clock::now() + milliseconds(500)});
        EXPECT_EQ(after.outcome, ExchangeOutcome::Reply);
        EXPECT_EQ(after.header.value, 9) << "out of step";
        device.join();
        EXPECT_TRUE(IsConnected(pair.client.load()));
    }
}

}  // namespace
