/*
 * Plays a scripted device on three loopback TCP listeners, for commands, streams and downloads. A
 * command thread serves one client at a time: it counts each message and sends its scripted reply.
 * A download request also records the file name and the download connection bound at that moment,
 * then queues both for the file thread, which runs the script's file callback for each in turn.
 * Counters, reply queues, kept sockets and the file queue share one mutex and one condition
 * variable, which waiters and the destructor use.
 */
#include "scripted_device.h"

#include <algorithm>
#include <chrono>

#include "devicesim/frames.h"
#include "media/media_source.h"

namespace testing_support {

ScriptedDevice::ScriptedDevice(DeviceScript script)
    : script_(std::move(script)),
      command_(ListenTcp("127.0.0.1", 0, 4)),
      stream_(ListenTcp("127.0.0.1", 0, 4)),
      download_(ListenTcp("127.0.0.1", 0, 4)) {
    // try_emplace keeps a connect reply the script already gives and adds one carrying kSessionId
    // otherwise.
    script_.standing.try_emplace(MSG_CONNECT,
                                 ScriptedReply{BuildMessage(MSG_CONNECT_REPLY, kSessionId)});
    commandThread_ = std::thread([this] { ServeCommands(); });
    fileThread_ = std::thread([this] { ServeFiles(); });
}

ScriptedDevice::~ScriptedDevice() {
    // quit_ is set before the wakeup so that Pause, the serve loops and the waits in ServeFiles
    // and SendPaced all see it and return.
    quit_ = true;
    {
        std::lock_guard lock(mutex_);
        for (SocketHandle s : sockets_) ShutdownConnection(s);  // wakes a blocked send
        changed_.notify_all();
    }
    commandThread_.join();
    fileThread_.join();
    for (SocketHandle s : sockets_) CloseSocket(s);
    for (SocketHandle s : {command_, stream_, download_}) CloseSocket(s);
}

DevicePorts ScriptedDevice::Ports() const {
    return {LocalPort(command_), LocalPort(stream_), LocalPort(download_)};
}

std::vector<std::string> ScriptedDevice::Requested() {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool ScriptedDevice::StopReceived() {
    std::lock_guard lock(mutex_);
    return stops_ > 0;
}

bool ScriptedDevice::WaitForRequests(uint32_t type, int count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_[type] >= count; });
}

bool ScriptedDevice::WaitForAnswers(uint32_t type, int count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return answered_[type] >= count; });
}

