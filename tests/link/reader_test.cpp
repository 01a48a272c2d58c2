// The receive procedure over a real loopback connection: what each kind of message does to the
// reader's outcome, and that the connection stays in step afterwards.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "loopback.h"
#include "socket_probe.h"

namespace {

// The reader under test accepts two types into a small buffer so that "too long" is cheap.
constexpr size_t kSmallBuffer = 64;
MessageReader SmallReader() {
    return MessageReader({MSG_STREAM_FRAME, MSG_FAST_PLAY}, kSmallBuffer);
}

// Sent after every case: if the reader consumed too much or too little, this does not come
// out as the next message.
constexpr int32_t kSentinelValue = 0x5eed;
std::vector<uint8_t> Sentinel() {
    return Message(MSG_FAST_PLAY, kSentinelValue);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ReaderScenario {
    std::string name;
    std::vector<uint8_t> wire;
    size_t piece;  // the device sends in pieces of this many bytes (0: at once)
    ReceiveStatus status;
    int32_t value;      // expected header value
    size_t bodyLength;  // expected body length when the message is handed on
};

void PrintTo(const ReaderScenario& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ReaderScenario> ReaderCases() {
    return {
        {"AcceptedHeaderOnly", Message(MSG_FAST_PLAY, 3), 0, ReceiveStatus::Message, 3, 0},
        {"AcceptedWithBody", Message(MSG_STREAM_FRAME, 1, 40), 0, ReceiveStatus::Message, 1, 40},
        {"BodyFillsTheBuffer", Message(MSG_STREAM_FRAME, 2, kSmallBuffer - 12), 0,
         ReceiveStatus::Message, 2, kSmallBuffer - 12},
        {"BodyInManyPieces", Message(MSG_STREAM_FRAME, 4, 40), 1, ReceiveStatus::Message, 4, 40},
        {"HeaderInPieces", Message(MSG_STREAM_FRAME, 5, 8), 5, ReceiveStatus::Message, 5, 8},
        {"LongerThanBufferIsSkipped", Message(MSG_STREAM_FRAME, 6, kSmallBuffer - 11), 0,
         ReceiveStatus::Dropped, 6, 0},
        {"ManyBuffersLongIsSkipped", Message(MSG_STREAM_FRAME, 7, 200000), 0,
         ReceiveStatus::Dropped, 7, 0},
        {"OtherTypeBodyIsSkipped", Message(MSG_RECORD_QUERY, 8, 30), 0, ReceiveStatus::Dropped, 8,
         0},
        {"OtherTypeHeaderOnly", Message(MSG_CONNECT_REPLY, 9), 0, ReceiveStatus::Dropped, 9, 0},
        {"UndefinedType", Message(0x111, 10, 4), 0, ReceiveStatus::Dropped, 10, 0},
        // A length below 12 announces no body: nothing after the header is consumed.
        {"LengthBelowTwelve", RawMessage(MSG_STREAM_FRAME, 8, 11), 0, ReceiveStatus::Dropped, 11,
         0},
        {"NegativeLength", RawMessage(MSG_FAST_PLAY, -100, 12), 0, ReceiveStatus::Dropped, 12, 0},
        {"OtherTypeNegativeLength", RawMessage(MSG_PLAY, -1, 13), 0, ReceiveStatus::Dropped, 13, 0},
    };
}

class ReaderCase : public ::testing::TestWithParam<ReaderScenario> {};

TEST_P(ReaderCase, OutcomeThenTheNextMessageInStep) {
    const ReaderScenario& c = GetParam();
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    std::thread device([&] {
        pair.DeviceSends(c.wire, c.piece);
        pair.DeviceSends(Sentinel());
    });
    MessageReader reader = SmallReader();

    const ReceivedMessage got = reader.Receive(pair.client);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.header.value, c.value);
    EXPECT_EQ(got.body.size(), c.bodyLength);
    if (c.status == ReceiveStatus::Message) {
        EXPECT_TRUE(std::equal(got.body.begin(), got.body.end(), c.wire.begin() + 12));
        EXPECT_EQ(got.body.data(), reader.Buffer() + kHeaderSize);
    }

    const ReceivedMessage next = reader.Receive(pair.client);
    EXPECT_EQ(next.status, ReceiveStatus::Message);
    EXPECT_EQ(next.header.type, MSG_FAST_PLAY);
    EXPECT_EQ(next.header.value, kSentinelValue);
    EXPECT_TRUE(IsConnected(pair.client));
    device.join();
}

INSTANTIATE_TEST_SUITE_P(Link, ReaderCase, ::testing::ValuesIn(ReaderCases()),
                         [](const auto& info) { return info.param.name; });

TEST(LinkReader, NoConnectionReadsNothing) {
    MessageReader reader = SmallReader();
    for (SocketHandle none : {0, -1}) {
        SharedSocket sock{none};
        EXPECT_EQ(reader.Receive(sock).status, ReceiveStatus::NoConnection);
        EXPECT_EQ(sock.load(), none);
    }
}

TEST(LinkReader, DeviceClosingClosesTheSocketAndStoresMinusOne) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const SocketHandle client = pair.client.load();
    CloseSocket(pair.device);
    pair.device = kNoSocket;
    MessageReader reader = SmallReader();
    EXPECT_EQ(reader.Receive(pair.client).status, ReceiveStatus::Closed);
    EXPECT_EQ(pair.client.load(), -1);
    EXPECT_FALSE(SocketIsOpen(client)) << "the socket itself is closed";
}

TEST(LinkReader, DeviceClosingMidBodyDropsTheMessageThenTheNextReceiveCloses) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    auto partial = Message(MSG_STREAM_FRAME, 1, 40);
    partial.resize(30);
    pair.DeviceSends(partial);
    CloseSocket(pair.device);
    pair.device = kNoSocket;
    MessageReader reader = SmallReader();
    EXPECT_EQ(reader.Receive(pair.client).status, ReceiveStatus::Dropped);
    EXPECT_TRUE(IsConnected(pair.client)) << "a failed body keeps the connection";
    EXPECT_EQ(reader.Receive(pair.client).status, ReceiveStatus::Closed);
    EXPECT_EQ(pair.client.load(), -1);
}

