// The core's connect, query and playback commands against the simulated device, seen through a
// view that records what the core shows.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "playback_fixture.h"

namespace {

// The download side as the connect step sees it: records each request to open.
struct RecordingDownloadLink : IDownloadLink {
    void OpenDownloadLink(int32_t sessionId, const char* ip, uint16_t port) override {
        opened.push_back(std::to_string(sessionId) + "@" + ip + ":" + std::to_string(port));
    }
    std::vector<std::string> opened;
};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CoreSessionTest : public ::testing::Test {
protected:
    void SetUp() override { core.SetDownloadLink(&downloads); }

    // A simulator whose log lands in a file of this test.
    std::unique_ptr<DeviceSim> Start(SimOptions options = DefaultOptions()) {
        logDir.emplace("core-session");
        logFile = logDir->path() / "sim.log";
        std::string error;
        EXPECT_TRUE(log.Open(logFile, error)) << error;
        return StartSim(options, log);
    }
    std::string Log() { return ReadText(logFile); }

    void ConnectAndQuery() {
        core.OnBnClickedConnect("127.0.0.1");
        core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
    }

    RecordingView view;
    RecordingDownloadLink downloads;
    CMirovanCore core{view, nullptr};
    std::optional<testing_support::TempDir> logDir;  // outlives the log that writes into it
    MessageLog log;
    std::filesystem::path logFile;
};

TEST_F(CoreSessionTest, ConnectMakesTheThreeConnectionsSilently) {
    auto sim = Start();
    core.OnBnClickedConnect("127.0.0.1");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(IsConnected(core.m_sockCommand.load()));
    EXPECT_TRUE(IsConnected(core.m_sockStream.load()));
    EXPECT_NE(core.m_nSessionId, 0);
    EXPECT_EQ(core.m_strDeviceIp, "127.0.0.1");
    ASSERT_EQ(downloads.opened.size(), 1u);
    EXPECT_EQ(downloads.opened[0], std::to_string(core.m_nSessionId) + "@127.0.0.1:1103");

    // The same address again keeps the session: no second handshake, no message.
    const SocketHandle command = core.m_sockCommand.load();
    core.OnBnClickedConnect("127.0.0.1");
    EXPECT_EQ(core.m_sockCommand.load(), command);
    EXPECT_EQ(downloads.opened.size(), 1u);
    EXPECT_TRUE(view.messages.empty());

    // A lost command connection connects anew with the same address.
    CloseConnection(core.m_sockCommand);
    core.OnBnClickedConnect("127.0.0.1");
    EXPECT_TRUE(IsConnected(core.m_sockCommand.load()));
    EXPECT_EQ(downloads.opened.size(), 2u);
}

TEST_F(CoreSessionTest, ConnectFailuresSayWhatWentWrong) {
    struct Case {
        const char* what;
        std::function<void(SimOptions&)> fault;  // null: no device at all
        const char* address;
        std::vector<std::string> messages;
        bool command, stream;
        size_t downloadsOpened;
    } cases[] = {
        {"empty address", [](SimOptions&) {}, "", {CMirovanCore::kMsgBadAddress}, false, false, 0},
        {"0.0.0.0", [](SimOptions&) {}, "0.0.0.0", {CMirovanCore::kMsgBadAddress}, false, false, 0},
        {"no device", nullptr, "127.0.0.1", {CMirovanCore::kMsgCannotConnect}, false, false, 0},
        {"stream port closed",
         [](SimOptions& o) { o.faults.noListen[static_cast<int>(Channel::Stream)] = true; },
         "127.0.0.1",
         {CMirovanCore::kMsgStreamFailed},
         true,
         false,
         1},
        {"reply of another type",
         [](SimOptions& o) { o.faults.connectReplyType = MSG_FAST_PLAY; },
         "127.0.0.1",
         {},
         true,
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingView caseView;
        RecordingDownloadLink caseDownloads;
        CMirovanCore caseCore(caseView, nullptr);
        caseCore.SetDownloadLink(&caseDownloads);
        SimOptions options = DefaultOptions();
        std::unique_ptr<DeviceSim> sim;
        if (c.fault) {
            c.fault(options);
            sim = StartSim(options, log);
        }
        caseCore.OnBnClickedConnect(c.address);
        EXPECT_EQ(caseView.messages, c.messages);
        EXPECT_EQ(IsConnected(caseCore.m_sockCommand.load()), c.command);
        EXPECT_EQ(IsConnected(caseCore.m_sockStream.load()), c.stream);
        EXPECT_EQ(caseDownloads.opened.size(), c.downloadsOpened);
        // Only a MSG_CONNECT_REPLY carries a session id.
        EXPECT_EQ(caseCore.m_nSessionId != 0, c.downloadsOpened == 1 && !c.stream);
    }
}

// Another address closes the old session and makes a new one with the other device.
TEST_F(CoreSessionTest, AnotherAddressReconnects) {
    auto first = Start();
    MessageLog secondLog;
    SimOptions options = DefaultOptions();
    options.bindAddress = "127.0.0.2";
    auto second = StartSim(options, secondLog);
    core.OnBnClickedConnect("127.0.0.1");
    core.OnBnClickedConnect("127.0.0.2");
    EXPECT_EQ(core.m_strDeviceIp, "127.0.0.2");
    EXPECT_TRUE(IsConnected(core.m_sockCommand.load()));
    EXPECT_TRUE(IsConnected(core.m_sockStream.load()));
    ASSERT_EQ(downloads.opened.size(), 2u);
    EXPECT_NE(downloads.opened[1].find("@127.0.0.2:1103"), std::string::npos);
    // The old device saw its command connection end.
    EXPECT_TRUE(WaitFor([&] { return Log().find("\"closed\"") != std::string::npos; })) << Log();
}

// A device that answers MSG_CONNECT with a header promising a body it never sends: the reply
// wait ends at the time-out with the session id, and the window is free again.
TEST_F(CoreSessionTest, ConnectReplyWithoutItsBodyDoesNotHang) {
    const SocketHandle commandListener = ListenTcp("127.0.0.1", 0, 1);
    const SocketHandle streamListener = ListenTcp("127.0.0.1", 0, 1);
    ASSERT_NE(commandListener, kNoSocket);
    std::thread device([&] {
        const SocketHandle s = AcceptConnection(commandListener, 5000);
        uint8_t request[kHeaderSize];
        SharedSocket peer{s};
        MessageReader reader({MSG_CONNECT}, 64);
        reader.Receive(peer);
        uint8_t reply[kHeaderSize];
        WriteHeader(reply, MessageHeader{MSG_CONNECT_REPLY, 20, 77});
        SendAll(s, reply);
        (void)request;
        CloseSocket(AcceptConnection(streamListener, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        CloseConnection(peer);
    });
    CMirovanCore slowCore(view, nullptr,
                          DevicePorts{LocalPort(commandListener), LocalPort(streamListener), 1});
    slowCore.SetReplyTimeoutMs(300);
    const auto started = std::chrono::steady_clock::now();
    slowCore.OnBnClickedConnect("127.0.0.1");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
    EXPECT_EQ(slowCore.m_nSessionId, 77);
    EXPECT_TRUE(IsConnected(slowCore.m_sockCommand.load()));
    device.join();
    CloseSocket(commandListener);
    CloseSocket(streamListener);
}

TEST_F(CoreSessionTest, QueryFillsTheListFromTheReply) {
    auto sim = Start();
    core.OnBnClickedQuery(0, 0, 0, 0);
    EXPECT_EQ(view.messages, std::vector<std::string>{CMirovanCore::kMsgNotConnected});

    ConnectAndQuery();
    EXPECT_EQ(view.names, (std::vector<std::string>{kH264Name, kH265Name, kJpegName}));
    EXPECT_EQ(core.Records().size(), 3u);
    EXPECT_NE(Log().find("\"start\":[1970,1,1,"), std::string::npos) << Log();

    // A day without recordings empties the list.
    core.OnBnClickedQuery(86400 * 2, 0, 86400 * 2, 0);
    EXPECT_TRUE(view.names.empty());
    EXPECT_TRUE(core.Records().empty());
}

TEST_F(CoreSessionTest, RecordListRepliesAreClampedToWhatArrived) {
    auto body = [](int32_t count, size_t entries, bool terminated = true) {
        std::vector<uint8_t> bytes(4 + entries * kFileNameSize, 0);
        PutLe32(bytes.data(), static_cast<uint32_t>(count));
        for (size_t i = 0; i < entries; ++i) {
            std::memset(bytes.data() + 4 + i * kFileNameSize, 'a' + static_cast<int>(i),
                        terminated ? 10 : kFileNameSize);
        }
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        size_t rows;
        size_t firstNameLength;
    } cases[] = {
        {"count 3 of 5 entries", body(3, 5), 3, 10},
        {"count 3, 2 entries arrived", body(3, 2), 2, 10},
        {"count beyond 1024", body(5000, kMaxRecords), kMaxRecords, 10},
        {"negative count", body(-4, 2), 0, 0},
        {"body shorter than the count", std::vector<uint8_t>{3, 0}, 0, 0},
        {"names without terminator", body(2, 2, false), 2, kFileNameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core.FillRecordList(c.body);
        EXPECT_EQ(view.names.size(), c.rows);
        EXPECT_EQ(core.Records().size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(view.names[0].size(), c.firstNameLength);
        }
    }
}

// A reply holds at most 1024 names. A full one is followed by a query from the latest start it
// listed, until the range is covered, each recording listed once; a full reply that cannot be
// followed (a count beyond the names it holds: empty names, and the next reply lists nothing
// later) is shown with a message saying the list is incomplete.
TEST_F(CoreSessionTest, AListLongerThanOneReplyIsQueriedOnOrSaidIncomplete) {
    struct Case {
        const char* what;
        void (*fault)(FaultPlan&);
        size_t rows;
        int queries;
        bool incomplete;
    } cases[] = {
        {"1100 recordings in a day", [](FaultPlan& f) { f.repeatRecordings = 1100; }, 1100, 2,
         false},
        {"exactly 1024", [](FaultPlan& f) { f.repeatRecordings = 1024; }, 1024, 2, false},
        {"a count of 5000 over 3 recordings", [](FaultPlan& f) { f.recordCount = 5000; }, 3, 2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.messages.clear();
        SimOptions options = DefaultOptions();
        c.fault(options.faults);
        auto sim = Start(options);
        ConnectAndQuery();
        EXPECT_EQ(view.names.size(), c.rows);
        EXPECT_EQ(core.Records().size(), c.rows);
        EXPECT_EQ(std::set<std::string>(view.names.begin(), view.names.end()).size(), c.rows);
        if (!view.names.empty()) {
            EXPECT_EQ(view.names[0], sim->Recordings().Recordings()[0].name);
        }
        size_t queries = 0;
        for (size_t at = Log().find("MSG_RECORD_QUERY"); at != std::string::npos;
             at = Log().find("MSG_RECORD_QUERY", at + 1))
            ++queries;
        EXPECT_EQ(queries, static_cast<size_t>(c.queries)) << Log();
        const bool saidIncomplete =
            !view.messages.empty() && view.messages.back().find("incomplete") != std::string::npos;
        EXPECT_EQ(saidIncomplete, c.incomplete);
        CloseConnection(core.m_sockCommand);  // the next case connects to its own device
    }
}

// A device that never answers a query keeps neither the window nor the connection hostage.
TEST_F(CoreSessionTest, UnansweredQueryEndsAtTheTimeOut) {
    SimOptions options = DefaultOptions();
    options.faults.neverAnswer = {MSG_RECORD_QUERY};
    auto sim = Start(options);
    core.SetReplyTimeoutMs(300);
    ConnectAndQuery();
    EXPECT_EQ(view.listFills, 0);
    EXPECT_TRUE(IsConnected(core.m_sockCommand.load()));
}

TEST_F(CoreSessionTest, CommandsWhileNotConnected) {
    core.m_nPlayState = 1;
    core.m_nCurTime = 5000;
    core.OnBnClickedStop();
    EXPECT_EQ(core.m_nPlayState, 0);  // cleared before the message
    EXPECT_EQ(core.m_nCurTime, 0u);
    for (auto handler : {&CMirovanCore::OnBnClickedPlay, &CMirovanCore::OnBnClickedPause,
                         &CMirovanCore::OnBnClickedFastPlay, &CMirovanCore::OnBnClickedSlowPlay}) {
        (core.*handler)();
    }
    core.OnNMReleasedcaptureSlider(0);
    EXPECT_EQ(view.messages, std::vector<std::string>(6, CMirovanCore::kMsgNotConnected));

    view.messages.clear();
    core.OnNMDblclkRecordList(0);  // the Stop step and the Play step each say so
    EXPECT_EQ(view.messages.size(), 2u);
    core.OnNMDblclkRecordList(-1);  // below the last row
    EXPECT_EQ(view.messages.size(), 2u);
}

TEST_F(CoreSessionTest, PlaybackCommandsReachTheDevice) {
    auto sim = Start();
    ConnectAndQuery();
    core.OnBnClickedPlay();
    EXPECT_EQ(view.messages, std::vector<std::string>{"prompt: Please select at least one item"});

    view.selectedRow = 0;
    core.OnBnClickedPlay();
    EXPECT_EQ(core.m_nPlayState, 1);
    EXPECT_EQ(core.m_nTotalSeconds, 6);
    EXPECT_EQ(view.sliderMaximum, 6);
    EXPECT_EQ(view.totalText, "/  00:00:06");

    core.OnBnClickedFastPlay();
    EXPECT_EQ(core.m_nSpeedLevel, 1);
    core.OnBnClickedSlowPlay();
    core.OnBnClickedSlowPlay();
    EXPECT_EQ(core.m_nSpeedLevel, -1);
    core.OnBnClickedPause();
    core.OnNMReleasedcaptureSlider(3);
    core.OnBnClickedStop();
    EXPECT_EQ(core.m_nPlayState, 0);
    EXPECT_EQ(core.m_nTotalSeconds, 0);

    EXPECT_TRUE(WaitFor([&] { return Log().find("\"type\":257") != std::string::npos; }));
    const std::string log = Log();
    const size_t play = log.find("\"type\":256");
    ASSERT_NE(play, std::string::npos);
    EXPECT_NE(log.find(kH264Name, play), std::string::npos);
    EXPECT_NE(log.find("\"type\":258"), std::string::npos);  // pause
    const size_t seek = log.find("\"type\":259");
    ASSERT_NE(seek, std::string::npos);
    EXPECT_NE(log.find("\"position\":3", seek), std::string::npos);
    EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(CoreSessionTest, MarkedRowWhileTheListHasNoFocus) {
    core.OnNMKillfocusRecordList(2);
    core.OnNMSetfocusRecordList();
    core.OnNMKillfocusRecordList(-1);
    core.OnNMSetfocusRecordList();
    EXPECT_EQ(view.marks, (std::vector<std::string>{"+2", "-2"}));
}

}  // namespace
