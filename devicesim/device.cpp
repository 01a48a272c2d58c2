#include "devicesim/device.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "devicesim/frames.h"
#include "link/connection.h"

namespace {

using namespace std::chrono_literals;

// Clients send at most 118-byte messages; anything longer is read off and dropped.
constexpr size_t kClientMessageLimit = 1024;
// A stream or download connection must bind within this time.
constexpr int kBindTimeoutMs = 10000;
// Blocking waits wake this often to notice a stop.
constexpr int kPollMs = 200;
// The pieces of a split message: the first few go out with a pause between them, so the client
// sees the header and the start of the body arrive in several receives.
constexpr int kSplitPausedPieces = 16;
constexpr auto kSplitPause = std::chrono::milliseconds(5);
// A download asked for before the client's download connection has bound waits this long for it.
constexpr auto kDownloadBindWait = std::chrono::seconds(3);
// A type that no client reader accepts anywhere (the protocol leaves it unused).
constexpr uint32_t kUnexpectedType = 0x105;

// One accepted TCP connection. The socket stays open as long as the object lives, so other
// threads may shut it down (to wake a blocked send or receive) without racing a close.
struct Connection {
    Connection(int id, Channel channel, SocketHandle fd) : id(id), channel(channel), fd(fd) {}
    ~Connection() { CloseSocket(fd); }

    void Kill() {
        if (!dead.exchange(true)) ShutdownConnection(fd);
    }

    const int id;
    const Channel channel;
    const SocketHandle fd;
    std::mutex sendMutex;  // one whole message at a time
    int messagesSent = 0;  // messages sent on purpose (not injected ones), under sendMutex
    std::atomic<bool> dead{false};
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct ClientMessage {
    MessageHeader header{};
    std::vector<uint8_t> body;  // at most kClientMessageLimit bytes of it
};

enum class ReadOutcome { Message, Closed, Stopped, TimedOut };

// Receives exactly `length` bytes, waking every kPollMs to look at `stopping`.
ReadOutcome ReceiveExact(const Connection& c, uint8_t* data, size_t length,
                         const std::atomic<bool>& stopping,
                         std::chrono::steady_clock::time_point deadline) {
    size_t received = 0;
    while (received < length) {
        if (stopping) return ReadOutcome::Stopped;
        if (std::chrono::steady_clock::now() > deadline) return ReadOutcome::TimedOut;
        pollfd p{c.fd, POLLIN, 0};
        int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return ReadOutcome::Closed;
        if (ready <= 0) continue;
        ssize_t n = recv(c.fd, data + received, length - received, 0);
        if (n == 0) return ReadOutcome::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return ReadOutcome::Closed;
        }
        received += static_cast<size_t>(n);
    }
    return ReadOutcome::Message;
}

// Reads one client message. A length below 12 yields the header alone (there is no body to
// find); a body beyond kClientMessageLimit is read and dropped so the connection stays in step.
ReadOutcome ReadClientMessage(const Connection& c, ClientMessage& out,
                              const std::atomic<bool>& stopping, int timeoutMs = -1) {
    auto deadline = timeoutMs < 0
                        ? std::chrono::steady_clock::time_point::max()
                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t header[kHeaderSize];
    ReadOutcome got = ReceiveExact(c, header, kHeaderSize, stopping, deadline);
    if (got != ReadOutcome::Message) return got;
    out.header = ReadHeader(header);
    out.body.clear();
    if (out.header.length <= static_cast<int32_t>(kHeaderSize)) return ReadOutcome::Message;
    size_t bodyLength = static_cast<size_t>(out.header.length) - kHeaderSize;
    out.body.resize(std::min(bodyLength, kClientMessageLimit));
    got = ReceiveExact(c, out.body.data(), out.body.size(), stopping, deadline);
    if (got != ReadOutcome::Message) return got;
    std::vector<uint8_t> scratch;
    for (size_t rest = bodyLength - out.body.size(); rest > 0;) {
        scratch.resize(4096);
        size_t chunk = std::min(rest, scratch.size());
        got = ReceiveExact(c, scratch.data(), chunk, stopping, deadline);
        if (got != ReadOutcome::Message) return got;
        rest -= chunk;
    }
    return ReadOutcome::Message;
}

std::string NameFromBody(const CommandBody& body) {
    return std::string(FileNameText(body.fileName));
}

// The message type a connection normally carries from the device, for injected bad lengths.
uint32_t UsualType(Channel channel) {
    switch (channel) {
        case Channel::Command:
            return MSG_RECORD_QUERY;
        case Channel::Stream:
            return MSG_STREAM_FRAME;
        case Channel::Download:
            return MSG_DOWNLOAD_DATA;
    }
    return MSG_STREAM_FRAME;
}

size_t ClientBufferSize(Channel channel) {
    switch (channel) {
        case Channel::Command:
            return kCommandReplyBufferSize;
        case Channel::Stream:
            return kStreamBufferSize;
        case Channel::Download:
            return kDownloadBufferSize;
    }
    return kStreamBufferSize;
}

// ---------------------------------------------------------------------------------------------
// What the command connection asks of the player.
struct PlayerCommand {
    enum class Kind { Play, Stop, PauseToggle, Seek, Speed } kind;
    const Recording* recording = nullptr;
    int32_t positionSeconds = 0;
    int speedLevel = 0;
};

struct Session {
    int32_t id = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    ConnectionPtr stream;
    ConnectionPtr download;
    int speedLevel = 0;
    std::deque<PlayerCommand> playerCommands;
    std::deque<const Recording*> downloads;
    bool downloadStop = false;
    std::thread player;
    std::thread downloader;

