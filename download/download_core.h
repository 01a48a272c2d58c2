// The download: fetches the ticked recordings one at a time and saves each as an MP4 file, a raw
// stream file or a JPEG picture. Plain C++ without Qt; it reaches the screen only through
// IDownloadView, so the dialog and the command-line front end drive the very same code.
//
// Threads: the window thread (the handlers), the receive thread RecvDataThread (started by the
// constructor, reads the download connection and saves what arrives) and the transfer thread
// DownloadThread (one per download, asks the device for each ticked file on the command
// connection). The per-file output state is guarded by one lock, so the window thread can close
// the current file while the receive thread writes into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_view.h"
#include "download/frame_sink.h"
#include "download/part_file.h"
#include "link/command_channel.h"
#include "link/connection.h"
#include "link/protocol.h"
#include "link/session.h"

// How long the download waits for the device. The defaults are the product's; tests shorten them.
struct DownloadTimings {
    // A download reply that has not come by then is given up (the size stays unknown).
    int replyTimeoutMs = 10000;
    // A file on which nothing has arrived for this long is given up and marked failed; the
    // transfer goes on with the next ticked row.
    int idleTimeoutMs = 20000;
    // Pause after each end-of-file message before the next file is requested.
    int endPauseMs = 1000;
    // How long a stopped file waits for the device to end it; then it ends as stopped and the
    // download connection is renewed, so whatever the device still sends of it goes nowhere.
    int stopEndWaitMs = 2000;
    // How long a new download connection waits for the device to retire the one it replaces
    // (the device's sign that it has bound the new one) before the next request goes out.
    int bindWaitMs = 2000;
};

class CDownloadCore;

// Moves the session's one download connection from `holder` to `borrower` (a download core of
// another front end, the export's say): opens and binds the borrower's, then waits until the
// device has retired the holder's (at most the holder's bindWaitMs), so that the borrower's first
// request finds its own connection bound and the device does not send the file down the old one.
void LendDownloadLink(CDownloadCore& holder, IDownloadLink& borrower, int32_t sessionId,
                      const char* ip, uint16_t port);

class CDownloadCore : public IDownloadLink {
public:
    // Texts the download shows.
    static constexpr const char* kCaption = "Mirovan";
    static constexpr const char* kNotConnected = "Please connect to the target device first !";
    static constexpr const char* kPathEmpty = "The download path is empty, please set it again !";
    static constexpr const char* kInProgress =
        "Download is in progress, do not repeat the operation !";
    static constexpr const char* kLinkFailed = "Recording file download link creation failed !";
    static constexpr const char* kPickerTitle = "Please select the export path for the file";
    static constexpr const char* kNoDirectory = "Fail to get directory!";
    static constexpr const char* kEmptyDirectory = "Fail to get directory";
    static constexpr const char* kPictureWarningCaption = "Warning";
    static constexpr const char* kPictureWarning =
        "[Write] Failed to create image file, which may be caused by permission issues. Please "
        "start the browser with administrator privileges !";
    static constexpr const char* kCompleted = "Download completed";
    static constexpr const char* kStopped = "Stop download";
    // Why a file failed, in its Progress cell.
    static constexpr const char* kFailedNoData = "Failed: no data from the device";
    static constexpr const char* kFailedLinkLost = "Failed: download connection lost";
    static constexpr const char* kFailedNotSent = "Failed: the request could not be sent";
    static constexpr const char* kFailedWrite = "Failed: the file could not be written";
    static constexpr const char* kFailedFrameTooLarge = "Failed: a frame too large to receive";
    static constexpr const char* kFailedNothing = "Failed: the device sent nothing to save";
    static constexpr const char* kFailedPictureInside =
        "Failed: the device sent a picture inside the recording";
    // The file took its name but no manifest line lists it (a later --skip-existing fetches it
    // again).
    static constexpr const char* kFailedManifest =
        "Failed: saved, but the folder's manifest could not be written";
    static constexpr const char* kFailedEndedEarly =
        "Failed: the device ended the file before all of it came";
    // A row not fetched because its complete file is already in the folder (SetSkipExisting).
    static constexpr const char* kSkipped = "Skipped: already downloaded";
    // Every text a Progress cell shows besides a percentage (the dialog sizes its column by them).
    static constexpr const char* kRowOutcomes[] = {
        kCompleted,           kStopped,        kFailedNoData,        kFailedLinkLost,
        kFailedNotSent,       kFailedWrite,    kFailedFrameTooLarge, kFailedNothing,
        kFailedPictureInside, kFailedManifest, kFailedEndedEarly,    kSkipped};

