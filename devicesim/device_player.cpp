// The player of the simulated device: plays a session's recording on its stream connection,
// paced by the frames' times at the session's speed.
#include <algorithm>
#include <optional>

#include "devicesim/device_internal.h"
#include "devicesim/frames.h"

using namespace devicesim;

namespace devicesim {

void TellPlayer(Session& session, const PlayerCommand& command) {
    std::lock_guard lock(session.mutex);
    if (command.kind == PlayerCommand::Kind::Play || command.kind == PlayerCommand::Kind::Stop)
        session.speedLevel = 0;
    session.playerCommands.push_back(command);
    session.wake.notify_all();
}

}  // namespace devicesim

namespace {

// The playback of one session, owned by its player thread.
class Player {
public:
    bool Active() const { return playing_ && !paused_; }

    void Apply(const PlayerCommand& command) {
        switch (command.kind) {
            case PlayerCommand::Kind::Play: {
                std::string error;
                source_ = MediaSource::Open(command.recording->path, error);
                playing_ = source_ ? command.recording : nullptr;
                paused_ = false;
                policy_ = PolicyForLevel(0);
                break;
            }
            case PlayerCommand::Kind::Stop:
                source_.reset();
                playing_ = nullptr;
                policy_ = PolicyForLevel(0);
                break;
            case PlayerCommand::Kind::Seek:
                if (playing_ && !playing_->picture) {
                    int64_t positionMs =
                        static_cast<int64_t>(std::max(0, command.positionSeconds)) * 1000;
                    if (!source_->SeekToKeyFrame(playing_->KeyFrameAtOrBefore(positionMs)))
                        playing_ = nullptr;
                }
                break;
            case PlayerCommand::Kind::PauseToggle:
                paused_ = !paused_;
                clock_.Reset();
                return;  // the frame that was due stays next
            case PlayerCommand::Kind::Speed:
                policy_ = PolicyForLevel(command.speedLevel);
                clock_.Reset();
                return;  // the frame that was due stays next if the new speed sends it
        }
        // Play, stop and seek start afresh.
        next_.reset();
        clock_.Reset();
    }

    // Reads up to the next frame the current speed sends; false when the recording has ended
    // (playback then stops and the stream goes quiet).
    bool PrepareNext() {
        while (true) {
            if (!next_) {
                MediaPacket packet;
                if (!source_->Next(packet)) {
                    playing_ = nullptr;
                    return false;
                }
                next_ = std::move(packet);
            }
            bool skipped = next_->kind == MediaKind::Audio
                               ? !policy_.audio
                               : policy_.keyFramesOnly && !next_->keyFrame;
            if (!skipped) break;
            next_.reset();
        }
        if (!clock_.Anchored())
            clock_.Anchor(PlaybackClock::Clock::now(), next_->decodeTimestampMs, policy_);
        return true;
    }

    PlaybackClock::Clock::time_point DueTime() const {
        return clock_.DueTime(next_->decodeTimestampMs);
    }

    // The prepared frame as a message; a picture is one frame, after which playback stops.
    std::vector<uint8_t> TakeMessage() {
        std::vector<uint8_t> message =
            playing_->picture ? BuildPictureFrameMessage(*next_)
                              : BuildMediaFrameMessage(MSG_STREAM_FRAME, *next_, playing_->info);
        next_.reset();
        if (playing_->picture) playing_ = nullptr;
        return message;
    }

private:
    std::unique_ptr<MediaSource> source_;
    const Recording* playing_ = nullptr;
    std::optional<MediaPacket> next_;
    bool paused_ = false;
    SpeedPolicy policy_;
    PlaybackClock clock_;
};

}  // namespace

// Plays the session's recording on its stream connection, paced by the frames' times. Commands
// are taken between frames; reading the file and sending happen outside the session's lock.
void DeviceSim::Impl::PlayerLoop(SessionPtr session) {
    Player player;
    std::unique_lock lock(session->mutex);
    while (!session->ended) {
        if (!session->playerCommands.empty()) {
            PlayerCommand command = session->playerCommands.front();
            session->playerCommands.pop_front();
            player.Apply(command);
            continue;
        }
        ConnectionPtr stream = session->stream;
        if (!player.Active() || !stream || stream->dead) {
            session->wake.wait(lock);
            continue;
        }
        lock.unlock();
        bool ready = player.PrepareNext();
        lock.lock();
        if (!ready) continue;
        bool interrupted = session->wake.wait_until(lock, player.DueTime(), [&] {
            return session->ended || !session->playerCommands.empty();
        });
        if (interrupted) continue;
        lock.unlock();
        Send(*stream, player.TakeMessage());
        lock.lock();
    }
}
