// Each fault switch does what it says, seen from a client on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "sim_fixture.h"

namespace {

// Every query in these cases spans this one whole day.
const CalendarTime kDayStart = At(2030, 5, 6, 0, 0, 0);
const CalendarTime kDayEnd = At(2030, 5, 6, 23, 59, 59);

// title labels the trace, args are passed to the sim's command line, and check runs against a
// fresh, unconnected client.
struct FaultCase {
    const char* title;
    std::vector<std::string> args;
    std::function<void(SimClient&)> check;
};

// ReadStream and ReadDownload read one message from their connection through that connection's own
// reader, with a 5000 ms limit.
ReceivedMessage ReadStream(SimClient& c) {
    return c.Read(c.stream, c.streamReader, 5000);
}
ReceivedMessage ReadDownload(SimClient& c) {
    return c.Read(c.download, c.downloadReader, 5000);
}

// Reads download messages until the end marker (a header-only MSG_DOWNLOAD_DATA); the count
// of frames before it, or -1 when the connection goes quiet or closes first.
int FramesUntilEnd(SimClient& c, int quietMs) {
    // Every message before the end marker is counted, pictures included. -1 means no end marker
    // came within quietMs.
    for (int frames = 0;; ++frames) {
        auto frame = c.DownloadFrame(quietMs);
        if (!frame) return -1;
        if (frame->header.type == MSG_DOWNLOAD_DATA && frame->header.length == 12) return frames;
    }
}

// What the device sends for a whole download of a recording: one message per packet.
int PacketsOf(const std::filesystem::path& recording) {
    // A whole download sends one message per packet of either kind, so its size in messages is the
    // sum of both packet lists.
    return static_cast<int>(ReadAllPackets(recording, MediaKind::Video).size() +
                            ReadAllPackets(recording, MediaKind::Audio).size());
}

// Dropped means the reader got a header it would not accept and discarded the message. The header
// is still reported so the case can check what was refused.
void ExpectDropped(const ReceivedMessage& m, uint32_t type, int32_t length) {
    EXPECT_EQ(m.status, ReceiveStatus::Dropped);
    EXPECT_EQ(m.header.type, type);
    EXPECT_EQ(m.header.length, length);
}

const FaultCase kCases[] = {
    {"handshake answered with another type",
     {"--connect-reply-type", "MSG_DOWNLOAD_REPLY"},
     [](SimClient& c) {
         // Only the reply type changes: the value still carries the session id, so it is nonzero.
         auto reply = c.Handshake();
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->type, MSG_DOWNLOAD_REPLY);
         EXPECT_NE(reply->value, 0);  // still the session id
     }},
    {"a port that does not listen",
     {"--no-listen", "stream"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Handshake());
         // Opening 1102 must return 0, while binding the download connection on 1103 still
         // succeeds, so only the named connection is missing.
         EXPECT_EQ(OpenConnection("127.0.0.1", 1102), 0);
         EXPECT_TRUE(c.Bind(c.download, 1103, BuildDownloadBind(c.sessionId)));
     }},
    {"command connection closed after one message",
     {"--close-after", "command:1"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Handshake());
         // The handshake reply is the one message allowed, so the next read sees the close.
         EXPECT_EQ(c.ReadCommand(5000).status, ReceiveStatus::Closed);
     }},
    {"stream connection closed after three frames",
     {"--close-after", "stream:3"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildPlay(kH264Name)));
         // Exactly three stream frames arrive before the connection closes.
         for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadStream(c).status, ReceiveStatus::Message);
         EXPECT_EQ(ReadStream(c).status, ReceiveStatus::Closed);
     }},
    {"download connection closed at once",
     {"--close-after", "download:0"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         // The download connection closes right after Connect, before any message.
         EXPECT_EQ(ReadDownload(c).status, ReceiveStatus::Closed);
     }},
    {"messages split into small pieces",
     {"--split", "5"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildRecordQuery(kDayStart, kDayEnd)));
         // The header alone takes several receives: its pieces arrive one by one.
         uint8_t header[kHeaderSize];
         size_t received = 0;
         int receives = 0;
         while (received < kHeaderSize) {
             long n = recv(c.command.load(), header + received, kHeaderSize - received, 0);
             ASSERT_GT(n, 0);
             // With --split 5, no single receive can return more than 5 bytes.
             EXPECT_LE(n, 5);
             received += static_cast<size_t>(n);
             ++receives;
         }
         EXPECT_GE(receives, 3);
         // The rest still assembles into whole messages.
         CloseConnection(c.command);
         SimClient again;
         ASSERT_TRUE(again.Connect());
         // The day holds three recordings.
         EXPECT_EQ(again.Query(kDayStart, kDayEnd).size(), 3u);
         ASSERT_TRUE(SendMessage(again.command, BuildPlay(kH264Name)));
         auto frame = again.StreamFrame();
         while (frame && !frame->IsVideo()) frame = again.StreamFrame();
         ASSERT_TRUE(frame);
         EXPECT_EQ(frame->info.frameKind, FRAME_VIDEO_KEY);
         EXPECT_EQ(frame->info.width, 320);
     }},
    {"a message of an unexpected type before each reply",
     {"--inject", "unexpected:command"},
     [](SimClient& c) {
         auto first = c.Handshake();
         ASSERT_TRUE(first);
         // Handshake returns whatever header comes first, which here is the injected message, not
         // the connect reply.
         EXPECT_EQ(first->type, 0x105u);
         EXPECT_EQ(first->length, 20);  // an 8-byte body
         // The real connect reply follows the injected message.
         ReceivedMessage reply = c.ReadCommand(5000);
         EXPECT_EQ(reply.status, ReceiveStatus::Message);
         EXPECT_EQ(reply.header.type, MSG_CONNECT_REPLY);
     }},
    {"an oversized frame before every fourth frame",
     {"--inject", "oversized:stream:4"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildPlay(kH264Name)));
         // The pattern repeats: one dropped oversized frame, then four real ones, checked for two
         // rounds.
         for (int round = 0; round < 2; ++round) {
             // The length is one above kStreamBufferSize, which is why the reader drops it.
             ExpectDropped(ReadStream(c), MSG_STREAM_FRAME, kStreamBufferSize + 1);
             for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadStream(c).status, ReceiveStatus::Message);
         }
     }},
    {"a negative length before each download frame",
     {"--inject", "negative:download"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kH264Name)));
         for (int i = 0; i < 3; ++i) {
             // Each negative-length message is dropped and followed by a real download frame,
             // three times over.
             ExpectDropped(ReadDownload(c), MSG_DOWNLOAD_DATA, -12);
             EXPECT_EQ(ReadDownload(c).status, ReceiveStatus::Message);
         }
     }},
    {"a length below 12 before each stream frame",
     {"--inject", "short:stream"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildPlay(kH264Name)));
         // A length of 8 is below the 12 the header itself needs, so it is dropped before the real
         // frame.
         ExpectDropped(ReadStream(c), MSG_STREAM_FRAME, 8);
         EXPECT_EQ(ReadStream(c).status, ReceiveStatus::Message);
     }},
    {"a record count above 1024",
     {"--record-count", "1025"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         int32_t count = 0;
         // The count says 1025, but only 1024 names come back. Entries beyond the three real
         // recordings are empty.
         auto names = c.Query(kDayStart, kDayEnd, &count);
         EXPECT_EQ(count, 1025);
         ASSERT_EQ(names.size(), 1024u);
         EXPECT_EQ(names[0], kH264Name);
         EXPECT_EQ(names[3], "");
     }},
    {"names without a terminating zero",
     {"--record-names", "no-terminator"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         auto names = c.Query(kDayStart, kDayEnd);
         ASSERT_EQ(names.size(), 3u);
         // Every name fills the whole kFileNameSize field. rfind with position 0 checks that the
         // name starts with the time-range text.
         for (const std::string& name : names) EXPECT_EQ(name.size(), kFileNameSize);
         EXPECT_EQ(names[0].rfind("2030-05-06 10:00:00 - 2030-05-06 10:00:06", 0), 0u);
         // The 49 bytes a client can send back name the recording.
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(names[2])));
         // A positive reply value is a size, which shows the request matched a listed recording.
         EXPECT_GT(c.ReadCommand(5000).header.value, 0);
     }},
    {"names with path separators",
     {"--record-names", "path-separator"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         auto names = c.Query(kDayStart, kDayEnd);
         ASSERT_EQ(names.size(), 3u);
         for (const std::string& name : names) {
             // Each name holds both kinds of separator but still ends within the field, and
             // playing the first one still streams.
             EXPECT_NE(name.find('/'), std::string::npos);
             EXPECT_NE(name.find('\\'), std::string::npos);
             EXPECT_LT(name.size(), kFileNameSize);
         }
         ASSERT_TRUE(SendMessage(c.command, BuildPlay(names[0])));
         EXPECT_TRUE(c.StreamFrame());
     }},
    {"names that climb out of a folder",
     {"--record-names", "dotdot"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         auto names = c.Query(kDayStart, kDayEnd);
         ASSERT_EQ(names.size(), 3u);
         // Every name starts with a step up out of the folder. Downloading the third name yields a
         // picture message.
         for (const std::string& name : names) EXPECT_EQ(name.rfind("../2030-05-06 ", 0), 0u);
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(names[2])));
         EXPECT_GT(c.ReadCommand(5000).header.value, 0);
         auto picture = c.DownloadFrame();
         ASSERT_TRUE(picture);
         EXPECT_EQ(picture->header.type, MSG_DOWNLOAD_PICTURE);
     }},
    {"queries never answered",
     {"--no-answer", "query"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildRecordQuery(kDayStart, kDayEnd)));
         // The query goes unanswered for the whole 600 ms wait.
         EXPECT_EQ(c.ReadCommand(600).status, ReceiveStatus::TimedOut);
         ASSERT_TRUE(SendMessage(c.command, BuildFastPlay()));  // others still are
         EXPECT_EQ(c.ReadCommand(5000).header.type, MSG_FAST_PLAY);
     }},
    {"downloads never answered",
     {"--no-answer", "download"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kJpegName)));
         // A download that is never answered also sends nothing on the download connection.
         EXPECT_EQ(c.ReadCommand(600).status, ReceiveStatus::TimedOut);
         EXPECT_FALSE(c.DownloadFrame(300));
     }},
    {"a query answered late",
     {"--late-reply", "query:800"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildRecordQuery(kDayStart, kDayEnd)));
         // With an 800 ms delay, nothing has come by 500 ms, but the reply arrives within the
         // longer wait.
         EXPECT_EQ(c.ReadCommand(500).status, ReceiveStatus::TimedOut);
         EXPECT_EQ(c.ReadCommand(5000).header.type, MSG_RECORD_QUERY);
     }},
    {"a reply trickled one byte at a time",
     {"--trickle-reply", "fast:30"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildFastPlay()));
         uint8_t header[kHeaderSize];
         size_t received = 0;
         int receives = 0;
         // Raw recv calls again, to count how many separate receives the header needs.
         while (received < kHeaderSize) {
             long n = recv(c.command.load(), header + received, kHeaderSize - received, 0);
             ASSERT_GT(n, 0);
             received += static_cast<size_t>(n);
             ++receives;
         }
         EXPECT_GE(receives, 6);  // the pauses are 30 ms; a slow reader may take two at once
         EXPECT_EQ(ReadHeader(header).type, MSG_FAST_PLAY);
         ASSERT_TRUE(SendMessage(c.command, BuildSlowPlay()));  // others come whole
         EXPECT_EQ(c.ReadCommand(5000).header.type, MSG_SLOW_PLAY);
     }},
    {"keep-alives on the download connection",
     {"--keep-alive", "download:100"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         // Three keep-alives 100 ms apart each come as a header-only message that the reader
         // drops.
         for (int i = 0; i < 3; ++i) ExpectDropped(ReadDownload(c), 0x105, 12);
     }},
    {"a download that stalls, then resumes",
     {"--stall-download", "3:800"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kH264Name)));
         // Three frames arrive, then the 800 ms stall is longer than the 500 ms wait, then the
         // rest follows. 3 is subtracted because those frames were already read.
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.DownloadFrame());
         EXPECT_FALSE(c.DownloadFrame(500));
         EXPECT_EQ(FramesUntilEnd(c, 5000), PacketsOf(H264Fixture()) - 3);
         // Only the first download stalls.
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kH265Name)));
         // A 500 ms quiet window is enough here because the second download does not stall.
         EXPECT_EQ(FramesUntilEnd(c, 500), PacketsOf(H265Fixture()));
     }},
    {"a picture inside a recording",
     {"--picture-in-download", "5"},
     [](SimClient& c) {
         ASSERT_TRUE(c.Connect());
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kH264Name)));
         for (int i = 0; i < 5; ++i) {
             auto frame = c.DownloadFrame();
             ASSERT_TRUE(frame);
             EXPECT_EQ(frame->header.type, MSG_DOWNLOAD_DATA);
         }
         // The picture comes right after the fifth data frame, holding the JPEG fixture's bytes.
         auto picture = c.DownloadFrame();
         ASSERT_TRUE(picture);
         EXPECT_EQ(picture->header.type, MSG_DOWNLOAD_PICTURE);
         EXPECT_EQ(picture->payload, testing_support::ReadFileBytes(JpegFixture()));
         // No more of the first recording: the next request's frames follow at once.
         ASSERT_TRUE(SendMessage(c.command, BuildDownloadRequest(kH265Name)));
         // G711A audio frames of the H.265 recording may come first. The first video frame must be
         // H.265, not a leftover of the first file.
         auto next = c.DownloadFrame();
         for (; next && !next->IsVideo(); next = c.DownloadFrame())
             EXPECT_EQ(next->info.codec, CODEC_G711A);
         ASSERT_TRUE(next);
         EXPECT_EQ(next->info.codec, CODEC_H265);
     }},
    {"handshake never answered",
     {"--no-answer", "connect"},
     [](SimClient& c) {
         // The connection is opened and the connect message sent by hand, since Handshake would
         // wait for a reply that never comes.
         c.command.store(OpenConnection("127.0.0.1", 1101));
         ASSERT_TRUE(SendMessage(c.command, BuildConnect()));
         EXPECT_EQ(c.ReadCommand(600).status, ReceiveStatus::TimedOut);
     }},
};

}  // namespace

TEST(Faults, EachSwitchDoesWhatItSays) {
    for (const FaultCase& fault : kCases) {
        SCOPED_TRACE(fault.title);
        MessageLog log;
        // Each case gets its own sim and log. Both are destroyed at the end of the loop body,
        // before the next case's sim starts.
        auto sim = StartSim(OptionsFrom(fault.args), log);
        ASSERT_TRUE(sim);
        SimClient client;
        // An ASSERT failing inside check returns only from the lambda, so the loop goes on to the
        // next case.
        fault.check(client);
    }
}
