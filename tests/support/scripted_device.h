// A device of the test's own on loopback, for what the simulator does not do: names in any bytes,
// replies that come late, trickle in or never come, files that stall, resume, send keep-alives
// or carry a picture, frames at a chosen pace.
//
// On the command connection (one client after another) it reads the requests and answers them
// in order, as a device does: MSG_CONNECT with kSessionId, every other request type from the
// script's replies to it in turn, then its standing reply, else not at all. It takes the stream
// connections and keeps them open, and takes each download connection with its bind. Each
// download request starts a file on the download connection bound when the request came (as a
// device streams a file over the connection it started on); files are played by the script one
// after another, while commands are answered at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "link/protocol.h"
#include "link/session.h"

namespace testing_support {

// One reply on the command connection.
struct ScriptedReply {
    std::vector<uint8_t> bytes;
    int delayMs = 0;   // after the request, before the first byte
    size_t piece = 0;  // bytes per send, 0: all at once
    int pieceGapMs = 0;
};

// Frames sent one by one with a pause before each; a stop from the client cuts them short.
struct PacedFile {
    std::vector<std::vector<uint8_t>> frames;  // media frame bodies
    int paceMs = 0;
    bool endOnStop = true;  // a stop ends the file with its end marker
};

using ScriptedReplies = std::map<uint32_t, std::deque<ScriptedReply>>;  // per request type

class ScriptedDevice;
// Plays the file of download request number `request` (from 0) on download connection `conn`.
using FileScript = std::function<void(ScriptedDevice&, int request, SocketHandle conn)>;

struct DeviceScript {
    ScriptedReplies replies;                     // taken in turn
    std::map<uint32_t, ScriptedReply> standing;  // once the type's replies are used up
    FileScript file;                             // nothing: no file is ever sent
};

class ScriptedDevice {
public:
    static constexpr int32_t kSessionId = 0x5e55;

    explicit ScriptedDevice(DeviceScript script);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    DevicePorts Ports() const;
    // The file names of the download requests so far, in order.
    std::vector<std::string> Requested();
    bool StopReceived();
    // Waits until `count` requests of `type` have arrived; false after timeoutMs.
    bool WaitForRequests(uint32_t type, int count, int timeoutMs = 5000);
    // Waits until `count` replies to requests of `type` have been sent whole.
    bool WaitForAnswers(uint32_t type, int count, int timeoutMs = 10000);
    // Media frames sent so far by SendPaced, over all files.
    int FramesSent() const { return framesSent_.load(); }

    // ---- For file scripts ----
    bool GoingAway() const { return quit_; }
    // Sleeps `ms` unless the device is going away.
    void Pause(int ms);
    // Sends the frames at the file's pace, then the end marker (after a stop too, when the file
    // says so). False when the client has gone.
    bool SendPaced(SocketHandle conn, const PacedFile& file);
    static bool SendBytes(SocketHandle conn, const std::vector<uint8_t>& bytes);
    static bool SendEnd(SocketHandle conn);
    // The media messages of `file` from video frame `fromVideo` up to (not including) video
    // frame `toVideo` (-1: to the end).
    static bool SendFrames(SocketHandle conn, const std::filesystem::path& file, int fromVideo,
                           int toVideo);
    // Whole recording and its end marker.
    static bool SendRecording(SocketHandle conn, const std::filesystem::path& file);

private:
    bool ReadMessage(SocketHandle s, MessageHeader& header, std::vector<uint8_t>& body);
    SocketHandle AcceptClient();
    void ServeCommands();
    void Handle(SocketHandle s, const MessageHeader& header, const std::vector<uint8_t>& body);
    std::optional<ScriptedReply> Count(uint32_t type);
    void Answer(SocketHandle s, uint32_t type, const ScriptedReply& reply);
    void TakeConnections();
    void Keep(SocketHandle s);
    void ServeFiles();

    DeviceScript script_;
    SocketHandle command_, stream_, download_;
    std::atomic<bool> quit_{false};
    std::atomic<int> framesSent_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, int> requests_, answered_;
    std::vector<std::string> requested_;
    int stops_ = 0;
    SocketHandle bound_ = kNoSocket;  // the latest download connection
    std::vector<SocketHandle> sockets_;
    std::deque<std::pair<int, SocketHandle>> files_;  // requests waiting to be served
    std::thread commandThread_, fileThread_;
};

// The body of a record list reply with these names (any bytes, up to 50 each).
std::vector<uint8_t> RecordListBody(const std::vector<std::string>& names);
// A reply listing `names`.
ScriptedReply ListReply(const std::vector<std::string>& names, int delayMs = 0);
// A download reply announcing a file of `kib` KiB.
ScriptedReply SizeReply(int32_t kib, int delayMs = 0);

}  // namespace testing_support
