// Byte layouts of the messages the client sends and of the bodies it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"

namespace {

// Copies the builder's view into an owned vector so that EXPECT_EQ can compare it whole with an
// expected byte vector and print both on failure.
std::vector<uint8_t> Bytes(std::span<const uint8_t> view) {
    return {view.begin(), view.end()};
}

// Splits a value lowest byte first; each cast keeps only the low eight bits of its shift, so
// Le32(0x01020304) gives {04, 03, 02, 01}.
std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Builds the expected 12-byte header: type, length and value, four little-endian bytes each, in
// that order. Negative fields are passed as their bit pattern, so a length of -3 becomes
// 0xfffffffd.
std::vector<uint8_t> HeaderBytes(uint32_t type, uint32_t length, uint32_t value) {
    std::vector<uint8_t> out = Le32(type);
    for (uint32_t field : {length, value}) {
        const auto le = Le32(field);
        out.insert(out.end(), le.begin(), le.end());
    }
    return out;
}

// std::all_of returns true for an empty range, so a zero count always passes.
bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The length -3 goes out as fffffffd and comes back as -3, which shows the length is written and
// read as a signed field.
TEST(LinkMessageHeader, WritesAndReadsThreeLittleEndianFields) {
    uint8_t wire[12];
    WriteHeader(wire, {MSG_DOWNLOAD_REPLY, -3, 0x01020304});
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + 12), HeaderBytes(0x10d, 0xfffffffd, 0x01020304));
    const MessageHeader back = ReadHeader(wire);
    EXPECT_EQ(back.type, MSG_DOWNLOAD_REPLY);
    EXPECT_EQ(back.length, -3);
    EXPECT_EQ(back.value, 0x01020304);
}

// Defined codes must each map to their name; the gaps between them (0x105, 0x111, 0x112) and codes
// outside the range (0, 0xff, 0x114) must map to nullptr.
TEST(LinkMessageType, EveryCodeHasItsNameAndGapsHaveNone) {
    const std::vector<std::pair<uint32_t, std::string>> names = {{0x100, "MSG_PLAY"},
                                                                 {0x101, "MSG_STOP"},
                                                                 {0x102, "MSG_PAUSE"},
                                                                 {0x103, "MSG_SEEK"},
                                                                 {0x104, "MSG_RECORD_QUERY"},
                                                                 {0x106, "MSG_CONNECT"},
                                                                 {0x107, "MSG_CONNECT_REPLY"},
                                                                 {0x108, "MSG_STREAM_BIND"},
                                                                 {0x109, "MSG_STREAM_FRAME"},
                                                                 {0x10a, "MSG_DOWNLOAD_BIND"},
                                                                 {0x10b, "MSG_DOWNLOAD_REQUEST"},
                                                                 {0x10c, "MSG_DOWNLOAD_DATA"},
                                                                 {0x10d, "MSG_DOWNLOAD_REPLY"},
                                                                 {0x10e, "MSG_DOWNLOAD_STOP"},
                                                                 {0x10f, "MSG_FAST_PLAY"},
                                                                 {0x110, "MSG_SLOW_PLAY"},
                                                                 {0x113, "MSG_DOWNLOAD_PICTURE"}};
    for (const auto& [code, name] : names) {
        // The ASSERT stops the loop before EXPECT_EQ would compare a null pointer with a
        // std::string.
        ASSERT_NE(MessageTypeName(code), nullptr) << std::hex << code;
        EXPECT_EQ(MessageTypeName(code), name);
    }
    for (uint32_t unused : {0u, 0xffu, 0x105u, 0x111u, 0x112u, 0x114u}) {
        EXPECT_EQ(MessageTypeName(unused), nullptr) << std::hex << unused;
    }
}

