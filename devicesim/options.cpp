/*
 * Turns the simulator's arguments, and the scenario files they name, into a SimOptions.
 * ParseOptions builds a Parser over one SimOptions and an error string. Parser::Apply reduces each
 * argument to a name and a value and hands them to ApplyOne. ApplyOne settles the general options
 * and passes every other name to ApplyFault, then to ApplyPacedFault, and the last of these
 * rejects unknown names. A scenario file is rewritten into the same "--name=value" form and fed
 * back through Apply one level deeper. The first failure stops parsing and leaves its message in
 * the error string, and options applied before it stay in the SimOptions.
 */
#include "devicesim/options.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "link/connection.h"
#include "link/protocol.h"

namespace {

// Accepts an optional leading '-', then decimal digits, or hex digits after 0x or 0X, and nothing
// else. For example "-0x1f" gives -31. "0x" alone is read as decimal and fails at the 'x'. "12 "
// fails because ptr stops short of end. Digits beyond the range of long long make from_chars fail.
bool ParseInt(const std::string& text, long long& out) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    int base = 10;
    bool negative = false;
    if (begin != end && *begin == '-') {
        negative = true;
        ++begin;
    }
    // The more-than-two check keeps a bare "0x" from being taken as a hex prefix with no digits.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    auto [ptr, ec] = std::from_chars(begin, end, out, base);
    // begin == end rejects both "" and a lone "-".
    if (ec != std::errc() || ptr != end || begin == end) return false;
    if (negative) out = -out;
    return true;
}

// Matches the exact name in kChannels, and the cast takes the table index as the Channel value.
std::optional<Channel> ParseChannel(const std::string& text) {
    for (int i = 0; i < kChannelCount; ++i)
        if (text == kChannels[i].name) return static_cast<Channel>(i);
    return std::nullopt;
}

// getline yields no part for empty text and drops a trailing empty piece. So "a,,b" gives three
// parts, "a," gives one and "" gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// A message type as a number (decimal or 0x hex) or a name such as MSG_RECORD_QUERY.
std::optional<uint32_t> ParseMessageType(const std::string& text) {
    long long number = 0;
    // A number is tried before a name, and anything from 0 to UINT32_MAX is accepted whether or
    // not it is a known type, for example 0x105.
    if (ParseInt(text, number) && number >= 0 && number <= UINT32_MAX)
        return static_cast<uint32_t>(number);
    // Names are found by walking every type from MSG_PLAY to MSG_DOWNLOAD_PICTURE. Types in that
    // range with no name give null and are skipped.
    for (uint32_t type = MSG_PLAY; type <= MSG_DOWNLOAD_PICTURE; ++type) {
        const char* name = MessageTypeName(type);
        if (name && text == name) return type;
    }
    return std::nullopt;
}

// Requests that can be left unanswered, by a short name or by message type.
std::optional<uint32_t> ParseRequest(const std::string& text) {
    // The short names are checked before ParseMessageType, which then handles numbers and MSG_
    // names.
    if (text == "connect") return MSG_CONNECT;
    if (text == "query") return MSG_RECORD_QUERY;
    if (text == "fast") return MSG_FAST_PLAY;
    if (text == "slow") return MSG_SLOW_PLAY;
    if (text == "download") return MSG_DOWNLOAD_REQUEST;
    if (text == "play") return MSG_PLAY;
    return ParseMessageType(text);
}

std::optional<Injection::Kind> ParseInjectionKind(const std::string& text) {
    // Only these four words are accepted, and the match is case-sensitive.
    if (text == "unexpected") return Injection::Kind::Unexpected;
    if (text == "oversized") return Injection::Kind::Oversized;
    if (text == "negative") return Injection::Kind::Negative;
    if (text == "short") return Injection::Kind::Short;
    return std::nullopt;
}

// Writes straight into the caller's SimOptions and error string through references, so both must
// outlive it. It holds no other state, and one instance also serves nested scenario files.
class Parser {
public:
    Parser(SimOptions& options, std::string& error) : o_(options), error_(error) {}

