// Downloads one recording from the simulator through the download core, as MP4 and as raw, and
// measures the loopback limit in the same run: the very message stream of that download replayed
// from memory over a plain TCP connection into a reader that discards it. Prints MB/s of each.
// Run it inside a private network namespace (run.sh does): it listens on the standard ports.
//   download_bench RECORDINGS_DIR OUT_DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/catalogue.h"
#include "devicesim/device.h"
#include "devicesim/frames.h"
#include "download/download_core.h"
#include "media/media_source.h"

namespace fs = std::filesystem;

namespace {

// Ticks every row and shows nothing.
class QuietView : public CHeadlessDownloadView {
public:
    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    void SetCellText(int, int column, const std::string& text) override {
        if (column == kColumnProgress) lastProgress = text;
    }

    std::string lastProgress;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The download's messages as the device sends them, end marker included.
std::vector<uint8_t> MessageStream(const Recording& recording) {
    std::string error;
    auto source = MediaSource::Open(recording.path, error);
    std::vector<uint8_t> stream;
    MediaPacket packet;
    while (source && source->Next(packet)) {
        std::vector<uint8_t> m = BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, recording.info);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    std::vector<uint8_t> end = BuildMessage(MSG_DOWNLOAD_DATA, 0, {});
    stream.insert(stream.end(), end.begin(), end.end());
    return stream;
}

// Sends `stream` over loopback TCP and reads it back message by message with the download
// connection's reader, discarding every body. Returns the seconds it took.
double LoopbackSeconds(const std::vector<uint8_t>& stream) {
    const SocketHandle listener = ListenTcp("127.0.0.1", 0, 1);
    const uint16_t port = LocalPort(listener);
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        const SocketHandle s = AcceptConnection(listener, 5000);
        SendAll(s, stream);
        CloseSocket(s);
    });
    SharedSocket sock{OpenConnection("127.0.0.1", port)};
    MessageReader reader = MakeDownloadReader();
    while (true) {
        ReceivedMessage m = reader.Receive(sock);
        if (m.status == ReceiveStatus::Closed || m.status == ReceiveStatus::NoConnection) break;
        if (m.status == ReceiveStatus::Message && m.body.empty()) break;  // end marker
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    sender.join();
    CloseConnection(sock);
    CloseSocket(listener);
    return seconds;
}

// The simulator alone: a download request on a second session, its frames read off the download
// connection and discarded. What the device side can deliver, for comparison.
double DeviceOnlySeconds(const std::string& name) {
    SharedSocket command{OpenConnection("127.0.0.1", kCommandPort)};
    SendMessage(command, BuildConnect());
    MessageReader connectReader = MakeConnectReplyReader();
    const int32_t sessionId = connectReader.Receive(command).header.value;
    SharedSocket download{OpenConnection("127.0.0.1", kDownloadPort)};
    SendMessage(download, BuildDownloadBind(sessionId));
    MessageReader reader = MakeDownloadReader();
    const auto start = std::chrono::steady_clock::now();
    SendMessage(command, BuildDownloadRequest(name));
    while (true) {
        ReceivedMessage m = reader.Receive(download);
        if (m.status == ReceiveStatus::Closed || m.status == ReceiveStatus::NoConnection) break;
        if (m.status == ReceiveStatus::Message && m.body.empty()) break;
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    CloseConnection(download);
    CloseConnection(command);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: download_bench RECORDINGS_DIR OUT_DIR [ROUNDS]\n");
        return 2;
    }
    const fs::path recordings = argv[1], out = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(recordings, error, warnings);
    if (!catalogue || catalogue->Recordings().empty()) {
        std::fprintf(stderr, "no recordings: %s\n", error.c_str());
        return 1;
    }
    const Recording recording = catalogue->Recordings().front();
    SimOptions options;
    options.recordings = recordings;
    MessageLog log;
    DeviceSim sim(std::move(*catalogue), options, log);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    SharedSocket command{OpenConnection("127.0.0.1", kCommandPort)};
    SendMessage(command, BuildConnect());
    MessageReader connectReader = MakeConnectReplyReader();
    const int32_t sessionId = connectReader.Receive(command).header.value;
    CommandChannel channel{command};

    QuietView view;
    DownloadTimings timings;
    timings.endPauseMs = 0;  // the fixed pause between files is left out of the figures
    CDownloadCore core(view, timings);
    core.OpenDownloadLink(sessionId, "127.0.0.1", kDownloadPort);
    RecordList list{};
    list.count = 1;
    std::copy(recording.name.begin(), recording.name.end(), list.names[0]);
    core.SetRecords(list, channel);
    core.SetSavePath(out.string());

    const double megabytes = static_cast<double>(recording.downloadBytes) / 1e6;
    const std::vector<uint8_t> stream = MessageStream(recording);
    auto download = [&](int saveType) {
        std::vector<double> rates;
        for (int round = 0; round < rounds; ++round) {
            fs::remove_all(out);
            fs::create_directories(out);
            view.saveType = saveType;
            const auto start = std::chrono::steady_clock::now();
            core.OnBnClickedStart();
            while (core.TransferRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rates.push_back(megabytes / Seconds(std::chrono::steady_clock::now() - start));
            if (view.lastProgress != CDownloadCore::kCompleted)
                std::fprintf(stderr, "download ended with: %s\n", view.lastProgress.c_str());
        }
        return Median(rates);
    };
    std::vector<double> limits, device;
    for (int round = 0; round < rounds; ++round) {
        limits.push_back(static_cast<double>(stream.size()) / 1e6 / LoopbackSeconds(stream));
        device.push_back(megabytes / DeviceOnlySeconds(recording.name));
    }
    const double mp4 = download(0), raw = download(1), limit = Median(limits);
    std::printf("download: %s, %.1f MB of frame bodies, %d rounds (median)\n",
                recording.name.c_str(), megabytes, rounds);
    std::printf("  loopback limit (replayed from memory)  %8.1f MB/s\n", limit);
    std::printf("  simulator alone (read and discarded)   %8.1f MB/s  %5.1f %% of the limit\n",
                Median(device), 100 * Median(device) / limit);
    std::printf("  MP4 download                           %8.1f MB/s  %5.1f %% of the limit\n", mp4,
                100 * mp4 / limit);
    std::printf("  raw download                           %8.1f MB/s  %5.1f %% of the limit\n", raw,
                100 * raw / limit);
    core.Shutdown();
    CloseConnection(command);
    fs::remove_all(out);
    return 0;
}