// Every header-only builder declares a length of 12, the header alone. A negative argument is
// stored as its bit pattern, so BuildDownloadBind(-2) carries 0xfffffffe.
TEST(LinkBuilders, HeaderOnlyMessagesAreTwelveBytesWithTheirValue) {
    struct Case {
        OutgoingMessage message;
        uint32_t type;
        uint32_t value;
    };
    const Case cases[] = {
        {BuildConnect(), 0x106, 0},
        {BuildStreamBind(0x12345678), 0x108, 0x12345678},
        {BuildDownloadBind(-2), 0x10a, 0xfffffffe},
        {BuildStop(), 0x101, 0},
        {BuildPause(), 0x102, 0},
        {BuildFastPlay(), 0x10f, 0},
        {BuildSlowPlay(), 0x110, 0},
        {BuildDownloadStop(), 0x10e, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MessageTypeName(c.type));
        EXPECT_EQ(Bytes(c.message.View()), HeaderBytes(c.type, 12, c.value));
    }
}

// Named commands are 118 bytes: a 12-byte header and a 106-byte body. In the body, 48 bytes of
// time fields are followed by a name field at offset 48, then the position at 98 and 4 reserved
// bytes. A 59-byte name is cut to 49 bytes, so at least one zero always follows the name inside
// its 50-byte field.
TEST(LinkBuilders, NamedCommandsCarryAtMost49NameBytesAndAZeroAfterThem) {
    const std::string name49(49, 'n');
    const std::string name60 = std::string(49, 'a') + "0123456789";  // only 49 bytes may go
    struct Case {
        OutgoingMessage message;
        uint32_t type;
        std::string expectedName;
    };
    const Case cases[] = {
        {BuildPlay(name49), 0x100, name49},
        {BuildDownloadRequest(name60), 0x10b, std::string(49, 'a')},
        {BuildPlay("2024-01-02 03:04:05 - 2024-01-02 03:14:05"), 0x100,
         "2024-01-02 03:04:05 - 2024-01-02 03:14:05"},
    };
    for (const Case& c : cases) {
        const auto bytes = Bytes(c.message.View());
        ASSERT_EQ(bytes.size(), 118u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
                  HeaderBytes(c.type, 118, 0));
        const uint8_t* body = bytes.data() + 12;
        EXPECT_TRUE(AllZero(body, 48)) << "time fields";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body + 48), c.expectedName.size()),
                  c.expectedName);
        // Checks the rest of the 50-byte name field after the expected name; for a 49-byte name
        // this is the single byte at body offset 97.
        EXPECT_TRUE(AllZero(body + 48 + c.expectedName.size(), 50 - c.expectedName.size()));
        EXPECT_TRUE(AllZero(body + 98, 8)) << "position and reserved";
    }
}

// Offset 98 in the body is 110 in the message, and 98 is not a multiple of 4. A zero position
// leaves the whole body zero. A nonzero one fills only bytes 110 to 113 and leaves the reserved
// bytes 114 to 117 zero.
TEST(LinkBuilders, SeekPutsThePositionAtTheUnalignedOffset98) {
    const auto zero = Bytes(BuildSeek(0).View());
    ASSERT_EQ(zero.size(), 118u);
    EXPECT_EQ(std::vector<uint8_t>(zero.begin(), zero.begin() + 12), HeaderBytes(0x103, 118, 0));
    EXPECT_TRUE(AllZero(zero.data() + 12, 106));

    const auto seek = Bytes(BuildSeek(0x0a0b0c0d).View());
    EXPECT_TRUE(AllZero(seek.data() + 12, 98));
    EXPECT_EQ(std::vector<uint8_t>(seek.begin() + 110, seek.begin() + 114), Le32(0x0a0b0c0d));
    EXPECT_TRUE(AllZero(seek.data() + 114, 4));
}

// The twelve int32 fields run start year, month, day, hour, minute and second, then the same for
// the end. Together they fill message bytes 12 to 59, and the 58 bytes after them (118 - 60) stay
// zero.
TEST(LinkBuilders, RecordQueryFillsTheTwelveTimeFieldsOnly) {
    const CalendarTime start{2024, 1, 2, 0, 0, 0};
    const CalendarTime end{2024, 12, 31, 23, 59, 59};
    const auto bytes = Bytes(BuildRecordQuery(start, end).View());
    ASSERT_EQ(bytes.size(), 118u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), HeaderBytes(0x104, 118, 0));
    std::vector<uint8_t> times;
    for (int32_t v : {2024, 1, 2, 0, 0, 0, 2024, 12, 31, 23, 59, 59}) {
        const auto le = Le32(static_cast<uint32_t>(v));
        times.insert(times.end(), le.begin(), le.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 60), times);
    EXPECT_TRUE(AllZero(bytes.data() + 60, 58));
}

