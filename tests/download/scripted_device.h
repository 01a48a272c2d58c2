// A hand-made device on loopback for the download: it answers each download request on the
// command connection with a size, then plays the test's script for that request on the download
// connection that was bound when the request came (as a device streams a file over the
// connection it started on). Files go out one after another, as a device serves them, while
// commands are answered at once. Scripts can do what the simulator
// does not: stall, resume, send keep-alives, put a picture inside a recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/frames.h"
#include "link/connection.h"
#include "link/protocol.h"
#include "media/media_source.h"

class ScriptedDevice {
public:
    // Plays request number `request` (from 0) for record `name` on download connection `conn`.
    using Script = std::function<void(ScriptedDevice&, int request, SocketHandle conn)>;

    explicit ScriptedDevice(Script script) : script_(std::move(script)) {
        commandThread_ = std::thread([this] { ServeCommands(); });
        fileThread_ = std::thread([this] { ServeFiles(); });
    }
    ~ScriptedDevice() {
        stop_ = true;
        {
            std::lock_guard lock(mutex_);
            for (SocketHandle s : sockets_) ShutdownConnection(s);  // wakes a script's send
        }
        filesQueued_.notify_all();
        commandThread_.join();
        fileThread_.join();
        for (SocketHandle s : sockets_) CloseSocket(s);
        CloseSocket(commandListener_);
        CloseSocket(downloadListener_);
    }

    uint16_t CommandPort() const { return LocalPort(commandListener_); }
    uint16_t DownloadPort() const { return LocalPort(downloadListener_); }
    int DownloadConnections() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(sockets_.size()) - 1;  // the command connection is not one
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool Stopping() const { return stop_; }

    // ---- For scripts ----
    static bool SendBytes(SocketHandle conn, const std::vector<uint8_t>& bytes) {
        return SendAll(conn, bytes);
    }
    static bool SendEnd(SocketHandle conn) {
        return SendBytes(conn, BuildMessage(MSG_DOWNLOAD_DATA, 0));
    }
    // The media messages of `file` from packet `from` up to (not including) video frame
    // `toVideo` (-1: to the end).
    static bool SendFrames(SocketHandle conn, const std::filesystem::path& file, int fromVideo,
                           int toVideo) {
        std::string error;
        auto source = MediaSource::Open(file, error);
        if (!source) return false;
        MediaPacket packet;
        int video = 0;
        while (source->Next(packet)) {
            const bool isVideo = packet.kind == MediaKind::Video;
            if (isVideo && toVideo >= 0 && video >= toVideo) break;
            if (video >= fromVideo &&
                !SendBytes(conn, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, source->Info())))
                return false;
            video += isVideo;
        }
        return true;
    }
    // Whole recording and its end marker.
    static bool SendRecording(SocketHandle conn, const std::filesystem::path& file) {
        return SendFrames(conn, file, 0, -1) && SendEnd(conn);
    }
    // Sleeps `ms` unless the device is going away.
    void Pause(int ms) {
        for (int waited = 0; waited < ms && !stop_; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    bool ReadMessage(SocketHandle s, MessageHeader& header, std::vector<uint8_t>& body) {
        uint8_t head[kHeaderSize];
        if (ReceiveExactUntil(s, head, kNoDeadline, stop_) != ExactRead::Complete) return false;
        header = ReadHeader(head);
        if (header.length < static_cast<int32_t>(kHeaderSize)) return false;
        body.resize(static_cast<size_t>(header.length) - kHeaderSize);
        return body.empty() ||
               ReceiveExactUntil(s, body, kNoDeadline, stop_) == ExactRead::Complete;
    }
    // Binds are taken on the command thread before each request is served, so a request that
    // follows a new download connection is always served on it.
    void ServeCommands() {
        SocketHandle s = kNoSocket;
        while (!stop_ && !IsConnected(s)) s = AcceptConnection(commandListener_, 200);
        if (!IsConnected(s)) return;
        Keep(s);
        MessageHeader header{};
        std::vector<uint8_t> body;
        for (int request = 0; !stop_;) {
            TakeBinds();
            if (!WaitReadable(s, 50)) continue;
            if (!ReadMessage(s, header, body)) break;
            if (header.type != MSG_DOWNLOAD_REQUEST) continue;
            TakeBinds();
            const char* field = reinterpret_cast<const char*>(body.data() + 48);
            const std::string name(field, strnlen(field, kFileNameSize));
            SocketHandle conn = kNoSocket;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(name);
                conn = current_;
            }
            SendBytes(s, BuildMessage(MSG_DOWNLOAD_REPLY, 300));
            std::lock_guard lock(mutex_);
            files_.push_back({request++, conn});
            filesQueued_.notify_all();
        }
    }
    void ServeFiles() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (files_.empty()) {
                filesQueued_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const auto [request, conn] = files_.front();
            files_.pop_front();
            lock.unlock();
            script_(*this, request, conn);
            lock.lock();
        }
    }
    void TakeBinds() {
        for (;;) {
            const SocketHandle s = AcceptConnection(downloadListener_, 0);
            if (!IsConnected(s)) return;
            MessageHeader header{};
            std::vector<uint8_t> body;
            if (!ReadMessage(s, header, body) || header.type != MSG_DOWNLOAD_BIND) {
                CloseSocket(s);
                continue;
            }
            SetNoDelay(s);
            Keep(s);
            std::lock_guard lock(mutex_);
            current_ = s;
        }
    }
    void Keep(SocketHandle s) {
        std::lock_guard lock(mutex_);
        sockets_.push_back(s);
    }

    Script script_;
    SocketHandle commandListener_ = ListenTcp("127.0.0.1", 0, 4);
    SocketHandle downloadListener_ = ListenTcp("127.0.0.1", 0, 4);
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    SocketHandle current_ = kNoSocket;
    std::vector<SocketHandle> sockets_;
    std::vector<std::string> requests_;
    std::condition_variable filesQueued_;
    std::deque<std::pair<int, SocketHandle>> files_;  // requests waiting to be served
    std::thread commandThread_, fileThread_;
};
