// Downloads of the simulated device: each request a session made is served on its download
// connection, frame after frame, then the end marker.
#include "devicesim/device_internal.h"
#include "devicesim/frames.h"

using namespace devicesim;

void DeviceSim::Impl::DownloadLoop(SessionPtr session) {
    std::unique_lock lock(session->mutex);
    while (true) {
        session->wake.wait(lock, [&] { return session->ended || !session->downloads.empty(); });
        if (session->ended) return;
        const Recording* recording = session->downloads.front();
        session->downloads.pop_front();
        session->downloadStop = false;
        session->wake.wait_for(lock, kDownloadBindWait,
                               [&] { return session->ended || session->download; });
        lock.unlock();
        ConnectionPtr download = session->Download();
        if (!download) {
            log.Event(0, Channel::Download, "no download connection", session->id);
        } else if (recording) {
            SendDownload(*session, *recording);
        } else {
            Send(*download, BuildMessage(MSG_DOWNLOAD_DATA, 0));
        }
        lock.lock();
    }
}

// A recording's frames as fast as the connection takes them, then the end marker (also after a
// stop, so the client learns that this file is over); a picture as one message.
void DeviceSim::Impl::SendDownload(Session& session, const Recording& recording) {
    ConnectionPtr c = session.Download();
    auto stopRequested = [&] {
        std::lock_guard lock(session.mutex);
        return session.ended || session.downloadStop;
    };
    std::string error;
    auto source = MediaSource::Open(recording.path, error);
    MediaPacket packet;
    if (recording.picture) {
        if (source && source->Next(packet)) {
            Send(*c, BuildMessage(MSG_DOWNLOAD_PICTURE, 0, packet.data));
            return;
        }
        // A picture that cannot be read any more ends as an empty file, like a name not listed.
    } else {
        while (source && !stopRequested() && source->Next(packet)) {
            if (!Send(*c, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, recording.info)))
                return;
        }
    }
    Send(*c, BuildMessage(MSG_DOWNLOAD_DATA, 0));
}
