#include "devicesim/message_log.h"

#include <cstdio>

#include <chrono>
#include <ctime>

namespace {

std::string UtcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    char withMillis[48];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03lldZ", text,
                  static_cast<long long>(millis));
    return withMillis;
}

std::string Prefix(int connection, Channel channel) {
    return "{\"time\":\"" + UtcNow() + "\",\"conn\":" + std::to_string(connection) +
           ",\"channel\":\"" + ChannelName(channel) + "\"";
}

std::string TimeArray(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) {
    char text[96];
    std::snprintf(text, sizeof text, "[%d,%d,%d,%d,%d,%d]", y, mo, d, h, mi, s);
    return text;
}

std::string CommandBodyJson(const CommandBody& b) {
    return "{\"start\":" +
           TimeArray(b.startYear, b.startMonth, b.startDay, b.startHour, b.startMinute,
                     b.startSecond) +
           ",\"end\":" +
           TimeArray(b.endYear, b.endMonth, b.endDay, b.endHour, b.endMinute, b.endSecond) +
           ",\"file_name\":" + JsonString(FileNameText(b.fileName)) +
           ",\"position\":" + std::to_string(b.position) +
           ",\"reserved\":" + std::to_string(b.reserved) + "}";
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

MessageLog::~MessageLog() {
    if (file_ && ownsFile_) std::fclose(file_);
}

bool MessageLog::Open(const std::filesystem::path& path, std::string& error) {
    std::lock_guard lock(mutex_);
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        error = "cannot open the log file " + path.string();
        return false;
    }
    ownsFile_ = true;
    return true;
}

void MessageLog::WriteLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);  // readers (tests) follow the file while the device runs
}

void MessageLog::Message(int connection, Channel channel, const MessageHeader& header,
                         std::span<const uint8_t> body) {
    if (!file_) return;
    const char* name = MessageTypeName(header.type);
    std::string line = Prefix(connection, channel) + ",\"type\":" + std::to_string(header.type) +
                       ",\"name\":" + (name ? JsonString(name) : std::string("null")) +
                       ",\"length\":" + std::to_string(header.length) +
                       ",\"value\":" + std::to_string(header.value) +
                       ",\"body_length\":" + std::to_string(body.size());
    if (body.size() == sizeof(CommandBody))
        line += ",\"body\":" + CommandBodyJson(ReadCommandBody(body.data()));
    WriteLine(line + "}");
}

void MessageLog::Event(int connection, Channel channel, std::string_view event, int64_t session,
                       std::string_view detail) {
    if (!file_) return;
    std::string line = Prefix(connection, channel) + ",\"event\":" + JsonString(event);
    if (session != 0) line += ",\"session\":" + std::to_string(session);
    if (!detail.empty()) line += ",\"detail\":" + JsonString(detail);
    WriteLine(line + "}");
}