    bool Apply(const std::vector<std::string>& args, int depth);

private:
    bool Fail(const std::string& text) {
        error_ = text;
        return false;
    }
    // Only help and h take no value. Every other name takes one, either after '=' or as the next
    // argument.
    bool TakesValue(const std::string& name) const { return name != "help" && name != "h"; }
    bool ApplyOne(const std::string& name, const std::string& value, int depth);
    bool ApplyFault(const std::string& name, const std::string& value);
    bool ApplyPacedFault(const std::string& name, const std::string& value);
    bool ParseRequestDelays(const std::string& name, const std::string& value,
                            std::map<uint32_t, int>& out);
    bool ApplyScenario(const std::filesystem::path& file, int depth);

    SimOptions& o_;
    std::string& error_;
};

bool Parser::Apply(const std::vector<std::string>& args, int depth) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Each argument must be "--name", "--name=value" or "-h". Anything else, positional words
        // included, fails at once.
        if (arg.rfind("--", 0) == 0) {
            arg = arg.substr(2);
        } else if (arg == "-h") {
            arg = "help";
        } else {
            return Fail("unexpected argument '" + args[i] + "'");
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Only the first '=' splits, so "--log=a=b" names the file "a=b".
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (TakesValue(name) && !hasValue) {
            if (i + 1 >= args.size()) return Fail("--" + name + " needs a value");
            // The next argument is taken as the value whatever it looks like. So "--log --split 5"
            // logs to a file named "--split" and then fails on the lone "5".
            value = args[++i];
        }
        // Options apply in order. A later scalar option overwrites an earlier one, while --inject,
        // --no-answer, --no-listen and --record-names add to what came before.
        if (!ApplyOne(name, value, depth)) return false;
    }
    return true;
}

bool Parser::ApplyOne(const std::string& name, const std::string& value, int depth) {
    // The general options are handled here. Any other name, unknown ones included, falls through
    // to ApplyFault. A value given to help with '=' is ignored.
    if (name == "help") {
        o_.help = true;
    } else if (name == "recordings") {
        o_.recordings = value;
    } else if (name == "make-demo") {
        o_.makeDemo = value;
    } else if (name == "bind") {
        if (!IsIpv4Address(value.c_str()))
            return Fail("--bind takes an IPv4 address such as 127.0.0.1");
        o_.bindAddress = value;
    } else if (name == "log") {
        o_.logFile = value;
    } else if (name == "ports") {
        std::vector<std::string> parts = Split(value, ',');
        // Exactly three comma-separated parts, in the order command, stream, download, which are
        // indices 0 to 2 of o_.ports.
        if (parts.size() != 3) return Fail("--ports takes three ports: COMMAND,STREAM,DOWNLOAD");
        for (int i = 0; i < 3; ++i) {
            long long port = 0;
            // 0 to 65535 inclusive, so port 0 is accepted.
            if (!ParseInt(parts[i], port) || port < 0 || port > 65535)
                return Fail("--ports: '" + parts[i] + "' is not a port number");
            o_.ports[i] = static_cast<uint16_t>(port);
        }
    } else if (name == "scenario") {
        // depth is passed on unchanged, and ApplyScenario adds one before parsing the file's
        // lines.
        return ApplyScenario(value, depth);
    } else {
        return ApplyFault(name, value);
    }
    return true;
}

