// `mirovan-cli snapshot`: plays a recording through Ortivel and saves one picture as PNG.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "playback/playback_rules.h"
#include "playback/png_writer.h"

namespace {

constexpr auto kPictureWait = std::chrono::seconds(15);

// A video area without a window: pictures at their own size; the first one that `wanted`
// accepts when it is presented is kept.
class SnapshotArea : public IVideoTarget {
public:
    explicit SnapshotArea(std::function<bool()> wanted) : wanted_(std::move(wanted)) {}

    VideoSize AreaSize() const override { return {}; }
    VideoFrameExchange& Frames() override { return frames_; }
    bool WantsPicture() override {
        std::lock_guard lock(mutex_);
        return kept_.Empty() && wanted_();
    }
    void FrameReady() override {
        std::lock_guard lock(mutex_);
        if (!kept_.Empty() || !wanted_()) return;
        frames_.WithLatest([&](const RgbImage& image) {
            kept_.Allocate(image.width, image.height);
            for (int y = 0; y < image.height; ++y) {
                std::memcpy(kept_.pixels + static_cast<size_t>(y) * kept_.stride,
                            image.pixels + static_cast<size_t>(y) * image.stride,
                            static_cast<size_t>(image.width) * 4);
            }
        });
        if (!kept_.Empty()) kept_changed_.notify_all();
    }

    // Waits at most `limit` for the picture; null when none came.
    const RgbImage* WaitForPicture(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        kept_changed_.wait_for(lock, limit, [&] { return !kept_.Empty(); });
        return kept_.Empty() ? nullptr : &kept_;
    }

private:
    std::function<bool()> wanted_;
    VideoFrameExchange frames_;
    std::mutex mutex_;
    std::condition_variable kept_changed_;
    RgbImage kept_;
};

}  // namespace

int RunSnapshot(const CliOptions& options) {
    const std::string& name = options.names.front();
    CMirovanCore* core = nullptr;
    // Set on this thread once the seek is sent, read on the stream thread.
    std::atomic<bool> seekSent{false};
    // Before a seek, the first picture will do; after it, the first one at or past the position.
    // Called on the stream thread, which itself sets the start and current times (atomics that
    // Play and Stop on this thread reset to 0) before it presents the frame's picture. `core` is
    // set before the stream thread starts.
    SnapshotArea area([&] {
        if (!options.atSeconds) return true;
        if (!seekSent.load(std::memory_order_acquire)) return false;
        const uint32_t start = core->m_nStartTime.load(), now = core->m_nCurTime.load();
        return start != 0 && now >= start && now - start >= uint32_t(*options.atSeconds) * 1000;
    });
    CliSession session(options, &area);
    core = &session.Core();
    if (!session.Connect()) return kExitFailed;
    if (!IsConnected(core->m_sockStream.load())) return kExitFailed;  // already said why
    const RecordTimes times = ReadRecordTimes(name);
    if (!session.Query(times.start, times.end)) return kExitFailed;
    core->StartWorkerThreads();
    if (!session.Play(name)) return kExitFailed;
    if (options.atSeconds) {
        // Seek once the first frame has set the recording's start time.
        const auto deadline = std::chrono::steady_clock::now() + kPictureWait;
        while (core->m_nStartTime == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        core->OnNMReleasedcaptureSlider(*options.atSeconds);
        seekSent.store(true, std::memory_order_release);
    }
    const RgbImage* picture = area.WaitForPicture(kPictureWait);
    core->OnBnClickedStop();
    core->StopWorkerThreads();
    if (picture == nullptr) {
        CliError("no picture of \"" + name + "\" arrived within 15 s" +
                 (options.atSeconds ? " at or after the --at position (is the recording that long?)"
                                    : ""));
        return kExitFailed;
    }
    std::string error;
    if (!WritePng(options.out, *picture, error)) {
        CliError(error);
        return kExitFailed;
    }
    return kExitOk;
}
