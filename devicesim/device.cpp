// Start and stop of the simulated device; the rest of it is in the other device_*.cpp files
// (device_internal.h says which holds what).
#include "devicesim/device_internal.h"

DeviceSim::DeviceSim(Catalogue catalogue, const SimOptions& options, MessageLog& log)
    : impl_(std::make_unique<Impl>(std::move(catalogue), options, log)) {}

DeviceSim::~DeviceSim() {
    Stop();
}

const Catalogue& DeviceSim::Recordings() const {
    return impl_->catalogue;
}

uint16_t DeviceSim::Port(Channel channel) const {
    return impl_->ports[static_cast<int>(channel)];
}

bool DeviceSim::Start(std::string& error) {
    Impl& d = *impl_;
    for (int i = 0; i < kChannelCount; ++i) {
        if (d.faults.noListen[i]) continue;
        ListenFailure failure;
        SocketHandle s = ListenTcp(d.options.bindAddress.c_str(), d.options.ports[i], 16, failure);
        if (s == kNoSocket) {
            std::string where = d.options.bindAddress + ":" + std::to_string(d.options.ports[i]);
            if (failure.addressInUse) {
                error = "port " + std::to_string(d.options.ports[i]) + " (" +
                        ChannelName(static_cast<Channel>(i)) + ") on " + d.options.bindAddress +
                        " is already in use; stop the program that holds it (another "
                        "mirovan-devicesim?) or choose other ports with --ports";
            } else {
                error = "cannot listen on " + where + ": " + failure.text;
            }
            for (SocketHandle& l : d.listeners) {
                CloseSocket(l);
                l = kNoSocket;
            }
            return false;
        }
        d.listeners[i] = s;
        d.ports[i] = LocalPort(s);
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (d.listeners[i] == kNoSocket) continue;
        d.Spawn([&d, i] { d.AcceptLoop(static_cast<Channel>(i)); });
    }
    return true;
}

void DeviceSim::Stop() {
    Impl& d = *impl_;
    if (d.stopping.exchange(true)) return;
    {
        std::lock_guard lock(d.mutex);
        for (auto& weak : d.connections)
            if (auto c = weak.lock()) c->Kill();
    }
    // The accept threads are among the workers; once they are joined nothing spawns more, and
    // a second pass collects whatever they started meanwhile.
    d.ReapWorkers(true);
    d.ReapWorkers(true);
    for (SocketHandle& l : d.listeners) {
        CloseSocket(l);
        l = kNoSocket;
    }
}