bool Parser::ApplyFault(const std::string& name, const std::string& value) {
    FaultPlan& f = o_.faults;
    long long number = 0;
    // Switches that change what the device sends. Names not matched here go on to ApplyPacedFault.
    if (name == "connect-reply-type") {
        auto type = ParseMessageType(value);
        if (!type) return Fail("--connect-reply-type: unknown message type '" + value + "'");
        f.connectReplyType = *type;
    } else if (name == "no-listen") {
        // Each listed channel is switched off in turn. An empty value lists none and changes
        // nothing.
        for (const std::string& part : Split(value, ',')) {
            auto channel = ParseChannel(part);
            if (!channel) return Fail("--no-listen takes command, stream or download");
            f.noListen[static_cast<int>(*channel)] = true;
        }
    } else if (name == "close-after") {
        std::vector<std::string> parts = Split(value, ':');
        // The size check comes first, and || stops at a missing channel, so parts[1] is only read
        // when there are exactly two parts.
        auto channel = parts.size() == 2 ? ParseChannel(parts[0]) : std::nullopt;
        if (!channel || !ParseInt(parts[1], number) || number < 0 || number > INT32_MAX)
            return Fail("--close-after takes CONNECTION:COUNT, e.g. stream:10");
        // Stored per channel, so a second --close-after for the same channel replaces the first
        // count. A count of 0 is allowed.
        f.closeAfter[static_cast<int>(*channel)] = static_cast<int>(number);
    } else if (name == "split") {
        if (!ParseInt(value, number) || number < 1 || number > 65536)
            return Fail("--split takes a piece size in bytes (1 to 65536)");
        f.splitBytes = static_cast<size_t>(number);
    } else if (name == "inject") {
        std::vector<std::string> parts = Split(value, ':');
        Injection injection;
        // Kind and channel come from the first two parts. A third part, if present, must be at
        // least 1.
        auto kind = parts.size() >= 2 ? ParseInjectionKind(parts[0]) : std::nullopt;
        auto channel = parts.size() >= 2 ? ParseChannel(parts[1]) : std::nullopt;
        // With two parts, number is not read and every keeps its default of 1, which means an
        // injection before each message.
        bool everyOk = parts.size() == 2 || (parts.size() == 3 && ParseInt(parts[2], number) &&
                                             number >= 1 && number <= INT32_MAX);
        if (!kind || !channel || !everyOk)
            return Fail(
                "--inject takes KIND:CONNECTION[:EVERY], KIND one of unexpected, oversized, "
                "negative, short");
        injection.kind = *kind;
        injection.channel = *channel;
        if (parts.size() == 3) injection.every = static_cast<int>(number);
        // Each --inject adds another entry. None replaces an earlier one, even for the same kind
        // and channel.
        f.injections.push_back(injection);
    } else if (name == "record-count") {
        // Takes the full int32 range, negatives included.
        if (!ParseInt(value, number) || number < INT32_MIN || number > INT32_MAX)
            return Fail("--record-count takes a 32-bit number");
        f.recordCount = static_cast<int32_t>(number);
    } else if (name == "record-names") {
        // Kinds accumulate, and a repeated kind just sets its flag again.
        for (const std::string& part : Split(value, ',')) {
            if (part == "no-terminator")
                f.namesWithoutTerminator = true;
            else if (part == "path-separator")
                f.namesWithSeparators = true;
            else if (part == "dotdot")
                f.namesWithDotDot = true;
            else
                return Fail("--record-names takes no-terminator, path-separator or dotdot");
        }
    } else if (name == "no-answer") {
        for (const std::string& part : Split(value, ',')) {
            auto type = ParseRequest(part);
            if (!type) return Fail("--no-answer: unknown request '" + part + "'");
            // A set, so a request named twice is stored once. "query" and "MSG_RECORD_QUERY" both
            // map to MSG_RECORD_QUERY.
            f.neverAnswer.insert(*type);
        }
    } else {
        return ApplyPacedFault(name, value);
    }
    return true;
}

