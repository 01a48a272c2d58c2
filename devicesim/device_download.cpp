// Downloads of the simulated device: each request a session made is served on its download
// connection, frame after frame, then the end marker.
#include <algorithm>
#include <array>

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
        const bool first = session.downloadsServed++ == 0;
        for (int sent = 0; source && !stopRequested() && source->Next(packet); ++sent) {
            if (first && !SendFaultInDownload(*c, sent, recording)) return;
            if (faults.restartTimestampsMs) packet.timestampMs %= *faults.restartTimestampsMs;
            if (!Send(*c, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, recording.info)))
                return;
        }
        if (first && faults.endMarkerAgainMs) {
            if (!Send(*c, BuildMessage(MSG_DOWNLOAD_DATA, 0))) return;
            if (!PauseUnlessGone(*c, *faults.endMarkerAgainMs)) return;
        }
    }
    Send(*c, BuildMessage(MSG_DOWNLOAD_DATA, 0));
}

// --stall-download, --picture-in-download, --empty-frame-in-download, --picture-mid-download and
// --end-marker-in-download, before the frame after `framesSent` frames of the session's first
// download. False when that download ends here.
bool DeviceSim::Impl::SendFaultInDownload(Connection& c, int framesSent,
                                          const Recording& recording) {
    if (faults.stallAfterFrames == framesSent) {
        log.Event(c.id, c.channel, "stalled", faults.stallMs);
        if (!PauseUnlessGone(c, faults.stallMs)) return false;
    }
    if (faults.pictureAfterFrames == framesSent) {
        Send(c, BuildMessage(MSG_DOWNLOAD_PICTURE, 0, PictureBody()));
        return false;
    }
    if (faults.emptyFrameAfterFrames == framesSent) {
        // A frame header that says little more than "video": no payload, time 0.
        MediaPacket empty;
        empty.kind = MediaKind::Video;
        empty.timestampMs = -static_cast<int64_t>(kTimestampBaseMs);
        log.Event(c.id, c.channel, "empty frame", framesSent);
        return Send(c, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, empty, recording.info));
    }
    // The lies after which the recording goes on regardless.
    if (faults.pictureMidFileAfterFrames == framesSent)
        return Send(c, BuildMessage(MSG_DOWNLOAD_PICTURE, 0, PictureBody()));
    if (faults.endMarkerAfterFrames == framesSent)
        return Send(c, BuildMessage(MSG_DOWNLOAD_DATA, 0));
    return true;
}

// The first picture among the recordings; without one, the smallest JPEG file there is: its
// start and end markers.
std::vector<uint8_t> DeviceSim::Impl::PictureBody() {
    for (const Recording& r : catalogue.Recordings()) {
        std::string error;
        MediaPacket packet;
        auto source = r.picture ? MediaSource::Open(r.path, error) : nullptr;
        if (source && source->Next(packet)) return packet.data;
    }
    return {0xFF, 0xD8, 0xFF, 0xD9};
}

// --keep-alive: filler messages on the session's stream and download connections, each at its
// own period, until the session ends.
void DeviceSim::Impl::KeepAliveLoop(SessionPtr session) {
    using Clock = std::chrono::steady_clock;
    std::array<Clock::time_point, kChannelCount> due;
    due.fill(Clock::time_point::max());
    for (int i = 0; i < kChannelCount; ++i)
        if (faults.keepAliveMs[i])
            due[i] = Clock::now() + std::chrono::milliseconds(*faults.keepAliveMs[i]);
    std::unique_lock lock(session->mutex);
    while (!session->wake.wait_until(lock, *std::min_element(due.begin(), due.end()),
                                     [&] { return session->ended; })) {
        const ConnectionPtr targets[] = {nullptr, session->stream, session->download};
        lock.unlock();
        const auto now = Clock::now();
        for (int i = 0; i < kChannelCount; ++i) {
            if (!faults.keepAliveMs[i] || now < due[i]) continue;
            due[i] = now + std::chrono::milliseconds(*faults.keepAliveMs[i]);
            if (targets[i]) SendKeepAlive(*targets[i]);
        }
        lock.lock();
    }
}
