#include "playback/mirovan_core.h"

#include <algorithm>
#include <chrono>

#include "decoder/ortivel.h"
#include "playback/playback_rules.h"

CMirovanCore::CMirovanCore(IMirovanView& view, IVideoTarget* videoArea, DevicePorts ports)
    : view_(view), ports_(ports), m_hVideoWnd(videoArea) {}

CMirovanCore::~CMirovanCore() {
    StopWorkerThreads();
    CloseConnection(m_sockCommand);
    CloseConnection(m_sockStream);
    CloseRetiredStreams();
    m_pRender.reset();
    delete_decoder(m_pDecoder);
}

void CMirovanCore::StartWorkerThreads() {
    m_bQuit = false;
    if (!m_streamThread.joinable()) m_streamThread = std::thread([this] { StreamReceiveLoop(); });
    if (!m_progressThread.joinable()) {
        m_progressThread = std::thread([this] { ProgressClockLoop(); });
    }
}

void CMirovanCore::StopWorkerThreads() {
    m_bQuit = true;
    ShutdownConnection(m_sockStream.load());  // wakes a receiver blocked in a receive
    if (m_streamThread.joinable()) m_streamThread.join();
    if (m_progressThread.joinable()) m_progressThread.join();
}

// ---------------------------------------------------------------------------------------------
// Connect and query

void CMirovanCore::OnBnClickedConnect(const std::string& ipText) {
    const std::string ip = ipText.empty() ? "0.0.0.0" : ipText;
    if (ip == "0.0.0.0") {
        view_.ShowMessage(kMsgBadAddress);
        return;
    }
    if (Connected()) {
        if (ip == m_strDeviceIp) return;  // the session goes on as it is
        m_command.Close();
    }
    ConnectTo(ip);
}

void CMirovanCore::ConnectTo(const std::string& ip) {
    const SocketHandle command = OpenConnection(ip.c_str(), ports_.command);
    if (command == 0) {
        view_.ShowMessage(kMsgCannotConnect);
        m_sockCommand = kNoSocket;
        return;
    }
    // A device that stops answering ends a reply wait instead of freezing the window.
    SetReceiveTimeout(command, replyTimeoutMs_);
    if (!Handshake(command)) return;
    OpenStream(ip);
    m_strDeviceIp = ip;
    if (m_pDownloadDlg != nullptr) {
        m_pDownloadDlg->OpenDownloadLink(m_nSessionId, ip.c_str(), ports_.download);
    }
}

// Sends MSG_CONNECT and reads the one header that answers it; only MSG_CONNECT_REPLY carries the
// session id. False (the connection closed and marked -1) when either fails, a reply that does
// not come by the time-out included.
bool CMirovanCore::Handshake(SocketHandle command) {
    const ExchangeLimits limits{ReplyDeadline()};
    std::optional<CommandChannel::Turn> turn = m_command.Take(limits);
    if (!turn) {
        CloseSocket(command);
        m_sockCommand = kNoSocket;
        return false;
    }
    m_sockCommand = command;
    MessageReader reader = MakeConnectReplyReader();
    const ExchangeResult reply = turn->ExchangeHeader(BuildConnect(), reader, limits);
    if (reply.outcome == ExchangeOutcome::Reply) m_nSessionId = reply.header.value;
    if (reply.outcome == ExchangeOutcome::Reply || reply.outcome == ExchangeOutcome::Dropped)
        return true;
    CloseConnection(m_sockCommand);
    return false;
}

// The stream connection is bound before the receiver may see it, so a failed bind closes a
// socket that no other thread uses.
void CMirovanCore::OpenStream(const std::string& ip) {
    SharedSocket stream{OpenConnection(ip.c_str(), ports_.stream)};
    if (stream.load() == 0) {
        view_.ShowMessage(kMsgStreamFailed);
        ReplaceStream(kNoSocket);
        return;
    }
    SendMessage(stream, BuildStreamBind(m_nSessionId));  // a failure closes it and stores -1
    ReplaceStream(stream.load());
}

void CMirovanCore::ReplaceStream(SocketHandle stream) {
    const SocketHandle old = m_sockStream.exchange(stream);
    if (!IsConnected(old)) return;
    ShutdownConnection(old);  // the receiver wakes, drops it and turns to the new one
    std::lock_guard lock(retiredMutex_);
    retiredStreams_.push_back(old);
}

void CMirovanCore::CloseRetiredStreams() {
    std::vector<SocketHandle> retired;
    {
        std::lock_guard lock(retiredMutex_);
        retired.swap(retiredStreams_);
    }
    for (SocketHandle s : retired) CloseSocket(s);
}

void CMirovanCore::OnBnClickedQuery(std::time_t startDate, std::time_t startTime,
                                    std::time_t endDate, std::time_t endTime) {
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    QueryRange(QueryRangeEnd(startDate, startTime), QueryRangeEnd(endDate, endTime));
}