// The switches that make the device slow or quiet rather than wrong.
bool Parser::ApplyPacedFault(const std::string& name, const std::string& value) {
    FaultPlan& f = o_.faults;
    // Split once up front for the colon-separated switches, keep-alive and stall-download. The
    // other switches ignore parts.
    std::vector<std::string> parts = Split(value, ':');
    long long first = 0, second = 0;
    // These two return straight from ParseRequestDelays, so the unknown-option branch below is
    // never reached for them.
    if (name == "late-reply") return ParseRequestDelays(name, value, f.lateReplyMs);
    if (name == "trickle-reply") return ParseRequestDelays(name, value, f.trickleReplyMs);
    if (name == "keep-alive") {
        auto channel = parts.size() == 2 ? ParseChannel(parts[0]) : std::nullopt;
        // The command channel is refused, so only stream or download take the filler. The period
        // must be at least 1 ms.
        if (!channel || *channel == Channel::Command || !ParseInt(parts[1], first) || first < 1 ||
            first > INT32_MAX)
            return Fail("--keep-alive takes CONNECTION:MS, CONNECTION stream or download");
        f.keepAliveMs[static_cast<int>(*channel)] = static_cast<int>(first);
    } else if (name == "stall-download") {
        // Both numbers are always set together, and 0 frames or 0 ms pass the check.
        if (parts.size() != 2 || !ParseInt(parts[0], first) || !ParseInt(parts[1], second) ||
            first < 0 || first > INT32_MAX || second < 0 || second > INT32_MAX)
            return Fail("--stall-download takes FRAMES:MS, e.g. 10:25000");
        f.stallAfterFrames = static_cast<int>(first);
        f.stallMs = static_cast<int>(second);
    } else if (name == "picture-in-download") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--picture-in-download takes a number of frames");
        f.pictureAfterFrames = static_cast<int>(first);
    } else if (name == "empty-frame-in-download") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--empty-frame-in-download takes a number of frames");
        f.emptyFrameAfterFrames = static_cast<int>(first);
    } else if (name == "restart-timestamps") {
        // Unlike the frame counts around it, 0 is refused here.
        if (!ParseInt(value, first) || first <= 0 || first > INT32_MAX)
            return Fail("--restart-timestamps takes a positive number of milliseconds");
        f.restartTimestampsMs = static_cast<int>(first);
    } else if (name == "picture-mid-download") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--picture-mid-download takes a number of frames");
        f.pictureMidFileAfterFrames = static_cast<int>(first);
    } else if (name == "end-marker-in-download") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--end-marker-in-download takes a number of frames");
        f.endMarkerAfterFrames = static_cast<int>(first);
    } else if (name == "end-marker-twice") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--end-marker-twice takes the milliseconds between the two");
        f.endMarkerAgainMs = static_cast<int>(first);
    } else if (name == "download-bind-delay") {
        if (!ParseInt(value, first) || first < 0 || first > INT32_MAX)
            return Fail("--download-bind-delay takes milliseconds");
        f.downloadBindDelayMs = static_cast<int>(first);
    } else if (name == "repeat-recordings") {
        // 1440 is the number of minutes in a day, which fits one recording a minute from midnight.
        if (!ParseInt(value, first) || first < 1 || first > 1440)
            return Fail("--repeat-recordings takes a number of recordings (1 to 1440)");
        f.repeatRecordings = static_cast<int>(first);
    } else {
        // Reached only after ApplyOne and ApplyFault have both passed the name on, so unknown
        // options are reported only here.
        return Fail("unknown option --" + name + " (see --help)");
    }
    return true;
}

// REQ:MS[,REQ:MS...], the requests named as --no-answer names them.
bool Parser::ParseRequestDelays(const std::string& name, const std::string& value,
                                std::map<uint32_t, int>& out) {
    // Each comma-separated item is REQ:MS, and a repeated request keeps the last delay:
    // "query:1,query:2" leaves 2. Items before a bad one are already in out when the parse fails.
    for (const std::string& item : Split(value, ',')) {
        std::vector<std::string> parts = Split(item, ':');
        auto type = parts.size() == 2 ? ParseRequest(parts[0]) : std::nullopt;
        long long ms = 0;
        // type is null unless there are exactly two parts, and || stops there, which guards the
        // read of parts[1].
        if (!type || !ParseInt(parts[1], ms) || ms < 0 || ms > INT32_MAX)
            return Fail("--" + name + " takes REQUEST:MS[,REQUEST:MS], e.g. query:11000");
        out[*type] = static_cast<int>(ms);
    }
    return true;
}

