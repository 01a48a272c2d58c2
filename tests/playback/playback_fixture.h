// What the playback tests share: recordings of a known picture served by an in-process
// simulator, a view that records what the core shows, and a video area without a window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/mirovan_core.h"
#include "sim_fixture.h"

// The known picture: four quadrants, red top left, lime top right, blue bottom left, white
// bottom right, 320x240, 25 frames a second, a key frame every second, 4 seconds.
// quadrant: the size of one quadrant.
inline std::string QuadrantSource(const char* encoder, const char* quadrant = "160x120") {
    std::string args;
    for (const char* colour : {"red", "lime", "blue", "white"}) {
        args += std::string("-f lavfi -i color=c=") + colour + ":s=" + quadrant + ":r=25:d=4 ";
    }
    return args +
           "-filter_complex \"[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack\" " +
           encoder;
}

inline const char* kQuadH264Name = "2030-05-07 10:00:00 - 2030-05-07 10:00:04 H264";
inline const char* kQuadH265Name = "2030-05-07 11:00:00 - 2030-05-07 11:00:04 H265";

// A folder with the known picture as H.264 (mp4) and H.265 (mkv), listed under the names above.
inline std::filesystem::path QuadrantRecordings() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const fs::path h264 = testing_support::Fixture(
            "quad_h264.mp4", QuadrantSource("-c:v libx264 -preset ultrafast -g 25 -bf 0 "
                                            "-pix_fmt yuv420p"));
        const fs::path h265 = testing_support::Fixture(
            "quad_h265.mkv", QuadrantSource("-c:v libx265 -preset ultrafast -x265-params "
                                            "keyint=25:min-keyint=25:bframes=0:log-level=error "
                                            "-pix_fmt yuv420p"));
        fs::path target = testing_support::FixtureDir() / "quad-recordings";
        if (fs::exists(target)) return target;
        fs::path partial = target;
        partial += ".part" + std::to_string(getpid());
        fs::create_directories(partial);
        fs::copy_file(h264, partial / "2030-05-07 10-00-00 quad.mp4");
        fs::copy_file(h265, partial / "2030-05-07 11-00-00 quad.mkv");
        std::error_code taken;
        fs::rename(partial, target, taken);
        if (taken) fs::remove_all(partial);  // another test process was first
        return target;
    }();
    return dir;
}

inline const char* kQuad4kName = "2030-05-08 10:00:00 - 2030-05-08 10:00:04 H265";

// A folder with the known picture at 3840x2160 as H.265 (mkv), listed under the name above.
inline std::filesystem::path Quadrant4kRecordings() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const fs::path h265 = testing_support::Fixture(
            "quad_4k_h265.mkv",
            QuadrantSource("-c:v libx265 -preset ultrafast -x265-params "
                           "keyint=25:min-keyint=25:bframes=0:log-level=error -pix_fmt yuv420p",
                           "1920x1080"));
        fs::path target = testing_support::FixtureDir() / "quad-4k-recordings";
        if (fs::exists(target)) return target;
        fs::path partial = target;
        partial += ".part" + std::to_string(getpid());
        fs::create_directories(partial);
        fs::copy_file(h265, partial / "2030-05-08 10-00-00 quad.mkv");
        std::error_code taken;
        fs::rename(partial, target, taken);
        if (taken) fs::remove_all(partial);  // another test process was first
        return target;
    }();
    return dir;
}

struct Rgb {
    int r, g, b;
};
inline const Rgb kQuadrantColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Whether the centre of each quadrant of a width x height picture has its colour, within the
// tolerance of lossy coding and colour conversion. pixel(x, y) gives 0xRRGGBB.
inline bool ShowsQuadrants(int width, int height, const std::function<uint32_t(int, int)>& pixel,
                           std::string* detail = nullptr) {
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2) * width / 2 + width / 4;
        const int y = (q / 2) * height / 2 + height / 4;
        const uint32_t p = pixel(x, y);
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        const Rgb& want = kQuadrantColours[q];
        if (std::abs(r - want.r) > 40 || std::abs(g - want.g) > 40 || std::abs(b - want.b) > 40) {
            if (detail) {
                *detail = "quadrant " + std::to_string(q) + " is " + std::to_string(r) + "," +
                          std::to_string(g) + "," + std::to_string(b);
            }
            return false;
        }
    }
    return true;
}