TEST(LinkReader, TimedOutHeaderKeepsTheConnectionUsable) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const SocketHandle client = pair.client.load();
    ASSERT_TRUE(SetReceiveTimeout(client, 100));
    MessageReader reader = SmallReader();
    EXPECT_EQ(reader.Receive(pair.client).status, ReceiveStatus::TimedOut);
    EXPECT_EQ(pair.client.load(), client);

    pair.DeviceSends(Message(MSG_STREAM_FRAME, 42, 10));
    const ReceivedMessage got = reader.Receive(pair.client);
    EXPECT_EQ(got.status, ReceiveStatus::Message);
    EXPECT_EQ(got.header.value, 42);
}

// Part of a header, then silence longer than the time-out, then the rest: the reader waits for
// the rest instead of giving up with the connection out of step. Likewise in a body.
TEST(LinkReader, TimeOutsInsideAMessageKeepWaitingForTheRest) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(SetReceiveTimeout(pair.client.load(), 50));
    const auto message = Message(MSG_STREAM_FRAME, 77, 20);
    std::thread device([&] {
        for (size_t cut : {size_t{5}, size_t{20}}) {  // inside the header, inside the body
            pair.DeviceSends({message.begin(), message.begin() + cut});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pair.DeviceSends({message.begin() + cut, message.end()});
        }
    });
    MessageReader reader = SmallReader();
    for (int round = 0; round < 2; ++round) {
        const ReceivedMessage got = reader.Receive(pair.client);
        EXPECT_EQ(got.status, ReceiveStatus::Message) << "round " << round;
        EXPECT_EQ(got.header.value, 77);
        EXPECT_TRUE(std::equal(got.body.begin(), got.body.end(), message.begin() + 12));
    }
    device.join();
}