// A scenario file holds options without their leading "--", one per line ("split 5",
// "inject=unexpected:stream"); blank lines and lines starting with # are skipped.
bool Parser::ApplyScenario(const std::filesystem::path& file, int depth) {
    // Arguments on the command line reach here with depth 0, so scenario files may nest five deep
    // (depth 0 to 4). A file that names itself is opened five times and fails at the sixth attempt
    // instead of looping.
    if (depth > 4) return Fail("scenario files nest too deeply");
    // The path is used as given, so a relative name resolves against the working directory, not
    // the scenario file's folder.
    std::ifstream in(file);
    if (!in) return Fail("cannot read the scenario file " + file.string());
    std::vector<std::string> args;
    std::string line;
    while (std::getline(in, line)) {
        // Skips lines of only spaces, tabs or carriage returns, and lines whose first visible
        // character is #. A # later in a line stays part of it.
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        // Trims both ends. find_last_not_of cannot fail here because a visible character was
        // found.
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // The name ends at the first space, tab or '='. The line "split 5" gives the name "split",
        // and "inject=unexpected:stream" gives "inject".
        size_t space = line.find_first_of(" \t=");
        if (space == std::string::npos) {
            // A word alone becomes "--word" with no '='. For a name that takes a value, Apply then
            // uses the following line's option as that value.
            args.push_back("--" + line);
        } else {
            // Every space, tab and '=' after the name is skipped, so "split = 5" also becomes
            // "--split=5". A value that itself starts with '=' loses it.
            size_t valueStart = line.find_first_not_of(" \t=", space);
            args.push_back("--" + line.substr(0, space) + "=" +
                           (valueStart == std::string::npos ? "" : line.substr(valueStart)));
        }
    }
    // The file's options go through Apply like command-line ones, in file order, between the
    // options that surround --scenario.
    return Apply(args, depth + 1);
}

}  // namespace

bool FaultPlan::Any() const {
    // closeAfter and keepAliveMs are per-channel arrays of optionals, so each array is folded into
    // one flag before the return.
    bool closes = false, keepsAlive = false;
    for (const auto& c : closeAfter) closes |= c.has_value();
    for (const auto& k : keepAliveMs) keepsAlive |= k.has_value();
    // Optional fields count once they hold a value, so --record-count 0 still counts. splitBytes
    // counts only above 0.
    return connectReplyType || noListen[0] || noListen[1] || noListen[2] || closes ||
           splitBytes > 0 || !injections.empty() || recordCount || namesWithoutTerminator ||
           namesWithSeparators || namesWithDotDot || !neverAnswer.empty() || !lateReplyMs.empty() ||
           !trickleReplyMs.empty() || keepsAlive || stallAfterFrames || pictureAfterFrames ||
           emptyFrameAfterFrames || restartTimestampsMs;
    pictureMidFileAfterFrames || endMarkerAfterFrames || endMarkerAgainMs || repeatRecordings ||
        downloadBindDelayMs > 0;
}

std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    SimOptions options;
    Parser parser(options, error);
    if (!parser.Apply(args, 0)) return std::nullopt;
    // --help returns at once and skips the check below, so it works without a directory.
    if (options.help) return options;
    // Exactly one of the two directories must be given. Both empty and both set fail alike.
    if (options.recordings.empty() == options.makeDemo.empty()) {
        error = "give either --recordings DIR or --make-demo DIR (see --help)";
        return std::nullopt;
    }
    return options;
}

