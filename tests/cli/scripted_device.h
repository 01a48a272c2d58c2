// A hand-made device on loopback for command-line tests: it lists whatever names a test gives
// (bytes the simulator never makes), answers each download request as its script says (with a
// size or not at all) and sends a file's frames at a chosen pace, so that a test can act in the
// middle of a file. It remembers the names asked for and whether it was told to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "link/protocol.h"

struct ScriptedFile {
    std::optional<int32_t> replySizeKiB;       // nothing: the request is never answered
    std::vector<std::vector<uint8_t>> frames;  // media frame bodies
    int paceMs = 0;                            // pause before each frame
    bool endOnStop = true;                     // a stop ends the file with its end marker
};

class ScriptedDevice {
public:
    ScriptedDevice(std::vector<std::string> listed, std::vector<ScriptedFile> files)
        : listed_(std::move(listed)), files_(std::move(files)) {
        for (SocketHandle& l : listeners_) l = ListenTcp("127.0.0.1", 0, 4);
        threads_.emplace_back([this] { ServeCommands(); });
        threads_.emplace_back([this] { HoldStream(); });
        threads_.emplace_back([this] { ServeDownloads(); });
    }
    ~ScriptedDevice() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            wake_.notify_all();
        }
        for (std::thread& t : threads_) t.join();
        for (SocketHandle l : listeners_) CloseSocket(l);
    }

    // The --ports value that reaches this device.
    std::string Ports() const {
        return std::to_string(LocalPort(listeners_[0])) + "," +
               std::to_string(LocalPort(listeners_[1])) + "," +
               std::to_string(LocalPort(listeners_[2]));
    }
    std::vector<std::string> Requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    bool StopReceived() {
        std::lock_guard lock(mutex_);
        return stopReceived_;
    }
    // Frames sent so far, over all files.
    int FramesSent() const { return framesSent_.load(); }

private:
    SocketHandle Accept(int index) {
        while (!quit_) {
            const SocketHandle s = AcceptConnection(listeners_[index], 100);
            if (IsConnected(s)) return s;
        }
        return kNoSocket;
    }
    // One client message; false when the connection ended.
    bool Read(SocketHandle s, MessageHeader& header, std::vector<uint8_t>& body) {
        uint8_t head[kHeaderSize];
        if (ReceiveExactUntil(s, head, kNoDeadline, quit_) != ExactRead::Complete) return false;
        header = ReadHeader(head);
        body.assign(header.length > static_cast<int32_t>(kHeaderSize)
                        ? static_cast<size_t>(header.length) - kHeaderSize
                        : 0,
                    0);
        return body.empty() ||
               ReceiveExactUntil(s, body, kNoDeadline, quit_) == ExactRead::Complete;
    }
    // Serves one client after another until the device goes.
    void ServeCommands() {
        for (SocketHandle s; IsConnected(s = Accept(0)); CloseSocket(s)) {
            MessageHeader header{};
            std::vector<uint8_t> body;
            while (Read(s, header, body)) Answer(s, header, body);
        }
    }
    void Answer(SocketHandle s, const MessageHeader& header, const std::vector<uint8_t>& body) {
        if (header.type == MSG_CONNECT) {
            SendAll(s, BuildMessage(MSG_CONNECT_REPLY, 7));
        } else if (header.type == MSG_RECORD_QUERY) {
            SendAll(s, BuildMessage(MSG_RECORD_QUERY, 0, ListBody()));
        } else if (header.type == MSG_DOWNLOAD_REQUEST && body.size() == sizeof(CommandBody)) {
            Requested(ReadCommandBody(body.data()), s);
        } else if (header.type == MSG_DOWNLOAD_STOP) {
            std::lock_guard lock(mutex_);
            stopReceived_ = true;
            wake_.notify_all();
        }
    }
    std::vector<uint8_t> ListBody() const {
        RecordList list{};
        list.count = static_cast<int32_t>(listed_.size());
        for (size_t i = 0; i < listed_.size(); ++i)
            std::memcpy(list.names[i], listed_[i].data(), listed_[i].size());
        std::vector<uint8_t> body(sizeof(RecordList));
        WriteRecordList(body.data(), list);
        return body;
    }
    void Requested(const CommandBody& request, SocketHandle s) {
        std::lock_guard lock(mutex_);
        requested_.emplace_back(FileNameText(request.fileName));
        const size_t index = requested_.size() - 1;
        const ScriptedFile file = index < files_.size() ? files_[index] : ScriptedFile{0, {}};
        if (file.replySizeKiB) SendAll(s, BuildMessage(MSG_DOWNLOAD_REPLY, *file.replySizeKiB));
        queue_.push_back(file);
        wake_.notify_all();
    }
    void HoldStream() {
        for (SocketHandle s; IsConnected(s = Accept(1)); CloseSocket(s)) {
            uint8_t bind[kHeaderSize];
            ReceiveExactUntil(s, bind, kNoDeadline, quit_);  // then wait for the client to go
            ReceiveExactUntil(s, bind, kNoDeadline, quit_);
        }
    }
    void ServeDownloads() {
        for (SocketHandle s; IsConnected(s = Accept(2)); CloseSocket(s)) {
            std::unique_lock lock(mutex_);
            while (!quit_) {
                wake_.wait(lock, [&] { return quit_.load() || !queue_.empty(); });
                if (quit_) break;
                const ScriptedFile file = queue_.front();
                queue_.pop_front();
                stopReceived_ = false;
                if (!SendFile(s, file, lock)) break;  // the client has gone
            }
        }
    }
    // Sends the frames at the file's pace, then the end marker (after a stop too, when the file
    // says so). False when the client has gone.
    bool SendFile(SocketHandle s, const ScriptedFile& file, std::unique_lock<std::mutex>& lock) {
        for (const auto& frame : file.frames) {
            const auto pace = std::chrono::milliseconds(file.paceMs);
            if (wake_.wait_for(lock, pace, [&] { return quit_.load() || stopReceived_; })) break;
            lock.unlock();
            const bool sent = SendAll(s, BuildMessage(MSG_DOWNLOAD_DATA, 0, frame));
            lock.lock();
            if (!sent) return false;
            ++framesSent_;
        }
        if (stopReceived_ && !file.endOnStop) {
            wake_.wait(lock, [&] { return quit_.load(); });
            return false;
        }
        return SendAll(s, BuildMessage(MSG_DOWNLOAD_DATA, 0));
    }

    const std::vector<std::string> listed_;
    const std::vector<ScriptedFile> files_;
    SocketHandle listeners_[3]{};
    std::atomic<bool> quit_{false};
    std::atomic<int> framesSent_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ScriptedFile> queue_;
    std::vector<std::string> requested_;
    bool stopReceived_ = false;
    std::vector<std::thread> threads_;
};
