// The main window's behaviour without a window: connecting to a device and querying its record
// list, the playback commands, the stream receiver with the decode-and-display step, and the
// progress clock. It shows everything through IMirovanView and draws into an IVideoTarget; the
// Qt window, the tests and the command line each supply their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/command_channel.h"
#include "link/connection.h"
#include "link/protocol.h"
#include "link/session.h"
#include "playback/late_pictures.h"
#include "playback/mirovan_view.h"
#include "playback/shown_picture.h"
#include "playback/sound_path.h"
#include "playback/video_render.h"

class CDecoder;

class CMirovanCore {
public:
    // Texts shown to the user.
    static constexpr const char* kMsgBadAddress = "Please provide the correct IP address ！";
    static constexpr const char* kMsgCannotConnect =
        "Unable to connect, please confirm IP address ！";
    static constexpr const char* kMsgStreamFailed = "Video stream connection creation failed ！";
    static constexpr const char* kMsgNotConnected = "Please connect to the target device first ！";
    static constexpr const char* kMsgSelectItem = "Please select at least one item";
    static constexpr const char* kPromptCaption = "prompt";

    // How long a command may keep the window waiting, from the handler's start: the wait for the
    // command connection's turn (a download's exchange may hold it) and for the reply together.
    static constexpr int kReplyTimeoutMs = 10000;
    void SetReplyTimeoutMs(int milliseconds) { replyTimeoutMs_ = milliseconds; }
    // The pause between stopping one recording and playing the next.
    static constexpr int kReplayPauseMs = 500;

    // videoArea may be null (nothing is drawn); the view must outlive the core.
    CMirovanCore(IMirovanView& view, IVideoTarget* videoArea, DevicePorts ports = {});
    ~CMirovanCore();
    CMirovanCore(const CMirovanCore&) = delete;
    CMirovanCore& operator=(const CMirovanCore&) = delete;

    // The download side that the connect step has open its connection; may stay unset.
    void SetDownloadLink(IDownloadLink* downloadLink) { m_pDownloadDlg = downloadLink; }
    // The command connection's exchanges, shared with the download transfer.
    CommandChannel& Command() { return m_command; }
    // The sound of the stream; without an output (the default) nothing is heard.
    SoundPath& Sound() { return sound_; }
    void SetAudioOutput(IAudioOutput* output) { sound_.SetOutput(output); }

    // Starts the stream receiver and the progress clock. StopWorkerThreads ends them promptly
    // (shutting down the connections they wait on) and joins them; the destructor does too.
    void StartWorkerThreads();
    void StopWorkerThreads();

    // ---- Handlers (on the window's thread). ----
    // ipText: the address field's dotted text; empty reads as "0.0.0.0".
    void OnBnClickedConnect(const std::string& ipText);
    // The four pickers' values as calendar times (start date, start time, end date, end time).
    void OnBnClickedQuery(std::time_t startDate, std::time_t startTime, std::time_t endDate,
                          std::time_t endTime);
    void OnBnClickedPlay();
    void OnBnClickedPause();
    void OnBnClickedStop();
    void OnBnClickedFastPlay();
    void OnBnClickedSlowPlay();
    void OnNMReleasedcaptureSlider(int32_t position);
    void OnNMDblclkRecordList(int nItem);
    // selectionMark: the row that last took a selection click, negative if none.
    void OnNMKillfocusRecordList(int selectionMark);
    void OnNMSetfocusRecordList();

    // ---- Steps the handlers and threads use, public for the tests. ----
    // Sends a request that has a reply and takes the reply of type replyType, by the deadline: a
    // record list fills the list, a header-only speed reply sets the speed level.
    void ReadCommandReply(const OutgoingMessage& request, uint32_t replyType, Deadline deadline);
    void FillRecordList(std::span<const uint8_t> body);
    void ApplyRecordDuration(std::string_view fileName);
    // One media frame body of bodyLength bytes, on the stream thread; may rewrite its size fields.
    void DecodeFrame(uint8_t* body, size_t bodyLength);
    // One round of the progress clock: shows the elapsed time when it has moved on.
    void ProgressClockStep();

