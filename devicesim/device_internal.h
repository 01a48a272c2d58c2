// What the parts of the simulated device share: its connections, sessions and the state behind
// DeviceSim. Private to devicesim/device*.cpp; each concern lives in its own file:
//   device_connections.cpp  accepting and binding connections, reading client messages, and the
//                           send that applies the fault switches
//   device_commands.cpp     the command connection and its session
//   device_player.cpp       the player loop on the stream connection
//   device_download.cpp     the download loop on the download connection
//   device.cpp              start and stop
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/device.h"
#include "link/connection.h"

namespace devicesim {

// Clients send at most 118-byte messages; anything longer is read off and dropped.
inline constexpr size_t kClientMessageLimit = 1024;
// A stream or download connection must bind within this time.
inline constexpr auto kBindTimeout = std::chrono::seconds(10);
// The accept loops wake this often to notice a stop.
inline constexpr int kAcceptWaitMs = 200;
// The pieces of a split message: the first few go out with a pause between them, so the client
// sees the header and the start of the body arrive in several receives.
inline constexpr int kSplitPausedPieces = 16;
inline constexpr auto kSplitPause = std::chrono::milliseconds(5);
// A download asked for before the client's download connection has bound waits this long for it.
inline constexpr auto kDownloadBindWait = std::chrono::seconds(3);
// A type that no client reader accepts anywhere (the protocol leaves it unused).
inline constexpr uint32_t kUnexpectedType = 0x105;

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
    // --trickle-reply: the pause after each byte of the reply being sent; set and read only by
    // the thread that answers the command connection.
    int replyPacingMs = 0;
    std::atomic<bool> dead{false};
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct ClientMessage {
    MessageHeader header{};
    std::vector<uint8_t> body;  // at most kClientMessageLimit bytes of it
};

// Reads one client message, waiting at most until `deadline`. A length below 12 yields the
// header alone (there is no body to find); a body beyond kClientMessageLimit is read and dropped
// so the connection stays in step.
ExactRead ReadClientMessage(const Connection& c, ClientMessage& out,
                            const std::atomic<bool>& stopping, Deadline deadline = kNoDeadline);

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
    int downloadsServed = 0;  // by the downloader thread
    std::thread player;
    std::thread downloader;
    std::thread keeper;  // --keep-alive only

    ConnectionPtr Download() {
        std::lock_guard lock(mutex);
        return download;
    }
};
using SessionPtr = std::shared_ptr<Session>;

// Play and Stop return to normal speed, as the client does at Play.
void TellPlayer(Session& session, const PlayerCommand& command);

}  // namespace devicesim

struct DeviceSim::Impl {
    using Connection = devicesim::Connection;
    using ConnectionPtr = devicesim::ConnectionPtr;
    using ClientMessage = devicesim::ClientMessage;
    using Session = devicesim::Session;
    using SessionPtr = devicesim::SessionPtr;

    Impl(Catalogue c, const SimOptions& o, MessageLog& l)
        : catalogue(std::move(c)), options(o), faults(options.faults), log(l) {
        if (faults.repeatRecordings) catalogue.RepeatFirstVideo(*faults.repeatRecordings);
    }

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
    bool SendKeepAlive(Connection& c);
    // Waits `ms` or until the device stops or `c` dies; false in those cases.
    bool PauseUnlessGone(const Connection& c, int ms);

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
    bool SendFaultInDownload(Connection& c, int framesSent, const Recording& recording);
    std::vector<uint8_t> PictureBody();
    void KeepAliveLoop(SessionPtr session);
};
