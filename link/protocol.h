// Wire formats of the device protocol: the 12-byte message header, the message codes, the
// command body the client sends, the record list the device returns and the media frame body.
// Everything on the wire is little-endian. The packed structs document the layouts (and are
// checked by static_asserts); bytes are always read and written field by field with the
// explicit little-endian helpers below, never by casting a receive buffer to a struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Little-endian helpers.
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// Message codes.
enum MessageType : uint32_t {
    MSG_PLAY = 0x100,
    MSG_STOP = 0x101,
    MSG_PAUSE = 0x102,
    MSG_SEEK = 0x103,
    MSG_RECORD_QUERY = 0x104,
    MSG_CONNECT = 0x106,
    MSG_CONNECT_REPLY = 0x107,
    MSG_STREAM_BIND = 0x108,
    MSG_STREAM_FRAME = 0x109,
    MSG_DOWNLOAD_BIND = 0x10a,
    MSG_DOWNLOAD_REQUEST = 0x10b,
    MSG_DOWNLOAD_DATA = 0x10c,
    MSG_DOWNLOAD_REPLY = 0x10d,
    MSG_DOWNLOAD_STOP = 0x10e,
    MSG_FAST_PLAY = 0x10f,
    MSG_SLOW_PLAY = 0x110,
    MSG_DOWNLOAD_PICTURE = 0x113,
};

// "MSG_PLAY" for 0x100 and so on; nullptr for a code the protocol does not define.
const char* MessageTypeName(uint32_t type);

// ---------------------------------------------------------------------------------------------
// MessageHeader: type, total length including the header (signed), value.
#pragma pack(push, 1)
struct MessageHeader {
    uint32_t type;
    int32_t length;
    int32_t value;
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == 12);
static_assert(offsetof(MessageHeader, length) == 4);
static_assert(offsetof(MessageHeader, value) == 8);

inline constexpr size_t kHeaderSize = 12;

inline void WriteHeader(uint8_t* out, const MessageHeader& h) {
    PutLe32(out, h.type);
    PutLe32(out + 4, static_cast<uint32_t>(h.length));
    PutLe32(out + 8, static_cast<uint32_t>(h.value));
}
inline MessageHeader ReadHeader(const uint8_t* in) {
    return MessageHeader{GetLe32(in), static_cast<int32_t>(GetLe32(in + 4)),
                         static_cast<int32_t>(GetLe32(in + 8))};
}

// ---------------------------------------------------------------------------------------------
// CommandBody: the 106-byte body of MSG_PLAY, MSG_SEEK, MSG_RECORD_QUERY, MSG_DOWNLOAD_REQUEST.
inline constexpr size_t kFileNameSize = 50;

// The text of a 50-byte file name field as raw device bytes up to its first zero (all 50 bytes
// when the device left out the terminator).
std::string_view FileNameText(const char (&field)[kFileNameSize]);

#pragma pack(push, 1)
struct CommandBody {
    int32_t startYear, startMonth, startDay, startHour, startMinute, startSecond;
    int32_t endYear, endMonth, endDay, endHour, endMinute, endSecond;
    char fileName[kFileNameSize];
    int32_t position;
    int32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(CommandBody) == 106);
static_assert(offsetof(CommandBody, startYear) == 0);
static_assert(offsetof(CommandBody, startSecond) == 20);
static_assert(offsetof(CommandBody, endYear) == 24);
static_assert(offsetof(CommandBody, endSecond) == 44);
static_assert(offsetof(CommandBody, fileName) == 48);
static_assert(offsetof(CommandBody, position) == 98);
static_assert(offsetof(CommandBody, reserved) == 102);

inline constexpr size_t kCommandMessageSize = kHeaderSize + sizeof(CommandBody);  // 118
static_assert(kCommandMessageSize == 118);

// One end of a query range in local calendar time. A picker value that has no local time is
// sent as year, month and day 0 with hour, minute and second -1 (see NoLocalTime()).
struct CalendarTime {
    int32_t year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    static CalendarTime NoLocalTime() { return {}; }
};

void WriteCommandBody(uint8_t* out, const CommandBody& body);
CommandBody ReadCommandBody(const uint8_t* in);

// ---------------------------------------------------------------------------------------------
// RecordList: the body of the device's MSG_RECORD_QUERY reply.
inline constexpr int kMaxRecords = 1024;

#pragma pack(push, 1)
struct RecordList {
    int32_t count;
    char names[kMaxRecords][kFileNameSize];
};
#pragma pack(pop)
static_assert(sizeof(RecordList) == 51204);
static_assert(offsetof(RecordList, names) == 4);

// Copies a received RecordList body (bodyLength bytes; a short body leaves the rest zero).
void ReadRecordList(const uint8_t* body, size_t bodyLength, RecordList& out);
void WriteRecordList(uint8_t* out, const RecordList& list);
// The name of entry i as raw device bytes up to its terminating zero (at most 50 bytes).
std::string_view RecordName(const RecordList& list, int index);

