// The window's commands against devices that answer late, trickle their replies or send what was
// not asked, alone and beside a download on the same command connection: each reply is taken
// only by the command that asked for it, and no command holds the window longer than its reply
// time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "download/download_core.h"
#include "download/download_rules.h"
#include "playback_fixture.h"
#include "scripted_device.h"

namespace {

using testing_support::ListReply;
using testing_support::RecordListBody;
using testing_support::ScriptedDevice;
using testing_support::ScriptedReplies;
using testing_support::ScriptedReply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kReplyTimeoutMs = 800;
// A correctness bound with generous slack: the machine is shared.
constexpr auto kWindowBound = milliseconds(kReplyTimeoutMs * 3 / 2);
// Longer than the time-out: the reply arrives after the command gave up on it.
constexpr int kLateMs = kReplyTimeoutMs + 400;

const std::vector<std::string> kOldList = {"2030-05-06 10:00:00 - 2030-05-06 10:00:06 old"};
const std::vector<std::string> kNewList = {"2030-05-06 11:00:00 - 2030-05-06 11:00:06 new",
                                           "2030-05-06 12:00:00 - 2030-05-06 12:00:06 new"};

ScriptedReply SpeedReply(int32_t level, int delayMs = 0) {
    return {BuildMessage(MSG_FAST_PLAY, level), delayMs};
}

// What the download core shows that these tests look at: the File size column.
class SizeView : public CHeadlessDownloadView {
public:
    void SetCellText(int row, int column, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (column == kColumnFileSize) sizes[row] = text;
    }
    std::string Size(int row) {
        std::lock_guard lock(mutex_);
        return sizes.count(row) ? sizes[row] : "";
    }

private:
    std::mutex mutex_;
    std::map<int, std::string> sizes;
};

// The window's core connected to a scripted device, with a download core beside it that shares
// its command connection.
class ExchangeTest : public ::testing::Test {
public:  // the cases' steps drive it
    void Connect(ScriptedReplies replies, DownloadTimings timings = {}) {
        testing_support::DeviceScript script;
        script.replies = std::move(replies);
        device = std::make_unique<ScriptedDevice>(std::move(script));
        core = std::make_unique<CMirovanCore>(view, nullptr, device->Ports());
        core->SetReplyTimeoutMs(kReplyTimeoutMs);
        core->OnBnClickedConnect("127.0.0.1");
        ASSERT_TRUE(IsConnected(core->m_sockCommand.load()));
        ASSERT_EQ(core->m_nSessionId, ScriptedDevice::kSessionId);
        download = std::make_unique<CDownloadCore>(downloadView, timings);
        download->OpenDownloadLink(core->m_nSessionId, "127.0.0.1", device->Ports().download);
    }
    // Starts a download of `rows` recordings (their files never come).
    void StartDownload(int rows) {
        RecordList list{};
        list.count = rows;
        for (int i = 0; i < rows; ++i) list.names[i][0] = static_cast<char>('a' + i);
        download->SetRecords(list, core->Command());
        download->SetSavePath(folder.path().string());
        ASSERT_TRUE(download->OnBnClickedStart());
    }
    // Runs a window handler and checks that it returned within the window's bound.
    void Timed(const char* what, const std::function<void()>& handler) {
        const auto start = Clock::now();
        handler();
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_LT(took, kWindowBound) << what << " held the window for " << took.count() << " ms";
    }
    void Query() {
        Timed("Query", [&] { core->OnBnClickedQuery(0, 0, 0, 0); });
    }
    void FastPlay() {
        Timed("Fast Play", [&] { core->OnBnClickedFastPlay(); });
    }
    void ResetView() {
        view.names.clear();
        view.messages.clear();
    }
    void TearDown() override {
        download.reset();  // before the core whose command connection it uses
        core.reset();
        device.reset();
    }

