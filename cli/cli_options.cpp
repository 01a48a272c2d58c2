/*
 * Turns the command-line tool's arguments into a CliOptions and supplies the help text for each
 * command. ParseCliOptions reads the command word first and answers --help, -h and --version at
 * once. It then walks the remaining arguments: flags the command accepts, options from a
 * per-command table that take the next argument as their value (applied by ApplyValue), any other
 * word starting with "--" as an error, and bare words as recording names or verify's path.
 * Validate then checks the combination for that command. The range starts as today from 00:00:00
 * to 23:59:59, so list and download without --from/--to cover the current day.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

#include "download/name_json.h"
#include "link/calendar.h"

namespace {

// Returned by CliUsage for an empty or unknown command, so it also serves as the text when no
// command is given.
const char* kOverview =
    "usage: mirovan-cli COMMAND [OPTIONS]\n"
    "\n"
    "Works with a recording device over the network, without a window.\n"
    "\n"
    "commands:\n"
    "  list      print the recordings of a time range\n"
    "  download  fetch recordings as MP4 or raw files (pictures as .jpg)\n"
    "  snapshot  save one decoded picture of a recording as PNG\n"
    "  export    save a time range, across recordings, as one MP4 file\n"
    "  verify    check files against the manifest beside them\n"
    "\n"
    "`mirovan-cli COMMAND --help` describes each command; `mirovan-cli --version` prints the\n"
    "program's version.\n"
    "Exit status: 0 success, 1 a connection or a file failed, 2 bad usage.\n"
    "Also 1 when the output cannot be written or the device's list of a range cannot be\n"
    "completed, and 130 / 143 for a download or export stopped by SIGINT / SIGTERM.\n";

const char* kCommonOptions =
    "  --device ADDR    the device's IPv4 address (required)\n"
    "  --ports C,S,D    command, stream and download ports (default 1101,1102,1103)\n"
    "  --help           this text\n";

const char* kListUsage =
    "usage: mirovan-cli list --device ADDR [--from TIME] [--to TIME] [--json]\n"
    "\n"
    "Prints the recordings of the range, one per line, or with --json one JSON array of\n"
    "{name, start, end, duration} (duration in seconds).\n"
    "In lines, a control character or a byte that is not UTF-8 is shown as \\xHH and a\n"
    "backslash as \\\\. In JSON, \"name\" is the name itself when it is UTF-8; otherwise\n"
    "\"name_hex\" holds its exact bytes in hexadecimal (for download --name-hex) and \"name\"\n"
    "shows each byte that is not UTF-8 as U+FFFD.\n"
    "TIME is local time as \"YYYY-MM-DD HH:MM:SS\"; the range defaults to today.\n"
    "\n";

const char* kDownloadUsage =
    "usage: mirovan-cli download --device ADDR [--from TIME] [--to TIME | NAME...] --out DIR\n"
    "                            [--format mp4|raw] [--name-hex HEX]... [--verbose]\n"
    "                            [--skip-existing]\n"
    "\n"
    "Fetches the recordings of the range (default today), or those named, one by one into\n"
    "DIR, named as the download dialog names them; pictures are saved as .jpg. A file that\n"
    "fails is reported and the rest go on.\n"
    "--name-hex names a recording by its bytes in hexadecimal, as `list --json` gives them in\n"
    "\"name_hex\" for a name that is not UTF-8.\n"
    "Ctrl-C or SIGTERM stops as the dialog's Stop does: the device is told to stop, the\n"
    "current file is closed playable, and the exit status is 130 or 143; a second one ends at\n"
    "once. Progress goes to standard error; standard output stays empty. --verbose adds the\n"
    "MP4 writer's own messages there, one a line (the outcome of each file is shown anyway).\n"
    "Each complete file is listed in DIR/mirovan-manifest.jsonl with its size and SHA-256.\n"
    "\n";

const char* kDownloadOptions =
    "  --skip-existing  pass over a recording whose complete file DIR already holds (listed\n"
    "                   in the manifest, same size and SHA-256); partial, stopped or changed\n"
    "                   files are fetched again (beside them: no file is ever replaced)\n";

const char* kSnapshotUsage =
    "usage: mirovan-cli snapshot --device ADDR NAME --out FILE.png [--at SECONDS]\n"
    "\n"
    "Plays the recording NAME and saves one decoded picture as PNG: the first one, or the first\n"
    "at or after SECONDS into the recording.\n"
    "\n";

const char* kExportUsage =
    "usage: mirovan-cli export --device ADDR --from TIME --to TIME --out FILE.mp4|DIR\n"
    "                          [--no-timestamps] [--json] [--verbose]\n"
    "\n"
    "Saves the range as one MP4 file without re-encoding: from the key frame at or before\n"
    "--from to --to, across recordings (a gap between them stays a gap), playing from --from.\n"
    "Where the codec, picture size or AAC sound format changes, the file is split into parts\n"
    "(\"NAME part 2.mp4\" ...) and a line says so. Each second comes from one recording: one\n"
    "inside another is left out, and where two overlap the later one takes over at its start.\n"
    "G.711 sound is not exported: the MP4 format has no standard G.711 track (libavformat's\n"
    "MP4 muxer refuses one) and the export does not re-encode, so those recordings are\n"
    "exported without sound and a line says so. A subtitle track shows the wall-clock time\n"
    "once a second unless --no-timestamps. Each file is listed in its folder's\n"
    "mirovan-manifest.jsonl; check it with `mirovan-cli verify`. A failed or stopped export\n"
    "keeps no file.\n"
    "Progress goes to standard error; with --json it goes to standard output as one JSON\n"
    "object a line ({\"event\":\"progress\"...}, then {\"event\":\"done\"|\"failed\"...}).\n"
    "TIME is local time as \"YYYY-MM-DD HH:MM:SS\"; --from must come before --to.\n"
    "With --out naming a folder that exists, the file goes into it, named after the range\n"
    "(\"YYYY-MM-DD HH-MM-SS - YYYY-MM-DD HH-MM-SS.mp4\"); a missing folder is made.\n"
    "\n";

const char* kExportOptions =
    "  --json           progress and the outcome as JSON lines on standard output\n"
    "  --no-timestamps  leave out the subtitle track with the wall-clock time\n"
    "  --verbose        the MP4 writer's own messages on standard error\n";

const char* kVerifyUsage =
    "usage: mirovan-cli verify PATH\n"
    "\n"
    "Checks a file, or every file of a folder, against the folder's mirovan-manifest.jsonl:\n"
    "its size and SHA-256, and that it decodes to its end (a .raw file, which holds the\n"
    "payloads as the device sent them, by its bytes alone). For a folder it also names each\n"
    "manifest line that cannot be read, each file no line names and each .part file. Only\n"
    "regular files of the folder are read. Prints OK or what is wrong, one file a line, names\n"
    "escaped as in `list`. Exit status 0 when every file is OK, else 1.\n"
    "\n"
    "options:\n"
    "  --help           this text\n";

// The trailing %c catches extra text: "1101,1102,1103x" fills four fields and "1101,1102" only
// two, and both are refused because only exactly three conversions pass. On failure `ports` keeps
// its previous value.
bool ParsePorts(const std::string& text, DevicePorts& ports) {
    unsigned c = 0, s = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u,%u,%u%c", &c, &s, &d, &tail) != 3) return false;
    // Zero and anything above 65535 are refused here, before the narrowing to uint16_t could
    // silently wrap a value such as 65536 to 0.
    if (c == 0 || s == 0 || d == 0 || c > 65535 || s > 65535 || d > 65535) return false;
    ports =
        DevicePorts{static_cast<uint16_t>(c), static_cast<uint16_t>(s), static_cast<uint16_t>(d)};
    return true;
}

// Takes the local calendar date of the current moment and replaces only its time of day.
CalendarTime TodayAt(int hour, int minute, int second) {
    CalendarTime today = LocalCalendarFields(std::time(nullptr));
    today.hour = hour;
    today.minute = minute;
    today.second = second;
    return today;
}

// Applies one option that takes a value; false with `error` set when the value is bad.
bool ApplyValue(CliOptions& o, const std::string& option, const std::string& value,
                std::string& error) {
    if (option == "--device") {
        o.device = value;
    } else if (option == "--ports") {
        if (!ParsePorts(value, o.ports)) error = "--ports wants three port numbers: C,S,D";
    } else if (option == "--from" || option == "--to") {
        const auto time = ParseLocalTime(value);
        if (!time) error = option + " wants a local time that exists, as \"YYYY-MM-DD HH:MM:SS\"";
        // The field is written only when the text parsed, so a bad --from leaves the default of
        // today in place while the error ends the parse.
        if (time) (option == "--from" ? o.from : o.to) = *time;
    } else if (option == "--out") {
        o.out = value;
    } else if (option == "--format") {
        if (value != "mp4" && value != "raw") error = "--format is mp4 or raw";
        // The value is stored even when it is neither mp4 nor raw; the error makes ParseCliOptions
        // return nullopt, so that value is never used.
        o.format = value;
    } else if (option == "--name-hex") {
        const auto name = BytesFromHex(value);
        if (!name) error = "--name-hex wants the name's bytes as pairs of hexadecimal digits";
        if (name) o.names.push_back(*name);
    } else if (option == "--at") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        // strtol stops at the first non-digit, so "12a" leaves `end` on 'a'; an empty string
        // yields 0 with `end` at the start, hence the separate empty check. 86400 * 366 =
        // 31,622,400 seconds fits in int32_t.
        if (value.empty() || *end != '\0' || seconds < 0 || seconds > 86400 * 366) {
            error = "--at wants a whole number of seconds";
        }
        o.atSeconds = static_cast<int32_t>(seconds);
    }
    return error.empty();
}

// Whether `a` comes before `b` in local time.
bool operator<(const CalendarTime& a, const CalendarTime& b) {
    // A time that LocalCalendarSeconds cannot convert is compared as if it were 0.
    return LocalCalendarSeconds(a).value_or(0) < LocalCalendarSeconds(b).value_or(0);
}

// The else-if chain reports only the first rule that fails. With --help no rule is checked. verify
// keeps its PATH in `names`, so exactly one bare word is required and nothing else is checked.
bool Validate(const CliOptions& o, bool rangeGiven, std::string& error) {
    if (o.help) return true;
    if (o.command == "verify") {
        if (o.names.size() != 1) error = "verify takes exactly one PATH";
        return error.empty();
    }
    if (o.device.empty()) {
        error = "--device ADDR is required";
    } else if (o.command == "list" && !o.names.empty()) {
        error = "list takes no recording names";
    } else if (o.command != "list" && o.out.empty()) {
        error = "--out is required";
    } else if (o.command == "download" && rangeGiven && !o.names.empty()) {
        error = "give either --from/--to or recording names, not both";
    } else if (o.command == "export" && (!o.names.empty() || !o.fromGiven || !o.toGiven)) {
        error = "export takes --from and --to and no recording names";
    } else if (o.command == "export" && !(o.from < o.to)) {
        error = "--from must come before --to";
    } else if ((o.command == "list" || o.command == "download") && o.to < o.from) {
        error = "--from must not come after --to";
    } else if (o.command == "snapshot" && o.names.size() != 1) {
        error = "snapshot takes exactly one recording name";
    }
    return error.empty();
}

}  // namespace

std::optional<CalendarTime> ParseLocalTime(const std::string& text) {
    CalendarTime t;
    char tail = 0;
    // Exactly six fields must convert: "2026-01-05 08:00" gives five, and "2026-01-05 08:00:00Z"
    // gives seven because of the %c tail; both are refused.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second, &tail) != 6) {
        return std::nullopt;
    }
    // A day or second the calendar does not have (2026-11-31, 08:00:60, a time the clock skips)
    // would be carried into another: only a time that reads back as written is taken.
    const std::optional<std::time_t> seconds = LocalCalendarSeconds(t);
    if (!seconds) return std::nullopt;
    const CalendarTime back = LocalCalendarFields(*seconds);
    if (back.year != t.year || back.month != t.month || back.day != t.day || back.hour != t.hour ||
        back.minute != t.minute || back.second != t.second)
        return std::nullopt;
    return t;
}

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args,
                                          std::string& error) {
    CliOptions o;
    // The defaults are set before the loop so that a given --from or --to overwrites them.
    o.from = TodayAt(0, 0, 0);
    o.to = TodayAt(23, 59, 59);
    if (args.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    o.command = args[0];
    // --help and --version count as commands only in first place; the returned options then have
    // an empty command, which CliUsage answers with the overview.
    if (o.command == "--help" || o.command == "-h") {
        o.command.clear();
        o.help = true;
        return o;
    }
    if (o.command == "--version") {
        o.command.clear();
        o.version = true;
        return o;
    }
    if (o.command != "list" && o.command != "download" && o.command != "snapshot" &&
        o.command != "export" && o.command != "verify") {
        error = "unknown command \"" + o.command + "\"";
        return std::nullopt;
    }
    // Lists which options take a value for each command. verify has none, so every "--" word other
    // than --help or -h is rejected for it.
    static const std::map<std::string, std::vector<std::string>> kValueOptions = {
        {"list", {"--device", "--ports", "--from", "--to"}},
        {"download", {"--device", "--ports", "--from", "--to", "--out", "--format", "--name-hex"}},
        {"snapshot", {"--device", "--ports", "--out", "--at"}},
        {"export", {"--device", "--ports", "--from", "--to", "--out"}},
        {"verify", {}},
    };
    const auto& allowed = kValueOptions.at(o.command);
    bool rangeGiven = false;
    // Flags are tested before the table and only for the commands that accept them. For example,
    // --json given to download falls through to the "unknown option" error.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--json" && (o.command == "list" || o.command == "export")) {
            o.json = true;
        } else if (arg == "--no-timestamps" && o.command == "export") {
            o.timestamps = false;
        } else if (arg == "--verbose" && (o.command == "download" || o.command == "export")) {
            o.verbose = true;
        } else if (arg == "--skip-existing" && o.command == "download") {
            o.skipExisting = true;
        } else if (std::find(allowed.begin(), allowed.end(), arg) != allowed.end()) {
            // An option that takes a value appearing as the last argument has nothing to consume.
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            // rangeGiven records either end for download's check against names; fromGiven and
            // toGiven are kept separately because export needs both.
            rangeGiven |= arg == "--from" || arg == "--to";
            o.fromGiven |= arg == "--from";
            o.toGiven |= arg == "--to";
            // The pre-increment consumes the next argument as the value even when it starts with
            // "--", so "--out --json" sets the output to "--json".
            if (!ApplyValue(o, arg, args[++i], error)) return std::nullopt;
        } else if (arg.rfind("--", 0) == 0) {
            error = "unknown option " + arg + " for " + o.command;
            return std::nullopt;
        } else {
            // Any other argument, including one starting with a single dash, is taken as a
            // recording name, or as verify's PATH.
            o.names.push_back(arg);
        }
    }
    if (!Validate(o, rangeGiven, error)) return std::nullopt;
    return o;
}

// verify's text already ends with its own options section; any other command word, or an empty
// one, gets the overview.
std::string CliUsage(const std::string& command) {
    if (command == "list") return std::string(kListUsage) + "options:\n" + kCommonOptions;
    if (command == "download")
        return std::string(kDownloadUsage) + "options:\n" + kDownloadOptions + kCommonOptions;
    if (command == "snapshot") return std::string(kSnapshotUsage) + "options:\n" + kCommonOptions;
    if (command == "export")
        return std::string(kExportUsage) + "options:\n" + kExportOptions + kCommonOptions;
    if (command == "verify") return kVerifyUsage;
    return kOverview;
}
