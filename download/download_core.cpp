#include "download/download_core.h"

#include <utility>

#include "download/download_manifest.h"
#include "download/download_rules.h"
#include "download/record_span.h"
#include "download/skip_existing.h"
#include "mp4/mp4_muxer.h"

namespace fs = std::filesystem;

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long OpenDownloadLink waits for the receive thread to let go of the old connection.
constexpr int kReleaseWaitMs = 3000;
// Slices of the waits that also watch the stop flags.
constexpr int kWaitSliceMs = 100;

}  // namespace

CDownloadCore::CDownloadCore(IDownloadView& view, DownloadTimings timings)
    : m_view(view), m_timings(timings) {
    m_hRecvThread = std::thread(&CDownloadCore::RecvDataThread, this);
}

CDownloadCore::~CDownloadCore() {
    Shutdown();
}

// ---------------------------------------------------------------------------------------------
// Window thread

void CDownloadCore::OpenDownloadLink(int32_t nSessionId, const char* ip, uint16_t port) {
    std::lock_guard link(m_linkLock);
    const LinkAddress address{nSessionId, ip ? ip : "", ip != nullptr, port};
    // Another session (a new connect) never retires the last one's connection: let it go now.
    const bool sameSession = m_link && m_link->sessionId == address.sessionId &&
                             m_link->ip == address.ip && m_link->port == address.port;
    if (!sameSession) ReleaseDownloadLink();
    m_link = address;
    m_bRenewLink = false;  // what follows is a new connection anyway
    if (!ConnectDownloadLink()) m_view.ShowMessage(kLinkFailed, MessageIcon::Exclamation, kCaption);
}

// Under m_linkLock. False when the device could not be reached. The new connection is bound
// before the old one is let go: a device serving one download connection per session then closes
// the old one, its sign that the new one is bound, and only after that (or bindWaitMs) may a
// request go out, or the device would send the file down the old connection.
bool CDownloadCore::ConnectDownloadLink() {
    const SocketHandle old = m_sockDownload.load();
    const SocketHandle s =
        OpenConnection(m_link->hasIp ? m_link->ip.c_str() : nullptr, m_link->port);
    SharedSocket pending{s};
    const bool bound = s != 0 && SendMessage(pending, BuildDownloadBind(m_link->sessionId));
    // Until the device closes it, the receive thread reads the old connection and drops what
    // comes (no file is active).
    if (IsConnected(old) && (!bound || !WaitUntilReleased(old, m_timings.bindWaitMs)))
        ReleaseDownloadLink();
    if (s == 0) return false;
    if (!bound) return true;  // closed by SendMessage; no message, as for any lost connection
    m_sockDownload.store(s);
    return true;
}

void LendDownloadLink(CDownloadCore& holder, IDownloadLink& borrower, int32_t sessionId,
                      const char* ip, uint16_t port) {
    const SocketHandle held = holder.m_sockDownload.load();
    borrower.OpenDownloadLink(sessionId, ip, port);
    if (IsConnected(held)) holder.WaitUntilReleased(held, holder.Timings().bindWaitMs);
}

// Under m_linkLock. The receive thread may be inside a receive on the connection: it is woken
// and closes the socket itself, so the descriptor is never reused under its feet.
void CDownloadCore::ReleaseDownloadLink() {
    const SocketHandle old = m_sockDownload.load();
    if (!IsConnected(old)) return;
    ShutdownConnection(old);
    WaitUntilReleased(old, kReleaseWaitMs);
    if (m_sockDownload.load() == old) CloseConnection(m_sockDownload);
}