    RecordingView view;
    SizeView downloadView;
    testing_support::TempDir folder{"exchange"};
    std::unique_ptr<ScriptedDevice> device;
    std::unique_ptr<CMirovanCore> core;
    std::unique_ptr<CDownloadCore> download;
};

// Each reply after the time-out of the command that asked for it; then the next commands.
TEST_F(ExchangeTest, ALateReplyIsNotTakenByTheNextCommand) {
    struct Case {
        const char* what;
        ScriptedReplies replies;
        std::function<void(ExchangeTest&)> steps;
        std::vector<std::string> names;
        int32_t speed;
    };
    const Case cases[] = {
        {"late list, then Fast Play and Query",
         {{MSG_RECORD_QUERY, {ListReply(kOldList, kLateMs), ListReply(kNewList)}},
          {MSG_FAST_PLAY, {SpeedReply(2)}}},
         [](ExchangeTest& t) {
             t.Query();
             ASSERT_TRUE(t.device->WaitForAnswers(MSG_RECORD_QUERY, 1));
             t.FastPlay();
             EXPECT_TRUE(t.view.names.empty()) << "Fast Play took the late list";
             t.Query();
         },
         kNewList,
         2},
        {"late speed, then Query",
         {{MSG_FAST_PLAY, {SpeedReply(3, kLateMs)}}, {MSG_RECORD_QUERY, {ListReply(kNewList)}}},
         [](ExchangeTest& t) {
             t.FastPlay();
             ASSERT_TRUE(t.device->WaitForAnswers(MSG_FAST_PLAY, 1));
             t.Query();
         },
         kNewList,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetView();
        Connect(c.replies);
        c.steps(*this);
        EXPECT_EQ(view.names, c.names);
        EXPECT_EQ(core->m_nSpeedLevel, c.speed);
        EXPECT_TRUE(IsConnected(core->m_sockCommand.load()));
        EXPECT_TRUE(view.messages.empty());
        TearDown();
    }
}

// A reply that does not arrive whole by the time-out (bytes trickling in, or a header announcing
// more than may be thrown away) leaves the connection out of step: it counts as lost, and the
// next command says so.
TEST_F(ExchangeTest, AReplyCutOffByTheTimeOutLosesTheConnection) {
    std::vector<uint8_t> huge(kHeaderSize);
    WriteHeader(huge.data(), {MSG_DOWNLOAD_DATA, INT32_MAX, 0});
    huge.resize(8 << 20);  // and more than the budget behind it
    struct Case {
        const char* what;
        ScriptedReply answer;
    } cases[] = {
        // 66 bytes at one byte per 50 ms: 3.3 s, each byte well within the time-out.
        {"trickled list", {BuildMessage(MSG_RECORD_QUERY, 0, RecordListBody(kOldList)), 0, 1, 50}},
        {"unasked header of 2 GB", {huge}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetView();
        Connect({{MSG_RECORD_QUERY, {c.answer}}});
        Query();
        EXPECT_TRUE(view.names.empty());
        EXPECT_EQ(core->m_sockCommand.load(), kNoSocket);
        EXPECT_TRUE(view.messages.empty());
        Query();
        EXPECT_EQ(view.messages, std::vector<std::string>{CMirovanCore::kMsgNotConnected});
        TearDown();
    }
}

// The download's size request shares the connection: a late size reply is taken neither by the
// window's next Query nor by the next file's request.
TEST_F(ExchangeTest, ALateSizeReplyIsNotTakenByTheNextExchange) {
    DownloadTimings timings;
    timings.replyTimeoutMs = kReplyTimeoutMs;
    timings.idleTimeoutMs = kLateMs + 300;  // the first file fails, the next is requested
    Connect({{MSG_DOWNLOAD_REQUEST,
              {testing_support::SizeReply(1024, kLateMs), testing_support::SizeReply(2048)}},
             {MSG_RECORD_QUERY, {ListReply(kNewList)}}},
            timings);
    StartDownload(2);
    ASSERT_TRUE(device->WaitForAnswers(MSG_DOWNLOAD_REQUEST, 1));
    std::this_thread::sleep_for(milliseconds(100));  // the late reply has arrived
    Query();
    EXPECT_EQ(view.names, kNewList);

    ASSERT_TRUE(device->WaitForRequests(MSG_DOWNLOAD_REQUEST, 2, 10000));
    EXPECT_TRUE(WaitFor([&] { return !downloadView.Size(1).empty(); }));
    EXPECT_EQ(downloadView.Size(0), "");
    EXPECT_EQ(downloadView.Size(1), FileSizeText(2048));
}

// A device that never answers download requests: the download holds the connection's turn for
// its reply wait, and a Query pressed meanwhile still ends within the window's own time-out.
TEST_F(ExchangeTest, QueryDuringAnUnansweredDownloadRequestEndsWithinItsTimeOut) {
    DownloadTimings timings;
    timings.replyTimeoutMs = kReplyTimeoutMs * 4;
    Connect({}, timings);
    StartDownload(1);
    ASSERT_TRUE(device->WaitForRequests(MSG_DOWNLOAD_REQUEST, 1));
    Query();
    EXPECT_TRUE(view.names.empty());
    EXPECT_TRUE(IsConnected(core->m_sockCommand.load()));
}

}  // namespace
