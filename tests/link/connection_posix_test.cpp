// The link's socket calls where they meet POSIX: the private network namespace the tests run in,
// the blocking mode of a new connection, an unreachable address, and waits interrupted by
// signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "link/connection.h"
#include "loopback.h"

namespace {

std::set<std::string> InterfaceNames() {
    std::set<std::string> names;
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.insert(i->if_name);
        if_freenameindex(list);
    }
    return names;
}

// The test launcher puts every test in a network namespace where loopback is all there is.
TEST(LinkNamespace, OnlyLoopbackExists) {
    EXPECT_TRUE(StartSockets());
    EXPECT_EQ(InterfaceNames(), std::set<std::string>{"lo"});
}

TEST(LinkOpenConnection, ConnectsBlockingToAListener) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const int flags = fcntl(pair.client.load(), F_GETFL);
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
}

// Inside the namespace no route leads off this machine: a TEST-NET-1 address fails at once.
TEST(LinkOpenConnection, UnreachableFailsAtOnce) {
    ASSERT_EQ(InterfaceNames(), std::set<std::string>{"lo"}) << "not isolated: not trying";
    const auto start = Clock::now();
    EXPECT_EQ(OpenConnection("192.0.2.1", 1101), 0);
    EXPECT_LT(SecondsSince(start), 1.5);
}

// Waits with a time-out in a thread that keeps receiving signals (a timer, a debugger): each
// wait must end once its own time-out has passed, however often a signal interrupts it. A wait
// that started its time-out afresh at every signal would outlast the signals, which keep coming
// for far longer than any of these time-outs.
class InterruptingSignals {
public:
    InterruptingSignals() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the wait
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignals() { sigaction(SIGUSR1, &previous_, nullptr); }

    // Runs `wait` on this thread while another signals it every 20 ms for up to 15 s. True when
    // the wait ended while the signals were still coming.
    bool EndsUnderSignals(const std::function<void()>& wait) {
        std::atomic<bool> waitEnded{false};
        bool signalsRanOut = true;
        const pthread_t waiter = pthread_self();
        std::thread signaller([&] {
            for (int i = 0; i < 750; ++i) {
                if (waitEnded) {
                    signalsRanOut = false;
                    return;
                }
                pthread_kill(waiter, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        wait();
        waitEnded = true;
        signaller.join();
        return !signalsRanOut;
    }

private:
    struct sigaction previous_ {};
};

struct InterruptedWaitCase {
    const char* name;
    // Sets up and runs one wait with a time-out, checking its outcome.
    std::function<void(InterruptingSignals&)> run;
};

void PrintTo(const InterruptedWaitCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<InterruptedWaitCase> InterruptedWaitCases() {
    return {
        {"ConnectToAFullQueue",
         [](InterruptingSignals& signals) {
             // As above: the queue of a listener that never accepts fills after a connection or
             // two, and the first attempt that is left unanswered is the one that counts.
             const SocketHandle listener = ListenTcp("127.0.0.1", 0, 0);
             ASSERT_TRUE(IsConnected(listener));
             std::vector<SocketHandle> queued;
             bool unanswered = false;
             for (int attempt = 0; attempt < 4 && !unanswered; ++attempt) {
                 SocketHandle s = 0;
                 const bool ended = signals.EndsUnderSignals(
                     [&] { s = OpenConnection("127.0.0.1", LocalPort(listener)); });
                 if (IsConnected(s)) {
                     queued.push_back(s);
                     continue;
                 }
                 unanswered = true;
                 EXPECT_EQ(s, 0);
                 EXPECT_TRUE(ended) << "the 2 s wait for the connection began anew at signals";
             }
             EXPECT_TRUE(unanswered);
             for (SocketHandle s : queued) CloseSocket(s);
             CloseSocket(listener);
         }},
        {"AcceptWithATimeOut",
         [](InterruptingSignals& signals) {
             const SocketHandle listener = ListenTcp("127.0.0.1", 0, 4);
             ASSERT_TRUE(IsConnected(listener));
             SocketHandle accepted = 0;
             EXPECT_TRUE(
                 signals.EndsUnderSignals([&] { accepted = AcceptConnection(listener, 1000); }));
             EXPECT_EQ(accepted, kNoSocket);
             CloseSocket(listener);
         }},
        {"HeaderReceiveWithATimeOut",
         [](InterruptingSignals& signals) {
             LoopbackPair pair;
             ASSERT_TRUE(pair.Ok());
             ASSERT_TRUE(SetReceiveTimeout(pair.client.load(), 1000));
             MessageReader reader = MakeStreamReader();
             ReceiveStatus status = ReceiveStatus::NoConnection;
             EXPECT_TRUE(
                 signals.EndsUnderSignals([&] { status = reader.Receive(pair.client).status; }));
             EXPECT_EQ(status, ReceiveStatus::TimedOut);
             EXPECT_TRUE(IsConnected(pair.client.load()));
         }},
    };
}

class LinkInterruptedWait : public testing::TestWithParam<InterruptedWaitCase> {};

TEST_P(LinkInterruptedWait, EndsAtItsTimeOutWhileSignalsKeepComing) {
    InterruptingSignals signals;
    GetParam().run(signals);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkInterruptedWait, testing::ValuesIn(InterruptedWaitCases()),
                         [](const testing::TestParamInfo<InterruptedWaitCase>& info) {
                             return info.param.name;
                         });

}  // namespace
