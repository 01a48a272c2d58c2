// A small client built on link/ that drives the device simulator in the tests: the three
// connections, the handshake and binds, and readers for each connection.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "devicesim/options.h"
#include "link/connection.h"

struct SimPorts {
    uint16_t command = 1101, stream = 1102, download = 1103;
};

// One media frame as the client sees it.
struct ReceivedFrame {
    MessageHeader header{};
    MediaFrameInfo info;
    std::vector<uint8_t> payload;
    bool IsVideo() const {
        return info.frameKind == FRAME_VIDEO_KEY || info.frameKind == FRAME_VIDEO;
    }
};

class SimClient {
public:
    explicit SimClient(SimPorts ports = {}) : ports_(ports) {}
    ~SimClient() {
        CloseConnection(command);
        CloseConnection(stream);
        CloseConnection(download);
    }

    // Opens the command connection and sends MSG_CONNECT; returns the reply header's type.
    std::optional<MessageHeader> Handshake() {
        command.store(OpenConnection("127.0.0.1", ports_.command));
        if (!IsConnected(command.load())) return std::nullopt;
        if (!SendMessage(command, BuildConnect())) return std::nullopt;
        ReceivedMessage reply = ReadCommand(5000);
        if (reply.status != ReceiveStatus::Message && reply.status != ReceiveStatus::Dropped)
            return std::nullopt;
        if (reply.header.type == MSG_CONNECT_REPLY) sessionId = reply.header.value;
        return reply.header;
    }

    // Handshake, then the stream and download connections bound with the session id.
    bool Connect() {
        auto reply = Handshake();
        if (!reply || reply->type != MSG_CONNECT_REPLY) return false;
        return Bind(stream, ports_.stream, BuildStreamBind(sessionId)) &&
               Bind(download, ports_.download, BuildDownloadBind(sessionId));
    }

    bool Bind(SharedSocket& sock, uint16_t port, const OutgoingMessage& bind) {
        sock.store(OpenConnection("127.0.0.1", port));
        return IsConnected(sock.load()) && SendMessage(sock, bind);
    }

    // One message from the command connection within timeoutMs (TimedOut otherwise).
    ReceivedMessage ReadCommand(int timeoutMs) { return Read(command, commandReader, timeoutMs); }

    ReceivedMessage Read(SharedSocket& sock, MessageReader& reader, int timeoutMs) {
        SetReceiveTimeout(sock.load(), timeoutMs);
        return reader.Receive(sock);
    }

    // Names of the record list for a range (count from the reply, clamped to 1024).
    std::vector<std::string> Query(const CalendarTime& from, const CalendarTime& to,
                                   int32_t* count = nullptr) {
        std::vector<std::string> names;
        EXPECT_TRUE(SendMessage(command, BuildRecordQuery(from, to)));
        ReceivedMessage reply = ReadCommand(5000);
        EXPECT_EQ(reply.status, ReceiveStatus::Message);
        EXPECT_EQ(reply.header.type, MSG_RECORD_QUERY);
        if (reply.status != ReceiveStatus::Message) return names;
        RecordList list{};
        ReadRecordList(reply.body.data(), reply.body.size(), list);
        if (count) *count = list.count;
        for (int i = 0; i < std::min(list.count, kMaxRecords); ++i)
            names.emplace_back(RecordName(list, i));
        return names;
    }

    // The next media frame on a connection within timeoutMs; nullopt on time-out or close.
    // Header-only messages come back with an empty payload and a zero info; a picture's payload
    // is its whole body.
    std::optional<ReceivedFrame> ReadFrame(SharedSocket& sock, MessageReader& reader,
                                           int timeoutMs) {
        while (true) {
            ReceivedMessage m = Read(sock, reader, timeoutMs);
            if (m.status == ReceiveStatus::Dropped) continue;
            if (m.status != ReceiveStatus::Message) return std::nullopt;
            ReceivedFrame frame;
            frame.header = m.header;
            const bool mediaFrame =
                m.header.type == MSG_STREAM_FRAME || m.header.type == MSG_DOWNLOAD_DATA;
            if (mediaFrame && m.body.size() >= kMediaFrameHeaderSize) {
                frame.info = ReadMediaFrameInfo(m.body.data());
                auto payload = MediaFramePayload(m.body.data(), m.body.size());
                frame.payload.assign(payload.begin(), payload.end());
            } else {
                frame.payload.assign(m.body.begin(), m.body.end());
            }
            return frame;
        }
    }
    std::optional<ReceivedFrame> StreamFrame(int timeoutMs = 5000) {
        return ReadFrame(stream, streamReader, timeoutMs);
    }
    std::optional<ReceivedFrame> DownloadFrame(int timeoutMs = 5000) {
        return ReadFrame(download, downloadReader, timeoutMs);
    }

    // Reads stream frames until none arrives for quietMs; returns them.
    std::vector<ReceivedFrame> DrainStream(int quietMs) {
        std::vector<ReceivedFrame> frames;
        while (auto frame = StreamFrame(quietMs)) frames.push_back(std::move(*frame));
        return frames;
    }

    SharedSocket command{kNoSocket};
    SharedSocket stream{kNoSocket};
    SharedSocket download{kNoSocket};
    int32_t sessionId = 0;
    // Every type the device sends on the command connection, so nothing is skipped unseen.
    MessageReader commandReader{
        {MSG_CONNECT_REPLY, MSG_RECORD_QUERY, MSG_FAST_PLAY, MSG_SLOW_PLAY, MSG_DOWNLOAD_REPLY},
        kCommandReplyBufferSize};
    MessageReader streamReader = MakeStreamReader();
    MessageReader downloadReader = MakeDownloadReader();

private:
    SimPorts ports_;
};

inline CalendarTime At(int year, int month, int day, int hour, int minute, int second) {
    return CalendarTime{year, month, day, hour, minute, second};
}
