// A device of the test's own on loopback, for timings the simulator does not make: it answers
// MSG_CONNECT, lets the stream and download connections be made (its listeners' queues take
// them; nothing is sent on them), and answers the other requests on the command connection from
// a script: for each request type, the answers to its requests in turn, each with a delay and
// sent in pieces. Requests beyond the script are read and left unanswered. Requests are read and
// answered in order, as a device does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "link/session.h"

struct ScriptedAnswer {
    std::vector<uint8_t> bytes;
    int delayMs = 0;   // after the request, before the first byte
    size_t piece = 0;  // bytes per send, 0: all at once
    int pieceGapMs = 0;
};
using DeviceScript = std::map<uint32_t, std::deque<ScriptedAnswer>>;

class ScriptedDevice {
public:
    static constexpr int32_t kSessionId = 0x5e55;

    explicit ScriptedDevice(DeviceScript script) : script_(std::move(script)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedDevice() {
        stop_ = true;
        thread_.join();
        for (SocketHandle s : {command_, stream_, download_}) CloseSocket(s);
    }

    DevicePorts Ports() const {
        return {LocalPort(command_), LocalPort(stream_), LocalPort(download_)};
    }
    // Waits until `count` requests of `type` have arrived; false after timeoutMs.
    bool WaitForRequests(uint32_t type, int count, int timeoutMs = 5000) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return requests_[type] >= count; });
    }
    // Waits until `count` answers to requests of `type` have been sent whole.
    bool WaitForAnswers(uint32_t type, int count, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return answered_[type] >= count; });
    }

private:
    void Serve() {
        const SocketHandle client = AcceptUntilStopped();
        if (client == kNoSocket) return;
        SetNoDelay(client);
        std::vector<uint8_t> message;
        while (ReadRequest(client, message)) {
            const MessageHeader request = ReadHeader(message.data());
            if (request.type == MSG_CONNECT) {
                SendAll(client, Header(MSG_CONNECT_REPLY, kSessionId));
                continue;
            }
            std::optional<ScriptedAnswer> answer = Count(request.type);
            if (answer) Answer(client, request.type, *answer);
        }
        CloseSocket(client);
    }

    SocketHandle AcceptUntilStopped() {
        while (!stop_) {
            const SocketHandle s = AcceptConnection(command_, 100);
            if (s != kNoSocket) return s;
        }
        return kNoSocket;
    }

    bool ReadRequest(SocketHandle s, std::vector<uint8_t>& message) {
        message.assign(kHeaderSize, 0);
        if (ReceiveExactUntil(s, message, kNoDeadline, stop_) != ExactRead::Complete) return false;
        const int32_t length = ReadHeader(message.data()).length;
        if (length <= static_cast<int32_t>(kHeaderSize)) return true;
        message.resize(static_cast<size_t>(length));
        return ReceiveExactUntil(s, {message.data() + kHeaderSize, message.size() - kHeaderSize},
                                 kNoDeadline, stop_) == ExactRead::Complete;
    }

    std::optional<ScriptedAnswer> Count(uint32_t type) {
        std::lock_guard lock(mutex_);
        ++requests_[type];
        arrived_.notify_all();
        auto& answers = script_[type];
        if (answers.empty()) return std::nullopt;
        ScriptedAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void Answer(SocketHandle s, uint32_t type, const ScriptedAnswer& a) {
        SleepUnlessStopped(a.delayMs);
        const size_t piece = a.piece == 0 ? a.bytes.size() : a.piece;
        for (size_t at = 0; at < a.bytes.size() && !stop_; at += piece) {
            if (at > 0) SleepUnlessStopped(a.pieceGapMs);
            const size_t n = std::min(piece, a.bytes.size() - at);
            if (!SendAll(s, {a.bytes.data() + at, n})) break;  // the client has gone
        }
        std::lock_guard lock(mutex_);
        ++answered_[type];
        arrived_.notify_all();
    }

    void SleepUnlessStopped(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    static std::vector<uint8_t> Header(uint32_t type, int32_t value) {
        std::vector<uint8_t> bytes(kHeaderSize);
        WriteHeader(bytes.data(), {type, static_cast<int32_t>(kHeaderSize), value});
        return bytes;
    }

    SocketHandle command_ = ListenTcp("127.0.0.1", 0, 4);
    SocketHandle stream_ = ListenTcp("127.0.0.1", 0, 4);
    SocketHandle download_ = ListenTcp("127.0.0.1", 0, 4);
    DeviceScript script_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint32_t, int> requests_;
    std::map<uint32_t, int> answered_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A message as the device sends it: the header with `value`, then `body`.
inline std::vector<uint8_t> DeviceMessage(uint32_t type, int32_t value,
                                          const std::vector<uint8_t>& body = {}) {
    return BuildMessage(type, value, body);
}

// The body of a record list reply with these names.
inline std::vector<uint8_t> RecordListBody(const std::vector<std::string>& names) {
    std::vector<uint8_t> body(4 + names.size() * kFileNameSize, 0);
    PutLe32(body.data(), static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        std::copy(names[i].begin(), names[i].end(), body.begin() + 4 + i * kFileNameSize);
    return body;
}
