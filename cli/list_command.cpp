// `mirovan-cli list`: the recordings of a range, as lines or as one JSON array.
#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

// A JSON string of raw name bytes: each byte stands for the character of the same number.
std::string JsonText(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string TimeText(const CalendarTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

void PrintJson(const std::vector<std::string>& names) {
    std::printf("[");
    for (size_t i = 0; i < names.size(); ++i) {
        const RecordTimes times = ReadRecordTimes(names[i]);
        std::printf("%s\n  {\"name\": %s, \"start\": \"%s\", \"end\": \"%s\", \"duration\": %d}",
                    i == 0 ? "" : ",", JsonText(names[i]).c_str(), TimeText(times.start).c_str(),
                    TimeText(times.end).c_str(), RecordLengthSeconds(names[i]));
    }
    std::printf("%s]\n", names.empty() ? "" : "\n");
}

}  // namespace

int RunList(const CliOptions& options) {
    CliSession session(options);
    if (!session.Connect()) return kExitFailed;
    const auto names = session.Query(options.from, options.to);
    if (!names) return kExitFailed;
    if (options.json) {
        PrintJson(*names);
    } else {
        for (const std::string& name : *names) std::printf("%s\n", name.c_str());
    }
    return kExitOk;
}