// Polls `done` every 20 ms for at most `limit`; true once it holds.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Media frame bodies of a recording, fetched whole over the simulator's download connection.
inline std::vector<std::vector<uint8_t>> RecordingFrames(const char* name) {
    SimClient client;
    EXPECT_TRUE(client.Connect());
    EXPECT_TRUE(SendMessage(client.command, BuildDownloadRequest(name)));
    EXPECT_EQ(client.ReadCommand(5000).header.type, MSG_DOWNLOAD_REPLY);
    std::vector<std::vector<uint8_t>> bodies;
    while (auto frame = client.DownloadFrame()) {
        if (frame->header.length == static_cast<int32_t>(kHeaderSize)) break;  // end of file
        std::vector<uint8_t> body(kMediaFrameHeaderSize + frame->payload.size());
        WriteMediaFrameHeader(body.data(), frame->info, frame->payload.size());
        std::copy(frame->payload.begin(), frame->payload.end(),
                  body.begin() + kMediaFrameHeaderSize);
        bodies.push_back(std::move(body));
    }
    return bodies;
}

// Records what the core shows; the clock's calls arrive on another thread.
class RecordingView : public IMirovanView {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowPrompt(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void ShowRecords(const std::vector<std::string>& shown) override {
        names = shown;
        ++listFills;
    }
    int FirstSelectedRow() override { return selectedRow; }
    void SetSliderRange(int32_t maximum) override { sliderMaximum = maximum; }
    void SetTotalTimeText(const std::string& text) override { totalText = text; }
    void SetRowMarked(int row, bool marked) override {
        marks.push_back((marked ? "+" : "-") + std::to_string(row));
    }
    void SetSliderPosition(int32_t seconds) override {
        std::lock_guard lock(mutex);
        positions.push_back(seconds);
    }
    void SetElapsedTimeText(const std::string& text) override {
        std::lock_guard lock(mutex);
        elapsedTexts.push_back(text);
    }
    std::vector<int32_t> Positions() {
        std::lock_guard lock(mutex);
        return positions;
    }
    std::vector<std::string> ElapsedTexts() {
        std::lock_guard lock(mutex);
        return elapsedTexts;
    }

    std::vector<std::string> messages;
    std::vector<std::string> names;
    int listFills = 0;
    int selectedRow = -1;
    int32_t sliderMaximum = -1;
    std::string totalText;
    std::vector<std::string> marks;

private:
    std::mutex mutex;
    std::vector<int32_t> positions;
    std::vector<std::string> elapsedTexts;
};

// A video area of a fixed size that counts the pictures presented to it.
class FakeVideoArea : public IVideoTarget {
public:
    explicit FakeVideoArea(VideoSize size = {320, 240}) : size_(size) {}
    VideoSize AreaSize() const override { return size_; }
    VideoFrameExchange& Frames() override { return frames_; }
    void FrameReady() override { ++presented; }

    // The newest picture shows the four quadrants.
    bool ShowsKnownPicture(std::string* detail = nullptr) {
        bool shown = false;
        frames_.WithLatest([&](const RgbImage& image) {
            shown = ShowsQuadrants(
                image.width, image.height,
                [&](int x, int y) {
                    const uint8_t* row = image.pixels + static_cast<size_t>(y) * image.stride;
                    return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffffu;
                },
                detail);
        });
        return shown;
    }

    std::atomic<int> presented{0};

private:
    VideoSize size_;
    VideoFrameExchange frames_;
};
