// Opening connections with their time-out, the waits with a time-out, and sending (on every
// platform; connection_posix_test.cpp has the POSIX-only cases).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "loopback.h"

namespace {

TEST(LinkOpenConnection, RejectsMissingOrMalformedAddresses) {
    EXPECT_EQ(OpenConnection(nullptr, 1101), 0);
    EXPECT_EQ(OpenConnection("", 1101), 0);
    EXPECT_EQ(OpenConnection("not an address", 1101), 0);
    EXPECT_EQ(OpenConnection("127.0.0.256", 1101), 0);
}

TEST(LinkOpenConnection, RefusedFailsAtOnce) {
    // A port that was just listening and is now closed refuses.
    const SocketHandle listener = ListenTcp("127.0.0.1", 0, 1);
    ASSERT_TRUE(IsConnected(listener));
    const uint16_t port = LocalPort(listener);
    CloseSocket(listener);

    const auto start = Clock::now();
    EXPECT_EQ(OpenConnection("127.0.0.1", port), 0);
    EXPECT_LT(SecondsSince(start), 1.5) << "a refusal must not wait for the time-out";
}

// A listener that never accepts and whose queue is full leaves further SYNs unanswered. The
// queue fills after a connection or two; the first attempt that fails is the one measured.
TEST(LinkOpenConnection, UnansweredGivesUpAfterAboutTwoSeconds) {
    const SocketHandle listener = ListenTcp("127.0.0.1", 0, 0);
    ASSERT_TRUE(IsConnected(listener));
    const uint16_t port = LocalPort(listener);
    std::vector<SocketHandle> queued;
    double failedAfter = 0;
    for (int attempt = 0; attempt < 4 && failedAfter == 0; ++attempt) {
        const auto start = Clock::now();
        const SocketHandle s = OpenConnection("127.0.0.1", port);
        if (IsConnected(s)) {
            queued.push_back(s);
        } else {
            EXPECT_EQ(s, 0);
            failedAfter = SecondsSince(start);
        }
    }
    EXPECT_FALSE(queued.empty()) << "the first connections wait in the queue";
    EXPECT_GT(failedAfter, 1.5);
    EXPECT_LT(failedAfter, 5.0);
    for (SocketHandle s : queued) CloseSocket(s);
    CloseSocket(listener);
}

// A receive time-out set on the socket holds a receive for about that long; then the reader
// reports it and keeps the connection (a socket left non-blocking would report at once).
TEST(LinkReceiveTimeOut, HoldsTheReceiveForItsTime) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(SetReceiveTimeout(pair.client.load(), 300));
    MessageReader reader = MakeStreamReader();
    const auto start = Clock::now();
    EXPECT_EQ(reader.Receive(pair.client).status, ReceiveStatus::TimedOut);
    EXPECT_GT(SecondsSince(start), 0.25);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(IsConnected(pair.client.load()));
}

TEST(LinkWaits, AcceptEndsAtItsTimeOut) {
    const SocketHandle listener = ListenTcp("127.0.0.1", 0, 4);
    ASSERT_TRUE(IsConnected(listener));
    const auto start = Clock::now();
    EXPECT_EQ(AcceptConnection(listener, 300), kNoSocket);
    EXPECT_GT(SecondsSince(start), 0.25);
    EXPECT_LT(SecondsSince(start), 2.0);
    CloseSocket(listener);
}

TEST(LinkWaits, WaitReadableEndsAtItsTimeOutOrWhenDataComes) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const auto start = Clock::now();
    EXPECT_FALSE(WaitReadable(pair.client.load(), 300));
    EXPECT_GT(SecondsSince(start), 0.25);
    EXPECT_LT(SecondsSince(start), 2.0);
    pair.DeviceSends(Message(MSG_STOP, 0));
    EXPECT_TRUE(WaitReadable(pair.client.load(), 5000));
}

TEST(LinkSendMessage, DeliversTheWholeMessage) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const OutgoingMessage play = BuildPlay("2024-05-06 07:08:09 - 2024-05-06 07:18:09.h264");
    EXPECT_TRUE(SendMessage(pair.client, play));
    EXPECT_TRUE(SendMessage(pair.client, BuildStop()));

    SharedSocket device{pair.device};
    MessageReader reader({MSG_PLAY, MSG_STOP}, 1024);
    const ReceivedMessage got = reader.Receive(device);
    ASSERT_EQ(got.status, ReceiveStatus::Message);
    EXPECT_TRUE(std::equal(reader.Buffer(), reader.Buffer() + 118, play.bytes.begin()));
    EXPECT_EQ(reader.Receive(device).header.type, MSG_STOP);
}

TEST(LinkSendMessage, FailureClosesAndStoresMinusOneWithoutSigpipe) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CloseSocket(pair.device);
    pair.device = kNoSocket;
    // The first send after the peer closed may still be accepted locally; the reset it provokes
    // makes a later one fail (EPIPE, which must not raise SIGPIPE).
    bool failed = false;
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
        failed = !SendMessage(pair.client, BuildPause());
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(pair.client.load(), -1);
}

TEST(LinkSendMessage, WithoutConnectionSendsNothing) {
    for (SocketHandle none : {0, -1}) {
        SharedSocket sock{none};
        EXPECT_FALSE(SendMessage(sock, BuildConnect()));
        EXPECT_EQ(sock.load(), none);
    }
}

}  // namespace