    // The record names of the last list, as the device's raw bytes.
    std::vector<std::string> RecordNames() const;
    const RecordList& Records() const { return m_records; }
    // For measuring how soon pictures reach the screen, in steady-clock nanoseconds since its
    // epoch (0 until it happens): when the first frame since the last Play arrived whole, and
    // when the first frame whose picture was drawn arrived.
    int64_t FirstFrameArrival() const { return firstFrameArrival_; }
    int64_t FirstDrawnFrameArrival() const { return firstDrawnArrival_; }
    // The newest decoded picture, for drawing it again and for snapshots (any thread).
    ShownPicture& Shown() { return shown_; }
    // The name of the recording the last Play asked for (the window's thread).
    const std::string& PlayingName() const { return playingName_; }
    // Video frames handed to the decoder, and pictures drawn, since the last Play.
    int64_t VideoFrames() const { return videoFrames_; }
    int64_t PicturesDrawn() const { return picturesDrawn_; }
    // Decoders made since the core was: one per codec change or outgrown size, not one a play.
    int64_t DecodersMade() const { return decodersMade_; }

    // ---- Session and playback state, shared with the worker threads. ----
    std::string m_strDeviceIp;
    SharedSocket m_sockCommand{kNoSocket};
    SharedSocket m_sockStream{kNoSocket};
    int32_t m_nSessionId = 0;
    int32_t m_nMarkedItem = 0;
    std::atomic<int32_t> m_nSpeedLevel{0};
    std::atomic<int32_t> m_nTotalSeconds{0};
    std::atomic<uint32_t> m_nStartTime{0};  // milliseconds
    std::atomic<uint32_t> m_nCurTime{0};    // milliseconds
    std::atomic<int32_t> m_nPlayState{0};   // 1 while a recording plays

private:
    void ConnectTo(const std::string& ip);
    bool Handshake(SocketHandle command);
    void OpenStream(const std::string& ip);
    void ReplaceStream(SocketHandle stream);
    void CloseRetiredStreams();
    Deadline ReplyDeadline() const;
    bool SendCommand(const OutgoingMessage& message, Deadline deadline);
    void SpeedCommand(MessageType type);
    // Play and Stop with the deadline of the handler they serve.
    void PlayBy(Deadline deadline);
    void StopBy(Deadline deadline);
    bool Connected() const { return IsConnected(m_sockCommand.load()); }

    bool PrepareDecoder(uint8_t* body, const MediaFrameInfo& info);
    bool DecoderServes(const MediaFrameInfo& info, int32_t type) const;
    void PrepareRender(int32_t width, int32_t height);
    bool PictureOnTime(uint32_t timestamp);
    void StreamReceiveLoop();
    void NoteArrival();
    void ProgressClockLoop();

    IMirovanView& view_;
    DevicePorts ports_;
    int replyTimeoutMs_ = kReplyTimeoutMs;
    CommandChannel m_command{m_sockCommand};
    IDownloadLink* m_pDownloadDlg = nullptr;
    RecordList m_records{};

    // Playback pipeline, used by the stream thread only.
    CDecoder* m_pDecoder = nullptr;
    uint16_t m_nDecoderCodec = 0;
    int64_t m_nDecoderPixels = 0;  // the picture size the decoder was made for
    std::unique_ptr<IVideoRender> m_pRender;
    IVideoTarget* m_hVideoWnd;
    uint8_t* m_pPicture = nullptr;
    int32_t m_nFrameCount = -1;  // frames since the last key frame, for thinning
    int32_t m_nLastWidth = 0, m_nLastHeight = 0;
    uint32_t m_nLastShown = 0;  // the progress clock's last shown second
    LatePictureRule m_latePictures;
    std::atomic<int64_t> firstFrameArrival_{0};
    std::atomic<int64_t> firstDrawnArrival_{0};
    std::atomic<int64_t> videoFrames_{0};
    std::atomic<int64_t> picturesDrawn_{0};
    std::atomic<int64_t> decodersMade_{0};
    int64_t frameArrival_ = 0;  // of the frame being decoded
    ShownPicture shown_;
    std::string playingName_;
    SoundPath sound_;

    // Stream connections replaced by a connect, handed to the receiver to close: only the thread
    // that may be waiting on a socket closes it, so its number cannot be reused under that wait.
    std::mutex retiredMutex_;
    std::vector<SocketHandle> retiredStreams_;

    std::atomic<bool> m_bQuit{false};
    std::thread m_streamThread;
    std::thread m_progressThread;
};
