// The simulator's log: one JSON object per line for every message the device receives, and for
// the few connection events around them, so tests can assert on what a client sent.
//
//   {"time":"2026-12-15T09:00:00.123Z","conn":3,"channel":"command","type":260,
//    "name":"MSG_RECORD_QUERY","length":118,"value":0,"body_length":106,
//    "body":{"start":[2026,12,15,0,0,0],"end":[2026,12,15,23,59,59],"file_name":"",
//            "position":0,"reserved":0}}
//   {"time":"...","conn":4,"channel":"stream","event":"bound","session":12345}
//
// File names are written byte for byte: each byte becomes the character of the same number
// (bytes 0x80 to 0xFF as \u0080 to \u00ff), so the original bytes can always be recovered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "devicesim/options.h"
#include "link/protocol.h"

class MessageLog {
public:
    MessageLog() = default;
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Appends to `path` ("-" for standard output). Without Open the log writes nothing.
    bool Open(const std::filesystem::path& path, std::string& error);

    void Message(int connection, Channel channel, const MessageHeader& header,
                 std::span<const uint8_t> body);
    // An event with an optional number ("session") and text ("detail").
    void Event(int connection, Channel channel, std::string_view event, int64_t session = 0,
               std::string_view detail = {});

private:
    void WriteLine(const std::string& line);

    std::mutex mutex_;
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
};
