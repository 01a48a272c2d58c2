// The command connection of the simulated device and the session it opens: the handshake, the
// record query, the player commands, speed changes and download requests.
#include <algorithm>
#include <cstring>

#include "devicesim/device_internal.h"
#include "devicesim/frames.h"

using namespace devicesim;

namespace {

std::string NameFromBody(const CommandBody& body) {
    return std::string(FileNameText(body.fileName));
}

}  // namespace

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
    const auto& keepAlive = faults.keepAliveMs;
    if (std::any_of(keepAlive.begin(), keepAlive.end(), [](auto& k) { return k.has_value(); }))
        session->keeper = std::thread([this, session] { KeepAliveLoop(session); });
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
    if (session->keeper.joinable()) session->keeper.join();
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
    ExactRead got;
    while ((got = ReadClientMessage(*c, m, stopping)) == ExactRead::Complete) {
        // A connection this side closed takes no further commands, even ones that had already
        // arrived when it was closed (a shut-down socket still hands them out).
        if (c->dead) break;
        log.Message(c->id, Channel::Command, m.header, m.body);
        HandleCommand(*c, session, m);
    }
    log.Event(c->id, Channel::Command, got == ExactRead::Stopped ? "stopped" : "closed",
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
    if (auto late = faults.lateReplyMs.find(type); late != faults.lateReplyMs.end()) {
        log.Event(c.id, c.channel, "answered late", session ? session->id : 0);
        if (!PauseUnlessGone(c, late->second)) return;
    }
    auto trickle = faults.trickleReplyMs.find(type);
    c.replyPacingMs = trickle == faults.trickleReplyMs.end() ? 0 : trickle->second;
    if (type == MSG_CONNECT) {
        if (!session) session = NewSession();
        log.Event(c.id, c.channel, "session", session->id);
        const auto replyType = faults.connectReplyType.value_or(MSG_CONNECT_REPLY);
        Send(c, BuildMessage(replyType, session->id));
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
    Send(c, BuildMessage(type, level));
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
    // An unknown name is answered with size -1 and an empty file (just the end marker), so a
    // client waiting for the end of the file is not left waiting for ever.
    if (!r) log.Event(c.id, c.channel, "unknown recording", session.id, name);
    Send(c, BuildMessage(MSG_DOWNLOAD_REPLY, r ? r->SizeKiB() : -1));
    std::lock_guard lock(session.mutex);
    session.downloads.push_back(r);
    session.wake.notify_all();
}