RangeListing::Status CMirovanCore::QueryRange(const CalendarTime& start, const CalendarTime& end,
                                              const std::atomic<bool>* stop) {
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return RangeListing::Status::NoReply;
    }
    const RangeListing listing = ListRecordRange(
        m_command, start, end, [this] { return ReplyDeadline(); }, stop);
    if (listing.status == RangeListing::Status::NoReply) return listing.status;
    m_records = listing.names;
    view_.ShowRecords(m_records);
    if (listing.status == RangeListing::Status::Incomplete)
        view_.ShowMessage(IncompleteListText(listing));
    return listing.status;
}

// Only a reply of the asked type is taken; a late reply of an earlier exchange is thrown away by
// the channel. Without a reply (none in time, the connection lost) nothing changes.
void CMirovanCore::ReadCommandReply(const OutgoingMessage& request, uint32_t replyType,
                                    Deadline deadline) {
    MessageReader reader({replyType}, kCommandReplyBufferSize);
    const ExchangeResult reply = m_command.Exchange(request, reader, {deadline});
    if (reply.outcome != ExchangeOutcome::Reply) return;
    const bool speedReply =
        reply.header.type == MSG_FAST_PLAY || reply.header.type == MSG_SLOW_PLAY;
    if (reply.header.type == MSG_RECORD_QUERY && !reply.body.empty()) {
        FillRecordList(reply.body);
    } else if (speedReply && reply.body.empty()) {
        m_nSpeedLevel = reply.header.value;
    }
}

// Shows only the entries that actually arrived: the count is clamped to the entries the body
// holds and to the list's capacity.
void CMirovanCore::FillRecordList(std::span<const uint8_t> body) {
    m_records = RecordListNames(body);
    view_.ShowRecords(m_records);
}

// ---------------------------------------------------------------------------------------------
// Playback commands

Deadline CMirovanCore::ReplyDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
}

// One command without a reply; a failed send closes the connection and marks it -1. Not sent
// when the connection's turn does not come by the deadline.
bool CMirovanCore::SendCommand(const OutgoingMessage& message, Deadline deadline) {
    return m_command.Send(message, {deadline});
}

void CMirovanCore::OnBnClickedPlay() {
    PlayBy(ReplyDeadline());
}

void CMirovanCore::PlayBy(Deadline deadline) {
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    const int row = view_.FirstSelectedRow();
    if (row < 0) {
        view_.ShowPrompt(kMsgSelectItem, kPromptCaption);
        return;
    }
    if (m_nPlayState == 1) {
        StopBy(deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplayPauseMs));
    }
    m_nSpeedLevel = 0;
    m_nTotalSeconds = 0;
    m_nStartTime = 0;
    m_nCurTime = 0;
    firstFrameArrival_ = 0;
    firstDrawnArrival_ = 0;
    videoFrames_ = 0;
    picturesDrawn_ = 0;
    const std::string name = row < static_cast<int>(m_records.size()) ? m_records[row] : "";
    if (name.empty()) return;
    playingName_ = name;
    ApplyRecordDuration(name);
    sound_.OnPlay();
    SendCommand(BuildPlay(name), deadline);
    m_nPlayState = 1;
}

void CMirovanCore::ApplyRecordDuration(std::string_view fileName) {
    const int32_t length = RecordLengthSeconds(fileName);
    view_.SetSliderRange(length);
    view_.SetTotalTimeText(TotalTimeText(length));
    m_nTotalSeconds = length;
    m_nCurTime = 0;
}

void CMirovanCore::OnBnClickedStop() {
    StopBy(ReplyDeadline());
}

void CMirovanCore::StopBy(Deadline deadline) {
    m_nPlayState = 0;
    m_nTotalSeconds = 0;
    m_nStartTime = 0;
    m_nCurTime = 0;
    sound_.OnStop();
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    SendCommand(BuildStop(), deadline);
}

void CMirovanCore::OnBnClickedPause() {
    const Deadline deadline = ReplyDeadline();
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    if (SendCommand(BuildPause(), deadline)) sound_.OnPauseToggled();
}

void CMirovanCore::SpeedCommand(MessageType type) {
    const Deadline deadline = ReplyDeadline();
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    ReadCommandReply(BuildHeaderOnly(type), type, deadline);
}

void CMirovanCore::OnBnClickedFastPlay() {
    SpeedCommand(MSG_FAST_PLAY);
}

void CMirovanCore::OnBnClickedSlowPlay() {
    SpeedCommand(MSG_SLOW_PLAY);
}

void CMirovanCore::OnNMReleasedcaptureSlider(int32_t position) {
    const Deadline deadline = ReplyDeadline();
    if (!Connected()) {
        view_.ShowMessage(kMsgNotConnected);
        return;
    }
    sound_.OnSeek();
    SendCommand(BuildSeek(position), deadline);
}

void CMirovanCore::OnNMDblclkRecordList(int nItem) {
    if (nItem < 0) return;  // below the last row
    const Deadline deadline = ReplyDeadline();
    StopBy(deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplayPauseMs));
    PlayBy(deadline);
}

void CMirovanCore::OnNMKillfocusRecordList(int selectionMark) {
    m_nMarkedItem = selectionMark;
    if (m_nMarkedItem >= 0) view_.SetRowMarked(m_nMarkedItem, true);
}

void CMirovanCore::OnNMSetfocusRecordList() {
    if (m_nMarkedItem >= 0) view_.SetRowMarked(m_nMarkedItem, false);
}