    ConnectionPtr Download() {
        std::lock_guard lock(mutex);
        return download;
    }
};
using SessionPtr = std::shared_ptr<Session>;

// Play and Stop return to normal speed, as the client does at Play.
void TellPlayer(Session& session, const PlayerCommand& command) {
    std::lock_guard lock(session.mutex);
    if (command.kind == PlayerCommand::Kind::Play || command.kind == PlayerCommand::Kind::Stop)
        session.speedLevel = 0;
    session.playerCommands.push_back(command);
    session.wake.notify_all();
}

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

// ---------------------------------------------------------------------------------------------

struct DeviceSim::Impl {
    Impl(Catalogue c, const SimOptions& o, MessageLog& l)
        : catalogue(std::move(c)), options(o), faults(options.faults), log(l) {}

    Catalogue catalogue;
    SimOptions options;
    const FaultPlan& faults;
    MessageLog& log;

    std::atomic<bool> stopping{false};
    SocketHandle listeners[kChannelCount] = {kNoSocket, kNoSocket, kNoSocket};
    uint16_t ports[kChannelCount] = {};

    std::mutex mutex;  // guards everything below
    std::map<int32_t, SessionPtr> sessions;
    std::list<std::weak_ptr<Connection>> connections;
    std::map<std::string, const Recording*> aliases;  // names listed by --record-names
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;
    int nextConnectionId = 1;
    std::mt19937 random{std::random_device{}()};

    // Threads and connections.
    void Spawn(std::function<void()> work);
    void ReapWorkers(bool all);
    void AcceptLoop(Channel channel);
    ConnectionPtr Register(Channel channel, SocketHandle fd);

    // Sending, with the fault switches applied.
    bool Send(Connection& c, std::span<const uint8_t> message);
    bool SendPieces(Connection& c, std::span<const uint8_t> data);
    bool SendInjection(Connection& c, Injection::Kind kind);
    bool ClosesNow(Connection& c);

    // The command connection and its session.
    void CommandLoop(ConnectionPtr c);
    SessionPtr NewSession();
    void EndSession(const SessionPtr& session);
    void HandleCommand(Connection& c, SessionPtr& session, const ClientMessage& m);
    void AnswerQuery(Connection& c, const CommandBody& body);
    void AnswerDownload(Connection& c, Session& session, const CommandBody& body);
    void AnswerSpeed(Connection& c, Session& session, uint32_t type);
    const Recording* FindRecording(const std::string& name);
    std::vector<uint8_t> RecordListBody(const std::vector<const Recording*>& found);

    // Stream and download connections.
    void BindLoop(ConnectionPtr c);
    void PlayerLoop(SessionPtr session);
    void DownloadLoop(SessionPtr session);
    void SendDownload(Session& session, const Recording& recording);
};

void DeviceSim::Impl::Spawn(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex);
    workers.push_back(Worker{std::thread([work = std::move(work), done] {
                                 work();
                                 *done = true;
                             }),
                             done});
}

void DeviceSim::Impl::ReapWorkers(bool all) {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || *it->done) {
                finished.splice(finished.end(), workers, it++);
            } else {
                ++it;
            }
        }
    }
    for (Worker& w : finished) w.thread.join();
}

