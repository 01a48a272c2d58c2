#include "devicesim/message_log.h"

#include <cstdio>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// Members in the order they were set, as the log's readers see them. Fields of the packed wire
// structs go in as copies: the library takes values by reference, and such a field may be
// unaligned.
using LogJson = nlohmann::ordered_json;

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

// Each byte as the character of the same number (U+0000 to U+00FF), so that any bytes, names
// from a client above all, can be recovered from the log.
std::string ByteText(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

LogJson Prefix(int connection, Channel channel) {
    LogJson line;
    line["time"] = UtcNow();
    line["conn"] = connection;
    line["channel"] = ChannelName(channel);
    return line;
}

LogJson TimeArray(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) {
    return {y, mo, d, h, mi, s};
}

LogJson CommandBodyJson(const CommandBody& b) {
    LogJson body;
    body["start"] =
        TimeArray(b.startYear, b.startMonth, b.startDay, b.startHour, b.startMinute, b.startSecond);
    body["end"] = TimeArray(b.endYear, b.endMonth, b.endDay, b.endHour, b.endMinute, b.endSecond);
    body["file_name"] = ByteText(FileNameText(b.fileName));
    body["position"] = int32_t{b.position};
    body["reserved"] = int32_t{b.reserved};
    return body;
}

// One line of JSON with every character outside ASCII escaped (\u0080 to \u00ff).
std::string Compact(const LogJson& line) {
    return line.dump(-1, ' ', true);
}

}  // namespace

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
    LogJson line = Prefix(connection, channel);
    line["type"] = uint32_t{header.type};
    const char* name = MessageTypeName(header.type);
    line["name"] = name ? LogJson(ByteText(name)) : LogJson(nullptr);
    line["length"] = int32_t{header.length};
    line["value"] = int32_t{header.value};
    line["body_length"] = body.size();
    if (body.size() == sizeof(CommandBody))
        line["body"] = CommandBodyJson(ReadCommandBody(body.data()));
    WriteLine(Compact(line));
}

void MessageLog::Event(int connection, Channel channel, std::string_view event, int64_t session,
                       std::string_view detail) {
    if (!file_) return;
    LogJson line = Prefix(connection, channel);
    line["event"] = ByteText(event);
    if (session != 0) line["session"] = session;
    if (!detail.empty()) line["detail"] = ByteText(detail);
    WriteLine(Compact(line));
}
