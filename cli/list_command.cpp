// `mirovan-cli list`: the recordings of a range, as lines or as one JSON array.
#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/name_text.h"
#include "download/name_json.h"
#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

// Formats the time as "YYYY-MM-DD hh:mm:ss". The 32-byte buffer leaves room if a field runs wider
// than its digits, and snprintf cuts off anything past that.
std::string TimeText(const CalendarTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Prints one JSON array indented by two spaces. Each element's start, end and duration are read
// from the name itself, through ReadRecordTimes and RecordLengthSeconds.
void PrintJson(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const std::string& name : names) {
        const RecordTimes times = ReadRecordTimes(name);
        Json record;
        // PutName is used rather than a plain string, so the name keeps its exact bytes even when
        // they are not UTF-8.
        PutName(record, "name", name);
        record["start"] = TimeText(times.start);
        record["end"] = TimeText(times.end);
        record["duration"] = RecordLengthSeconds(name);
        list.push_back(std::move(record));
    }
    std::printf("%s\n", list.dump(2).c_str());
}

}  // namespace

// A failed connect or query returns kExitFailed before anything is printed.
int RunList(const CliOptions& options) {
    CliSession session(options);
    if (!session.Connect()) return kExitFailed;
    const auto names = session.Query(options.from, options.to);
    if (!names) return kExitFailed;
    if (options.json) {
        PrintJson(*names);
    } else {
        // TerminalText keeps each name on one line of its own.
        for (const std::string& name : *names) std::printf("%s\n", TerminalText(name).c_str());
    }
    return kExitOk;
}