ConnectionPtr DeviceSim::Impl::Register(Channel channel, SocketHandle fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // split pieces leave at once
    std::lock_guard lock(mutex);
    auto c = std::make_shared<Connection>(nextConnectionId++, channel, fd);
    connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    connections.push_back(c);
    if (stopping) c->Kill();
    return c;
}

void DeviceSim::Impl::AcceptLoop(Channel channel) {
    SocketHandle listener = listeners[static_cast<int>(channel)];
    while (!stopping) {
        SocketHandle fd = AcceptConnection(listener, kPollMs);
        ReapWorkers(false);
        if (fd == kNoSocket) continue;
        ConnectionPtr c = Register(channel, fd);
        log.Event(c->id, channel, "accepted");
        if (channel == Channel::Command) {
            Spawn([this, c] { CommandLoop(c); });
        } else {
            Spawn([this, c] { BindLoop(c); });
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sending.

bool DeviceSim::Impl::SendPieces(Connection& c, std::span<const uint8_t> data) {
    if (faults.splitBytes == 0) return SendAll(c.fd, data);
    for (size_t offset = 0, piece = 0; offset < data.size(); offset += faults.splitBytes, ++piece) {
        size_t length = std::min(faults.splitBytes, data.size() - offset);
        if (!SendAll(c.fd, data.subspan(offset, length))) return false;
        if (piece < kSplitPausedPieces) std::this_thread::sleep_for(kSplitPause);
    }
    return true;
}

bool DeviceSim::Impl::SendInjection(Connection& c, Injection::Kind kind) {
    uint32_t type = UsualType(c.channel);
    switch (kind) {
        case Injection::Kind::Unexpected: {
            const uint8_t body[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
            return SendPieces(c, BuildMessage(kUnexpectedType, 0, body));
        }
        case Injection::Kind::Negative:
        case Injection::Kind::Short: {
            int32_t length = kind == Injection::Kind::Negative ? -12 : 8;
            std::vector<uint8_t> header(kHeaderSize);
            WriteHeader(header.data(), MessageHeader{type, length, 0});
            return SendPieces(c, header);
        }
        case Injection::Kind::Oversized: {
            // One byte more than the client's whole-message buffer, body sent in full (zeros)
            // so a reader that skips it stays in step.
            size_t total = ClientBufferSize(c.channel) + 1;
            std::vector<uint8_t> h(kHeaderSize);
            WriteHeader(h.data(), MessageHeader{type, static_cast<int32_t>(total), 0});
            if (!SendPieces(c, h)) return false;
            std::vector<uint8_t> zeros(64 * 1024);
            for (size_t rest = total - kHeaderSize; rest > 0;) {
                size_t chunk = std::min(rest, zeros.size());
                if (!SendAll(c.fd, std::span<const uint8_t>(zeros.data(), chunk))) return false;
                rest -= chunk;
            }
            return true;
        }
    }
    return false;
}

// The --close-after switch: true (and the connection shut) once the count is reached.
bool DeviceSim::Impl::ClosesNow(Connection& c) {
    const auto& limit = faults.closeAfter[static_cast<int>(c.channel)];
    if (!limit || c.messagesSent < *limit) return false;
    if (!c.dead) log.Event(c.id, c.channel, "closed by fault", 0, "close-after");
    c.Kill();
    return true;
}

bool DeviceSim::Impl::Send(Connection& c, std::span<const uint8_t> message) {
    std::lock_guard lock(c.sendMutex);
    if (c.dead || ClosesNow(c)) return false;
    for (const Injection& injection : faults.injections) {
        if (injection.channel != c.channel || c.messagesSent % injection.every != 0) continue;
        if (!SendInjection(c, injection.kind)) {
            c.Kill();
            return false;
        }
    }
    if (!SendPieces(c, message)) {
        log.Event(c.id, c.channel, "send failed");
        c.Kill();
        return false;
    }
    ++c.messagesSent;
    ClosesNow(c);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Command connection.

SessionPtr DeviceSim::Impl::NewSession() {
    auto session = std::make_shared<Session>();
    {
        std::lock_guard lock(mutex);
        // Positive and never 0 or -1, which clients use for "none"; random so that an id from an
        // earlier run or session is not accepted by accident.
        std::uniform_int_distribution<int32_t> pick(1, INT32_MAX);
        do {
            session->id = pick(random);
        } while (sessions.count(session->id));
        sessions[session->id] = session;
    }
    session->player = std::thread([this, session] { PlayerLoop(session); });
    session->downloader = std::thread([this, session] { DownloadLoop(session); });
    return session;
}

void DeviceSim::Impl::EndSession(const SessionPtr& session) {
    {
        std::lock_guard lock(mutex);
        sessions.erase(session->id);
    }
    ConnectionPtr stream, download;
    {
        std::lock_guard lock(session->mutex);
        session->ended = true;
        stream = session->stream;
        download = session->download;
    }
    // Wake a player or downloader blocked in a send before waiting for them.
    if (stream) stream->Kill();
    if (download) download->Kill();
    session->wake.notify_all();
    session->player.join();
    session->downloader.join();
    std::lock_guard lock(session->mutex);
    session->stream.reset();
    session->download.reset();
}

void DeviceSim::Impl::CommandLoop(ConnectionPtr c) {
    if (faults.closeAfter[0] == 0) {
        std::lock_guard lock(c->sendMutex);
        ClosesNow(*c);
    }
    SessionPtr session;
    ClientMessage m;
    ReadOutcome got;
    while ((got = ReadClientMessage(*c, m, stopping)) == ReadOutcome::Message) {
        log.Message(c->id, Channel::Command, m.header, m.body);
        HandleCommand(*c, session, m);
    }
    log.Event(c->id, Channel::Command, got == ReadOutcome::Stopped ? "stopped" : "closed",
              session ? session->id : 0);
    c->Kill();
    if (session) EndSession(session);
}

void DeviceSim::Impl::HandleCommand(Connection& c, SessionPtr& session, const ClientMessage& m) {
    const uint32_t type = m.header.type;
    if (faults.neverAnswer.count(type)) {
        log.Event(c.id, c.channel, "left unanswered", session ? session->id : 0);
        return;
    }
    if (type == MSG_CONNECT) {
        if (!session) session = NewSession();
        log.Event(c.id, c.channel, "session", session->id);
        std::vector<uint8_t> reply(kHeaderSize);
        WriteHeader(reply.data(), MessageHeader{faults.connectReplyType.value_or(MSG_CONNECT_REPLY),
                                                static_cast<int32_t>(kHeaderSize), session->id});
        Send(c, reply);
        return;
    }
    if (!session) {
        log.Event(c.id, c.channel, "ignored before MSG_CONNECT");
        return;
    }
    const bool hasBody = m.body.size() == sizeof(CommandBody) &&
                         m.header.length == static_cast<int32_t>(kCommandMessageSize);
    CommandBody body{};
    if (hasBody) body = ReadCommandBody(m.body.data());
    auto toPlayer = [&](PlayerCommand command) { TellPlayer(*session, command); };
    switch (type) {
        case MSG_RECORD_QUERY:
            if (hasBody) AnswerQuery(c, body);
            break;
        case MSG_PLAY:
            if (!hasBody) break;
            if (const Recording* r = FindRecording(NameFromBody(body))) {
                toPlayer({PlayerCommand::Kind::Play, r});
            } else {
                log.Event(c.id, c.channel, "unknown recording", session->id, NameFromBody(body));
            }
            break;
        case MSG_STOP:
            toPlayer({PlayerCommand::Kind::Stop});
            break;
        case MSG_PAUSE:
            toPlayer({PlayerCommand::Kind::PauseToggle});
            break;
        case MSG_SEEK:
            if (hasBody) toPlayer({PlayerCommand::Kind::Seek, nullptr, body.position});
            break;
        case MSG_FAST_PLAY:
        case MSG_SLOW_PLAY:
            AnswerSpeed(c, *session, type);
            break;
        case MSG_DOWNLOAD_REQUEST:
            if (hasBody) AnswerDownload(c, *session, body);
            break;
        case MSG_DOWNLOAD_STOP: {
            // Requests still waiting were answered already: each becomes an empty file (just
            // the end marker), since the client waits for the end of every file it asked for.
            std::lock_guard lock(session->mutex);
            std::fill(session->downloads.begin(), session->downloads.end(), nullptr);
            session->downloadStop = true;
            session->wake.notify_all();
            break;
        }
        default:
            break;  // logged above; nothing to do
    }
}

void DeviceSim::Impl::AnswerSpeed(Connection& c, Session& session, uint32_t type) {
    int level;
    {
        std::lock_guard lock(session.mutex);
        level = session.speedLevel = StepSpeedLevel(session.speedLevel, type == MSG_FAST_PLAY);
        session.playerCommands.push_back({PlayerCommand::Kind::Speed, nullptr, 0, level});
        session.wake.notify_all();
    }
    std::vector<uint8_t> reply(kHeaderSize);
    WriteHeader(reply.data(), MessageHeader{type, static_cast<int32_t>(kHeaderSize), level});
    Send(c, reply);
}

const Recording* DeviceSim::Impl::FindRecording(const std::string& name) {
    if (const Recording* r = catalogue.Find(name)) return r;
    std::lock_guard lock(mutex);
    auto it = aliases.find(name);
    return it == aliases.end() ? nullptr : it->second;
}

// The record list reply body. With --record-names the listed names are changed (and remembered,
// so that a client asking for them by those names is served); with --record-count the count
// field says whatever the switch gives.
std::vector<uint8_t> DeviceSim::Impl::RecordListBody(const std::vector<const Recording*>& found) {
    RecordList list{};
    list.count = faults.recordCount.value_or(static_cast<int32_t>(found.size()));
    const bool altered =
        faults.namesWithDotDot || faults.namesWithSeparators || faults.namesWithoutTerminator;
    for (size_t i = 0; i < found.size(); ++i) {
        std::string name = found[i]->name;
        if (altered) {
            std::string times = name.substr(0, std::min<size_t>(name.size(), 41));
            size_t index = static_cast<size_t>(found[i] - catalogue.Recordings().data()) + 1;
            name = (faults.namesWithDotDot ? "../" : "") + times +
                   (faults.namesWithSeparators ? "/\\" : " ") + std::to_string(index);
            if (faults.namesWithoutTerminator) name.resize(kFileNameSize, '_');
            name.resize(std::min(
                name.size(), faults.namesWithoutTerminator ? kFileNameSize : kFileNameSize - 1));
            // A client can send back at most 49 bytes: that is the name it will ask for.
            std::lock_guard lock(mutex);
            aliases[name.substr(0, kFileNameSize - 1)] = found[i];
        }
        std::memcpy(list.names[i], name.data(), name.size());
    }
    std::vector<uint8_t> body(sizeof(RecordList));
    WriteRecordList(body.data(), list);
    return body;
}

void DeviceSim::Impl::AnswerQuery(Connection& c, const CommandBody& body) {
    std::vector<const Recording*> found =
        catalogue.Query(QueryRangeFromBody(body), static_cast<size_t>(kMaxRecords));
    Send(c, BuildMessage(MSG_RECORD_QUERY, 0, RecordListBody(found)));
}

void DeviceSim::Impl::AnswerDownload(Connection& c, Session& session, const CommandBody& body) {
    std::string name = NameFromBody(body);
    const Recording* r = FindRecording(name);
    std::vector<uint8_t> reply(kHeaderSize);
    // An unknown name is answered with size -1 and an empty file (just the end marker), so a
    // client waiting for the end of the file is not left waiting for ever.
    WriteHeader(reply.data(), MessageHeader{MSG_DOWNLOAD_REPLY, static_cast<int32_t>(kHeaderSize),
                                            r ? r->SizeKiB() : -1});
    if (!r) log.Event(c.id, c.channel, "unknown recording", session.id, name);
    Send(c, reply);
    std::lock_guard lock(session.mutex);
    session.downloads.push_back(r);
    session.wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Stream and download connections: the first message binds them to a session.

void DeviceSim::Impl::BindLoop(ConnectionPtr c) {
    const uint32_t bindType = c->channel == Channel::Stream ? MSG_STREAM_BIND : MSG_DOWNLOAD_BIND;
    ClientMessage m;
    ReadOutcome got = ReadClientMessage(*c, m, stopping, kBindTimeoutMs);
    if (got != ReadOutcome::Message) {
        log.Event(c->id, c->channel, got == ReadOutcome::TimedOut ? "bind timed out" : "closed");
        c->Kill();
        return;
    }
    log.Message(c->id, c->channel, m.header, m.body);
    SessionPtr session;
    if (m.header.type == bindType && m.header.length == static_cast<int32_t>(kHeaderSize)) {
        std::lock_guard lock(mutex);
        auto it = sessions.find(m.header.value);
        if (it != sessions.end()) session = it->second;
    }
    if (!session) {
        log.Event(c->id, c->channel, "bind rejected", m.header.value);
        c->Kill();
        return;
    }
    ConnectionPtr previous;
    {
        std::lock_guard lock(session->mutex);
        if (session->ended) {
            c->Kill();
            return;
        }
        ConnectionPtr& slot = c->channel == Channel::Stream ? session->stream : session->download;
        previous = std::exchange(slot, c);
        session->wake.notify_all();
    }
    if (previous) previous->Kill();
    log.Event(c->id, c->channel, "bound", session->id);
    std::lock_guard lock(c->sendMutex);
    if (faults.closeAfter[static_cast<int>(c->channel)] == 0) ClosesNow(*c);
}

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

void DeviceSim::Impl::DownloadLoop(SessionPtr session) {
    std::unique_lock lock(session->mutex);
    while (true) {
        session->wake.wait(lock, [&] { return session->ended || !session->downloads.empty(); });
        if (session->ended) return;
        const Recording* recording = session->downloads.front();
        session->downloads.pop_front();
        session->downloadStop = false;
        session->wake.wait_for(lock, kDownloadBindWait,
                               [&] { return session->ended || session->download; });
        lock.unlock();
        ConnectionPtr download = session->Download();
        if (!download) {
            log.Event(0, Channel::Download, "no download connection", session->id);
        } else if (recording) {
            SendDownload(*session, *recording);
        } else {
            Send(*download, BuildMessage(MSG_DOWNLOAD_DATA, 0, {}));
        }
        lock.lock();
    }
}

// A recording's frames as fast as the connection takes them, then the end marker (also after a
// stop, so the client learns that this file is over); a picture as one message.
void DeviceSim::Impl::SendDownload(Session& session, const Recording& recording) {
    ConnectionPtr c = session.Download();
    auto stopRequested = [&] {
        std::lock_guard lock(session.mutex);
        return session.ended || session.downloadStop;
    };
    std::string error;
    auto source = MediaSource::Open(recording.path, error);
    MediaPacket packet;
    if (recording.picture) {
        if (source && source->Next(packet)) {
            Send(*c, BuildMessage(MSG_DOWNLOAD_PICTURE, 0, packet.data));
            return;
        }
        // A picture that cannot be read any more ends as an empty file, like a name not listed.
    } else {
        while (source && !stopRequested() && source->Next(packet)) {
            if (!Send(*c, BuildMediaFrameMessage(MSG_DOWNLOAD_DATA, packet, recording.info)))
                return;
        }
    }
    Send(*c, BuildMessage(MSG_DOWNLOAD_DATA, 0, {}));
}

// ---------------------------------------------------------------------------------------------

DeviceSim::DeviceSim(Catalogue catalogue, const SimOptions& options, MessageLog& log)
    : impl_(std::make_unique<Impl>(std::move(catalogue), options, log)) {}

DeviceSim::~DeviceSim() {
    Stop();
}

const Catalogue& DeviceSim::Recordings() const {
    return impl_->catalogue;
}

uint16_t DeviceSim::Port(Channel channel) const {
    return impl_->ports[static_cast<int>(channel)];
}

bool DeviceSim::Start(std::string& error) {
    Impl& d = *impl_;
    for (int i = 0; i < kChannelCount; ++i) {
        if (d.faults.noListen[i]) continue;
        SocketHandle s = ListenTcp(d.options.bindAddress.c_str(), d.options.ports[i], 16);
        if (s == kNoSocket) {
            int why = errno;
            std::string where = d.options.bindAddress + ":" + std::to_string(d.options.ports[i]);
            if (why == EADDRINUSE) {
                error = "port " + std::to_string(d.options.ports[i]) + " (" +
                        ChannelName(static_cast<Channel>(i)) + ") on " + d.options.bindAddress +
                        " is already in use; stop the program that holds it (another "
                        "mirovan-devicesim?) or choose other ports with --ports";
            } else {
                error = "cannot listen on " + where + ": " + std::strerror(why);
            }
            for (SocketHandle& l : d.listeners) {
                CloseSocket(l);
                l = kNoSocket;
            }
            return false;
        }
        d.listeners[i] = s;
        d.ports[i] = LocalPort(s);
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (d.listeners[i] == kNoSocket) continue;
        d.Spawn([&d, i] { d.AcceptLoop(static_cast<Channel>(i)); });
    }
    return true;
}

void DeviceSim::Stop() {
    Impl& d = *impl_;
    if (d.stopping.exchange(true)) return;
    {
        std::lock_guard lock(d.mutex);
        for (auto& weak : d.connections)
            if (auto c = weak.lock()) c->Kill();
    }
    // The accept threads are among the workers; once they are joined nothing spawns more, and
    // a second pass collects whatever they started meanwhile.
    d.ReapWorkers(true);
    d.ReapWorkers(true);
    for (SocketHandle& l : d.listeners) {
        CloseSocket(l);
        l = kNoSocket;
    }
}
