// Where the download core hands each media frame of the current file when a front end wants the
// frames themselves rather than a saved file per recording (the range export). The core keeps
// doing everything else: the requests, the receive thread, progress, failures and stops.
#pragma once

#include <cstdint>
#include <span>

#include "link/protocol.h"

class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // One whole video or audio frame of the file on `row`, on the receive thread. False when the
    // frame could not be written: the core then fails the file as it does a full disk.
    virtual bool TakeFrame(int row, const MediaFrameInfo& info,
                           std::span<const uint8_t> payload) = 0;
};
