/*
 * Encodes and decodes the device protocol byte by byte with the little-endian helpers: the command
 * body, the record list reply and the media frame header. It also builds the client's outgoing
 * messages. BuildHeaderOnly and BuildCommand fill a fixed OutgoingMessage whose header length is
 * the whole message (12 or 118). BuildMessage does the same for a body of any size in a vector.
 * Readers copy only as many bytes as the given lengths allow.
 */
#include "link/protocol.h"

#include <algorithm>

// Returns static literals that callers need not free. A code between defined ones, such as 0x105,
// falls to the default and gives nullptr.
const char* MessageTypeName(uint32_t type) {
    switch (type) {
        case MSG_PLAY:
            return "MSG_PLAY";
        case MSG_STOP:
            return "MSG_STOP";
        case MSG_PAUSE:
            return "MSG_PAUSE";
        case MSG_SEEK:
            return "MSG_SEEK";
        case MSG_RECORD_QUERY:
            return "MSG_RECORD_QUERY";
        case MSG_CONNECT:
            return "MSG_CONNECT";
        case MSG_CONNECT_REPLY:
            return "MSG_CONNECT_REPLY";
        case MSG_STREAM_BIND:
            return "MSG_STREAM_BIND";
        case MSG_STREAM_FRAME:
            return "MSG_STREAM_FRAME";
        case MSG_DOWNLOAD_BIND:
            return "MSG_DOWNLOAD_BIND";
        case MSG_DOWNLOAD_REQUEST:
            return "MSG_DOWNLOAD_REQUEST";
        case MSG_DOWNLOAD_DATA:
            return "MSG_DOWNLOAD_DATA";
        case MSG_DOWNLOAD_REPLY:
            return "MSG_DOWNLOAD_REPLY";
        case MSG_DOWNLOAD_STOP:
            return "MSG_DOWNLOAD_STOP";
        case MSG_FAST_PLAY:
            return "MSG_FAST_PLAY";
        case MSG_SLOW_PLAY:
            return "MSG_SLOW_PLAY";
        case MSG_DOWNLOAD_PICTURE:
            return "MSG_DOWNLOAD_PICTURE";
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// CommandBody

namespace {

// The twelve time fields in wire order. Packed members are copied by value, never through
// pointers, because a packed struct gives them no alignment.
constexpr int kTimeFieldCount = 12;

// Start fields then end fields, year to second, so field i sits at byte 4*i of the body, matching
// the asserted offsets 0 to 44.
std::array<int32_t, kTimeFieldCount> TimeFields(const CommandBody& b) {
    return {b.startYear, b.startMonth, b.startDay, b.startHour, b.startMinute, b.startSecond,
            b.endYear,   b.endMonth,   b.endDay,   b.endHour,   b.endMinute,   b.endSecond};
}

void SetTimeFields(CommandBody& b, const std::array<int32_t, kTimeFieldCount>& f) {
    b.startYear = f[0], b.startMonth = f[1], b.startDay = f[2];
    b.startHour = f[3], b.startMinute = f[4], b.startSecond = f[5];
    b.endYear = f[6], b.endMonth = f[7], b.endDay = f[8];
    b.endHour = f[9], b.endMinute = f[10], b.endSecond = f[11];
}

// The packed layout's offsets equal the wire offsets (48, 98, 102), which the header's
// static_asserts pin down.
constexpr size_t kOffFileName = offsetof(CommandBody, fileName);
constexpr size_t kOffPosition = offsetof(CommandBody, position);
constexpr size_t kOffReserved = offsetof(CommandBody, reserved);

// Keeps the bit pattern, so 0xFFFFFFFF reads back as -1, the value CalendarTime uses for a missing
// hour, minute or second.
int32_t GetLe32Signed(const uint8_t* p) {
    return static_cast<int32_t>(GetLe32(p));
}

}  // namespace

// Writes exactly 106 bytes at `out`. For example, endYear is field 6 and lands at byte 24; the
// file name's 50 bytes are copied as they stand.
void WriteCommandBody(uint8_t* out, const CommandBody& body) {
    const auto fields = TimeFields(body);
    for (int i = 0; i < kTimeFieldCount; ++i)
        PutLe32(out + 4 * i, static_cast<uint32_t>(fields[i]));
    std::memcpy(out + kOffFileName, body.fileName, kFileNameSize);
    PutLe32(out + kOffPosition, static_cast<uint32_t>(body.position));
    PutLe32(out + kOffReserved, static_cast<uint32_t>(body.reserved));
}

// Reads exactly 106 bytes. The name field is copied raw and may lack a terminator, so read it
// through FileNameText.
CommandBody ReadCommandBody(const uint8_t* in) {
    CommandBody body{};
    std::array<int32_t, kTimeFieldCount> fields;
    for (int i = 0; i < kTimeFieldCount; ++i) fields[i] = GetLe32Signed(in + 4 * i);
    SetTimeFields(body, fields);
    std::memcpy(body.fileName, in + kOffFileName, kFileNameSize);
    body.position = GetLe32Signed(in + kOffPosition);
    body.reserved = GetLe32Signed(in + kOffReserved);
    return body;
}

// ---------------------------------------------------------------------------------------------
// RecordList

void ReadRecordList(const uint8_t* body, size_t bodyLength, RecordList& out) {
    // Zeroing first makes a short body leave count and the remaining names zero; a body under 4
    // bytes gives count 0.
    std::memset(&out, 0, sizeof out);
    if (bodyLength < 4) return;
    out.count = GetLe32Signed(body);
    // The copy is capped at 51200 bytes, so a longer body cannot run past names. For example, a
    // 104-byte body fills two 50-byte names.
    std::memcpy(out.names, body + 4, std::min(bodyLength, sizeof(RecordList)) - 4);
}

// Always writes the full 51204 bytes, all 1024 name slots whatever count says, so `out` must hold
// that much.
void WriteRecordList(uint8_t* out, const RecordList& list) {
    PutLe32(out, static_cast<uint32_t>(list.count));
    std::memcpy(out + 4, list.names, sizeof list.names);
}

// The view points into `field` and lives only as long as it does. memchr never looks past the 50
// bytes.
std::string_view FileNameText(const char (&field)[kFileNameSize]) {
    const void* end = std::memchr(field, 0, kFileNameSize);
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - field) : kFileNameSize;
    return {field, length};
}

std::string_view RecordName(const RecordList& list, int index) {
    // Only the 0..1023 range is checked, not list.count, so an entry past count reads as its
    // (usually zero) bytes.
    if (index < 0 || index >= kMaxRecords) return {};
    return FileNameText(list.names[index]);
}

// ---------------------------------------------------------------------------------------------
// Outgoing messages

OutgoingMessage BuildHeaderOnly(MessageType type, int32_t value) {
    OutgoingMessage message;
    message.length = kHeaderSize;
    // The length field is the header alone (12); value carries, for example, the session id of a
    // bind.
    WriteHeader(message.bytes.data(), {type, static_cast<int32_t>(kHeaderSize), value});
    return message;
}

OutgoingMessage BuildCommand(MessageType type, const CommandBody& body) {
    OutgoingMessage message;
    message.length = kCommandMessageSize;
    // Length 118 covers header and body; value is always 0 for command messages.
    WriteHeader(message.bytes.data(), {type, static_cast<int32_t>(kCommandMessageSize), 0});
    WriteCommandBody(message.bytes.data() + kHeaderSize, body);
    return message;
}

std::vector<uint8_t> BuildMessage(uint32_t type, int32_t value, std::span<const uint8_t> body) {
    std::vector<uint8_t> message(kHeaderSize + body.size());
    // The length includes the header: a 100-byte body gives 112. Sizes above INT32_MAX do not fit
    // the signed field.
    WriteHeader(message.data(), MessageHeader{type, static_cast<int32_t>(message.size()), value});
    std::copy(body.begin(), body.end(), message.begin() + kHeaderSize);
    return message;
}

OutgoingMessage BuildConnect() {
    return BuildHeaderOnly(MSG_CONNECT);
}
OutgoingMessage BuildStreamBind(int32_t sessionId) {
    return BuildHeaderOnly(MSG_STREAM_BIND, sessionId);
}
OutgoingMessage BuildDownloadBind(int32_t sessionId) {
    return BuildHeaderOnly(MSG_DOWNLOAD_BIND, sessionId);
}
OutgoingMessage BuildStop() {
    return BuildHeaderOnly(MSG_STOP);
}
OutgoingMessage BuildPause() {
    return BuildHeaderOnly(MSG_PAUSE);
}
OutgoingMessage BuildFastPlay() {
    return BuildHeaderOnly(MSG_FAST_PLAY);
}
OutgoingMessage BuildSlowPlay() {
    return BuildHeaderOnly(MSG_SLOW_PLAY);
}
OutgoingMessage BuildDownloadStop() {
    return BuildHeaderOnly(MSG_DOWNLOAD_STOP);
}

namespace {

// The last byte of the name field always stays zero so the device sees a terminated text.
OutgoingMessage BuildNamed(MessageType type, std::string_view fileName) {
    CommandBody body{};
    // At most 49 bytes are copied: a 60-byte name keeps its first 49, and byte 49 stays zero from
    // body{}.
    const size_t length = std::min(fileName.size(), kFileNameSize - 1);
    std::memcpy(body.fileName, fileName.data(), length);
    return BuildCommand(type, body);
}

}  // namespace

OutgoingMessage BuildPlay(std::string_view fileName) {
    return BuildNamed(MSG_PLAY, fileName);
}
OutgoingMessage BuildDownloadRequest(std::string_view fileName) {
    return BuildNamed(MSG_DOWNLOAD_REQUEST, fileName);
}

OutgoingMessage BuildSeek(int32_t positionSeconds) {
    CommandBody body{};
    // Every other field, time and name alike, stays zero.
    body.position = positionSeconds;
    return BuildCommand(MSG_SEEK, body);
}

OutgoingMessage BuildRecordQuery(const CalendarTime& start, const CalendarTime& end) {
    CommandBody body{};
    // The start values come first and the end values after, the order SetTimeFields expects.
    SetTimeFields(body, {start.year, start.month, start.day, start.hour, start.minute, start.second,
                         end.year, end.month, end.day, end.hour, end.minute, end.second});
    return BuildCommand(MSG_RECORD_QUERY, body);
}

// ---------------------------------------------------------------------------------------------
// Media frame body

MediaFrameInfo ReadMediaFrameInfo(const uint8_t* body) {
    // `body` must hold at least 44 bytes. Bytes 0-2 and the gaps between fields are never read.
    MediaFrameInfo info;
    info.frameKind = body[kOffFrameKind];
    info.frameLength = GetLe32(body + kOffFrameLength);
    info.codec = GetLe16(body + kOffCodec);
    info.width = GetLe16(body + kOffWidth);
    info.height = GetLe16(body + kOffHeight);
    info.sampleRate = GetLe32(body + kOffSampleRate);
    info.timestamp = GetLe32(body + kOffTimestamp);
    return info;
}

void WriteMediaFrameHeader(uint8_t* out, MediaFrameInfo info, size_t payloadSize) {
    std::memset(out, 0, kMediaFrameHeaderSize);
    // Any frameLength passed in is replaced: a 1000-byte payload gives 1032, the 32-byte info
    // block plus the payload.
    info.frameLength = static_cast<uint32_t>(kMediaInfoSize + payloadSize);
    out[kOffFrameKind] = info.frameKind;
    PutLe32(out + kOffFrameLength, info.frameLength);
    PutLe16(out + kOffCodec, info.codec);
    PutLe16(out + kOffWidth, info.width);
    PutLe16(out + kOffHeight, info.height);
    PutLe32(out + kOffSampleRate, info.sampleRate);
    PutLe32(out + kOffTimestamp, info.timestamp);
}

std::span<const uint8_t> MediaFramePayload(const uint8_t* body, size_t bodyLength) {
    if (bodyLength < kMediaFrameHeaderSize) return {};
    const uint32_t frameLength = GetLe32(body + kOffFrameLength);
    // A frameLength of 32 or less means no payload. Otherwise the result is the smaller of the
    // declared size and what arrived. For example, a 1044-byte body declaring 5000 gives 1000
    // bytes, and declaring 532 gives 500.
    const size_t declared = frameLength > kMediaInfoSize ? frameLength - kMediaInfoSize : 0;
    const size_t available = bodyLength - kMediaFrameHeaderSize;
    return {body + kMediaFrameHeaderSize, std::min(declared, available)};
}