void ScriptedDevice::Pause(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeping in 5 ms steps lets a quitting device end the delay within about 5 ms.
    while (!quit_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ---- Command connection ----

bool ScriptedDevice::ReadMessage(SocketHandle s, MessageHeader& header,
                                 std::vector<uint8_t>& body) {
    uint8_t head[kHeaderSize];
    if (ReceiveExactUntil(s, head, kNoDeadline, quit_) != ExactRead::Complete) return false;
    header = ReadHeader(head);
    // The body is the header's length minus the header size, or empty when the length is no larger
    // than the header; a length of kHeaderSize + 8 reads 8 body bytes.
    body.assign(header.length > static_cast<int32_t>(kHeaderSize)
                    ? static_cast<size_t>(header.length) - kHeaderSize
                    : 0,
                0);
    return body.empty() || ReceiveExactUntil(s, body, kNoDeadline, quit_) == ExactRead::Complete;
}

SocketHandle ScriptedDevice::AcceptClient() {
    while (!quit_) {
        TakeConnections();
        // Accepting waits at most 50 ms, so waiting stream and download connections are taken and
        // quit_ is checked between tries.
        const SocketHandle s = AcceptConnection(command_, 50);
        if (IsConnected(s)) return s;
    }
    return kNoSocket;
}

// Serves one client after another until the device goes. Binds are taken before each request
// is handled, so a request that follows a new download connection is always served on it.
void ScriptedDevice::ServeCommands() {
    for (SocketHandle s; IsConnected(s = AcceptClient());) {
        SetNoDelay(s);
        Keep(s);
        MessageHeader header{};
        std::vector<uint8_t> body;
        while (!quit_) {
            TakeConnections();
            // The 50 ms wait for data keeps new connections taken and quit_ checked while the
            // client is idle.
            if (!WaitReadable(s, 50)) continue;
            if (!ReadMessage(s, header, body)) break;
            TakeConnections();
            Handle(s, header, body);
        }
    }
}

void ScriptedDevice::Handle(SocketHandle s, const MessageHeader& header,
                            const std::vector<uint8_t>& body) {
    const bool fileRequest =
        header.type == MSG_DOWNLOAD_REQUEST && body.size() >= sizeof(CommandBody);
    int request = -1;
    SocketHandle conn = kNoSocket;
    if (fileRequest) {
        std::lock_guard lock(mutex_);
        requested_.emplace_back(FileNameText(ReadCommandBody(body.data()).fileName));
        request = static_cast<int>(requested_.size()) - 1;
        // The file is tied to the connection bound before the reply is sent, so a later bind does
        // not move it.
        conn = bound_;
    }
    if (const std::optional<ScriptedReply> reply = Count(header.type))
        Answer(s, header.type, *reply);
    if (fileRequest) {
        std::lock_guard lock(mutex_);
        // The file is queued only after Answer has returned, so the reply goes out before the file
        // thread can start on this file.
        files_.emplace_back(request, conn);
        changed_.notify_all();
    }
}

// Counts the request and takes the reply it gets, if any.
std::optional<ScriptedReply> ScriptedDevice::Count(uint32_t type) {
    std::lock_guard lock(mutex_);
    ++requests_[type];
    if (type == MSG_DOWNLOAD_STOP) ++stops_;
    changed_.notify_all();
    // One-shot replies are used first, in order; once they run out, the standing reply for the
    // type answers every time, and with none, nothing is answered.
    auto& replies = script_.replies[type];
    if (!replies.empty()) {
        ScriptedReply reply = replies.front();
        replies.pop_front();
        return reply;
    }
    const auto standing = script_.standing.find(type);
    if (standing == script_.standing.end()) return std::nullopt;
    return standing->second;
}

void ScriptedDevice::Answer(SocketHandle s, uint32_t type, const ScriptedReply& reply) {
    if (reply.bytes.empty()) return;  // never answered
    Pause(reply.delayMs);
    // A piece of 0 sends the bytes in one go; otherwise they go in chunks with pieceGapMs between
    // them, so 10 bytes in pieces of 4 go as 4, 4 and 2.
    const size_t piece = reply.piece == 0 ? reply.bytes.size() : reply.piece;
    for (size_t at = 0; at < reply.bytes.size() && !quit_; at += piece) {
        if (at > 0) Pause(reply.pieceGapMs);
        const size_t n = std::min(piece, reply.bytes.size() - at);
        if (!SendAll(s, {reply.bytes.data() + at, n})) break;  // the client has gone
    }
    std::lock_guard lock(mutex_);
    ++answered_[type];
    changed_.notify_all();
}

// ---- Stream and download connections ----

// Takes the stream connections waiting (and keeps them open, sending nothing) and the download
// connections with their binds; the latest bound one carries the files asked for next.
void ScriptedDevice::TakeConnections() {
    for (SocketHandle s; IsConnected(s = AcceptConnection(stream_, 0));) Keep(s);
    for (SocketHandle s; IsConnected(s = AcceptConnection(download_, 0));) {
        MessageHeader header{};
        std::vector<uint8_t> body;
        // A download connection whose first message is not a bind is closed.
        if (!ReadMessage(s, header, body) || header.type != MSG_DOWNLOAD_BIND) {
            CloseSocket(s);
            continue;
        }
        SetNoDelay(s);
        Keep(s);
        std::lock_guard lock(mutex_);
        bound_ = s;
    }
}

void ScriptedDevice::Keep(SocketHandle s) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(s);
}

// Plays the files one after another, as a device serves them.
void ScriptedDevice::ServeFiles() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        changed_.wait(lock, [&] { return quit_.load() || !files_.empty(); });
        if (quit_) break;
        const auto [request, conn] = files_.front();
        files_.pop_front();
        if (!script_.file) continue;
        // The lock is dropped while the script runs, since SendPaced and the command thread take
        // it.
        lock.unlock();
        script_.file(*this, request, conn);
        lock.lock();
    }
}

