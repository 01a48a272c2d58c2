// Drives the cores against a device for a given time, as a user who never stops: the main
// window's core plays the first recording over and over and changes its speed, seeks and pauses
// every two seconds, while the download core fetches every recording again and again, alternating
// MP4 and raw files, into a folder that is emptied after each round. All handlers run on this one
// thread, as in the window. run.sh watches the process's memory, descriptors and threads.
//   soak_driver ADDR SECONDS FOLDER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "download/download_core.h"
#include "playback/mirovan_core.h"

namespace {

class SoakView : public CHeadlessMirovanView {
public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        ++messages;
    }

    int messages = 0;
};

class SoakDownloadView : public CHeadlessDownloadView {
public:
    void ShowMessage(const std::string& text, MessageIcon, const std::string&) override {
        std::fprintf(stderr, "download message: %s\n", text.c_str());
    }
    void SetCellText(int, int column, const std::string& text) override {
        if (column == kColumnProgress && text == CDownloadCore::kCompleted) ++completed;
        if (column == kColumnProgress && text.rfind("Failed", 0) == 0) {
            std::fprintf(stderr, "download: %s\n", text.c_str());
            ++failed;
        }
    }

    std::atomic<int> completed{0}, failed{0};
};

// A video area in memory, the size of a small window.
class MemoryVideoArea : public IVideoTarget {
public:
    VideoSize AreaSize() const override { return {640, 360}; }
    VideoFrameExchange& Frames() override { return frames_; }
    void FrameReady() override { ++presented; }
    std::atomic<int64_t> presented{0};

private:
    VideoFrameExchange frames_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: soak_driver ADDR SECONDS FOLDER\n");
        return 2;
    }
    const std::string address = argv[1];
    const auto duration = std::chrono::seconds(std::atoi(argv[2]));
    const std::filesystem::path folder = argv[3];
    std::filesystem::create_directories(folder);

    SoakView view;
    SoakDownloadView downloadView;
    MemoryVideoArea area;
    CMirovanCore core(view, &area);
    CDownloadCore download(downloadView);
    core.SetDownloadLink(&download);
    core.StartWorkerThreads();
    core.OnBnClickedConnect(address);
    core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
    if (view.names.empty()) {
        std::fprintf(stderr, "soak: the device lists no recordings\n");
        return 1;
    }
    download.SetSavePath(folder.string());

    std::mt19937 random(12345);
    const auto start = std::chrono::steady_clock::now();
    int actions = 0, rounds = 0;
    core.OnBnClickedPlay();
    while (std::chrono::steady_clock::now() - start < duration) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        switch (actions++ % 8) {
            case 0:
                core.OnBnClickedFastPlay();
                break;
            case 1:
                core.OnBnClickedSlowPlay();
                break;
            case 2:
            case 5:
                core.OnNMReleasedcaptureSlider(static_cast<int32_t>(
                    random() % static_cast<uint32_t>(std::max(1, core.m_nTotalSeconds.load()))));
                break;
            case 3:
                core.OnBnClickedPause();
                break;
            case 4:
                core.OnBnClickedPause();  // a second Pause resumes
                break;
            case 6:
                core.OnBnClickedSlowPlay();
                break;
            default:
                core.OnBnClickedPlay();  // from the start at normal speed
                break;
        }
        if (!download.TransferRunning()) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove(entry.path());
            downloadView.saveType = rounds++ % 2;
            download.SetRecords(core.Records(), core.Command());
            download.OnBnClickedStart();
        }
    }
    download.Shutdown();
    core.StopWorkerThreads();
    std::printf(
        "actions %d\ndownload_rounds %d\nfiles_completed %d\nfiles_failed %d\n"
        "pictures_presented %lld\nmessages %d\n",
        actions, rounds, downloadView.completed.load(), downloadView.failed.load(),
        static_cast<long long>(area.presented.load()), view.messages);
    return downloadView.failed == 0 && view.messages == 0 ? 0 : 1;
}
