// The simulated recording device: listens on the command, stream and download ports, runs one
// session per command connection, plays and downloads the catalogue's recordings, and applies
// the fault switches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devicesim/catalogue.h"
#include "devicesim/message_log.h"
#include "devicesim/options.h"

class DeviceSim {
public:
    DeviceSim(Catalogue catalogue, const SimOptions& options, MessageLog& log);
    ~DeviceSim();  // stops the device if it still runs
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Opens the listening ports (except those a fault switch leaves closed) and starts
    // accepting. On failure nothing is left open and `error` says which port failed and why.
    bool Start(std::string& error);
    // Closes every port and connection and waits for every thread. Safe to call twice.
    void Stop();

    // The port a channel listens on (useful with port 0); 0 when it does not listen.
    uint16_t Port(Channel channel) const;
    const Catalogue& Recordings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