// Without local time, the start date fields are sent as 0 and the start time fields as -1. Message
// bytes 24 to 27 hold the fourth body field, the start hour, so they must be ff ff ff ff.
TEST(LinkBuilders, RecordQueryWithoutLocalTimeSendsZeroDateAndMinusOneTime) {
    const CalendarTime none = CalendarTime::NoLocalTime();
    const auto bytes = Bytes(BuildRecordQuery(none, CalendarTime{1970, 1, 1, 8, 0, 0}).View());
    const CommandBody body = ReadCommandBody(bytes.data() + 12);
    EXPECT_EQ(body.startYear, 0);
    EXPECT_EQ(body.startMonth, 0);
    EXPECT_EQ(body.startDay, 0);
    EXPECT_EQ(body.startHour, -1);
    EXPECT_EQ(body.startMinute, -1);
    EXPECT_EQ(body.startSecond, -1);
    EXPECT_EQ(body.endYear, 1970);
    EXPECT_EQ(body.endHour, 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 28), Le32(0xffffffff));
}

// body{} zeroes every field first, so the memcmp compares only defined bytes. Each field then gets
// a distinct value, so a swapped or misplaced field shows up.
TEST(LinkCommandBody, RoundTripsEveryField) {
    CommandBody body{};
    body.startYear = 2023, body.startMonth = 2, body.startDay = 3;
    body.startHour = 4, body.startMinute = 5, body.startSecond = 6;
    body.endYear = 2025, body.endMonth = 7, body.endDay = 8;
    body.endHour = 9, body.endMinute = 10, body.endSecond = 11;
    std::memcpy(body.fileName, "abc", 3);
    body.position = -77;
    body.reserved = 0x55aa;
    uint8_t wire[106];
    WriteCommandBody(wire, body);
    // -77 is 0xffffffb3, so its lowest byte, 0xb3, comes first at offset 98.
    EXPECT_EQ(wire[98], 0xb3);  // -77, little-endian, at offset 98
    const CommandBody back = ReadCommandBody(wire);
    EXPECT_EQ(std::memcmp(&back, &body, sizeof body), 0);
}

// The wire list is a 4-byte count followed by 50-byte name entries, so entry 1023 starts at 4 + 50
// * 1023. Entry 1 has no terminating zero, so RecordName must stop at the entry size. Entry 1023
// is read even though the count is 3, which shows names are bounded by the array and not by the
// count. Indices -1 and kMaxRecords give "".
TEST(LinkRecordList, ReadsCountAndNamesAndBoundsEveryName) {
    RecordList list{};
    list.count = 3;
    std::memcpy(list.names[0], "first", 5);
    std::memset(list.names[1], 'x', kFileNameSize);  // no terminating zero within the entry
    std::memcpy(list.names[1023], "last", 4);
    // The wire is 100 bytes longer than a list and pre-filled with 0xee. The reader gets the whole
    // size, so it must take only one list's worth of bytes.
    std::vector<uint8_t> wire(sizeof(RecordList) + 100, 0xee);  // longer than a list
    WriteRecordList(wire.data(), list);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 4), Le32(3));
    EXPECT_EQ(wire[4 + 50 * 1023], 'l');

    RecordList back;
    ReadRecordList(wire.data(), wire.size(), back);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(RecordName(back, 0), "first");
    EXPECT_EQ(RecordName(back, 1), std::string(kFileNameSize, 'x'));
    EXPECT_EQ(RecordName(back, 1023), "last");
    EXPECT_EQ(RecordName(back, 2), "");
    EXPECT_EQ(RecordName(back, -1), "");
    EXPECT_EQ(RecordName(back, kMaxRecords), "");
}