// ---- For file scripts ----

bool ScriptedDevice::SendPaced(SocketHandle conn, const PacedFile& file) {
    std::unique_lock lock(mutex_);
    // Only stops that arrive after this call count, so a stop from an earlier file does not cut
    // this one short.
    const int stopsBefore = stops_;
    const auto stopped = [&] { return stops_ > stopsBefore; };
    for (const auto& frame : file.frames) {
        const auto pace = std::chrono::milliseconds(file.paceMs);
        // Each frame waits paceMs first, and a quit or a new stop during that wait ends the
        // frames.
        if (changed_.wait_for(lock, pace, [&] { return quit_.load() || stopped(); })) break;
        lock.unlock();
        const bool sent = SendBytes(conn, BuildMessage(MSG_DOWNLOAD_DATA, 0, frame));
        lock.lock();
        if (!sent) return false;
        ++framesSent_;
    }
    // After a stop, with endOnStop false, no end message is sent: it waits until the device quits
    // and returns false.
    if (stopped() && !file.endOnStop) {
        changed_.wait(lock, [&] { return quit_.load(); });
        return false;
    }
    lock.unlock();
    return SendEnd(conn);
}

bool ScriptedDevice::SendBytes(SocketHandle conn, const std::vector<uint8_t>& bytes) {
    return SendAll(conn, bytes);
}

bool ScriptedDevice::SendEnd(SocketHandle conn) {
    return SendBytes(conn, BuildMessage(MSG_DOWNLOAD_DATA, 0));
}

bool ScriptedDevice::SendFrames(SocketHandle conn, const std::filesystem::path& file, int fromVideo,
                                int toVideo) {
    std::string error;
    auto source = MediaSource::Open(file, error);
    if (!source) return false;
    MediaPacket packet;
    int video = 0;
    while (source->Next(packet)) {
        const bool isVideo = packet.kind == MediaKind::Video;
        // Video frames count from 0, and fromVideo 2 with toVideo 5 sends video frames 2, 3 and 4;
        // toVideo -1 sends to the end.
        if (isVideo && toVideo >= 0 && video >= toVideo) break;
        if (video >= fromVideo &&
            !SendBytes(conn, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, source->Info())))
            return false;
        video += isVideo;
    }
    return true;
}

bool ScriptedDevice::SendRecording(SocketHandle conn, const std::filesystem::path& file) {
    return SendFrames(conn, file, 0, -1) && SendEnd(conn);
}

std::vector<uint8_t> RecordListBody(const std::vector<std::string>& names) {
    // Layout: a little-endian count, then one zero-padded slot of kFileNameSize bytes per name, so
    // two names take 4 + 2 * kFileNameSize bytes.
    std::vector<uint8_t> body(4 + names.size() * kFileNameSize, 0);
    PutLe32(body.data(), static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        std::copy(names[i].begin(), names[i].end(), body.begin() + 4 + i * kFileNameSize);
    return body;
}

ScriptedReply ListReply(const std::vector<std::string>& names, int delayMs) {
    return {BuildMessage(MSG_RECORD_QUERY, 0, RecordListBody(names)), delayMs};
}

ScriptedReply SizeReply(int32_t kib, int delayMs) {
    return {BuildMessage(MSG_DOWNLOAD_REPLY, kib), delayMs};
}

}  // namespace testing_support