    static constexpr size_t kMaxSavePath = 260;

    // Starts the receive thread.
    explicit CDownloadCore(IDownloadView& view, DownloadTimings timings = {});
    // Shutdown(), if it has not run.
    ~CDownloadCore() override;
    CDownloadCore(const CDownloadCore&) = delete;
    CDownloadCore& operator=(const CDownloadCore&) = delete;

    // Closes any download connection, opens a new one to ip:port and binds it with the session
    // id; shows kLinkFailed when it cannot connect. Window thread.
    void OpenDownloadLink(int32_t nSessionId, const char* ip, uint16_t port) override;

    // Takes the record list's names as the rows (view.FillRows) and the command connection the
    // requests go out on. While a download runs its rows stay, so progress stays with its files;
    // returns whether the rows were replaced. Window thread.
    bool SetRecords(const std::vector<std::string>& names, CommandChannel& command);
    // The same for the names of one record-list reply.
    bool SetRecords(const RecordList& records, CommandChannel& command);

    // Handlers, window thread.
    void OnBnClickedBrowse();
    // The three checks in order, then the transfer thread. True when a download started.
    bool OnBnClickedStart();
    void OnBnClickedStop();
    // The close request: stops a running download first.
    void OnClose();

    // Ends a running download: asks the device to stop, closes the current file (an MP4 stays
    // playable) and marks it "Stop download". The transfer ends after the current file.
    void StopDownload();

    // At program end: stops any download, leaves the current file closed and playable, wakes and
    // joins both threads and closes the download connection. Returns promptly; safe to call
    // twice. The command connection given to SetRecords must live until it returns.
    void Shutdown();

    // Sets the save folder as Browse does (for front ends without a folder picker).
    void SetSavePath(const std::string& path);

    // With `skip` on, downloads started afterwards pass over every row whose complete file the
    // folder already holds (CSkipExisting) and mark it kSkipped. Off by default.
    void SetSkipExisting(bool skip) { m_bSkipExisting = skip; }

    // With a sink set (before Start), the frames of every file go to it instead of a saved file;
    // nothing is written to the save folder or its manifest. Null restores the savers.
    void SetFrameSink(IFrameSink* sink) { m_pFrameSink = sink; }

    // ---- State, under the names the dialog's design gives it. ----
    CommandChannel* m_sockCommand = nullptr;  // the main window's command connection
    SharedSocket m_sockDownload{kNoSocket};
    std::atomic<uint32_t> m_iMp4TaskId{0};
    std::atomic<int32_t> m_iFileSize{0};   // KiB, from the download reply
    std::atomic<int32_t> m_iFrameRate{0};  // 0: not yet known
    std::atomic<int32_t> m_iCurItem{0};
    std::string m_strFileName;  // record name of the current file (under m_lock)
    std::string m_strSavePath;  // set by Browse (window thread)
    std::atomic<int32_t> m_bAudioTypeSet{0};
    std::atomic<int32_t> m_bDownloading{0};
    std::atomic<int32_t> m_bFileDone{0};
    std::atomic<int32_t> m_iSaveType{0};  // 0 MP4, 1 raw
    FILE* m_pRawFile = nullptr;           // under m_lock

    // Waits until the download connection `replaced` is no longer this core's (the device
    // closed it), at most `milliseconds`; true when it went. A device serving one download
    // connection per session closes the old one when it binds a new one, so this is how a front
    // end that opens another core's connection knows the device has bound it.
    bool WaitUntilReleased(SocketHandle replaced, int milliseconds) const;
    const DownloadTimings& Timings() const { return m_timings; }

    // Whether a transfer thread is running (it may outlive m_bDownloading after a stop, until
    // the stopped file has ended).
    bool TransferRunning() const { return m_bTransferRunning.load(); }

private:
    // The download saver's fuzz target drives the receive side directly, without connections.
    friend struct DownloadSaverProbe;

    enum class FileOutcome { Saved, Nothing, WriteFailed };
    // How the current file ends, which decides the name its output keeps: a whole or stopped
    // file takes its final name, a failed one stays a part file (or goes, when unreadable).
    enum class Ending { Whole, Stopped, Failed };
    // A file that took its final name, to be listed in the folder's manifest.
    struct SavedFile {
        std::filesystem::path path;
        std::string recording;
        uint32_t frames = 0;
        const char* status = nullptr;
    };
    // Where the download connection was opened, so a connection that fell out of step can be
    // opened again for the same session.
    struct LinkAddress {
        int32_t sessionId = 0;
        std::string ip;
        bool hasIp = false;
        uint16_t port = 0;
    };