// The list is pre-filled with 0x7f so that the test can see which bytes the reader clears. Five
// body bytes are copied as they are, including the 'z' after the zero. Every name byte beyond them
// must come out zero.
TEST(LinkRecordList, AShortBodyLeavesTheRestZero) {
    std::vector<uint8_t> wire = Le32(2);
    wire.insert(wire.end(), {'a', 'b', 'c', 0, 'z'});
    RecordList list;
    std::memset(&list, 0x7f, sizeof list);
    ReadRecordList(wire.data(), wire.size(), list);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(RecordName(list, 0), "abc");
    EXPECT_EQ(RecordName(list, 1), "");
    EXPECT_EQ(list.names[0][4], 'z');
    EXPECT_TRUE(
        AllZero(reinterpret_cast<const uint8_t*>(list.names[0]) + 5, sizeof list.names - 5));

    // Three bytes cannot hold the 4-byte count, so the reader must set the count to 0.
    ReadRecordList(wire.data(), 3, list);  // not even a count
    EXPECT_EQ(list.count, 0);
}

// frameLength is written as 32 plus the payload length, so 5 payload bytes give 37. Width and
// height are 16-bit little-endian values at offsets 22 and 24. The listed offsets must stay zero
// although the buffer was pre-filled with 0xcc.
TEST(LinkMediaFrame, HeaderFieldsSitAtTheirOffsets) {
    MediaFrameInfo info;
    info.frameKind = FRAME_VIDEO_KEY;
    info.codec = CODEC_H265;
    info.width = 1920;
    info.height = 1080;
    info.sampleRate = 8000;
    info.timestamp = 0x11223344;
    std::vector<uint8_t> body(kMediaFrameHeaderSize + 5, 0xcc);
    WriteMediaFrameHeader(body.data(), info, 5);
    EXPECT_EQ(body[3], 0x0e);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 4, body.begin() + 8), Le32(37));
    EXPECT_EQ(body[20], 5);
    EXPECT_EQ(body[22] | body[23] << 8, 1920);
    EXPECT_EQ(body[24] | body[25] << 8, 1080);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 36, body.begin() + 40), Le32(0x11223344));
    for (size_t unused : {0, 1, 2, 8, 9, 10, 11, 12, 19, 26, 27, 32, 35, 40, 43}) {
        EXPECT_EQ(body[unused], 0) << "byte " << unused;
    }
    const MediaFrameInfo back = ReadMediaFrameInfo(body.data());
    EXPECT_EQ(back.frameKind, FRAME_VIDEO_KEY);
    EXPECT_EQ(back.frameLength, 37u);
    EXPECT_EQ(back.codec, CODEC_H265);
    EXPECT_EQ(back.width, 1920);
    EXPECT_EQ(back.height, 1080);
    EXPECT_EQ(back.sampleRate, 8000u);
    EXPECT_EQ(back.timestamp, 0x11223344u);
}

// The payload is the smaller of frameLength - 32 and what the body holds past
// kMediaFrameHeaderSize. It is empty when frameLength is under 32 or the body is shorter than the
// frame header. For example, 36 declared against 10 received gives 4, and 0xffffffff is clamped to
// the 10 received.
TEST(LinkMediaFrame, PayloadIsBoundedByDeclaredLengthAndByTheBody) {
    std::vector<uint8_t> body(kMediaFrameHeaderSize + 10, 0);
    // Only the frameLength field is rewritten, so every case reuses the same zeroed body.
    auto declare = [&](uint32_t frameLength) { PutLe32(body.data() + 4, frameLength); };
    struct Case {
        uint32_t frameLength;
        size_t bodyLength;
        size_t payload;
    };
    const Case cases[] = {
        {32 + 10, body.size(), 10},               // exact
        {32 + 4, body.size(), 4},                 // declared shorter than received
        {32 + 1000, body.size(), 10},             // declared longer than received
        {0xffffffff, body.size(), 10},            // absurd length
        {20, body.size(), 0},                     // shorter than the media info block
        {32 + 10, kMediaFrameHeaderSize - 1, 0},  // body shorter than the frame header
    };
    for (const Case& c : cases) {
        declare(c.frameLength);
        const auto payload = MediaFramePayload(body.data(), c.bodyLength);
        EXPECT_EQ(payload.size(), c.payload) << c.frameLength << " / " << c.bodyLength;
        // An empty span's pointer is left unchecked; a non-empty payload must start right after
        // the frame header inside the body, not in a copy.
        if (!payload.empty()) {
            EXPECT_EQ(payload.data(), body.data() + kMediaFrameHeaderSize);
        }
    }
}

}  // namespace