const char* UsageText() {
    return R"(Usage:
  mirovan-devicesim --recordings DIR [--bind ADDR] [--ports C,S,D] [--log FILE] [faults...]
  mirovan-devicesim --make-demo DIR
  mirovan-devicesim --help

A recording device of our own for Mirovan. It serves the recordings in DIR over the device
protocol: every file with H.264 or H.265 video (mp4, mkv, mov, ts, raw .h264/.h265; optional AAC
or G.711 audio) and every .jpg picture. Each is listed as
"YYYY-MM-DD HH:MM:SS - YYYY-MM-DD HH:MM:SS TAG" in local time. The start comes from the file
name when it begins with a date and time ("2026-12-15 09-30-00 ...") or a time of day alone
("09-30-00 ...", meaning today), else from the file's creation time tag, else from its
modification time less its duration.

Options:
  --recordings DIR   serve the recordings in DIR
  --make-demo DIR    write a small demo set into DIR (H.264 and H.265, 1920x1080 and 640x360,
                     AAC and G.711 audio, a JPEG picture) and exit
  --bind ADDR        address to listen on (default 127.0.0.1)
  --ports C,S,D      command, stream and download ports (default 1101,1102,1103)
  --log FILE         append every message received as one JSON object per line ("-": stdout)
  --scenario FILE    read more options from FILE, one per line without the leading "--"
  --help             show this text

Fault switches (for tests):
  --connect-reply-type TYPE       answer MSG_CONNECT with TYPE (number or MSG_ name)
  --no-listen CONN[,CONN]         do not listen on that port (command, stream, download)
  --close-after CONN:N            close each CONN connection after sending N messages on it
  --split BYTES                   send every message in pieces of at most BYTES bytes
  --inject KIND:CONN[:EVERY]      before every (EVERYth) message on CONN send a bad one; KIND:
                                  unexpected (a type not accepted there, 8-byte body),
                                  oversized (the usual type, longer than the client's buffer,
                                  body sent in full), negative (length -12), short (length 8)
  --record-count N                put N into the count of every record list reply
  --record-names KIND[,KIND]      list names that lack a terminating zero (no-terminator),
                                  contain "/" and "\" (path-separator) or begin "../" (dotdot)
  --no-answer REQ[,REQ]           read these requests and never answer them: connect, query,
                                  fast, slow, download, play (or a message type)
  --late-reply REQ:MS[,REQ:MS]    answer these requests only MS milliseconds after reading them
                                  (later commands wait behind them), e.g. query:11000
  --trickle-reply REQ:MS[,...]    send the replies to these requests one byte every MS ms
  --keep-alive CONN:MS            every MS ms send a header-only message of a type the client
                                  does not take (0x105) on CONN (stream or download)
  --stall-download FRAMES:MS      the first video recording downloaded in a session goes silent
                                  after FRAMES frames for MS ms, then sends the rest and goes on
  --picture-in-download FRAMES    the first video recording downloaded in a session sends a
                                  picture after FRAMES frames and no more of itself (no end
                                  marker); the next request is served as usual
           emptyFrameAfterFrames || restartTimestampsMs || pictureMidFileAfterFrames ||
           endMarkerAfterFrames || endMarkerAgainMs || repeatRecordings || downloadBindDelayMs > 0;

How it answers: a handshake gets a fresh random session id (1 to 2^31-1); a stream or download
connection whose first message is not its bind with a live session id is closed. Frame times are
milliseconds from the start of the file plus 1000, so the first frame never carries 0. AAC frames
carry audio codec number 4 (G.711: 3 A-law, 7 mu-law). Fast and Slow Play step the speed level
between -3 and 3 and answer with it: levels 1 and 2 send every frame 2 and 4 times as fast,
level 3 only the key frames 8 times as fast, -1 to -3 pace 2, 4 and 8 times slower; Play and Stop
return to 0. A second Pause resumes. A seek starts at the key frame at or before the position.
A download is answered with its size in KiB (the media frame bodies it sends, rounded up), then
its frames as fast as the connection takes them and a header-only end marker, also after a
download stop; a .jpg is one picture message. A name that is not in the list plays nothing and
downloads as size -1 with just the end marker.

Ctrl-C (SIGINT) or SIGTERM ends the simulator cleanly.
)";
}