    void RecvDataThread();
    // What the receive thread does with one outcome of the download reader, whose buffer holds
    // bufferSize bytes.
    void TakeMessage(const ReceivedMessage& m, size_t bufferSize);
    void DownloadThread(std::vector<std::string> rowNames);

    // Receive side, each under m_lock.
    void WriteMediaFrame(const uint8_t* body, size_t bodyLength);
    void WritePicture(const uint8_t* body, size_t bodyLength);
    void EndOfFile();
    void OpenMp4(const MediaFrameInfo& info);
    void WriteVideo(const MediaFrameInfo& info, const uint8_t* payload, uint32_t payloadLength);
    void WriteRaw(bool video, const uint8_t* payload, uint32_t payloadLength);
    void WriteToSink(IFrameSink& sink, const MediaFrameInfo& info, const uint8_t* payload,
                     uint32_t payloadLength);
    void CountProgress(uint64_t bodyBytes);
    FileOutcome CloseOutputs(Ending ending);
    // Names, keeps or removes the closed output of the current file (CloseOutputs).
    FileOutcome SettleOutput(Ending ending, FileOutcome outcome, bool readable);
    bool SavePicture(const uint8_t* body, size_t bodyLength);
    // Marks the current file failed with `why` (its files closed); later frames are dropped.
    void FailFile(const char* why);
    // Ends the current file with `why` and wakes the transfer thread.
    void EndFileFailed(const char* why);
    void MarkFileDone();
    bool EndedEarly() const;

    // Download connection.
    bool ConnectDownloadLink();
    void ReleaseDownloadLink();
    // After a file was given up while its data may still be on the way: a new connection for the
    // session, so none of that data can be taken for the next file.
    void ReopenDownloadLink();

    // Transfer side.
    void RecordSavedFile();
    void BeginFile(int row, const std::string& name);
    bool RequestFile(const std::string& name);
    void WaitForFileEnd(bool& stopSent);
    void SendStop();
    Deadline ReplyDeadline() const;
    bool SleepUnlessQuitting(int milliseconds);
    void NoteDataArrived();
    int64_t MsSinceData() const;

    IDownloadView& m_view;
    const DownloadTimings m_timings;

    std::mutex m_lock;  // per-file output state, m_strFileName, the flags below
    std::condition_variable m_wake;
    std::filesystem::path m_saveFolder;  // m_strSavePath as it was at Start
    bool m_bFileActive = false;          // a file was asked for and has not ended
    bool m_bFileFailed = false;
    bool m_bFileStopped = false;
    bool m_bFileSaved = false;  // something of the current file reached the disk
    bool m_bVideoWritten = false;
    uint64_t m_fileSerial = 0;     // counts the files begun, so a late end finds its own file
    uint32_t m_uiFramesSaved = 0;  // video frames of the current file that reached its output
    CPartFile m_output;            // the current MP4 or raw file
    std::optional<SavedFile> m_savedFile;  // waiting for the transfer thread to list it
    uint32_t m_uiBaseTime = 0;             // first video frame's timestamp, ms
    uint32_t m_uiFrameCount = 0;           // frames counted for the frame-rate estimate
    uint64_t m_ullRecvBytes = 0;           // body bytes of the current file
    uint64_t m_ullFileBytes = 0;   // every data body of the current file, as the reply counts
    int32_t m_iReplyKiB = -1;      // the current file's size from its reply; -1: none came
    bool m_bReplySettled = false;  // the current file's request exchange has ended
    // The current file ended in a way that leaves the device's rest of it on the connection (a
    // picture inside it, an end too early, a give-up): the transfer stops the device and renews
    // the connection before the next request.
    bool m_bLinkSuspect = false;
    int32_t m_iLastPercent = -1;

    MessageReader m_replyReader = MakeDownloadReplyReader();  // transfer thread
    std::vector<std::string> m_rowNames;                      // window thread
    std::atomic<bool> m_bTransferRunning{false};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bSkipExisting{false};
    std::atomic<bool> m_bRenewLink{false};  // a file ended early: renew before the next request
    std::atomic<IFrameSink*> m_pFrameSink{nullptr};
    std::mutex m_linkLock;  // opening the download connection; m_link
    std::optional<LinkAddress> m_link;
    std::atomic<int64_t> m_lastDataMs{0};
    bool m_bShutDown = false;

    std::thread m_hRecvThread;
    std::thread m_transferThread;
};
