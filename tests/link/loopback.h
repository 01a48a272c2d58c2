// A connected pair on loopback for link tests: the client end as the program holds it (a shared
// handle) and the device end as a plain socket the test writes to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link/connection.h"

struct LoopbackPair {
    SocketHandle listener = ListenTcp("127.0.0.1", 0, 4);
    SharedSocket client{OpenConnection("127.0.0.1", LocalPort(listener))};
    SocketHandle device = AcceptConnection(listener, 5000);

    LoopbackPair() {
        // Small pieces leave at once instead of waiting to be coalesced.
        SetNoDelay(device);
    }
    ~LoopbackPair() {
        CloseConnection(client);
        CloseSocket(device);
        CloseSocket(listener);
    }
    bool Ok() const { return IsConnected(listener) && IsConnected(client) && IsConnected(device); }

    // Sends the bytes from the device end in pieces of `piece` bytes (0: all at once), pausing
    // between pieces so that each arrives on its own.
    void DeviceSends(const std::vector<uint8_t>& bytes, size_t piece = 0) {
        if (piece == 0) piece = bytes.size();
        for (size_t at = 0; at < bytes.size(); at += piece) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const size_t n = std::min(piece, bytes.size() - at);
            ASSERT_TRUE(SendAll(device, {bytes.data() + at, n}));
        }
    }
};

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A message as raw bytes: header fields as given (the length may lie), then the body.
inline std::vector<uint8_t> RawMessage(uint32_t type, int32_t length, int32_t value,
                                       const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> out(kHeaderSize);
    WriteHeader(out.data(), {type, length, value});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A well-formed message with a body of `bodySize` counting bytes.
inline std::vector<uint8_t> Message(uint32_t type, int32_t value, size_t bodySize = 0) {
    std::vector<uint8_t> body(bodySize);
    for (size_t i = 0; i < bodySize; ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
    return RawMessage(type, static_cast<int32_t>(kHeaderSize + bodySize), value, body);
}
