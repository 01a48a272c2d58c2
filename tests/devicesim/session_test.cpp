// Handshake, binds, record queries and the message log, over loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sim_fixture.h"

namespace {

// A file that cannot be opened yields no lines.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True only when a single line holds every part; parts spread over different lines do not count.
bool AnyLineHas(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts) all &= line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

}  // namespace

TEST(Session, HandshakeGivesFreshSessionIdsAndBindsKeepTheConnections) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient first, second;
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    // The ids 0 and -1 are never handed out as session ids.
    EXPECT_NE(first.sessionId, 0);
    EXPECT_NE(first.sessionId, -1);
    EXPECT_NE(first.sessionId, second.sessionId);
    // A bound connection stays open: a read times out instead of seeing a close.
    EXPECT_EQ(first.Read(first.stream, first.streamReader, 300).status, ReceiveStatus::TimedOut);
    EXPECT_EQ(first.Read(first.download, first.downloadReader, 300).status,
              ReceiveStatus::TimedOut);
}

TEST(Session, UnknownSessionIdOrWrongFirstMessageClosesTheConnection) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    // Each case opens a new connection whose first message must be refused: an id that is off by
    // one, an altered id, the right id in the other connection's bind, or a message that is not a
    // bind at all.
    struct Case {
        uint16_t port;
        OutgoingMessage first;
    } cases[] = {
        {1102, BuildStreamBind(client.sessionId + 1)},
        {1103, BuildDownloadBind(client.sessionId ^ 0x5555)},
        {1102, BuildDownloadBind(client.sessionId)},  // the other connection's bind
        {1103, BuildRecordQuery({}, {})},
    };
    for (const Case& c : cases) {
        SharedSocket sock{kNoSocket};
        ASSERT_TRUE(client.Bind(sock, c.port, c.first));
        // A fresh reader for each case, so bytes left from an earlier connection cannot carry
        // over.
        MessageReader reader = MakeStreamReader();
        EXPECT_EQ(client.Read(sock, reader, 5000).status, ReceiveStatus::Closed) << c.port;
    }
}

TEST(Session, CommandsBeforeTheHandshakeAreIgnored) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient client;
    // Opened directly instead of through Handshake, so MSG_CONNECT is never sent.
    client.command.store(OpenConnection("127.0.0.1", 1101));
    ASSERT_TRUE(SendMessage(client.command, BuildRecordQuery({}, {})));
    // TimedOut rather than Closed: the connection stays open and the query goes unanswered.
    EXPECT_EQ(client.ReadCommand(500).status, ReceiveStatus::TimedOut);
}

TEST(Session, QueryOverTheWireListsNamesWithTerminators) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient client;
    ASSERT_TRUE(client.Connect());
    int32_t count = -1;
    // 10:30 to 12:00 takes in the 11:00 and 12:00 recordings but not the 10:00 one, which ends at
    // 10:00:06.
    auto names = client.Query(At(2030, 5, 6, 10, 30, 0), At(2030, 5, 6, 12, 0, 0), &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names, (std::vector<std::string>{kH265Name, kJpegName}));
    // A range whose start lies after its end gives an empty list.
    EXPECT_TRUE(client.Query(At(2030, 5, 6, 12, 0, 0), At(2030, 5, 6, 10, 0, 0)).empty());
}

TEST(Session, OneClientAfterAnotherWithoutARestart) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    // Starting at 0 also checks that the first client's id is not 0.
    int32_t previous = 0;
    for (int round = 0; round < 3; ++round) {
        SimClient client;
        ASSERT_TRUE(client.Connect()) << round;
        EXPECT_NE(client.sessionId, previous);
        previous = client.sessionId;
        // The whole day covers all three recordings.
        EXPECT_EQ(client.Query(At(2030, 5, 6, 0, 0, 0), At(2030, 5, 6, 23, 59, 59)).size(), 3u);
        ASSERT_TRUE(SendMessage(client.command, BuildPlay(kH264Name)));
        ASSERT_TRUE(client.StreamFrame());
    }  // each client closes all three connections here
}

