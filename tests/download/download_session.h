// What the download tests share: a view that records what the core shows, a device session
// (simulator, command connection, record list) and checks of saved files with ffmpeg's tools.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/download_core.h"
#include "download/download_manifest.h"
#include "download/download_rules.h"
#include "download/download_view.h"
#include "link/session.h"
#include "media/media_source.h"
#include "sim_fixture.h"

// Remembers every cell text (in order) and message; ticks and the picked folder are set by tests.
class RecordingView : public IDownloadView {
public:
    struct Message {
        std::string text;
        MessageIcon icon;
        std::string caption;
    };
    struct CellWrite {
        int row, column;
        std::string text;
    };

    void ShowMessage(const std::string& text, MessageIcon icon,
                     const std::string& caption) override {
        std::lock_guard lock(mutex_);
        messages.push_back({text, icon, caption});
    }
    void SetCellText(int row, int column, const std::string& text) override {
        std::lock_guard lock(mutex_);
        writes.push_back({row, column, text});
        cells[{row, column}] = text;
        changed_.notify_all();
    }
    bool IsRowTicked(int row) override {
        std::lock_guard lock(mutex_);
        return row < static_cast<int>(ticks.size()) && ticks[static_cast<size_t>(row)];
    }
    void EnableSettings(bool enabled) override {
        std::lock_guard lock(mutex_);
        settingsEnabled = enabled;
        changed_.notify_all();
    }
    void FillRows(const std::vector<std::string>& names) override {
        std::lock_guard lock(mutex_);
        rows = names;
        ticks.assign(names.size(), false);
    }
    std::optional<std::string> PickFolder(const std::string& title) override {
        pickerTitle = title;
        return folderToPick;
    }
    void ShowSavePath(const std::string& path) override { savePath = path; }
    int SaveTypeIndex() override { return saveType; }

    std::string Cell(int row, int column) {
        std::lock_guard lock(mutex_);
        auto it = cells.find({row, column});
        return it == cells.end() ? "" : it->second;
    }
    // Waits until `done` holds (checked under the view's lock) or timeoutMs passes.
    // Looks again every 20 ms too, for conditions outside the view.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }
    bool WaitForCell(int row, int column, const std::string& text, int timeoutMs = 60000) {
        return WaitUntil(
            [&] {
                auto it = cells.find({row, column});
                return it != cells.end() && it->second == text;
            },
            timeoutMs);
    }
    void Tick(std::initializer_list<int> tickedRows) {
        std::lock_guard lock(mutex_);
        for (int row : tickedRows) ticks.at(static_cast<size_t>(row)) = true;
    }

    std::vector<Message> messages;
    std::vector<CellWrite> writes;
    std::map<std::pair<int, int>, std::string> cells;
    std::vector<std::string> rows;
    std::vector<bool> ticks;
    bool settingsEnabled = true;
    std::optional<std::string> folderToPick;
    std::string pickerTitle, savePath;
    int saveType = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A record list holding these names.
inline RecordList MakeRecords(const std::vector<std::string>& names) {
    RecordList list{};
    list.count = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(list.names[i], names[i].data(), std::min(names[i].size(), kFileNameSize - 1));
    return list;
}

// The simulator and the main window's side of a session: the command connection with its
// exchange lock, the session id and the names the device lists for the test day.
struct DeviceSession {
    explicit DeviceSession(const std::vector<std::string>& simArgs = {}) {
        sim = StartSim(OptionsFrom(simArgs), log);
        handshake = client.Handshake().has_value();
    }
    CommandChannel& Command() { return channel; }
    std::vector<std::string> ListedNames() {
        std::optional<CommandChannel::Turn> turn = channel.Take({});
        return client.Query(At(2030, 5, 6, 0, 0, 0), At(2030, 5, 6, 23, 59, 59));
    }
    // Opens the download connection of `core` and gives it the rows and the command connection.
    void Attach(CDownloadCore& core, const std::vector<std::string>& names) {
        core.OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
        core.SetRecords(MakeRecords(names), Command());
    }

    MessageLog log;
    std::unique_ptr<DeviceSim> sim;
    SimClient client;
    CommandChannel channel{client.command};
    bool handshake = false;
};

namespace download_checks {

namespace fs = std::filesystem;

struct Probe {
    int videoFrames = -1;
    double durationSeconds = -1;
    bool decodesCleanly = false;
};

// What ffprobe and a full ffmpeg decode make of an MP4 file.
inline Probe ProbeMp4(const fs::path& file) {
    using testing_support::Quote;
    using testing_support::RunCommand;
    Probe probe;
    auto frames = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        Quote(file));
    if (frames.exitCode == 0) probe.videoFrames = std::atoi(frames.output.c_str());
    auto duration =
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file));
    if (duration.exitCode == 0) probe.durationSeconds = std::atof(duration.output.c_str());
    auto decode = RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null - 2>&1");
    probe.decodesCleanly = decode.exitCode == 0 && decode.output.empty();
    return probe;
}

// ffmpeg's output for `file` with `args` (e.g. a decoded-frame hash list or a stream copy).
inline std::string FfmpegOutput(const fs::path& file, const std::string& args) {
    auto result = testing_support::RunCommand("ffmpeg -nostdin -v error -i " +
                                              testing_support::Quote(file) + " " + args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// The decoded pictures of a file's video, one MD5 a line (ffmpeg's framemd5 without times).
inline std::string VideoFrameHashes(const fs::path& file) {
    std::istringstream in(FfmpegOutput(file, "-map 0:v -f framemd5 -"));
    std::string hashes;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
    return hashes;
}

// The payloads the device sends for a recording, back to back from its first video frame on
// (what a raw file holds; the MP4 writer too takes audio only once video has begun). With
// `onlyAudio`, the audio payloads among them.
inline std::vector<uint8_t> SentPayloads(const fs::path& recording, bool onlyAudio = false) {
    std::string error;
    auto source = MediaSource::Open(recording, error);
    EXPECT_TRUE(source) << error;
    std::vector<uint8_t> bytes;
    MediaPacket packet;
    bool seenVideo = false;
    while (source && source->Next(packet)) {
        seenVideo |= packet.kind == MediaKind::Video;
        if (seenVideo && (!onlyAudio || packet.kind == MediaKind::Audio))
            bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    }
    return bytes;
}

// What the download saved in a folder and below it: every entry but the download manifest.
inline std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() != CDownloadManifest::kFileName) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace download_checks