// ---------------------------------------------------------------------------------------------
// Messages the client sends. Each is built zero-filled: header, then body where the type has one.
struct OutgoingMessage {
    std::array<uint8_t, kCommandMessageSize> bytes{};
    size_t length = 0;
    std::span<const uint8_t> View() const { return {bytes.data(), length}; }
};

OutgoingMessage BuildHeaderOnly(MessageType type, int32_t value = 0);
OutgoingMessage BuildCommand(MessageType type, const CommandBody& body);

OutgoingMessage BuildConnect();
OutgoingMessage BuildStreamBind(int32_t sessionId);
OutgoingMessage BuildDownloadBind(int32_t sessionId);
OutgoingMessage BuildStop();
OutgoingMessage BuildPause();
OutgoingMessage BuildFastPlay();
OutgoingMessage BuildSlowPlay();
OutgoingMessage BuildDownloadStop();
// The name is copied byte for byte, at most 49 bytes; the rest of the 50-byte field stays zero.
OutgoingMessage BuildPlay(std::string_view fileName);
OutgoingMessage BuildDownloadRequest(std::string_view fileName);
OutgoingMessage BuildSeek(int32_t positionSeconds);
OutgoingMessage BuildRecordQuery(const CalendarTime& start, const CalendarTime& end);

// ---------------------------------------------------------------------------------------------
// Media frame body of MSG_STREAM_FRAME and MSG_DOWNLOAD_DATA: a 12-byte frame header, a 32-byte
// media info block, then the payload.
inline constexpr size_t kMediaFrameHeaderSize = 44;
inline constexpr size_t kMediaInfoSize = 32;

enum FrameKind : uint8_t {
    FRAME_VIDEO_KEY = 0x0E,
    FRAME_VIDEO = 0x0B,
    FRAME_AUDIO = 0x0D,
};

enum MediaCodec : uint16_t {
    CODEC_H264 = 1,
    CODEC_H265 = 5,
    CODEC_G711A = 3,
    CODEC_G711U = 7,
};

struct MediaFrameInfo {
    uint8_t frameKind = 0;
    uint32_t frameLength = 0;  // media info block + payload
    uint16_t codec = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t sampleRate = 0;
    uint32_t timestamp = 0;  // milliseconds
};

// Field offsets within the body.
inline constexpr size_t kOffFrameKind = 3;
inline constexpr size_t kOffFrameLength = 4;
inline constexpr size_t kOffCodec = 20;
inline constexpr size_t kOffWidth = 22;
inline constexpr size_t kOffHeight = 24;
inline constexpr size_t kOffSampleRate = 28;
inline constexpr size_t kOffTimestamp = 36;

// Reads the fields of a body at least kMediaFrameHeaderSize bytes long.
MediaFrameInfo ReadMediaFrameInfo(const uint8_t* body);
// Writes the 44-byte frame header (unused bytes zero); frameLength is set from payloadSize.
void WriteMediaFrameHeader(uint8_t* out, MediaFrameInfo info, size_t payloadSize);
// The payload of a body of bodyLength bytes, bounded by both the declared frame length and the
// body actually received; empty when the body is shorter than the frame header.
std::span<const uint8_t> MediaFramePayload(const uint8_t* body, size_t bodyLength);

// ---------------------------------------------------------------------------------------------
// Ports and reader buffer sizes (whole messages, header included).
inline constexpr uint16_t kCommandPort = 1101;
inline constexpr uint16_t kStreamPort = 1102;
inline constexpr uint16_t kDownloadPort = 1103;

inline constexpr size_t kCommandReplyBufferSize = 61440;
inline constexpr size_t kStreamBufferSize = 6220800;  // 1920 x 1080 x 3
inline constexpr size_t kDownloadBufferSize = 2097152;

// ---------------------------------------------------------------------------------------------
// The three connections of a session, in port order, and what each carries.
enum class Channel { Command = 0, Stream = 1, Download = 2 };
inline constexpr int kChannelCount = 3;

struct ChannelFacts {
    const char* name;         // "command", "stream", "download"
    uint16_t port;            // the device's port
    size_t readerBufferSize;  // the whole messages the client's reader holds
    // The types the client's reader hands on, the device's usual one first.
    std::initializer_list<uint32_t> acceptedTypes;
};
inline constexpr ChannelFacts kChannels[kChannelCount] = {
    {"command",
     kCommandPort,
     kCommandReplyBufferSize,
     {MSG_RECORD_QUERY, MSG_FAST_PLAY, MSG_SLOW_PLAY}},
    {"stream", kStreamPort, kStreamBufferSize, {MSG_STREAM_FRAME}},
    {"download", kDownloadPort, kDownloadBufferSize, {MSG_DOWNLOAD_DATA, MSG_DOWNLOAD_PICTURE}},
};
constexpr const ChannelFacts& FactsOf(Channel channel) {
    return kChannels[static_cast<int>(channel)];
}
inline const char* ChannelName(Channel channel) {
    return FactsOf(channel).name;
}

// A whole message of any type: the header with `value` and the length of header and body, then
// the body (none for a header-only message). For the device's side, whose messages can be large.
std::vector<uint8_t> BuildMessage(uint32_t type, int32_t value, std::span<const uint8_t> body = {});