TEST(Session, EndingTheCommandConnectionClosesTheSessionsOtherConnections) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log);
    SimClient client;
    ASSERT_TRUE(client.Connect());
    CloseConnection(client.command);
    EXPECT_EQ(client.Read(client.stream, client.streamReader, 5000).status, ReceiveStatus::Closed);
    EXPECT_EQ(client.Read(client.download, client.downloadReader, 5000).status,
              ReceiveStatus::Closed);
    // The old session id binds nothing any more.
    SharedSocket late{kNoSocket};
    // The TCP connect still succeeds, so Bind returns true; the refusal shows only as the close
    // read below.
    ASSERT_TRUE(client.Bind(late, 1102, BuildStreamBind(client.sessionId)));
    MessageReader reader = MakeStreamReader();
    EXPECT_EQ(client.Read(late, reader, 5000).status, ReceiveStatus::Closed);
}

TEST(Session, LogHasOneJsonLinePerMessageWithDecodedBodies) {
    testing_support::TempDir dir{"sim-log"};
    auto file = dir / "sim.jsonl";
    MessageLog log;
    std::string error;
    ASSERT_TRUE(log.Open(file, error));
    {
        auto sim = StartSim(DefaultOptions(), log);
        SimClient client;
        ASSERT_TRUE(client.Connect());
        client.Query(At(2030, 5, 6, 1, 2, 3), At(2030, 5, 6, 4, 5, 6));
        std::string raw = "\xC3\xA9t\xE9\"\\";  // bytes are logged one for one
        ASSERT_TRUE(SendMessage(client.command, BuildPlay(raw)));
        ASSERT_TRUE(SendMessage(client.command, BuildSeek(42)));
        ASSERT_TRUE(SendMessage(client.command, BuildPause()));
        ASSERT_TRUE(SendMessage(client.command, BuildFastPlay()));
        // Awaiting the reply to the last command means the commands sent before it have reached
        // the simulator.
        ASSERT_EQ(client.ReadCommand(5000).header.type, MSG_FAST_PLAY);
    }
    auto lines = ReadLines(file);
    std::string session = "\"value\":" + std::to_string(0);
    // The handshake message is logged on the command channel with its type number, its name and
    // its length.
    EXPECT_TRUE(AnyLineHas(lines, {"\"channel\":\"command\"", "\"type\":262",
                                   "\"name\":\"MSG_CONNECT\"", "\"length\":12"}));
    EXPECT_TRUE(AnyLineHas(lines, {"\"channel\":\"stream\"", "\"name\":\"MSG_STREAM_BIND\""}));
    EXPECT_TRUE(AnyLineHas(lines, {"\"channel\":\"download\"", "\"name\":\"MSG_DOWNLOAD_BIND\""}));
    EXPECT_TRUE(AnyLineHas(lines, {"\"name\":\"MSG_RECORD_QUERY\"", "\"length\":118",
                                   "\"start\":[2030,5,6,1,2,3]", "\"end\":[2030,5,6,4,5,6]"}));
    EXPECT_TRUE(AnyLineHas(
        lines, {"\"name\":\"MSG_PLAY\"", "\"file_name\":\"\\u00c3\\u00a9t\\u00e9\\\"\\\\\""}));
    EXPECT_TRUE(AnyLineHas(lines, {"\"name\":\"MSG_SEEK\"", "\"position\":42"}));
    EXPECT_TRUE(AnyLineHas(lines, {"\"name\":\"MSG_PAUSE\""}));
    // Playing a name that is not in the catalogue is logged as an event instead of as a message.
    EXPECT_TRUE(AnyLineHas(lines, {"\"event\":\"unknown recording\""}));
    // Every line must be one JSON object that carries a time string.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        EXPECT_NE(line.find("\"time\":\""), std::string::npos);
    }
}
