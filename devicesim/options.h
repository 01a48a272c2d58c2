// Command line and scenario files of mirovan-devicesim, including the fault switches that tests
// use to make the device misbehave in one precise way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/protocol.h"

// A message the device slips in before the ones it means to send.
struct Injection {
    enum class Kind {
        Unexpected,  // a message of a type the client does not accept there, with a small body
        Oversized,   // the connection's usual type with a length beyond the client's buffer
        Negative,    // a header whose length is negative
        Short,       // a header whose length is below 12
    };
    Kind kind = Kind::Unexpected;
    Channel channel = Channel::Stream;
    int every = 1;  // before every Nth message the device sends on that connection
};

struct FaultPlan {
    std::optional<uint32_t> connectReplyType;  // answer MSG_CONNECT with this type instead
    std::array<bool, kChannelCount> noListen{};
    std::array<std::optional<int>, kChannelCount> closeAfter{};  // messages sent, then close
    size_t splitBytes = 0;  // send every message in pieces of at most this many bytes
    std::vector<Injection> injections;
    std::optional<int32_t> recordCount;      // count field of every record list reply
    bool namesWithoutTerminator = false;     // names fill all 50 bytes
    bool namesWithSeparators = false;        // names contain "/" and "\"
    bool namesWithDotDot = false;            // names begin with "../"
    std::set<uint32_t> neverAnswer;          // request types read and left unanswered
    std::map<uint32_t, int> lateReplyMs;     // request type -> wait before answering it
    std::map<uint32_t, int> trickleReplyMs;  // request type -> pause after each reply byte
    std::array<std::optional<int>, kChannelCount> keepAliveMs{};  // header-only filler, period
    // The first video recording downloaded in each session: after this many frames it goes silent
    // for stallMs, then sends the rest; or it sends a picture instead of the rest.
    std::optional<int> stallAfterFrames;
    int stallMs = 0;
    std::optional<int> pictureAfterFrames;
    // The first video recording downloaded in each session: after this many frames, a video frame
    // with no payload and time 0.
    std::optional<int> emptyFrameAfterFrames;
    // Downloads: every recording's frame times start again from the file's first time every this
    // many milliseconds of media, as when a device serves two files one after another as one.
    std::optional<int> restartTimestampsMs;
    // The same first video recording, a device lying about where it ends: after this many frames
    // a picture, or an end marker, and then the rest of the recording as if nothing happened.
    std::optional<int> pictureMidFileAfterFrames;
    std::optional<int> endMarkerAfterFrames;
    std::optional<int> endMarkerAgainMs;  // its end marker sent again this long after the first
    // A download connection's bind takes effect only this long after it arrived.
    int downloadBindDelayMs = 0;
    // The catalogue holds this many recordings in one day: the first video recording listed again
    // and again, one a minute from its day's midnight (tests of lists longer than one reply).
    std::optional<int> repeatRecordings;

    bool Any() const;
};

struct SimOptions {
    bool help = false;
    std::filesystem::path recordings;
    std::filesystem::path makeDemo;
    std::string bindAddress = "127.0.0.1";
    std::array<uint16_t, kChannelCount> ports{kCommandPort, kStreamPort, kDownloadPort};
    std::filesystem::path logFile;  // "-" writes the log to standard output
    FaultPlan faults;
};

// Parses the arguments (without the program name). On failure returns nullopt with `error` set.
std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);

const char* UsageText();