bool CDownloadCore::WaitUntilReleased(SocketHandle replaced, int milliseconds) const {
    for (int waited = 0; m_sockDownload.load() == replaced; waited += 5) {
        if (waited >= milliseconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void CDownloadCore::ReopenDownloadLink() {
    std::lock_guard link(m_linkLock);
    if (m_link && !m_bQuit) ConnectDownloadLink();
}

bool CDownloadCore::SetRecords(const std::vector<std::string>& names, CommandChannel& command) {
    if (m_bTransferRunning) return false;
    m_sockCommand = &command;
    m_rowNames = names;
    m_view.FillRows(m_rowNames);
    return true;
}

bool CDownloadCore::SetRecords(const RecordList& records, CommandChannel& command) {
    std::vector<std::string> names;
    for (int i = 0; i < std::min(records.count, kMaxRecords); ++i)
        names.emplace_back(RecordName(records, i));
    return SetRecords(names, command);
}

void CDownloadCore::SetSavePath(const std::string& path) {
    m_strSavePath = path;
    m_view.ShowSavePath(path);
}

void CDownloadCore::OnBnClickedBrowse() {
    std::optional<std::string> folder = m_view.PickFolder(kPickerTitle);
    if (!folder) return;
    if (folder->size() > kMaxSavePath) {
        m_view.ShowMessage(kNoDirectory, MessageIcon::Error, kCaption);
        return;
    }
    if (folder->empty()) {
        m_view.ShowMessage(kEmptyDirectory, MessageIcon::Error, kCaption);
        return;
    }
    SetSavePath(*folder);
}

bool CDownloadCore::OnBnClickedStart() {
    const char* refusal = nullptr;
    if (!IsConnected(m_sockDownload.load()))
        refusal = kNotConnected;
    else if (m_strSavePath.empty())
        refusal = kPathEmpty;
    else if (m_bDownloading || m_bTransferRunning)  // a stopped file may still be ending
        refusal = kInProgress;
    if (refusal) {
        m_view.ShowMessage(refusal, MessageIcon::Exclamation, kCaption);
        return false;
    }
    for (int row = 0; row < static_cast<int>(m_rowNames.size()); ++row) {
        m_view.SetCellText(row, kColumnFileSize, "");
        m_view.SetCellText(row, kColumnProgress, "");
    }
    m_bDownloading = 1;
    m_iSaveType = m_view.SaveTypeIndex() == 1 ? 1 : 0;
    m_bStopRequested = false;
    {
        std::lock_guard lock(m_lock);
        m_saveFolder = fs::path(m_strSavePath);
    }
    if (m_transferThread.joinable()) m_transferThread.join();  // the last one has ended
    m_bTransferRunning = true;
    m_transferThread = std::thread(&CDownloadCore::DownloadThread, this, m_rowNames);
    return true;
}

void CDownloadCore::OnBnClickedStop() {
    StopDownload();
}

void CDownloadCore::OnClose() {
    if (m_bDownloading) StopDownload();
}

// The stop message itself goes out from the transfer thread, in turn with its own exchanges on
// the command connection, so the window never waits behind a pending reply.
void CDownloadCore::StopDownload() {
    if (!m_bDownloading) return;
    m_bDownloading = 0;
    m_bStopRequested = true;
    std::lock_guard lock(m_lock);
    // A file that has already ended (in the pause after it) keeps what it says.
    if (m_bFileActive && !m_bFileStopped) {
        m_bFileStopped = true;
        if (CloseOutputs(Ending::Stopped) == FileOutcome::WriteFailed)
            FailFile(kFailedWrite);
        else if (!m_bFileFailed)
            m_view.SetCellText(m_iCurItem, kColumnProgress, kStopped);
    }
    m_wake.notify_all();
}

void CDownloadCore::Shutdown() {
    if (m_bShutDown) return;
    m_bShutDown = true;
    StopDownload();
    {
        std::lock_guard lock(m_lock);
        m_bQuit = true;
        m_wake.notify_all();
    }
    ShutdownConnection(m_sockDownload.load());
    if (m_transferThread.joinable()) m_transferThread.join();
    if (m_hRecvThread.joinable()) m_hRecvThread.join();
    CloseConnection(m_sockDownload);
    std::lock_guard lock(m_lock);
    CloseOutputs(Ending::Stopped);
}

// ---------------------------------------------------------------------------------------------
// Transfer thread

void CDownloadCore::DownloadThread(std::vector<std::string> rowNames) {
    m_view.EnableSettings(false);
    bool stopSent = false;
    std::optional<CSkipExisting> skip;
    if (m_bSkipExisting) {
        std::lock_guard lock(m_lock);
        skip.emplace(m_saveFolder);
    }
    const int rows = static_cast<int>(rowNames.size());
    for (int row = 0; row < rows && m_bDownloading && !m_bQuit; ++row) {
        if (!m_view.IsRowTicked(row)) continue;
        if (skip && skip->HasCompleteFile(rowNames[row])) {
            m_view.SetCellText(row, kColumnProgress, kSkipped);
            continue;
        }
        if (m_bRenewLink.exchange(false)) ReopenDownloadLink();
        BeginFile(row, rowNames[row]);
        const char* failed = nullptr;
        if (!IsConnected(m_sockDownload.load()))
            failed = kFailedLinkLost;  // nothing can arrive: no request
        else if (!RequestFile(rowNames[row]))
            failed = kFailedNotSent;
        if (failed) {
            std::lock_guard lock(m_lock);
            EndFileFailed(failed);
            continue;
        }
        WaitForFileEnd(stopSent);
        RecordSavedFile();
    }
    m_bDownloading = 0;
    if (m_bStopRequested && !stopSent) SendStop();
    m_view.EnableSettings(true);
    m_bTransferRunning = false;
}

void CDownloadCore::BeginFile(int row, const std::string& name) {
    std::lock_guard lock(m_lock);
    m_bFileDone = 0;
    m_iCurItem = row;
    m_strFileName = name;
    m_bFileActive = true;
    m_bFileFailed = m_bFileStopped = m_bFileSaved = m_bVideoWritten = false;
    m_iFileSize = 0;  // unknown until this file's own reply: never the last file's
    m_ullRecvBytes = 0;
    m_iLastPercent = -1;
    m_uiFramesSaved = 0;
    m_ullFileBytes = 0;
    m_iReplyKiB = -1;
    m_bReplySettled = false;
    m_bLinkSuspect = false;
    ++m_fileSerial;
    m_view.FileRequested(row);
    NoteDataArrived();  // the wait for data starts now
}

// One exchange on the shared command connection: the request and its reply. The turn may wait
// behind a window command; the reply's time-out counts from the request. False when the request
// was not sent.
bool CDownloadCore::RequestFile(const std::string& name) {
    if (!m_sockCommand) return false;
    std::optional<CommandChannel::Turn> turn = m_sockCommand->Take({kNoDeadline, &m_bQuit});
    if (!turn) return false;
    NoteDataArrived();
    const ExchangeLimits limits{ReplyDeadline(), &m_bQuit};
    const ExchangeResult reply = turn->Exchange(BuildDownloadRequest(name), m_replyReader, limits);
    const bool sized = reply.outcome == ExchangeOutcome::Reply;
    if (sized) {
        m_iFileSize = reply.header.value;
        m_view.SetCellText(m_iCurItem, kColumnFileSize, FileSizeText(reply.header.value));
    }
    {
        std::lock_guard lock(m_lock);
        m_iReplyKiB = sized ? reply.header.value : -1;
        m_bReplySettled = true;
        m_wake.notify_all();
    }
    return reply.requestSent;
}

// Sent even while quitting, so the device stops sending; a window command ahead of it in the
// connection's turn is waited for within the reply time-out.
void CDownloadCore::SendStop() {
    if (!m_sockCommand) return;
    m_sockCommand->Send(BuildDownloadStop(), {ReplyDeadline()});
}

Deadline CDownloadCore::ReplyDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.replyTimeoutMs);
}

// Lists the file that the last one ended with in the folder's manifest: read back from disk
// here, on the transfer thread, so neither the window nor the receive thread waits for it.
void CDownloadCore::RecordSavedFile() {
    std::optional<SavedFile> saved;
    int row = 0;
    {
        std::lock_guard lock(m_lock);
        saved.swap(m_savedFile);
        row = m_iCurItem;
    }
    if (!saved || m_bQuit) return;  // unlisted, the file is fetched again by a later run
    ManifestEntry entry;
    entry.recording = saved->recording;
    entry.frames = saved->frames;
    entry.status = saved->status;
    {
        std::lock_guard link(m_linkLock);
        if (m_link) entry.device = m_link->ip;
    }
    entry.recordings.push_back(ManifestRecordingOf(saved->recording));
    if (!CDownloadManifest(saved->path.parent_path()).Record(saved->path, std::move(entry)))
        m_view.SetCellText(row, kColumnProgress, kFailedManifest);
}

// Waits until the receive thread ends the file. A file that never ends (the connection lost, or
// none of its data arriving for idleTimeoutMs) is given up and marked failed; a stopped file
// that the device does not end within stopEndWaitMs keeps its "Stop download". A file that ended
// while the device may still be sending it (given up, stopped, a picture inside it, ended too
// early) leaves the device told to stop and a new download connection before this core's next
// request, so none of its data can reach the next file.
void CDownloadCore::WaitForFileEnd(bool& stopSent) {
    std::unique_lock lock(m_lock);
    bool reopen = false;
    int64_t stopSentMs = stopSent ? SteadyMs() : -1;
    while (!m_bFileDone) {
        if (m_bStopRequested && !stopSent) {
            lock.unlock();
            SendStop();
            stopSent = true;
            stopSentMs = SteadyMs();
            lock.lock();
            continue;
        }
        const char* failed = nullptr;
        if (m_bQuit)
            failed = kStopped;
        else if (!m_bFileActive)
            failed = nullptr;  // it has ended; the pause after it runs
        else if (!IsConnected(m_sockDownload.load()))
            failed = kFailedLinkLost;
        else if (MsSinceData() >= m_timings.idleTimeoutMs)
            failed = kFailedNoData;
        else if (m_bFileStopped && stopSentMs >= 0 &&
                 SteadyMs() - stopSentMs >= m_timings.stopEndWaitMs)
            failed = kStopped;  // the device does not end the stopped file: it ends here
        if (failed) {
            if (m_bFileStopped) {
                CloseOutputs(Ending::Stopped);
                MarkFileDone();
            } else {
                EndFileFailed(failed);
            }
            reopen = failed == kFailedNoData || (failed == kStopped && !m_bQuit);
            break;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    }
    reopen |= std::exchange(m_bLinkSuspect, false);
    lock.unlock();
    if (!reopen || m_bQuit) return;
    if (!stopSent) SendStop();  // the device's rest of the file: it stops sending it
    // Renewed before this core's next request, not now: the connection may have been lent to
    // another front end by then, which a renewal here would take back from it.
    m_bRenewLink = true;
}

// ---------------------------------------------------------------------------------------------
// Receive thread

void CDownloadCore::RecvDataThread() {
    MessageReader reader = MakeDownloadReader();
    while (!m_bQuit) {
        if (!IsConnected(m_sockDownload.load())) {
            SleepUnlessQuitting(10);
            continue;
        }
        TakeMessage(reader.Receive(m_sockDownload), reader.BufferSize());
    }
}

void CDownloadCore::TakeMessage(const ReceivedMessage& m, size_t bufferSize) {
    const bool media = m.header.type == MSG_DOWNLOAD_DATA || m.header.type == MSG_DOWNLOAD_PICTURE;
    switch (m.status) {
        case ReceiveStatus::Closed: {
            std::lock_guard lock(m_lock);
            m_wake.notify_all();  // a file waiting for data will not get it
            break;
        }
        case ReceiveStatus::Dropped:
            if (media) NoteDataArrived();
            // A frame longer than the buffer cannot be taken whole; the file would miss it.
            if (media && m.header.length > static_cast<int32_t>(bufferSize)) {
                std::lock_guard lock(m_lock);
                if (m_bFileActive && !m_bFileFailed) FailFile(kFailedFrameTooLarge);
            }
            break;
        case ReceiveStatus::Message:
            // Only the file's own data counts as progress, never a keep-alive or an empty picture.
            if (m.header.type == MSG_DOWNLOAD_DATA || !m.body.empty()) NoteDataArrived();
            if (m.header.type == MSG_DOWNLOAD_DATA && m.body.empty()) {
                EndOfFile();
            } else if (m.header.type == MSG_DOWNLOAD_DATA) {
                std::lock_guard lock(m_lock);
                if (m_bFileActive) m_ullFileBytes += m.body.size();
                WriteMediaFrame(m.body.data(), m.body.size());
            } else if (!m.body.empty()) {
                std::lock_guard lock(m_lock);
                WritePicture(m.body.data(), m.body.size());
            }
            break;
        default:
            break;
    }
}

void CDownloadCore::WriteMediaFrame(const uint8_t* body, size_t bodyLength) {
    if (!m_bDownloading || !m_bFileActive || m_bFileFailed) return;
    if (bodyLength < kMediaFrameHeaderSize) return;
    const MediaFrameInfo info = ReadMediaFrameInfo(body);
    // A frame length below the media info block, or one that runs past the body, is dropped.
    if (info.frameLength < kMediaInfoSize ||
        info.frameLength - kMediaInfoSize > bodyLength - kMediaFrameHeaderSize)
        return;
    const bool video = info.frameKind == FRAME_VIDEO_KEY || info.frameKind == FRAME_VIDEO;
    const bool audio = info.frameKind == FRAME_AUDIO;
    if (!video && !audio) return;
    const uint8_t* payload = body + kMediaFrameHeaderSize;
    const uint32_t payloadLength = info.frameLength - static_cast<uint32_t>(kMediaInfoSize);

    if (IFrameSink* sink = m_pFrameSink) {
        WriteToSink(*sink, info, payload, payloadLength);
    } else if (m_iSaveType == 0) {
        if (m_iMp4TaskId == 0 && video) OpenMp4(info);
        if (m_bFileFailed) return;
        const uint32_t task = m_iMp4TaskId;
        if (task != 0 && audio && !m_bAudioTypeSet) {
            m_bAudioTypeSet = 1;
            if (info.codec == CODEC_G711A)
                Mp4Muxer_SetAudioType(task, MP4_AUDIO_ALAW, info.sampleRate);
            else if (info.codec == CODEC_G711U)
                Mp4Muxer_SetAudioType(task, MP4_AUDIO_ULAW, info.sampleRate);
        }
        if (video)
            WriteVideo(info, payload, payloadLength);
        else if (task != 0)
            Mp4Muxer_InputAudio(task, payload, payloadLength);
    } else {
        WriteRaw(video, payload, payloadLength);
    }
    if (m_bFileFailed) return;
    CountProgress(kMediaFrameHeaderSize + payloadLength);
}

void CDownloadCore::OpenMp4(const MediaFrameInfo& info) {
    m_uiBaseTime = info.timestamp;
    m_uiFrameCount = 0;
    m_ullRecvBytes = 0;
    m_iLastPercent = -1;
    m_bVideoWritten = false;
    // The part file's name is taken here, exclusively; the writer then fills the empty file
    // through the stream it was created with, never by its name.
    FILE* reserved = m_output.Create(m_saveFolder, m_strFileName, ".mp4");
    if (!reserved) {
        FailFile(kFailedWrite);
        return;
    }
    const uint32_t task = Mp4Muxer_CreateOnFile(reserved, m_output.PartPath().string().c_str());
    if (task == 0) {
        m_output.Discard();
        FailFile(kFailedWrite);
        return;
    }
    m_iMp4TaskId = task;
    if (info.codec == CODEC_H264)
        Mp4Muxer_SetVideoInfo(task, MP4_CODEC_H264, info.width, info.height);
    else if (info.codec == CODEC_H265)
        Mp4Muxer_SetVideoInfo(task, MP4_CODEC_H265, info.width, info.height);
}

void CDownloadCore::WriteVideo(const MediaFrameInfo& info, const uint8_t* payload,
                               uint32_t payloadLength) {
    const uint32_t time = info.timestamp - m_uiBaseTime;
    int32_t frameRate = m_iFrameRate;
    CountFrameForRate(time, m_uiFrameCount, frameRate);
    m_iFrameRate = frameRate;
    if (!IsWritableVideoPayload({payload, payloadLength})) {
        Mp4Muxer_Log("frame err pucData[%p] uiLen[%u]\n", static_cast<const void*>(payload),
                     payloadLength);
        return;
    }
    VideoUnits units;
    SplitVideoUnits({payload, payloadLength}, units);
    const int32_t written = Mp4Muxer_InputVideo(m_iMp4TaskId, units.count, units.data, units.length,
                                                static_cast<int32_t>(time));
    if (written > 0) {
        m_bVideoWritten = m_bFileSaved = true;
        ++m_uiFramesSaved;
    } else if (written == -2 || written == -4 || written == -5) {
        FailFile(kFailedWrite);  // the file cannot take this frame: it would be incomplete
    }
}

void CDownloadCore::WriteRaw(bool video, const uint8_t* payload, uint32_t payloadLength) {
    if (!m_pRawFile && video) {
        m_ullRecvBytes = 0;
        m_iLastPercent = -1;
        m_pRawFile = m_output.Create(m_saveFolder, m_strFileName, ".raw");
        if (!m_pRawFile) {
            FailFile(kFailedWrite);
            return;
        }
        std::setvbuf(m_pRawFile, nullptr, _IOFBF, 1 << 20);
    }
    if (!m_pRawFile || payloadLength == 0) return;
    if (std::fwrite(payload, 1, payloadLength, m_pRawFile) != payloadLength) {
        FailFile(kFailedWrite);
        return;
    }
    m_bFileSaved = true;
    if (video) ++m_uiFramesSaved;
}

void CDownloadCore::WriteToSink(IFrameSink& sink, const MediaFrameInfo& info,
                                const uint8_t* payload, uint32_t payloadLength) {
    if (!sink.TakeFrame(m_iCurItem, info, {payload, payloadLength})) {
        FailFile(kFailedWrite);
        return;
    }
    m_bFileSaved = true;
    if (info.frameKind != FRAME_AUDIO) ++m_uiFramesSaved;
}

void CDownloadCore::CountProgress(uint64_t bodyBytes) {
    m_ullRecvBytes += bodyBytes;
    const std::optional<int> percent = ProgressPercent(m_ullRecvBytes, m_iFileSize);
    if (!percent || *percent == m_iLastPercent) return;
    m_iLastPercent = *percent;
    m_view.SetCellText(m_iCurItem, kColumnProgress, PercentText(*percent));
}

// A picture is a file of its own: one arriving after frames of the current file ends that file
// as failed (its frames are not known to be whole, and the picture is not known to be its), so
// neither the frames nor anything after them can go into another recording's file.
void CDownloadCore::WritePicture(const uint8_t* body, size_t bodyLength) {
    if (!m_bFileActive) return;  // no file was asked for
    const bool insideRecording =
        m_iMp4TaskId != 0 || m_pRawFile || m_bFileSaved || m_ullFileBytes > 0;
    if (insideRecording) {
        if (!m_bFileFailed) FailFile(kFailedPictureInside);
        m_bLinkSuspect = true;  // the rest of the recording may still come
    } else if (!m_bFileFailed && m_pFrameSink) {
        // A sink takes frames; a picture is no part of what it makes, and no file is saved.
        m_view.SetCellText(m_iCurItem, kColumnProgress, kCompleted);
    } else if (!m_bFileFailed && SavePicture(body, bodyLength)) {
        m_view.SetCellText(m_iCurItem, kColumnProgress, kCompleted);
    }
    MarkFileDone();
}

// Writes the picture as a part file and names it once it is whole. False (the file failed) when
// it cannot be written.
bool CDownloadCore::SavePicture(const uint8_t* body, size_t bodyLength) {
    CPartFile picture;
    FILE* file = picture.Create(m_saveFolder, m_strFileName, ".jpg");
    if (!file) {
        m_view.ShowMessage(kPictureWarning, MessageIcon::None, kPictureWarningCaption);
        FailFile(kFailedWrite);
        return false;
    }
    const bool written = std::fwrite(body, 1, bodyLength, file) == bodyLength;
    if (std::fclose(file) != 0 || !written || !picture.Publish()) {
        picture.Discard();
        FailFile(kFailedWrite);
        return false;
    }
    m_bFileSaved = true;
    m_savedFile = SavedFile{picture.FinalPath(), m_strFileName, 1, CDownloadManifest::kComplete};
    return true;
}

void CDownloadCore::EndOfFile() {
    uint64_t serial = 0;
    {
        std::unique_lock lock(m_lock);
        if (!m_bFileActive) return;  // an end marker with no file asked for
        // Whether the file is whole needs its size, which the transfer thread may still be
        // reading from the reply.
        m_wake.wait_for(lock, std::chrono::milliseconds(m_timings.replyTimeoutMs),
                        [&] { return m_bReplySettled || m_bQuit || !m_bFileActive; });
        if (!m_bFileActive) return;
        if (EndedEarly()) {
            // A lie (an end marker inside the file, or one sent twice and taken for the next
            // file's): the rest of the file may still come, and must not go into the next one.
            EndFileFailed(kFailedEndedEarly);
            m_bLinkSuspect = true;
            return;
        }
        const FileOutcome outcome = CloseOutputs(Ending::Whole);
        if (outcome == FileOutcome::WriteFailed)
            FailFile(kFailedWrite);
        else if (!m_bFileFailed && !m_bFileStopped)
            m_view.SetCellText(m_iCurItem, kColumnProgress,
                               outcome == FileOutcome::Saved ? kCompleted : kFailedNothing);
        // The file has ended: a stop during the pause below leaves its text and file as they are.
        m_bFileActive = false;
        serial = m_fileSerial;
    }
    SleepUnlessQuitting(m_timings.endPauseMs);
    std::lock_guard lock(m_lock);
    if (m_fileSerial == serial && !m_bFileDone) MarkFileDone();
}

// Closes the current MP4 task and raw file, if open, settles the file's name by how it ended, and
// says whether what it holds is whole.
CDownloadCore::FileOutcome CDownloadCore::CloseOutputs(Ending ending) {
    bool failed = false, readable = true;
    if (const uint32_t task = m_iMp4TaskId.exchange(0)) {
        const int32_t closed = Mp4Muxer_Close(task, FrameRateForClose(m_iFrameRate));
        if (closed < 0 && m_bVideoWritten) failed = true;
        readable = closed >= 0;  // without its index an MP4 file cannot be read
        m_iFileSize = 0;
        m_iFrameRate = 0;
        m_bAudioTypeSet = 0;
    }
    if (m_pRawFile) {
        failed |= std::fclose(m_pRawFile) != 0;  // what reached the disk before stays good
        m_pRawFile = nullptr;
    }
    FileOutcome outcome = failed         ? FileOutcome::WriteFailed
                          : m_bFileSaved ? FileOutcome::Saved
                                         : FileOutcome::Nothing;
    return SettleOutput(ending, outcome, readable);
}

// A whole or stopped file that holds something takes its final name and is listed; a failed one
// that can still be read stays a part file; a file that holds nothing or cannot be read goes.
CDownloadCore::FileOutcome CDownloadCore::SettleOutput(Ending ending, FileOutcome outcome,
                                                       bool readable) {
    if (!m_output.Reserved()) return outcome;
    if (!readable || !m_bFileSaved || m_output.PartSize() == 0) {
        m_output.Discard();
    } else if (ending == Ending::Failed || outcome == FileOutcome::WriteFailed) {
        m_output.Keep();
    } else if (!m_output.Publish()) {
        m_output.Keep();
        return FileOutcome::WriteFailed;
    } else {
        const char* status =
            ending == Ending::Whole ? CDownloadManifest::kComplete : CDownloadManifest::kStopped;
        m_savedFile = SavedFile{m_output.FinalPath(), m_strFileName, m_uiFramesSaved, status};
    }
    return outcome;
}

// Under m_lock: the end came with more than a KiB of the size the reply gave still missing (the
// size counts every data body, rounded up to whole KiB). A stopped or failed file is not judged.
bool CDownloadCore::EndedEarly() const {
    if (m_iReplyKiB <= 0 || m_bFileStopped || m_bFileFailed) return false;
    return m_ullFileBytes + 1024 < static_cast<uint64_t>(m_iReplyKiB) * 1024;
}

void CDownloadCore::FailFile(const char* why) {
    CloseOutputs(Ending::Failed);
    m_bFileFailed = true;
    m_view.SetCellText(m_iCurItem, kColumnProgress, why);
}

void CDownloadCore::EndFileFailed(const char* why) {
    if (!m_bFileActive) return;
    if (m_bFileFailed)
        CloseOutputs(Ending::Failed);
    else
        FailFile(why);
    MarkFileDone();
}

void CDownloadCore::MarkFileDone() {
    m_bFileActive = false;
    m_bFileDone = 1;
    m_wake.notify_all();
}

bool CDownloadCore::SleepUnlessQuitting(int milliseconds) {
    std::unique_lock lock(m_lock);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return m_bQuit.load(); });
}

void CDownloadCore::NoteDataArrived() {
    m_lastDataMs = SteadyMs();
}

int64_t CDownloadCore::MsSinceData() const {
    return SteadyMs() - m_lastDataMs.load();
}
