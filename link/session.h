// What the parts of one device session share besides the socket handles themselves.
#pragma once

#include <cstdint>

#include "link/command_channel.h"
#include "link/connection.h"

// The download side as the connect step sees it: after a handshake it opens the download
// connection to ip:port and binds it with the session id, reporting its own failure.
class IDownloadLink {
public:
    virtual ~IDownloadLink() = default;
    virtual void OpenDownloadLink(int32_t nSessionId, const char* ip, uint16_t port) = 0;
};

// The device's three ports. A device behind a port mapping may answer on others.
struct DevicePorts {
    uint16_t command = kCommandPort;
    uint16_t stream = kStreamPort;
    uint16_t download = kDownloadPort;
};
