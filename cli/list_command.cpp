// `mirovan-cli list`: the recordings of a range, as lines or as one JSON array.
#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/name_text.h"
#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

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
        std::printf("%s\n  {%s, \"start\": \"%s\", \"end\": \"%s\", \"duration\": %d}",
                    i == 0 ? "" : ",", JsonNameMembers(names[i]).c_str(),
                    TimeText(times.start).c_str(), TimeText(times.end).c_str(),
                    RecordLengthSeconds(names[i]));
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
        for (const std::string& name : *names) std::printf("%s\n", TerminalText(name).c_str());
    }
    return kExitOk;
}