// The command connection's readers serve a waiting user: one deadline bounds a whole reply. A
// reply whose header promises a body that never comes leaves the stream position unknown, so the
// connection is closed; a reply of which nothing came keeps it.
TEST(LinkReader, DeadlineReadsCloseOnAMessageCutOffAndKeepASilentConnection) {
    for (auto make : {MakeConnectReplyReader, MakeCommandReplyReader, MakeDownloadReplyReader}) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Ok());
        MessageReader reader = make();
        ReplyLimits silent{Clock::now() + std::chrono::milliseconds(100)};
        EXPECT_EQ(reader.ReceiveBy(pair.client, silent).status, ReceiveStatus::TimedOut);
        EXPECT_TRUE(IsConnected(pair.client));

        auto reply = Message(MSG_CONNECT_REPLY, 0x51, 8);
        reply.resize(12);  // length 20, no body
        pair.DeviceSends(reply);
        ReplyLimits cutOff{Clock::now() + std::chrono::milliseconds(100)};
        const ReceivedMessage got = reader.ReceiveBy(pair.client, cutOff);
        EXPECT_EQ(got.status, ReceiveStatus::Closed);
        EXPECT_EQ(pair.client.load(), -1);
    }
}

TEST(LinkReader, ConnectReplyReaderGivesTheSessionIdAndShowsOtherHeaders) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    pair.DeviceSends(Concat(Message(MSG_CONNECT_REPLY, 0x7001), Message(MSG_FAST_PLAY, 2, 6)));
    MessageReader reader = MakeConnectReplyReader();
    const ReceivedMessage reply = reader.Receive(pair.client);
    EXPECT_EQ(reply.status, ReceiveStatus::Message);
    EXPECT_EQ(reply.header.value, 0x7001);
    const ReceivedMessage other = reader.Receive(pair.client);
    EXPECT_EQ(other.status, ReceiveStatus::Dropped);
    EXPECT_EQ(other.header.type, MSG_FAST_PLAY);
    EXPECT_TRUE(IsConnected(pair.client));
}

// Every defined code and the three unused ones, header-only, through each reader of the program.
TEST(LinkReader, EachReaderAcceptsItsTypesWithItsBufferSize) {
    struct Case {
        const char* name;
        MessageReader (*make)();
        size_t bufferSize;
        std::set<uint32_t> accepted;
    };
    const Case cases[] = {
        {"command reply",
         MakeCommandReplyReader,
         61440,
         {MSG_RECORD_QUERY, MSG_FAST_PLAY, MSG_SLOW_PLAY}},
        {"stream", MakeStreamReader, 6220800, {MSG_STREAM_FRAME}},
        {"download", MakeDownloadReader, 2097152, {MSG_DOWNLOAD_DATA, MSG_DOWNLOAD_PICTURE}},
        {"connect reply", MakeConnectReplyReader, 61440, {MSG_CONNECT_REPLY}},
        {"download reply", MakeDownloadReplyReader, 61440, {MSG_DOWNLOAD_REPLY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_TRUE(pair.Ok());
        std::vector<uint8_t> wire;
        for (uint32_t type = 0x100; type <= 0x113; ++type) wire = Concat(wire, Message(type, 1, 3));
        pair.DeviceSends(wire);
        MessageReader reader = c.make();
        EXPECT_EQ(reader.BufferSize(), c.bufferSize);
        std::set<uint32_t> accepted;
        for (uint32_t type = 0x100; type <= 0x113; ++type) {
            const ReceivedMessage got = reader.Receive(pair.client);
            ASSERT_EQ(got.header.type, type) << "out of step";
            if (got.status == ReceiveStatus::Message) accepted.insert(type);
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

}  // namespace
